#pragma once
// The timer callback's work: fixed 2 ms steps against the system clock.

#include "engine/engine.h"

namespace qvx {

// One 2 ms step: play the ticks that fell due, serve the housekeeping pass
// every 11th step, advance the clock.
// Timer thread: no locks, no allocation, no logging.
void engine_step(Engine& e) noexcept;

}  // namespace qvx
