#pragma once
// The frame every track function shares: the refusals before it opens, the
// display offsets of its position fields, and the sequence that changes a
// track's chain while the engine may be playing it. Program thread.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

// The refusal of a function on (pattern, track) before its dialog or work:
// "Can't do this while recording!" while recording is armed, then, when the
// function needs data, "No data on this track!" for an empty track. nullptr
// when it may go on.
const Message* refuse_track_function(const EngineState& s, int pattern, int track, bool needs_data) noexcept;

// Offsets for showing and editing position fields: `position` is added to a
// stored position for display, `signature` is the song-time offset used to
// find its bars and beats.
struct DisplayOffsets {
  std::int32_t position = 0;
  std::int32_t signature = 0;
};
// In song mode (and not recording into the parallel pattern) positions are
// measured from the start of the row shown (`shown_row`: the playing row in
// the arrange view, the row the mixer or the editor was opened at in those);
// with the Actual Position preference the user is asked whether the fields
// show song positions.
DisplayOffsets display_offsets(const EngineState& s, int shown_row, bool actual_position_preference, const Ask& ask);

// Step 2 of the frame: the engine stops following the track and releases
// the notes it sounds; the chain may then be rebuilt. False, with the track
// given back to the engine and nothing changed, when an engine pass did not
// end within the bounded wait (the function then refuses with
// msg::kEngineNotPaused).
[[nodiscard]] bool edit_frame_begin(EngineState& s, int pattern, int track) noexcept;
// Steps 4-7: halt, `has_data` = 1, the play cursor (or cycle snapshot)
// recomputed, the engine resumed. The track must hold a whole chain. No note
// of it sounds: edit_frame_begin released them and the engine skipped the
// track since. Should the engine not pause, the track still gets a cursor
// inside its chain (at the clock the engine keeps for it) before it plays.
void edit_frame_end(EngineState& s, int pattern, int track) noexcept;

// Asks the engine to release the notes the track sounds in every play set
// that plays its pattern, and waits (bounded) for it.
void release_track_notes(EngineState& s, int pattern, int track) noexcept;
// Points the track's cursor at the song position when its pattern plays, or
// redoes its cycle snapshot; the engine is halted or the track's
// `has_data` is 0.
void replace_track_cursor(EngineState& s, int pattern, int track) noexcept;

}  // namespace qvx
