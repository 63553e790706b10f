#include "model/tempo_map.h"

#include <algorithm>
#include <cmath>

#include "model/chain_edit.h"

namespace qvx {

namespace {

// Time is summed in 1/2^32 frame: exact enough that a song of any length
// rounds to the same frame however it is split at tempo changes, and it fits
// in 128 bits with room (a tick at 1.00 beat a minute and 768 kHz is 2^58).
using Fixed = __int128;
constexpr int kFractionBits = 32;
constexpr Fixed kOne = Fixed{1} << kFractionBits;
constexpr Fixed kHalf = Fixed{1} << (kFractionBits - 1);

int clamp_tempo(int tempo) noexcept { return std::clamp(tempo, kMinTempo, kMaxTempo); }

int tempo_of(const Event* e) noexcept { return clamp_tempo(tempo_value(e)); }

// A quarter is 192 ticks and a tempo of T hundredths plays T / 100 of them a
// minute, so one tick lasts 6e9 / (192 T) s = 125 / (4 T) x rate frames.
Fixed segment(std::int64_t ticks, int tempo, std::uint32_t rate) noexcept {
  const Fixed numerator = Fixed{ticks} * rate * 125 * kOne;
  return numerator / (Fixed{4} * tempo);
}

// Largest n >= 0 with segment(n) < room, for room > 0.
std::int64_t ticks_within(Fixed room, int tempo, std::uint32_t rate) noexcept {
  const Fixed k = Fixed{rate} * 125 * kOne;
  const Fixed n = (room * (Fixed{4} * tempo) - 1) / k;
  return n > Fixed{kMaxEventTime} ? std::int64_t{kMaxEventTime} : static_cast<std::int64_t>(n);
}

const Event* first_tempo(const TempoMap& map) noexcept {
  if (map.tempo == nullptr) return nullptr;
  const Event* e = map.tempo->first_event;
  return e != nullptr && event_kind(e) == EV_TEMPO ? e : nullptr;
}

// Time from tick 0 to tick p (p < 0 counts as 0).
Fixed time_to(const TempoMap& map, std::int32_t p, std::uint32_t rate) noexcept {
  if (p <= 0) return 0;
  const Event* e = first_tempo(map);
  if (e == nullptr) return segment(p, clamp_tempo(map.fixed_tempo), rate);
  // The first tempo also plays before its own time.
  int tempo = tempo_of(e);
  std::int32_t at = 0;
  Fixed sum = 0;
  for (const Event* n = next_slot(e); event_kind(n) == EV_TEMPO; n = next_slot(n)) {
    const auto t = static_cast<std::int32_t>(event_time(n));
    if (t >= p) break;
    if (t > at) {
      sum += segment(t - at, tempo, rate);
      at = t;
    }
    tempo = tempo_of(n);
  }
  return sum + segment(p - at, tempo, rate);
}

// Floor division for a signed dividend and a positive divisor.
Fixed floor_div(Fixed a, Fixed b) noexcept {
  const Fixed q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The last tick t >= 0 with time_to(t) < limit; 0 when none is.
std::int32_t last_tick_before(const TempoMap& map, Fixed limit, std::uint32_t rate) noexcept {
  if (limit <= 0) return 0;
  const Event* e = first_tempo(map);
  std::int64_t at = 0;
  Fixed time_at = 0;
  int tempo = e != nullptr ? tempo_of(e) : clamp_tempo(map.fixed_tempo);
  if (e != nullptr) {
    for (const Event* n = next_slot(e); event_kind(n) == EV_TEMPO; n = next_slot(n)) {
      const std::int64_t t = event_time(n);
      if (t > at) {
        const Fixed end = time_at + segment(t - at, tempo, rate);
        if (end >= limit) break;
        time_at = end;
        at = t;
      }
      tempo = tempo_of(n);
    }
  }
  const std::int64_t tick = at + ticks_within(limit - time_at, tempo, rate);
  return static_cast<std::int32_t>(std::min<std::int64_t>(tick, kMaxEventTime));
}

// Signed time from `start` to p, rounded to the nearest whole unit.
std::int64_t rounded_between(const TempoMap& map, std::int32_t start, std::int32_t p,
                             std::uint32_t rate) noexcept {
  const Fixed d = time_to(map, p, rate) - time_to(map, start, rate);
  return static_cast<std::int64_t>(floor_div(d + kHalf, kOne));
}

// A damaged signature event must not divide by zero on a real-time thread:
// it counts as 4/4.
struct Signature {
  std::int32_t numerator;
  std::int32_t denominator;
};
Signature signature_of(const Event* s) noexcept {
  const int n = signature_numerator(s);
  const int d = signature_denominator(s);
  if (n <= 0 || d <= 0 || d > kTicksPerWhole || kTicksPerWhole % d != 0) return {4, 4};
  return {n, d};
}

}  // namespace

int tempo_at_tick(const TempoMap& map, std::int32_t p) noexcept {
  const Event* e = first_tempo(map);
  if (e == nullptr) return clamp_tempo(map.fixed_tempo);
  return tempo_of(last_at_or_before(e, p));
}

std::int64_t ticks_to_microseconds(const TempoMap& map, std::int32_t start, std::int32_t p) noexcept {
  return rounded_between(map, start, p, 1'000'000u);
}

std::int64_t ticks_to_frames(const TempoMap& map, std::int32_t start, std::int32_t p,
                             std::uint32_t sample_rate) noexcept {
  if (sample_rate == 0) return 0;
  return rounded_between(map, start, p, sample_rate);
}

std::int32_t frames_to_tick(const TempoMap& map, std::int32_t start, std::int64_t frames,
                            std::uint32_t sample_rate) noexcept {
  if (sample_rate == 0) return std::max(start, 0);
  // ticks_to_frames(t) <= frames exactly when the time to t lies below
  // the start's time plus frames + 1/2 frame.
  const Fixed limit = time_to(map, start, sample_rate) + Fixed{frames} * kOne + kHalf;
  return last_tick_before(map, limit, sample_rate);
}

double frames_to_ticks(const TempoMap& map, std::int32_t start, std::int64_t frames,
                       std::uint32_t sample_rate) noexcept {
  const std::int32_t t = frames_to_tick(map, start, frames, sample_rate);
  if (sample_rate == 0) return t;
  const Fixed at = time_to(map, start, sample_rate) + Fixed{frames} * kOne;
  const Fixed t0 = time_to(map, t, sample_rate);
  const Fixed len = segment(1, tempo_at_tick(map, t), sample_rate);
  double fraction = len > 0 ? static_cast<double>(at - t0) / static_cast<double>(len) : 0.0;
  // Rounding to whole frames can put the frame up to half a frame before
  // the tick's own time.
  fraction = std::clamp(fraction, 0.0, std::nextafter(1.0, 0.0));
  return t + fraction;
}

BarBeatTick tick_to_bbt(const TempoMap& map, std::int32_t p) noexcept {
  if (p < 0) p = 0;
  BarBeatTick r;
  r.tempo = tempo_at_tick(map, p);
  const Event* first = map.signature != nullptr ? map.signature->first_event.load() : nullptr;
  if (first == nullptr || event_kind(first) != EV_SIGNATURE) {
    // No signature: 4/4 from bar 1, as a new song has.
    const Duration d = split_duration(p, 4, 4);
    r.bar = d.bars - kSongStart / bar_ticks(4, 4) + 1;
    r.beat = d.beats + 1;
    r.tick = d.ticks;
    r.bar_start_tick = p - d.beats * kTicksPerQuarter - d.ticks;
    return r;
  }

  // The same count as position_to_musical, on checked signatures.
  const auto first_time = static_cast<std::int32_t>(event_time(first));
  std::int32_t bars = 0;
  Signature sig = signature_of(first);
  Duration d{};
  if (p >= first_time) {
    const Event* s = first;
    for (const Event* n = next_slot(s); event_kind(n) == EV_SIGNATURE &&
                                        static_cast<std::int32_t>(event_time(n)) <= p;
         n = next_slot(n)) {
      bars += static_cast<std::int32_t>(event_time(n) - event_time(s)) / bar_ticks(sig.numerator, sig.denominator);
      s = n;
      sig = signature_of(s);
    }
    d = split_duration(p - static_cast<std::int32_t>(event_time(s)), sig.numerator, sig.denominator);
    bars += d.bars;
  } else {
    d = split_duration(p, sig.numerator, sig.denominator);
    bars = d.bars - (4 * sig.denominator) / sig.numerator;
    d.beats -= (4 * sig.denominator) % sig.numerator;
    if (d.beats < 0) {
      d.beats += sig.numerator;
      bars -= 1;
    }
  }
  r.bar = bars + 1;
  r.beat = d.beats + 1;
  r.tick = d.ticks;
  r.beats_per_bar = sig.numerator;
  r.beat_type = sig.denominator;
  r.ticks_per_beat = beat_ticks(sig.denominator);
  r.bar_start_tick = p - d.beats * r.ticks_per_beat - d.ticks;
  return r;
}

}  // namespace qvx

namespace qvx {

std::uint32_t transport_frame_of(const TempoMap& map, std::int32_t p, std::uint32_t sample_rate) noexcept {
  if (p <= kTransportOriginTick) return 0;
  const std::int64_t f = ticks_to_frames(map, kTransportOriginTick, p, sample_rate);
  return f > std::int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<std::uint32_t>(f);
}

double transport_ticks_at(const TempoMap& map, std::uint32_t f, std::uint32_t sample_rate) noexcept {
  return frames_to_ticks(map, kTransportOriginTick, f, sample_rate);
}

}  // namespace qvx
