/*
 * Brackets a change to a track's chain so that the engine does not read it half rebuilt.
 * `edit_frame_begin` withdraws the track, waits for an engine pass to end and has its sounding
 * notes released; the caller then edits the chain; `edit_frame_end` places the cursor and gives
 * the track back. A caller must not touch the chain when the first call returns false, nor leave
 * out the second when it returns true.
 */
#include "processing/edit_frame.h"

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/chain_edit.h"

namespace qvx {

namespace {

bool song_mode_positions(const EngineState& s) noexcept { return s.song_mode != 0 && s.record_parallel == 0; }

std::int32_t shown_row_offset(const EngineState& s, int row) noexcept {
  const int r = row < 0 ? 0 : row < kSongRows ? row : kSongRows - 1;
  return row_start(s.arrangement, r) - kSongStart;
}

// Whether the row's play set plays this pattern's tracks.
bool plays(const EngineState& s, const Relaxed<ArrangementRow*>& row, int pattern) noexcept {
  // Loaded once, so that the null test and the comparison see the same row.
  const ArrangementRow* r = row.load();
  return r != nullptr && r->pattern_tracks.load() == s.track_params.load()[pattern].tracks;
}

}  // namespace

const Message* refuse_track_function(const EngineState& s, int pattern, int track, bool needs_data) noexcept {
  if (s.record_armed != 0) return &msg::kCantWhileRecording;
  if (needs_data && s.track_params.load()[pattern].tracks[track].has_data == 0) return &msg::kNoDataOnTrack;
  return nullptr;
}

DisplayOffsets display_offsets(const EngineState& s, int shown_row, bool actual_position_preference, const Ask& ask) {
  DisplayOffsets d;
  if (!song_mode_positions(s)) return d;
  const std::int32_t offset = shown_row_offset(s, shown_row);
  d.signature = offset;
  if (actual_position_preference && ask(msg::kActualPosition)) {
    d.position = offset;
    // The stored position now gets the row offset itself; keeping it here too would count it
    // twice.
    d.signature = 0;
  }
  return d;
}

void release_track_notes(EngineState& s, int pattern, int track) noexcept {
  auto release = [&](int set) {
    s.req_release_set = static_cast<std::uint8_t>(set);
    s.req_release_index = static_cast<std::uint8_t>(track);
    // The set and index fields are shared by all requests, so each request is waited for before
    // the next overwrites them.
    request_and_wait(s, s.req_release_track);
  };
  // Each play set that may be sounding this track's notes.
  if (plays(s, s.song_row, pattern)) release(0);
  if (pattern == kParallelPattern) release(1);
  if (pattern == kTakesPattern) release(2);
}

void replace_track_cursor(EngineState& s, int pattern, int track) noexcept {
  // The song row comes first: a parallel pattern that it also plays gets its cursor from the song
  // position.
  if (plays(s, s.song_row, pattern))
    relocate_track(s, track, false);
  else if (pattern == kParallelPattern && plays(s, s.parallel_row, pattern))
    relocate_track(s, track, true);
  else if (s.cycle_on != 0)
    cycle_snapshot_track(s, track, false);
}

bool edit_frame_begin(EngineState& s, int pattern, int track) noexcept {
  TrackParams& tp = track_of(s, pattern, track);
  const std::uint8_t had_data = tp.has_data;
  begin_track_rebuild(tp);
  if (!wait_engine_pass(s)) {
    // An empty track must not come back marked as holding data.
    if (had_data != 0) end_track_rebuild(tp);
    return false;
  }
  release_track_notes(s, pattern, track);
  return true;
}

void edit_frame_end(EngineState& s, int pattern, int track) noexcept {
  TrackParams& tp = track_of(s, pattern, track);
  const Halt halt = halt_engine(s);
  if (!halt.paused) {
    // The engine's clocks stay its own; while `has_data` is 0 it leaves the
    // cursor alone, so the cursor can be put inside the chain first.
    const int set = plays(s, s.song_row, pattern) ? 0 : pattern == kParallelPattern ? 1 : -1;
    // The cursor goes in before the track is handed back, since the engine may be running here. A
    // pattern in neither of these two play sets starts at its first event.
    tp.current_event = set < 0 ? tp.first_event.load() : find_at_or_after(tp.first_event, s.track_clock[set][track]);
    end_track_rebuild(tp);
    // The cycle jump must not restore a cursor into a chain that is gone.
    if (s.cycle_on != 0) cycle_snapshot_track(s, track, set == 1);
    resume_engine(s, halt.was_running);
    return;
  }
  end_track_rebuild(tp);
  replace_track_cursor(s, pattern, track);
  resume_engine(s, halt.was_running);
}

}  // namespace qvx
