#include "engine/sync.h"

#include <algorithm>

#include "engine/output.h"

namespace qvx {

namespace {

// Busy flag's holder: no locks, no allocation, no logging.
void post_locate(EngineState& s, std::int32_t position) noexcept {
  if (EngineMessages* m = s.main_window; m != nullptr) m->post(kMsgLocate, 0, position);
  s.sync_locate_posted = 1;
  s.sync_locate_pending.store_release(1);
}

// Busy flag's holder: no locks, no allocation, no logging.
void restart_measurement(EngineState& s, ClockFollower& c) noexcept {
  s.ext_clock_credit = 0;
  c.count = 0;
  c.write = 0;
  c.oldest = 1;
}

// A start or continue: the follower runs, playback waits for the first clock.
// Busy flag's holder: no locks, no allocation, no logging.
void begin_following(EngineState& s, ClockFollower& c) noexcept {
  c.running = true;
  c.first_clock_pending = true;
  c.held = false;
  restart_measurement(s, c);
}

// Busy flag's holder: no locks, no allocation, no logging.
void start_playback(EngineState& s, ClockFollower& c) noexcept {
  c.first_clock_pending = false;
  c.held = false;
  s.stopped.store_seq_cst(0);
  if (s.record_armed != 0) s.capture_on.store_release(1);
  if (s.capture_on_clock != 0) {
    s.capture_on_clock = 0;
    s.capture_on.store_release(1);
  }
}

// The measured tempo of the clock just stored: over the clocks there are,
// then over the last eight intervals.
// Busy flag's holder: no locks, no allocation, no logging.
int measure(ClockFollower& c, std::int64_t now_us) noexcept {
  const std::uint32_t n = c.count;
  if (n == 1) {
    c.correction = 0;
    return 2500 / 22;
  }
  if (n == 2) return clock_bpm(1, now_us - c.times_us[0]);
  if (n <= 4) return clock_bpm(2, c.times_us[2] - c.times_us[0]);
  if (n <= 8) return clock_bpm(4, c.times_us[4] - c.times_us[0]);
  return clock_bpm(8, now_us - c.times_us[c.oldest]);
}

// One tick at the tempo of the last two clock intervals (the stamps of the
// clocks just stored), or of `bpm` while there are fewer.
// Busy flag's holder: no locks, no allocation, no logging.
std::int64_t tick_spacing_ns(const ClockFollower& c, int bpm) noexcept {
  const int now = (c.write + 8) % 9;  // write has moved past the clock just stored
  const std::uint32_t intervals = std::min<std::uint32_t>(c.count - 1, 2);
  if (intervals == 0) return 60'000'000'000 / (static_cast<std::int64_t>(std::max(bpm, 1)) * 24 * kTicksPerClock);
  const std::int64_t span = c.times_us[now] - c.times_us[(now + 9 - static_cast<int>(intervals)) % 9];
  return std::max<std::int64_t>(span, 1) * 1000 / (static_cast<std::int64_t>(intervals) * kTicksPerClock);
}

// Busy flag's holder: no locks, no allocation, no logging.
void clock_tick(EngineState& s, ClockFollower& c, std::int64_t arrival_us) noexcept {
  c.count += 1;
  c.times_us[c.write] = arrival_us;
  const int bpm = measure(c, arrival_us);
  c.write = (c.write + 1) % 9;
  c.oldest = (c.oldest + 1) % 9;
  s.ext_tempo = static_cast<std::int16_t>(bpm);
  if (!c.running) return;
  // 27 per BPM already runs some 3 % ahead of the clock, so that the engine
  // uses up each clock's credit a little early and waits for the next one,
  // whose first tick then goes out with it; while behind it runs 5 BPM
  // faster still. (Slowing down once caught up would leave the engine a
  // fraction of a tick behind at every clock below about 170 BPM.)
  c.correction = s.ext_clock_credit > 0 ? kClockCorrection : 0;
  set_clock_increment(s, static_cast<std::uint64_t>(std::max(bpm + c.correction, 1) * kClockIncrementPerBpm) << 32);
  if (c.first_clock_pending) {
    // Playback starts from the position the program locates to; until it
    // has, the clocks only build up credit.
    if (s.sync_locate_pending.load_acquire() != 0)
      c.held = true;
    else
      start_playback(s, c);
  }
  // The credit saturates instead of wrapping when the engine cannot follow.
  const int before = std::max<int>(s.ext_clock_credit, 0);
  s.ext_clock_credit = static_cast<std::int8_t>(std::min(s.ext_clock_credit + kTicksPerClock, 127));
  // The ticks it grants start at its stamp; ticks an earlier clock left
  // unplayed go out with it.
  c.stamp_us = arrival_us;
  c.spacing_ns = tick_spacing_ns(c, bpm);
  c.grant_position = s.song_position + before;
  c.next_k = -before;
  c.serve = !c.first_clock_pending;
}

}  // namespace

// Busy flag's holder: no locks, no allocation, no logging.
void follow_realtime(Engine& e, std::uint8_t status, std::int64_t arrival_us) noexcept {
  EngineState& s = *e.s;
  if (s.ext_sync == 0) return;
  ClockFollower& c = e.run.input.clock;
  switch (status) {
    case 0xFA:
      s.ext_start_seen = 1;
      post_locate(s, kSongStart);
      begin_following(s, c);
      break;
    case 0xFB:
      s.ext_continue_seen = 1;
      begin_following(s, c);
      break;
    case 0xFC:
      c.running = false;
      c.first_clock_pending = false;
      c.held = false;
      s.ext_stop_seen = 1;
      break;
    case 0xF8:
      clock_tick(s, c, arrival_us);
      break;
    default:
      break;
  }
}

// Busy flag's holder: no locks, no allocation, no logging.
void follow_song_position(Engine& e, int pointer) noexcept {
  EngineState& s = *e.s;
  if (s.ext_sync == 0) return;
  post_locate(s, kSongStart + 48 * pointer);
}

// Busy flag's holder: no locks, no allocation, no logging.
void release_held_start(Engine& e) noexcept {
  EngineState& s = *e.s;
  ClockFollower& c = e.run.input.clock;
  if (!c.held || !c.running || !c.first_clock_pending) return;
  if (s.sync_locate_pending.load_acquire() == 0) {
    start_playback(s, c);
    // The ticks the clocks granted meanwhile go out from the latest stamp,
    // or at once where that has passed.
    c.serve = true;
  }
}

// Timer thread: no locks, no allocation, no logging.
void click_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  if (s.tick_in_beat != 0 || (s.click_now == 0 && s.click_always == 0) || s.click_on == 0) return;
  const int port = s.click_port & 3;
  const auto status = static_cast<std::uint8_t>(0x90 | (s.click_channel & 0x0F));
  const auto note = static_cast<std::uint8_t>(s.click_note & 0x7F);
  const std::uint8_t velocity = click_velocity_for(s.click_velocity, s.beat_in_bar == 0);
  s.last_status[port] = status;
  send_short(e, port, status, note, velocity);
  send_short(e, port, status, note, 0);
}

}  // namespace qvx
