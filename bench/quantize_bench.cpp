// Quantize and dequantize of a 200,000-note track in the event pool,
// against the same work on the same events held in a plain vector (the same
// grid arithmetic, the same stop search, std::stable_sort), in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <tuple>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "model/chain_edit.h"
#include "model/pool.h"
#include "processing/quantize.h"

namespace {

using namespace qvx;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 200'000;
constexpr int kQ = 16;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Played notes: one every 5 ticks with a little jitter, 30-90 ticks long,
// over 24 pitches, in time order.
std::vector<Event> played_track() {
  std::vector<Event> v;
  v.reserve(2 * kNotes);
  for (int i = 0; i < kNotes; ++i) {
    // The jitter repeats 0, 2, 4, 1, 3, so starts fall at 3072, 3079, 3086, 3088, 3095 and keep
    // rising. A pitch returns after 24 notes, at least 118 ticks later, so notes of one pitch do
    // not overlap in the played track.
    const auto t = static_cast<std::uint32_t>(3072 + i * 5 + (i * 7) % 5);
    const auto note = static_cast<std::uint8_t>(36 + i % 24);
    v.push_back(Event{{note, 100, 0, 0, 0, 0x90}});
    set_event_time(&v.back(), t);
    v.push_back(Event{{note, 0, 0, 0, 0, 0x80}});
    set_event_time(&v.back(), t + 30 + static_cast<std::uint32_t>(i % 7) * 10);
  }
  // Each stop was pushed right behind its start, so until this sort note 0's stop at 3102 stands
  // before note 5's start at 3097.
  std::stable_sort(v.begin(), v.end(), [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
  return v;
}

// The signature chain and the track chain share one pool. fill replaces only the track, so the
// signature lasts through all iterations.
struct Song {
  PoolState pool;
  MetaChain signature;
  Event* first = nullptr;
  std::uint16_t blocks = 0;

  Song() {
    pool.segments_requested = kMaxUnits;
    if (pool_create(pool) != 0) throw std::runtime_error("no pool");
    Event sig{};
    write_signature_event(&sig, 3072, 4, 4);
    std::uint16_t b = 0;
    signature.first_event = write_new_chain(pool, &sig, 1, b);
    signature.block_count = b;
  }
  ~Song() { pool_destroy(pool); }
  void fill(const std::vector<Event>& events) {
    if (first != nullptr) {
      release_chain(pool, first);
      blocks = 0;
    }
    first = write_new_chain(pool, events.data(), events.size(), blocks);
    if (first == nullptr) throw std::runtime_error("pool too small");
  }
};

// The baseline: the same steps over a vector.
std::size_t stop_index(const std::vector<Event>& v, std::size_t i) {
  const std::uint8_t kind = v[i].bytes[5];
  const std::uint8_t note = v[i].bytes[0] & 0x7F;
  // Counts open starts with the same pitch and status byte; the stop on that channel that brings
  // it to 0 is the match. In start, start, stop, stop the first start pairs with the last stop. A
  // result of v.size() means no stop was found.
  int open = 1;
  for (std::size_t j = i + 1; j < v.size(); ++j) {
    const Event& e = v[j];
    if ((e.bytes[0] & 0x7F) != note) continue;
    if (is_note_start(&e) && e.bytes[5] == kind) ++open;
    else if (is_note_stop(&e) && (e.bytes[5] & 0x0F) == (kind & 0x0F) && --open == 0) return j;
  }
  return v.size();
}

void vector_dequantize(std::vector<Event>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!is_note_start(&v[i])) continue;
    const std::size_t j = stop_index(v, i);
    if (j == v.size()) continue;
    // The shift is read before the attributes are cleared below. A time of 5 with a shift of 8
    // would give -3, so the subtraction runs in 64 bits and is held at 0 before the cast to
    // unsigned.
    const int r = note_shift(&v[i], &v[j]);
    set_event_time(&v[j], static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{event_time(&v[j])} - r)));
    clear_stop_attributes(&v[j]);
    set_event_time(&v[i], static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{event_time(&v[i])} - r)));
    clear_event_attributes(&v[i]);
  }
}

void vector_sort(std::vector<Event>& v) {
  const auto by_time = [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); };
  if (!std::is_sorted(v.begin(), v.end(), by_time)) std::stable_sort(v.begin(), v.end(), by_time);
}

