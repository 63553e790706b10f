#include "shell/song_fingerprint.h"

#include <cstring>

#include "files/song_devices.h"

namespace qvx::shell {

std::uint64_t song_fingerprint(const EngineState& s, const SongSettings& settings) {
  if (s.track_params.load() == nullptr || s.arrangement.load() == nullptr) return 0;
  // A save names the devices the ports play on now.
  SongSettings named = settings;
  take_song_device_names(s, named);
  const std::vector<std::uint8_t> bytes = song_file_bytes(s, named, SongBytes::compare);
  // FNV-1a over 64-bit words (a multiply per eight bytes), then the tail
  // and the length.
  std::uint64_t h = 0xCBF29CE484222325ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return (h ^ bytes.size()) * 0x100000001B3ull;
}

}  // namespace qvx::shell
