#pragma once
// Song time against real time: ticks to microseconds and to audio frames
// through the tempo chain, frames back to ticks, and ticks to bars, beats and
// ticks through the signature chain, the way the bar display counts them
// (bars before bar 1 included).
//
// The functions walk the chains from their first event and never allocate,
// lock or throw, so the timer thread and a JACK callback may call them. The
// caller keeps the chains still while it reads them (the engine's halt
// protocol), or reads a copy.

#include <cstdint>

#include "model/song_tables.h"
#include "model/time_base.h"

namespace qvx {

// The tempo and signature a song plays by. `tempo` null: `fixed_tempo`
// (hundredths of a quarter note a minute) throughout, as when the tempo track
// is off. `signature` is the played signature chain and must hold an event.
struct TempoMap {
  const MetaChain* tempo = nullptr;
  int fixed_tempo = kDefaultTempo;
  const MetaChain* signature = nullptr;
};

// The tempo in force at tick p (a tempo event plays from its own tick on).
int tempo_at_tick(const TempoMap& map, std::int32_t p) noexcept;

// Microseconds from tick `start` to tick `p`, rounded to the nearest; negative
// when p comes before start. Both ticks count from 0 (bar 1 is kSongStart).
std::int64_t ticks_to_microseconds(const TempoMap& map, std::int32_t start, std::int32_t p) noexcept;

// Frames at `sample_rate` from tick `start` to tick `p`, rounded to the
// nearest; negative when p comes before start.
std::int64_t ticks_to_frames(const TempoMap& map, std::int32_t start, std::int32_t p,
                             std::uint32_t sample_rate) noexcept;

// The tick reached `frames` after tick `start`: the last tick t >= 0 with
// ticks_to_frames(map, start, t, rate) <= frames, so it undoes
// ticks_to_frames exactly. Frames before tick 0 give 0; a position past the
// last event time gives kMaxEventTime at most.
std::int32_t frames_to_tick(const TempoMap& map, std::int32_t start, std::int64_t frames,
                            std::uint32_t sample_rate) noexcept;

// The same position with the part of a tick the frames reach past it, in
// [0, 1): for a display or a published position that moves smoothly.
double frames_to_ticks(const TempoMap& map, std::int32_t start, std::int64_t frames,
                       std::uint32_t sample_rate) noexcept;

// A position in bars and beats with what a follower needs to count on.
struct BarBeatTick {
  std::int32_t bar = 1;             // as the bar display shows it: bar 1 at kSongStart, 0 and below before
  std::int32_t beat = 1;            // 1-based
  std::int32_t tick = 0;            // 0-based within the beat
  std::int32_t bar_start_tick = 0;  // the song tick at which this bar began (negative before tick 0 can be)
  std::int32_t beats_per_bar = 4;   // the signature's numerator
  std::int32_t beat_type = 4;       // its denominator
  std::int32_t ticks_per_beat = kTicksPerQuarter;  // song ticks in one beat of beat_type
  int tempo = kDefaultTempo;        // hundredths of a quarter note a minute
  // The tempo in beats of `beat_type` a minute.
  double beats_per_minute() const noexcept { return tempo / 100.0 * beat_type / 4.0; }
};

// Bars, beats and tick within the beat of song tick p.
BarBeatTick tick_to_bbt(const TempoMap& map, std::int32_t p) noexcept;

}  // namespace qvx

namespace qvx {

// The JACK transport's frames count from bar 1, as a DAW's do: frame 0 is
// kSongStart. Positions before bar 1 have no frame of their own.
inline constexpr std::int32_t kTransportOriginTick = kSongStart;

// The transport frame at which song tick p plays (0 for ticks before bar 1).
std::uint32_t transport_frame_of(const TempoMap& map, std::int32_t p, std::uint32_t sample_rate) noexcept;
// The song tick, with its fraction, at transport frame f.
double transport_ticks_at(const TempoMap& map, std::uint32_t f, std::uint32_t sample_rate) noexcept;

}  // namespace qvx
