/*
 * Switches capture on and off around the locators and files each cycle pass as a track, all
 * through fields of the shared EngineState. play_tick runs punch_step before cycle_check, so a
 * punch-out at the right locator is seen before the jump back; file_take runs inside that jump.
 * punch_in saves the track and mute that punch_out restores, and capture_started keeps the two in
 * that order.
 */
#include "engine/recording.h"

#include <algorithm>

#include "engine/locate.h"
#include "engine/positions.h"

namespace qvx {

namespace {

// Timer thread: no locks, no allocation, no logging.
TrackParams& record_track(EngineState& s, int track) noexcept {
  // Reads record_pattern, so punch_in must settle that field before it calls here.
  const int pattern = std::clamp<int>(s.record_pattern, 0, kPatterns - 1);
  return s.track_params.load()[pattern].tracks[std::clamp(track, 0, kTracks - 1)];
}

}  // namespace

// Timer thread: no locks, no allocation, no logging.
void punch_step(EngineState& s) noexcept {
  const std::int64_t position = s.song_position;
  const std::int64_t left = s.left_locator;
  // With the left locator at 1000 this holds from 977 to 1000, so a start inside the window still
  // punches in; capture_started makes the repeats do nothing.
  if (left - 23 <= position && position <= left) punch_in(s);
  if (position == s.right_locator && position > left + 24) punch_out(s);
}

// Timer thread: no locks, no allocation, no logging.
void punch_in(EngineState& s) noexcept {
  if (s.capture_started == 1) return;
  s.punch_state = 1;
  s.capture_started = 1;
  s.record_offset = 0;
  s.record_pattern = s.current_pattern.load();
  ArrangementRow* arr = s.arrangement;
  if (s.song_mode != 0 && s.record_parallel == 0) {
    if (s.arrange_view == 1) {
      // The row playing at the left locator, a successor's lead-in included.
      const RowChoice rc = choose_row(s, s.left_locator);
      s.record_pattern = arr[rc.row].pattern.load();
      s.record_offset = to_local(std::int64_t{row_start(arr, rc.row)} - kSongStart);
    } else {
      const int row = std::min<int>(s.mixer_row_index, kSongRows - 1);
      s.record_offset = to_local(std::int64_t{row_start(arr, row)} - kSongStart);
    }
  } else {
    TrackParams& tp = record_track(s, s.current_track);
    if (tp.has_data.load_acquire() == 0) {
      tp.channel = kKeepChannel;
      s.thru_channel = kKeepChannel;
    }
  }
  s.pool.capture_block = s.pool.free_head.load();
  s.capture_ptr = s.pool.free_first_event.load();
  s.click_now = 1;
  s.record_armed = 1;
  // The record track falls silent while new material is captured for it.
  const int track = std::clamp<int>(s.current_track, 0, kTracks - 1);
  TrackParams& tp = record_track(s, track);
  s.saved_track_mute = tp.mute;
  s.saved_track = static_cast<std::int16_t>(track);
  tp.mute = 1;
  s.req_release_set = static_cast<std::uint8_t>(s.record_parallel != 0 ? 1 : 0);
  s.req_release_index = static_cast<std::uint8_t>(track);
  // Released after the set and index, so a reader that acquires the request sees both.
  s.req_release_track.store_release(1);
  s.sysex_bytes_in = 0;
  s.sysex_count = 0;
  s.sysex_open = 0;
  // Last, so that capture pointers and sysex counters are ready once this flag is seen.
  s.capture_on.store_release(1);
}

// Timer thread: no locks, no allocation, no logging.
void punch_out(EngineState& s) noexcept {
  if (s.capture_started != 1) return;
  s.punch_state = 2;
  s.capture_on.store_release(0);
  s.click_now = 0;
  // Uses saved_track because current_track may have changed since punch-in.
  record_track(s, s.saved_track).mute = s.saved_track_mute;
}

// Timer thread: no locks, no allocation, no logging.
void file_take(EngineState& s) noexcept {
  if (s.captured_since_jump == 0) return;
  PoolState& pool = s.pool;
  Event* at = s.capture_ptr;
  // play_tick checks `stopped` right after cycle_check, so the tick ends before any set plays.
  auto full = [&s]() noexcept {
    s.takes_full = 1;
    s.stopped.store_seq_cst(1);
  };
  // The null test must come first, as terminate_chain writes at this pointer; on failure nothing
  // is filed and take_index stays.
  if (at == nullptr || terminate_chain(pool, at) == 0 || next_block(pool.capture_block.load()) == nullptr) {
    full();
    return;
  }
  const int take = std::clamp<int>(s.take_index, 0, kMaxTakes - 1);
  TrackParams& tp = s.track_params.load()[kTakesPattern].tracks[take];
  // Read before cut_free_list moves the free list's start past this take.
  Event* first = pool.free_first_event;
  tp.first_event = first;
  tp.current_event = first;
  // Released after both cursors, which play_track reads once it acquires has_data.
  tp.has_data.store_release(1);
  cut_free_list(pool);
  s.capture_ptr = pool.free_first_event.load();
  s.pool.capture_block = pool.free_head.load();
  s.captured_since_jump = 0;
  s.takes_mask.fetch_or(static_cast<std::uint16_t>(1u << take));
  // Take 15 is still filed, then playback stops with take_index left at 15.
  if (take >= kMaxTakes - 1)
    full();
  else
    s.take_index = static_cast<std::uint8_t>(take + 1);
}

}  // namespace qvx
