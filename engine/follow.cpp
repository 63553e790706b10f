#include "engine/follow.h"

#include <algorithm>
#include <cstdlib>

#include "engine/output.h"
#include "engine/scheduler.h"
#include "model/tempo_map.h"

namespace qvx {

namespace {

using platform::TransportLink;
using platform::TransportSnapshot;
using platform::TransportState;
using Phase = TransportFollower::Phase;

inline bool is_stopped(const EngineState& s) noexcept { return s.stopped.load_seq_cst() != 0; }

// Signed frames as microseconds at `rate`, rounded to the nearest.
inline std::int64_t frames_us(std::int64_t frames, std::uint32_t rate) noexcept {
  const std::int64_t n = frames * 1'000'000;
  const std::int64_t half = rate / 2;
  return n >= 0 ? (n + half) / rate : -((-n + half) / rate);
}
inline std::int64_t q32_us(std::int64_t q32, std::uint32_t rate) noexcept {
  const __int128 n = static_cast<__int128>(q32) * 1'000'000;
  const __int128 d = static_cast<__int128>(rate) << 32;
  return static_cast<std::int64_t>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
}

inline int tempo_now(const EngineState& s) noexcept {
  return s.tempo_track_on != 0 ? s.track_tempo.load() : s.tempo.load();
}

// Asks the program to locate to the tick at transport frame `frame`. The
// program finds the tick: while the engine stands the tempo chain is the
// program's to edit, so the engine does not read it then.
// Timer thread: no locks, no allocation, no logging.
void begin_locate(Engine& e, TransportFollower& f, TransportLink& link, std::uint64_t frame) noexcept {
  EngineState& s = *e.s;
  f.target_frame = frame;
  f.phase = Phase::locating;
  f.located = false;
  link.set_ready(TransportLink::kNotReady);
  s.follow_locate_frame = frame;
  s.follow_locate_rate = f.rate;
  s.sync_locate_pending.store_release(1);
  s.sync_locate_posted = 1;
  e.messages.post(kMsgLocate, kLocateAtFrame, 0);
}

// Playback ends: every sounding note is released after what went out before.
// Timer thread: no locks, no allocation, no logging.
void end_playback(Engine& e, TransportFollower& f) noexcept {
  EngineState& s = *e.s;
  s.stopped.store_seq_cst(1);
  e.run.send_due = platform::kSendInOrder;
  release_all_notes(e);
  e.run.send_due = platform::kSendNow;
  f.phase = Phase::idle;
  f.located = false;
}

// The transport rolls from the frame we are located at (or will reach it):
// playback starts with the tick there falling due at that frame's moment.
// Timer thread: no locks, no allocation, no logging.
void start_playing(Engine& e, TransportFollower& f, TransportLink& link, const TransportSnapshot& t) noexcept {
  EngineState& s = *e.s;
  const std::int64_t ahead = static_cast<std::int64_t>(f.target_frame) - static_cast<std::int64_t>(t.frame);
  const std::int64_t anchor = static_cast<std::int64_t>(t.cycle_us) + frames_us(ahead, f.rate);
  // Later than the output latency can make good, or located elsewhere
  // meanwhile: join again further on.
  if (anchor + static_cast<std::int64_t>(output_latency_us(s)) < static_cast<std::int64_t>(e.run.step_us) ||
      s.song_position != f.target_tick) {
    begin_locate(e, f, link, t.frame + f.rate * kFollowJoinAheadMs / 1000);
    return;
  }
  f.anchor_us = static_cast<std::uint64_t>(std::max<std::int64_t>(anchor, 0));
  f.next_q32 = -(f.target_offset << 32);
  f.phase = Phase::playing;
  f.located = false;
  s.stopped.store_seq_cst(0);
}

// Whether the rolling transport stands where it would have rolled to from
// the anchor (a jump without a locate request is not).
inline bool on_course(const TransportFollower& f, const TransportSnapshot& t) noexcept {
  const std::int64_t since = static_cast<std::int64_t>(t.cycle_us) - static_cast<std::int64_t>(f.anchor_us);
  const std::int64_t expected =
      static_cast<std::int64_t>(f.target_frame) + since * static_cast<std::int64_t>(f.rate) / 1'000'000;
  return std::llabs(static_cast<std::int64_t>(t.frame) - expected) <= 4;
}

// Plays every tick whose moment has come, as far as the transport is known
// to roll (to the end of its latest cycle).
// Timer thread: no locks, no allocation, no logging.
void play_due(Engine& e, TransportFollower& f, const TransportSnapshot& t) noexcept {
  EngineState& s = *e.s;
  const std::uint64_t rolled_to =
      t.cycle_us + static_cast<std::uint64_t>(frames_us(t.period_frames, f.rate));
  const auto limit = static_cast<std::int64_t>(std::min(e.run.step_us, rolled_to));
  const auto latency = static_cast<std::int64_t>(output_latency_us(s));
  while (!is_stopped(s) && s.song_position <= kEndOfTimeline) {
    const std::int64_t at = static_cast<std::int64_t>(f.anchor_us) + q32_us(f.next_q32, f.rate);
    if (at > limit) break;
    if (!play_tick_due(e, static_cast<std::uint64_t>(std::max<std::int64_t>(at + latency, 2)))) break;
    // The tick just played may have changed the tempo: the next one is as
    // long as the tempo in force after it.
    f.next_q32 += follow_tick_frames_q32(tempo_now(s), f.rate);
  }
  // The steps' clock stands at the position, for the displays and a stop.
  s.clock_accumulator = clock_at(s.song_position);
  s.target_position = s.song_position - 1;
}

}  // namespace

// Timer thread: no locks, no allocation, no logging.
void follow_transport(Engine& e) noexcept {
  EngineState& s = *e.s;
  TransportLink* link = e.midi != nullptr ? e.midi->transport() : nullptr;
  TransportSnapshot t;
  if (link == nullptr || !link->read(t) || t.sample_rate == 0) return;
  TransportFollower& f = e.run.follow;
  if (f.rate != t.sample_rate) {
    f.rate = t.sample_rate;
    f.located = false;
  }
  if (f.phase == Phase::playing && is_stopped(s)) f.phase = Phase::finished;
  // Done when the program located for the frame asked last (an earlier
  // request it served late leaves the later one pending).
  if (f.phase == Phase::locating && s.sync_locate_pending.load_acquire() == 0 &&
      s.follow_located_frame == f.target_frame) {
    f.target_tick = s.follow_located_tick;
    f.target_offset = s.follow_located_offset;
    f.phase = Phase::armed;
    f.located = true;
    f.located_frame = f.target_frame;
    link->set_ready(f.target_frame);
  }
  switch (t.state) {
    case TransportState::stopped:
      if (f.phase == Phase::playing) end_playback(e, f);
      if (f.phase == Phase::finished || f.phase == Phase::armed) f.phase = Phase::idle;
      // The next start waits until we have seen it and are ready for it.
      link->set_ready(TransportLink::kNotReady);
      // A locate while stopped moves the song too.
      if (f.phase == Phase::idle && (!f.located || f.located_frame != t.frame)) begin_locate(e, f, *link, t.frame);
      break;
    case TransportState::starting:
      if (f.phase == Phase::playing) end_playback(e, f);
      if (f.phase == Phase::finished || (f.phase == Phase::armed && f.target_frame != t.frame)) f.phase = Phase::idle;
      if (f.phase == Phase::idle) {
        if (f.located && f.located_frame == t.frame) {
          f.phase = Phase::armed;
          f.target_frame = t.frame;
          link->set_ready(t.frame);
        } else {
          begin_locate(e, f, *link, t.frame);
        }
      } else if (f.phase == Phase::locating && f.target_frame != t.frame) {
        begin_locate(e, f, *link, t.frame);
      }
      break;
    case TransportState::rolling:
      if (f.phase == Phase::playing && !on_course(f, t)) end_playback(e, f);
      // A start that did not wait for us (JACK's sync timeout ran out) from
      // where the song stands plays from there, if it is not too late.
      if (f.phase == Phase::idle && f.located && t.frame >= f.located_frame &&
          t.frame - f.located_frame <= std::uint64_t{f.rate} * output_latency_us(s) / 1'000'000) {
        f.phase = Phase::armed;
        f.target_frame = f.located_frame;
      }
      if (f.phase == Phase::idle) begin_locate(e, f, *link, t.frame + f.rate * kFollowJoinAheadMs / 1000);
      if (f.phase == Phase::armed) start_playing(e, f, *link, t);
      if (f.phase == Phase::playing) play_due(e, f, t);
      break;
  }
  s.follow_state = t.state == TransportState::rolling    ? kFollowRolling
                   : t.state == TransportState::starting ? kFollowLocating
                                                         : kFollowStands;
}

}  // namespace qvx
