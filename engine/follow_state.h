#pragma once
// The engine's side of following the JACK transport (engine/follow.h).

#include <cstdint>

namespace qvx {

struct TransportFollower {
  enum class Phase : std::uint8_t {
    idle,      // not playing; `located_frame` is where the song stands for the transport
    locating,  // the program locates to `target_tick` for `target_frame`
    armed,     // located there: playback starts when the transport rolls from it
    playing,   // playing with the rolling transport
    finished,  // playback ended under a rolling transport (song end, the program's stop)
  };
  Phase phase = Phase::idle;
  bool located = false;             // `located_frame` holds
  std::uint64_t located_frame = 0;  // the transport frame the song was last located for
  std::uint64_t target_frame = 0;   // the frame a locate is for
  std::int32_t target_tick = 0;     // the tick at or before it
  std::int64_t target_offset = 0;   // frames from that tick to the frame
  std::uint32_t rate = 0;           // the sample rate the frames count at
  // Playing: the time at which the transport stands at `target_frame`, and
  // the frames (in 2^-32) from there to the tick at `song_position`.
  std::uint64_t anchor_us = 0;
  std::int64_t next_q32 = 0;
};

}  // namespace qvx
