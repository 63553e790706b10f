#pragma once
// Positions, row ends, pickups, locators and loop ends come from song files
// and may hold any value their field can. Every sum or difference of two of
// them is formed in 64 bits and brought back into a range where the engine's
// tick-by-tick counting can never overflow.

#include <algorithm>
#include <cstdint>

#include "model/song_tables.h"

namespace qvx {

// Beyond every event time (20 bits) and the time line: a track clock out
// here plays nothing, and a transport run of the whole time line added to
// it still fits 32 bits.
inline constexpr std::int32_t kFarClock = 0x1000000;

// A song position on the time line.
constexpr std::int32_t to_timeline(std::int64_t p) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, kEndOfTimeline));
}

// A position local to a pattern, or a track clock.
constexpr std::int32_t to_local(std::int64_t p) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, -kFarClock, kFarClock));
}

// Where row i's successor takes over: the row's end less the next row's pickup.
inline std::int64_t row_switch_point(const ArrangementRow* arrangement, int i) noexcept {
  std::int64_t p = arrangement[i].end;
  if (i < kSongRows - 1) p -= arrangement[i + 1].pickup;
  return p;
}

}  // namespace qvx