// The same steps as quantize_chain, pitch limits included.
void vector_quantize(std::vector<Event>& v, Quantizer& run) {
  // Shifts from an earlier run are taken back first, so that new ones do not add to them.
  vector_dequantize(v);
  struct PitchState {
    std::int64_t last = 0;
    std::int32_t open = 0;
  };
  std::vector<PitchState> pitches(16 * 128);
  // One slot per channel and pitch: low status bits 2 with note 60 give 2 * 128 + 60 = 316.
  auto at = [&](const Event& e) -> PitchState& { return pitches[(e.bytes[5] & 0x0F) * 128 + (e.bytes[0] & 0x7F)]; };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (is_note_stop(&v[i])) {
      at(v[i]).last = event_time(&v[i]);
      if (at(v[i]).open > 0) --at(v[i]).open;
    }
    if (!is_note_start(&v[i])) continue;
    PitchState& ps = at(v[i]);
    const std::size_t j = stop_index(v, i);
    std::int64_t latest_stop = kMaxEventTime;
    // With another note of this pitch still open, the pitch's next event after this note's stop
    // may be the outer note's stop, which this one must not pass. An outer stop at 100 and an
    // inner one at 50 allow a shift of at most 50.
    if (ps.open > 0 && j != v.size()) {
      for (std::size_t k = j + 1; k < v.size(); ++k) {
        if ((v[k].bytes[5] & 0x0F) != (v[i].bytes[5] & 0x0F) || (v[k].bytes[0] & 0x7F) != (v[i].bytes[0] & 0x7F)) continue;
        if (is_note_stop(&v[k])) latest_stop = event_time(&v[k]);
        if (is_note_stop(&v[k]) || is_note_start(&v[k])) break;
      }
    }
    const std::int64_t e = event_time(&v[i]);
    const std::int64_t stop_time = j != v.size() ? event_time(&v[j]) : e;
    int shift = run.shift_for(static_cast<std::int32_t>(e));
    // The lower limit is applied last, so it wins if the two conflict. It keeps the start from
    // landing before the pitch's previous event: with ps.last = 3095, e = 3100 and a shift of -8,
    // the result is -5.
    shift = static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(shift, std::min<std::int64_t>(latest_stop - stop_time, 127)),
                                                    std::max<std::int64_t>(ps.last - e, -128)));
    ps.last = e + shift;
    ++ps.open;
    set_shift_on_note(&v[i], shift);
    set_event_time(&v[i], static_cast<std::uint32_t>(std::int64_t{event_time(&v[i])} + shift));
    if (j != v.size()) {
      // The stop moves by the same shift as its start, which keeps the note's length.
      set_shift_on_stop(&v[j], shift);
      set_event_time(&v[j], static_cast<std::uint32_t>(std::int64_t{event_time(&v[j])} + shift));
    }
  }
  // The limits above hold order within one pitch only; events of different pitches may have
  // crossed.
  vector_sort(v);
}

std::vector<Event> chain_events(const Event* first) {
  std::vector<Event> out;
  for (const Event* q = first; event_kind(q) != EV_END; q = next_slot(q)) out.push_back(*q);
  return out;
}

// The same events at the same ticks (simultaneous events of different
// pitches may come back in another order).
bool same_events(std::vector<Event> a, std::vector<Event> b) {
  // The key only lines the two lists up. The comparison then covers all six bytes, so an attribute
  // left behind by dequantize counts as a difference, and so does an unequal number of events.
  auto key = [](const Event& e) { return std::make_tuple(event_time(&e), e.bytes[5], e.bytes[0], e.bytes[1], e.bytes[4]); };
  auto by_key = [&](const Event& x, const Event& y) { return key(x) < key(y); };
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Event& x, const Event& y) { return std::equal(x.bytes, x.bytes + 6, y.bytes); });
}

void BM_quantize_200k_notes(benchmark::State& state) {
  Song song;
  const std::vector<Event> played = played_track();
  const QuantizeSettings settings{QuantizeMethod::smart, 90, 2};
  const QuantizeContext context{&song.signature, 0};
  double chain_q = 0, chain_d = 0, vec_q = 0, vec_d = 0;
  for (auto _ : state) {
    song.fill(played);
    auto t0 = Clock::now();
    quantize_chain(song.first, kQ, settings, context);
    const double cq = ms_since(t0);
    t0 = Clock::now();
    quantize_chain(song.first, 0, settings, context);
    const double cd = ms_since(t0);

    std::vector<Event> v = played;
    // Built before the clock starts, so its construction is not part of the vector's time.
    Quantizer run(kQ, settings, context);
    t0 = Clock::now();
    vector_quantize(v, run);
    const double vq = ms_since(t0);
    t0 = Clock::now();
    vector_dequantize(v);
    vector_sort(v);
    const double vd = ms_since(t0);
    benchmark::DoNotOptimize(v.data());
    // Runs after the last clock reading, so the copying and sorting inside the check stay untimed.
    if (!same_events(chain_events(song.first), played) || !same_events(v, played))
      state.SkipWithError("dequantize did not restore the played track");

    state.SetIterationTime((cq + cd) / 1000.0);
    chain_q += cq;
    chain_d += cd;
    vec_q += vq;
    vec_d += vd;
  }
  // With 5 iterations of 200,000 notes this is 1e6 / 1,000,000 = 1, so a total of 40 ms reads as
  // 40 ns per note.
  const double per_note = 1e6 / (static_cast<double>(state.iterations()) * kNotes);  // ms -> ns per note
  state.counters["chain_quantize_ns_per_note"] = chain_q * per_note;
  state.counters["chain_dequantize_ns_per_note"] = chain_d * per_note;
  state.counters["vector_quantize_ns_per_note"] = vec_q * per_note;
  state.counters["vector_dequantize_ns_per_note"] = vec_d * per_note;
  state.counters["chain_over_vector"] = (chain_q + chain_d) / (vec_q + vec_d);
}
BENCHMARK(BM_quantize_200k_notes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
