#pragma once
// The transport's minimum for headless use: play from a position and stop
// with every sounding note released. Pattern or song mode is whatever
// `song_mode` says when play starts. Program thread.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx {

// Points every cursor at the position (locate) and lets the engine play.
void transport_play(EngineState& s, std::int32_t position) noexcept;

// Halts the engine and has it release every sounding note of every play set
// and cancel every sustain (bounded wait). True when the engine served the
// release.
bool transport_stop(EngineState& s) noexcept;

}  // namespace qvx
