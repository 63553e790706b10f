// The cost of the window's "changed?" answer: the song's fingerprint, a
// song save into memory and its hash, for a pool of 1, 10 and 50 units
// filled to the last few blocks with notes. The window asks it only when a
// command would close or replace the song, not on its 50 ms tick; a tick
// would allow some milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "files/song_document.h"
#include "model/chain_edit.h"
#include "model/pool.h"
#include "model/song_tables.h"
#include "shell/song_fingerprint.h"

namespace {

using namespace qvx;

// The tracks of patterns 0-16 (as many as get two blocks each) take equal
// shares of the free blocks.
void fill_pool(EngineState& s) {
  const int free = s.pool.free_block_count - 8;
  const int filled = std::min((kParallelPattern + 1) * kTracks, free / 2);
  const int blocks_each = free / filled;
  const int notes = blocks_each * (kEventsPerBlock - 1) / 2;
  std::vector<Event> slots;
  for (int i = 0; i < notes; ++i) {
    const auto t = static_cast<std::uint32_t>(kSongStart + i * 24);
    Event on{{static_cast<std::uint8_t>(60 + i % 12), 100, 0, 0, 0, 0x90}};
    set_event_time(&on, t);
    Event off{{static_cast<std::uint8_t>(60 + i % 12), 0, 0, 0, 0, 0x80}};
    set_event_time(&off, t + 12);
    slots.push_back(on);
    slots.push_back(off);
  }
  int left = filled;
  for (int p = 0; p <= kParallelPattern; ++p)
    for (TrackParams& tp : s.track_params.load()[p].tracks) {
      if (left-- == 0) return;
      std::uint16_t blocks = 0;
      Event* first = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
      if (first == nullptr) return;
      tp.first_event = first;
      tp.current_event = first;
      tp.block_count = blocks;
      tp.has_data = 1;
    }
}

void BM_SongFingerprint(benchmark::State& state) {
  auto doc = SongDocument::create(static_cast<int>(state.range(0)));
  if (!doc) {
    state.SkipWithError("no pool");
    return;
  }
  fill_pool(doc->state());
  const SongSettings settings;
  const std::size_t bytes = song_file_bytes(doc->state(), settings).size();
  for (auto _ : state) benchmark::DoNotOptimize(shell::song_fingerprint(doc->state(), settings));
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["free_blocks"] = doc->state().pool.free_block_count.load();
}
BENCHMARK(BM_SongFingerprint)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
