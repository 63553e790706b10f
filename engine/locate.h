#pragma once
// Pointing the engine's cursors at a song position: every play set's track
// cursors and clocks, the song row, the tempo and signature cursors and bar
// counters, and the cycle snapshot the engine restores at each cycle jump.
// Program thread.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx {

// The song row that plays at a position and the position local to its
// pattern. In song mode a position within the next row's pickup belongs to
// the next row; in pattern mode the row is `song_row_index` and the local
// position is the position itself.
struct RowChoice {
  int row;
  std::int32_t local;
};
RowChoice choose_row(const EngineState& s, std::int32_t position) noexcept;

// Releases sounding notes, halts the engine and capture, places every cursor
// at the position (place_cursors), and lets the engine and capture go on as
// they were. False, nothing placed, when the engine did not pause.
[[nodiscard]] bool locate(EngineState& s, std::int32_t position) noexcept;

// Places every cursor at the position (clamped to 0..0xFF000) and takes the
// cycle snapshot when cycle is on. The caller has halted the engine and
// seen it pause.
void place_cursors(EngineState& s, std::int32_t position) noexcept;

// Points one track's cursor and clock at `song_position` (after the track
// was loaded or changed). `parallel`: the track is in the parallel pattern
// (play set 2), otherwise in the playing row's pattern. The caller halts the
// engine or has cleared the track's `has_data`.
void relocate_track(EngineState& s, int track, bool parallel) noexcept;

// Recomputes one track's entry of the cycle snapshot (play set 1 or 2).
void cycle_snapshot_track(EngineState& s, int track, bool parallel) noexcept;

}  // namespace qvx
