#pragma once
// A fingerprint of what a song file keeps that the user edits: every
// track's events and parameters, the pattern names, the arrangement, the
// tempo and signature tracks and the song tempo. The window compares it
// with the one taken at the last load or save to know whether closing
// would lose anything, whatever path changed the song.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx::shell {

std::uint64_t song_fingerprint(const EngineState& s) noexcept;

}  // namespace qvx::shell
