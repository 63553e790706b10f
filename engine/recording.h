#pragma once
// Recording's engine side: punch-in and punch-out, which switch the
// capture on in the 23 ticks before the left locator and off at the right
// locator while `auto_punch` is set, and the filing of each cycle pass as a
// take. The capture itself and the commit of what it caught are the
// program's and the input path's.

#include "engine/engine_state.h"

namespace qvx {

// The punch check of one tick at `song_position`.
// Timer thread: no locks, no allocation, no logging.
void punch_step(EngineState& s) noexcept;

// Timer thread: no locks, no allocation, no logging.
void punch_in(EngineState& s) noexcept;
// Timer thread: no locks, no allocation, no logging.
void punch_out(EngineState& s) noexcept;

// At a cycle jump while takes play: what the capture wrote since the last
// jump becomes the next track of the takes pattern (cut from the free list;
// the commit counts its blocks). Sets `stopped` and `takes_full` when the
// pool cannot end the take or the 16th take was filed.
// Timer thread: no locks, no allocation, no logging.
void file_take(EngineState& s) noexcept;
inline constexpr int kMaxTakes = 16;

}  // namespace qvx
