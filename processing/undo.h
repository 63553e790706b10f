#pragma once
// The single-level track undo: a whole copy of a track taken before a track
// function changes it, swapped back by Undo (a second Undo redoes).
// Program thread.

#include "engine/song_model.h"
#include "processing/state.h"

namespace qvx {

// Discards the old copy and copies (pattern, track), chain and parameters,
// with "!" as the tenth name character. Needs the track's blocks + 3 free;
// otherwise no copy is taken and the result is "Not enough memory!\nUNDO
// won't work!" for the caller to show before it goes on. Without
// `keep_undo` nothing is taken. nullptr when the copy was taken.
const Message* save_track_undo(ProcessContext& c, int pattern, int track) noexcept;

// Gives the copy's blocks back; afterwards no copy is held.
void discard_track_undo(ProcessContext& c) noexcept;

// Swaps the copy with its track (nothing without a copy), releases the
// notes thru left sounding and the track's own, and points the track's
// cursor at the song position. Refused while recording.
ProcResult undo_track(ProcessContext& c) noexcept;

// Undo from the mixer view: only for the copy's own track, which must be
// the current one; otherwise msg::kCantUndo.
ProcResult undo_track_from_mixer(ProcessContext& c) noexcept;

// The copy's chain as a holder for check_ledger (no chain: 0 blocks).
ChainHolder undo_holder(const TrackUndo& undo) noexcept;

}  // namespace qvx
