// `qvx dump` of a song whose signature track changes every 16 ticks: the
// time of a dump against the number of signature events (each event line
// shows its bar under the signature in force). Linear growth means the time
// per signature event stays flat from 8,000 to 64,000.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "files/dump.h"
#include "files/midi_import.h"
#include "files/song_document.h"

namespace {

using namespace qvx;

void put_vlq(std::vector<std::uint8_t>& b, std::uint32_t v) {
  std::uint8_t out[5];
  int n = 0;
  do {
    out[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) b.push_back(static_cast<std::uint8_t>(out[n] | (n > 0 ? 0x80 : 0)));
}

void put_be(std::vector<std::uint8_t>& b, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A format 0 file at 192 ticks a quarter: signatures 1/16 to 4/16 every 16
// ticks, and a note on every fourth of them.
std::vector<std::uint8_t> signature_file(int signatures) {
  std::vector<std::uint8_t> ev;
  for (int i = 0; i < signatures; ++i) {
    put_vlq(ev, i == 0 ? 0 : 16);
    ev.insert(ev.end(), {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(1 + i % 4), 4, 24, 8});
    if (i % 4 == 0) ev.insert(ev.end(), {0x00, 0x90, static_cast<std::uint8_t>(48 + i % 24), 100});
  }
  ev.insert(ev.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<std::uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 192, 'M', 'T', 'r', 'k'};
  put_be(f, static_cast<std::uint32_t>(ev.size()), 4);
  f.insert(f.end(), ev.begin(), ev.end());
  return f;
}

void BM_dump_signature_changes(benchmark::State& state) {
  const int signatures = static_cast<int>(state.range(0));
  auto doc = SongDocument::create(50);
  if (!doc) throw std::runtime_error("no song");
  const std::vector<std::uint8_t> file = signature_file(signatures);
  const MidiImportResult r = load_midi_bytes(doc->state(), file.data(), file.size(), {});
  if (!r.loaded || !r.messages.empty()) throw std::runtime_error("the file did not load whole");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = dump_song(doc->state());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["signatures"] = signatures;
  state.counters["per_signature"] =
      benchmark::Counter(static_cast<double>(signatures), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
  state.counters["dump_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_dump_signature_changes)->Arg(8000)->Arg(16000)->Arg(32000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
