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
// that whatever the engine read before is no longer in use. False when the
// wait timed out with a pass still running: the caller must not go on to
// change what that pass may read.
[[nodiscard]] bool wait_engine_pass(EngineState& s) noexcept;

struct Halt {
  bool paused;       // no pass runs: chains, cursors and clocks are the program's
  bool was_running;  // the transport played before the halt
};
// Program thread. Sets `stopped` and waits out a pass in progress. When the
// engine did not pause, the caller refuses its change and calls
// resume_engine (or leaves the transport stopped, for a stop).
[[nodiscard]] Halt halt_engine(EngineState& s) noexcept;
// Program thread. Lets the engine play again when it played before the halt.
void resume_engine(EngineState& s, bool was_running) noexcept;

// Program thread. Sets the request byte and waits (bounded) until the engine
// served and cleared it; true when it did. Without a running engine there is
// nothing to serve: the byte is cleared and the result is false.
bool request_and_wait(EngineState& s, Relaxed<std::uint8_t>& request) noexcept;

// Program thread. Asks the engine to send the pending mixer values of
// `port`, written before this call. While another port's values are still
// pending it waits (bounded) until the engine took them, so that neither is
// lost; false when that wait timed out or no engine runs (the values stay
// pending: post again).
[[nodiscard]] bool post_mixer_port(EngineState& s, int port) noexcept;

// Program thread. One moment of a bounded wait for the engine: half a
// millisecond, or one turn of `wait_pump` in a manual-clock test.
void pause_briefly(EngineState& s) noexcept;

// Milliseconds of a monotonic clock (wraps like a 32-bit millisecond timer).
std::uint32_t monotonic_ms() noexcept;

}  // namespace qvx
