#pragma once
// The transport's minimum for headless use: play from a position and stop
// with every sounding note released. Pattern or song mode is whatever
// `song_mode` says when play starts. Program thread.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx {

// Points every cursor at the position (locate) and lets the engine play.
// False, and the transport stays as it was, when the engine did not pause.
[[nodiscard]] bool transport_play(EngineState& s, std::int32_t position) noexcept;

// Halts the engine and has it release every sounding note of every play set
// and cancel every sustain (bounded wait). True when the engine paused and
// served the release.
[[nodiscard]] bool transport_stop(EngineState& s) noexcept;

}  // namespace qvx
