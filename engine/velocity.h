#pragma once
// The note-on velocity a track's compress and velocity offset give: what the
// scheduler plays, and what freezing the two parameters writes.

#include <cstdint>

namespace qvx {

constexpr std::uint8_t map_velocity(int v, int compress, int offset) noexcept {
  if (compress >= 5) {
    v = 64;
  } else if (compress < 0) {
    v = 64 + (v - 64) * 2;
  } else if (compress > 0) {
    v = 64 + ((v - 64) >> compress);
  }
  v += offset;
  return static_cast<std::uint8_t>(v < 1 ? 1 : v > 127 ? 127 : v);
}

}  // namespace qvx
