#pragma once
// Punch recording's engine side: the scheduler switches the capture on in
// the 23 ticks before the left locator and off at the right locator while
// `auto_punch` is set. The capture itself and the commit of what it caught
// are the recording's.

#include "engine/engine_state.h"

namespace qvx {

// The punch check of one tick at `song_position`.
// Timer thread: no locks, no allocation, no logging.
void punch_step(EngineState& s) noexcept;

// Timer thread: no locks, no allocation, no logging.
void punch_in(EngineState& s) noexcept;
// Timer thread: no locks, no allocation, no logging.
void punch_out(EngineState& s) noexcept;

}  // namespace qvx
