#pragma once
// The time line: 768 ticks per whole note, bar 1 at tick 3072, tempo and
// signature chains, and the conversion of positions to bars and beats.

#include <cstdint>

#include "model/event.h"
#include "model/pool.h"
#include "model/relaxed.h"

namespace qvx {

inline constexpr std::int32_t kTicksPerWhole = 768;
inline constexpr std::int32_t kTicksPerQuarter = 192;
inline constexpr int kDefaultTempo = 12000;  // hundredths of a beat per minute
inline constexpr int kMinTempo = 100;
inline constexpr int kMaxTempo = 25000;

// The 24-byte chain record of the tempo and signature tracks: the chain, the
// engine's cursor, and what the engine restores at each cycle jump.
struct MetaChain {
  Relaxed<Event*> first_event{nullptr};
  Relaxed<Event*> current_event{nullptr};
  std::uint16_t block_count = 0;
  Relaxed<Event*> cycle_event{nullptr};           // cursor at cycle start
  Relaxed<std::int16_t> cycle_ticks_per_beat{0};  // signature: bar counters at cycle start
  Relaxed<std::int16_t> cycle_tick_in_beat{0};
  Relaxed<std::int16_t> cycle_beats_per_bar{0};
  Relaxed<std::int16_t> cycle_beat_in_bar{0};
  Relaxed<std::int16_t> cycle_tempo{0};  // tempo: tempo at cycle start
};

// The engine's clock: a 64-bit fixed-point song position. Its high 32 bits
// count 1/4096 tick, as the song position has always been kept, and the 32
// bits below are a fraction fine enough that every tempo plays exact (the
// 32-bit clock of 1/4096 tick alone played up to 0.03 % slow).
inline constexpr int kClockTickShift = 44;
inline constexpr std::uint64_t clock_at(std::int32_t position) noexcept {
  return position <= 0 ? 0 : static_cast<std::uint64_t>(position) << kClockTickShift;
}
inline constexpr std::int32_t clock_ticks(std::uint64_t clock) noexcept {
  return static_cast<std::int32_t>(clock >> kClockTickShift);
}

// The clock's advance per 2 ms step at a tempo in hundredths of a beat per
// minute: tempo / 100 x 192 ticks a beat / 60 s x 2 ms = tempo x 2^44 / 15625
// clock units, rounded to the nearest (an error below 2e-8 of a tick a step).
inline constexpr std::uint64_t clock_increment_for(int tempo) noexcept {
  return ((static_cast<std::uint64_t>(tempo < 0 ? 0 : tempo) << (kClockTickShift + 1)) + 15625u) / 31250u;
}
// The whole part of that advance in 1/4096 tick (`tick_increment`).
inline constexpr std::uint32_t tick_increment_for(int tempo) noexcept {
  return static_cast<std::uint32_t>(clock_increment_for(tempo) >> 32);
}
static_assert(tick_increment_for(kDefaultTempo) == 3145);
static_assert(tick_increment_for(6000) == 1572);

inline std::int32_t beat_ticks(int denominator) noexcept { return kTicksPerWhole / denominator; }
inline std::int32_t bar_ticks(int numerator, int denominator) noexcept {
  return numerator * beat_ticks(denominator);
}

struct Duration {
  std::int32_t bars;
  std::int32_t beats;
  std::int32_t ticks;
};
Duration split_duration(std::int32_t d, int numerator, int denominator) noexcept;

inline int signature_numerator(const Event* s) noexcept { return event_data1(s); }
inline int signature_denominator(const Event* s) noexcept { return event_data2(s); }
inline int tempo_value(const Event* t) noexcept {
  return event_data1_raw(t) * 100 + event_data2_raw(t);
}
void write_tempo_event(Event* p, std::uint32_t time, int tempo) noexcept;
void write_signature_event(Event* p, std::uint32_t time, int numerator, int denominator) noexcept;

// The last signature at or before p; the first when none is.
const Event* signature_at(const MetaChain& signature, std::int32_t p) noexcept;
// The last tempo event at or before p; the first when none is.
const Event* tempo_at(const MetaChain& tempo, std::int32_t p) noexcept;

struct MusicalPosition {
  std::int32_t bar;       // 1-based; 3072 is bar 1
  std::int32_t beat;      // 1-based
  std::int32_t sub_beat;  // 1-based, of `sub_beat_ticks` each
  std::int32_t tick;      // 1-based within the sub-beat
  std::int32_t tick_in_beat;  // 0-based, for the alternative tick display
};
MusicalPosition position_to_musical(const MetaChain& signature, std::int32_t p,
                                    std::int32_t sub_beat_ticks = 48) noexcept;

// The first bar boundary at or after p under the signature in force at p;
// a signature change that comes first is a boundary itself.
std::int32_t bar_start_at_or_after(const MetaChain& signature, std::int32_t p) noexcept;

// Gives a meta chain's blocks back to the free tail and empties the record.
void release_meta_chain(PoolState& pool, MetaChain& m) noexcept;

// Releases the chains of the fixed signature, the signature track and the
// tempo track (the played signature is a copy of one of the two) and builds
// the start state: 4/4 at 3072 in both signature chains, 120.00 at 0 in the
// tempo chain, the played signature a copy of the fixed one. Result false,
// nothing changed, when the pool has fewer than four free blocks.
[[nodiscard]] bool reset_tempo_and_signatures(PoolState& pool, MetaChain& signature_a,
                                              MetaChain& signature_b, MetaChain& signature_play,
                                              MetaChain& tempo) noexcept;

}  // namespace qvx
