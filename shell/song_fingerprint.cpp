#include "shell/song_fingerprint.h"

#include "files/song_devices.h"

namespace qvx::shell {

std::uint64_t song_fingerprint(const EngineState& s, const SongSettings& settings) {
  if (s.track_params.load() == nullptr || s.arrangement.load() == nullptr) return 0;
  // A save names the devices the ports play on now.
  SongSettings named = settings;
  take_song_device_names(s, named);
  const std::vector<std::uint8_t> bytes = song_file_bytes(s, named, SongBytes::compare);
  // FNV-1a, 64 bits.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

}  // namespace qvx::shell
