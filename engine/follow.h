#pragma once
// Following the JACK transport: Quorvel starts, stops and locates with it.
// The transport's frame is the song position through the song's own tempo
// and signature tracks (bar 1 at frame 0), and each tick goes out at the
// moment the transport reaches its frame plus the output latency, so a
// start lands on the transport's frame grid.
// The program turns the frame into the tick (the tempo chain is its own to
// edit while the engine stands), the engine plays from there.
//
// A start or a locate the transport asks for is held (JACK's slow sync)
// until the program has located the song there (1027, as for a MIDI clock's
// start); then playback begins on the cycle the transport rolls from it. A
// stop, or a jump while rolling, first releases every sounding note after
// what was sent, then locates. A transport that already rolls (or jumps
// without asking) is joined 200 ms ahead of where it is.

#include <cstdint>

#include "engine/engine.h"
#include "model/tempo_map.h"

namespace qvx {

// The song's tempo and signature as the engine plays them now. Only the
// program reads the chains through it while the engine stands.
inline TempoMap played_map(const EngineState& s) noexcept {
  return TempoMap{s.tempo_track_on != 0 ? &s.tempo_play : nullptr, s.tempo, &s.signature_play};
}

// How far ahead of a rolling transport a late joiner locates, in ms: time
// for the program to locate.
inline constexpr std::uint32_t kFollowJoinAheadMs = 200;

// One 2 ms step while following: reads the transport's latest cycle, moves
// between its phases and plays the ticks the rolling transport has reached.
// Timer thread: no locks, no allocation, no logging.
void follow_transport(Engine& e) noexcept;

// One tick's length in 2^-32 frame at `tempo` (hundredths of a quarter a
// minute) and `rate`, as the tempo map counts it.
constexpr std::int64_t follow_tick_frames_q32(int tempo, std::uint32_t rate) noexcept {
  if (tempo < 1) tempo = 1;
  return static_cast<std::int64_t>((static_cast<unsigned __int128>(rate) * 125u << 32) /
                                   (4u * static_cast<unsigned>(tempo)));
}

}  // namespace qvx
