#pragma once
// Change Speed On Track: the times of a track scaled about the song start,
// so that it plays x times as fast against the others. Program thread.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

inline constexpr double kHalfSpeed = 0.5;
inline constexpr double kDoubleSpeed = 2.0;
// The dialog's factor, in thousandths.
inline constexpr int kMinSpeedThousandths = 200;
inline constexpr int kMaxSpeedThousandths = 4000;

// The new time of an event at t: 3072 + (t - 3072) / x, truncated toward
// zero and kept within 0 .. 0xFF000.
std::uint32_t scaled_time(std::uint32_t t, double x) noexcept;

// Scales every event of the track by 1/x (the undo copy first), sorts it and
// hands it back to the engine. x must lie in 0.2-4.0.
ProcResult change_track_speed(ProcessContext& c, int pattern, int track, double x);
// Half Speed (0.5) and Double Speed (2): refused while recording and on an
// empty track; asks "Do you want to change\nthe speed on this track?".
ProcResult change_speed_command(ProcessContext& c, int pattern, int track, double factor);
// User Defined Speed: the dialog's factor in thousandths (200-4000), no question.
ProcResult change_speed_dialog(ProcessContext& c, int pattern, int track, int thousandths);

}  // namespace qvx
