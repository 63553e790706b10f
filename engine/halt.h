#pragma once
// The program's side of the hand-over with the engine: halting it around
// changes to what it plays, and asking it for work through request bytes.
// Every wait is bounded, so an engine that never answers cannot hang the
// program.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx {

inline constexpr int kRequestWaitMs = 300;

// True while a timer drives the engine (or a test pumps it).
bool engine_running(const EngineState& s) noexcept;

// Program thread. Waits (bounded) until no engine pass is in progress, so
// that whatever the engine read before is no longer in use.
void wait_engine_pass(EngineState& s) noexcept;
// Program thread. Sets `stopped` and waits out a pass in progress. Returns
// whether the engine was playing.
bool halt_engine(EngineState& s) noexcept;
// Program thread. Lets the engine play again when it played before the halt.
void resume_engine(EngineState& s, bool was_running) noexcept;

// Program thread. Sets the request byte and waits (bounded) until the engine
// served and cleared it; true when it did. Without a running engine there is
// nothing to serve: the byte is cleared and the result is false.
bool request_and_wait(EngineState& s, Relaxed<std::uint8_t>& request) noexcept;

// Milliseconds of a monotonic clock (wraps like a 32-bit millisecond timer).
std::uint32_t monotonic_ms() noexcept;

}  // namespace qvx
