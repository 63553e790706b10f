#include "processing/edit_frame.h"

#include "engine/halt.h"
#include "engine/locate.h"

namespace qvx {

namespace {

bool song_mode_positions(const EngineState& s) noexcept { return s.song_mode != 0 && s.record_parallel == 0; }

std::int32_t shown_row_offset(const EngineState& s) noexcept {
  const int row = s.arrange_view != 0 ? s.song_row_index.load() : s.mixer_row_index.load();
  const int r = row < kSongRows ? row : kSongRows - 1;
  return row_start(s.arrangement, r) - kSongStart;
}

}  // namespace

const Message* refuse_track_function(const EngineState& s, int pattern, int track, bool needs_data) noexcept {
  if (s.record_armed != 0) return &msg::kCantWhileRecording;
  if (needs_data && s.track_params.load()[pattern].tracks[track].has_data == 0) return &msg::kNoDataOnTrack;
  return nullptr;
}

DisplayOffsets display_offsets(const EngineState& s, bool actual_position_preference, const Ask& ask) {
  DisplayOffsets d;
  if (!song_mode_positions(s)) return d;
  const std::int32_t offset = shown_row_offset(s);
  d.signature = offset;
  if (actual_position_preference && ask(msg::kActualPosition)) {
    d.position = offset;
    d.signature = 0;
  }
  return d;
}

void release_track_notes(EngineState& s, int pattern, int track) noexcept {
  auto release = [&](int set) {
    s.req_release_set = static_cast<std::uint8_t>(set);
    s.req_release_index = static_cast<std::uint8_t>(track);
    request_and_wait(s, s.req_release_track);
  };
  // Each play set that may be sounding this track's notes.
  if (pattern == s.song_pattern) release(0);
  if (pattern == kParallelPattern) release(1);
  if (pattern == kTakesPattern) release(2);
}

void replace_track_cursor(EngineState& s, int pattern, int track) noexcept {
  if (pattern == s.song_pattern && s.song_row.load() != nullptr)
    relocate_track(s, track, false);
  else if (pattern == kParallelPattern && s.parallel_row.load() != nullptr)
    relocate_track(s, track, true);
  else if (s.cycle_on != 0)
    cycle_snapshot_track(s, track, false);
}

void edit_frame_begin(EngineState& s, int pattern, int track) noexcept {
  begin_track_rebuild(track_of(s, pattern, track));
  wait_engine_pass(s);
  release_track_notes(s, pattern, track);
}

void edit_frame_end(EngineState& s, int pattern, int track, bool chain_replaced) noexcept {
  const bool was_running = halt_engine(s);
  end_track_rebuild(track_of(s, pattern, track));
  if (chain_replaced) release_track_notes(s, pattern, track);
  replace_track_cursor(s, pattern, track);
  resume_engine(s, was_running);
}

}  // namespace qvx
