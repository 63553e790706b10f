// Chain sort and block-wise search on long chains, each against a plain
// baseline measured in the same iteration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "model/chain_edit.h"
#include "model/pool.h"

namespace {

using namespace qvx;
using Clock = std::chrono::steady_clock;

// Event times run from 1 to kEvents as well, so each search target drawn from that range further
// down has an event at exactly its tick.
constexpr int kEvents = 500'000;

struct Chain {
  PoolState pool;
  Event* first = nullptr;
  std::uint16_t blocks = 0;

  Chain() {
    pool.segments_requested = kMaxUnits;
    if (pool_create(pool) != 0) throw std::runtime_error("no pool");
  }
  ~Chain() { pool_destroy(pool); }

  // The old chain goes back to the pool before the new one is written, so repeated iterations
  // reuse its blocks instead of using the pool up. The benchmarks start their clocks after this
  // call.
  void fill(const std::vector<Event>& events) {
    if (first != nullptr) {
      release_chain(pool, first);
      blocks = 0;
    }
    first = write_new_chain(pool, events.data(), events.size(), blocks);
    if (first == nullptr) throw std::runtime_error("pool too small");
  }
};

std::vector<Event> reversed_events() {
  std::vector<Event> v(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    Event& e = v[static_cast<std::size_t>(i)];
    e = Event{{static_cast<std::uint8_t>(i & 0x7F), 100, 0, 0, 0, 0x90}};
    // Times fall from 500,000 at i = 0 to 1 at the last event, all distinct, so the sort has no
    // ties to keep in order.
    set_event_time(&e, static_cast<std::uint32_t>(kEvents - i));
  }
  return v;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// sort_chain of 500,000 events in reverse order, against std::stable_sort of
// the same events held in a vector.
void BM_sort_chain_reversed(benchmark::State& state) {
  Chain chain;
  const std::vector<Event> events = reversed_events();
  double chain_ms = 0, vector_ms = 0;
  for (auto _ : state) {
    chain.fill(events);
    auto t0 = Clock::now();
    sort_chain(chain.first);
    const double c = ms_since(t0);

    // A fresh copy per iteration gives std::stable_sort the reversed order each time, and making
    // it before the clock restarts keeps the copying out of the figure.
    std::vector<Event> v = events;
    t0 = Clock::now();
    std::stable_sort(v.begin(), v.end(), [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
    const double s = ms_since(t0);
    benchmark::DoNotOptimize(v.data());

    // Google Benchmark takes seconds here: 12 ms goes in as 0.012. The vector's time reaches only
    // the counters.
    state.SetIterationTime(c / 1000.0);
    chain_ms += c;
    vector_ms += s;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sort_chain_ms"] = chain_ms / n;
  state.counters["stable_sort_ms"] = vector_ms / n;
  state.counters["ratio"] = chain_ms / vector_ms;
}
BENCHMARK(BM_sort_chain_reversed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// find_at_or_after on a sorted 500,000-event chain at random positions,
// against walking the chain event by event and std::lower_bound on a vector.
void BM_find_at_or_after(benchmark::State& state) {
  Chain chain;
  std::vector<Event> events = reversed_events();
  // The walk and std::lower_bound both rely on ascending times. The chain is filled from the same
  // vector, so the three searches see the same events.
  std::reverse(events.begin(), events.end());
  chain.fill(events);
  std::mt19937 rng(1);
  std::uniform_int_distribution<std::int32_t> pos(1, kEvents);
  std::vector<std::int32_t> targets(256);
  for (auto& t : targets) t = pos(rng);

  double find_ns = 0, walk_ns = 0, bound_ns = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (std::int32_t t : targets) benchmark::DoNotOptimize(find_at_or_after(chain.first, t));
    const double f = ms_since(t0) * 1e6;

    t0 = Clock::now();
    for (std::int32_t t : targets) {
      // For t = 250,000 the walk passes 249,999 events before it stops.
      Event* q = chain.first;
      while (event_kind(q) != EV_END && static_cast<std::int32_t>(event_time(q)) < t) q = next_event(q);
      benchmark::DoNotOptimize(q);
    }
    const double w = ms_since(t0) * 1e6;

    t0 = Clock::now();
    for (std::int32_t t : targets)
      benchmark::DoNotOptimize(std::lower_bound(events.begin(), events.end(), t, [](const Event& e, std::int32_t x) {
        return static_cast<std::int32_t>(event_time(&e)) < x;
      }));
    const double b = ms_since(t0) * 1e6;

    state.SetIterationTime(f / 1e9);
    find_ns += f;
    walk_ns += w;
    bound_ns += b;
  }
  // n counts searches: 3 iterations of 256 targets make 768. The counters are therefore per
  // search, while the reported time covers a whole batch.
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(targets.size());
  state.counters["find_us"] = find_ns / n / 1000.0;
  state.counters["walk_us"] = walk_ns / n / 1000.0;
  state.counters["lower_bound_us"] = bound_ns / n / 1000.0;
  state.counters["walk_over_find"] = walk_ns / find_ns;
}
BENCHMARK(BM_find_at_or_after)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
