#pragma once
// The program's part of the messages the engine posts (engine/messages.h).
// Program thread.

#include <string>

#include "engine/engine_state.h"
#include "engine/messages.h"

namespace qvx {

// Takes the next message the engine posted and does what the program does
// with it: 1026 (an input buffer came back) clears the buffer's bit in
// `in_sysex_done_mask`, the engine having handed the buffer back to the
// input already; 1027 locates to the position (unless the stopped engine is
// there already; the JACK transport follower's kLocateAtFrame locates to its
// frame's tick always) and then lets a start that
// waits at the first external clock, or the JACK transport, go; 1028 (engine error) is only
// returned, for the program to show "Error %d!". False when none waited.
bool serve_engine_message(EngineState& s, EngineMessage& m) noexcept;

// What the program shows for a 1028: "Error N!", and for a stall of the
// engine a line beneath saying what happened to the playback.
std::string engine_error_text(const EngineMessage& m);

}  // namespace qvx
