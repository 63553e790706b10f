#pragma once
// A fingerprint of what a song file keeps: the bytes a save would write
// (files/song_file.h), with the fields that playback moves left out (the
// current row, the song tempo while the tempo track sets it) and the
// devices of the ports as a save would name them. The window compares it
// with the one taken at the last load or save to know whether closing or
// replacing the song would lose anything, whatever path changed it.
//
// It costs a song save into memory: computed where the window asks
// "changed?", not on every tick.

#include <cstdint>

#include "engine/engine_state.h"
#include "files/song_file.h"

namespace qvx::shell {

std::uint64_t song_fingerprint(const EngineState& s, const SongSettings& settings = {});

}  // namespace qvx::shell
