#pragma once
// A song's MIDI devices and the engine's: a save writes the names of the
// devices ports A-D and the input are bound to into the song's device
// section; a load binds each port (and the input) the song names a device
// for to that device, where one of that name is here now. Program thread.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "files/song_file.h"

namespace qvx {

// The names of the devices the ports and the input are bound to now ("" for
// one without a device), for a save.
void take_song_device_names(const EngineState& s, SongSettings& settings);

struct SongDeviceReport {
  std::uint8_t rebound = 0;  // bit p: port p moved; kInputMissingBit: the input
  std::uint8_t not_here = 0;  // the same bits: the song's device is not listed now
  // What to tell the user, one line each, without a closing full stop: a
  // device of the song that is not here or does not open (the port stays
  // where it is), or an engine that did not hold still.
  std::vector<std::string> lines;
};
// Binds each port and the input the song names a device for to that
// device through the engine's binder (EngineState::device_binder), except
// those in `keep` (bits as in `rebound`: qvx's --port and --in name theirs).
// A port the song names nothing for stays as it is; so does everything
// without an engine (a song model alone).
SongDeviceReport bind_song_devices(EngineState& s, const SongSettings& settings, std::uint8_t keep = 0);

}  // namespace qvx
