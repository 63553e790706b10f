#pragma once
// Processing the tempo track over a range of song time: scale every tempo
// by a percentage, add an offset, or ramp from one tempo to another with a
// tempo event on every beat. Program thread, no window.

#include <cstdint>

#include "editors/frame.h"

namespace qvx::editors {

enum class TempoProcessMode : std::uint8_t { scale, offset, ramp };

struct TempoProcess {
  TempoProcessMode mode = TempoProcessMode::scale;
  std::int32_t from = kSongStart;       // song ticks, first tick of the range
  std::int32_t to = kSongStart + 3072;  // first tick after it
  int percent = 100;                    // scale: 10-1000 %
  int offset = 0;                       // offset: hundredths of a beat per minute, may be negative
  int ramp_from = kDefaultTempo;        // ramp: tempo at the range's start and before its end (hundredths)
  int ramp_to = kDefaultTempo;
  int ramp_step = kTicksPerQuarter;     // ramp: ticks between its tempo events
};

// Applies the process to the tempo chain of the open tempo editor (taking
// the editor's undo copy first); results stay within 1.00-250.00. A ramp
// replaces the tempo events inside the range and keeps the tempo after it.
// Refused: an empty range, or no room for the ramp's events.
ProcResult process_tempo(EditorContext& c, const TempoProcess& p);

}  // namespace qvx::editors
