// The engine's cost of one 2 ms step while three play sets of 24 tracks play
// sixteenth notes on every track, against a step of the same engine playing
// empty tracks, measured in the same run. The step budget is 2 ms; 1 % of a
// core is 20 us per step.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/scheduler.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "model/pool.h"
#include "platform/manual_timer.h"

namespace {

using namespace qvx;

// An output device that only counts what it is given.
class CountingMidi final : public platform::MidiService {
 public:
  std::uint64_t messages = 0;
  std::vector<platform::DeviceInfo> output_devices() override { return {{"Out"}}; }
  std::vector<platform::DeviceInfo> input_devices() override { return {}; }
  int open_output(int, platform::MidiCallback cb, std::uintptr_t user, std::uint16_t& handle) override {
    callback_ = cb;
    user_ = user;
    handle = 1;
    return 0;
  }
  void close_output(std::uint16_t) override {}
  int short_out_at(std::uint16_t, std::uint32_t, platform::DueTime) noexcept override {
    ++messages;
    return 0;
  }
  int long_out_at(std::uint16_t h, platform::MidiHeader* header, platform::DueTime) noexcept override {
    ++messages;
    if (callback_ != nullptr) callback_(h, platform::kMomDone, user_, reinterpret_cast<std::uintptr_t>(header), 0);
    return 0;
  }
  int open_input(int, platform::MidiCallback, std::uintptr_t, std::uint16_t&) override { return 2; }
  int add_buffer(std::uint16_t, platform::MidiHeader*) override { return 5; }
  int start_input(std::uint16_t) override { return 5; }
  int stop_input(std::uint16_t) override { return 5; }
  int reset_input(std::uint16_t) override { return 5; }
  void close_input(std::uint16_t) override {}

 private:
  platform::MidiCallback callback_ = nullptr;
  std::uintptr_t user_ = 0;
};

struct PlayingEngine {
  platform::ManualTimer clock;
  CountingMidi midi;
  std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
  Engine engine;

  explicit PlayingEngine(bool dense) {
    EngineState& s = *state;
    engine.s = &s;
    engine.midi = &midi;
    engine.timer = &clock;
    s.pool.segments_requested = 4;
    s.timer_interval = 2;
    s.out_device_choice[0] = 1;
    if (engine_init(engine) != kInitOk || !start_song_model(s)) throw std::runtime_error("engine start failed");
    s.mixer_cc_numbers[5] = 7;
    current() = this;
    s.wait_pump = [](EngineState&) { current()->clock.advance(1); };
    // Song mode plays the parallel pattern beside the row; takes play too.
    s.song_mode = 1;
    s.takes_play = 1;
    // A four-bar cycle keeps the position within the song for any run length.
    s.cycle_on = 1;
    s.left_locator = kSongStart;
    s.right_locator = kSongStart + 4 * kTicksPerWhole;
    if (dense) {
      for (int pattern : {0, kParallelPattern, kTakesPattern})
        for (int t = 0; t < kTracks; ++t) fill(pattern, t);
    }
    for (int t = 0; t < kTracks; ++t) s.track_clock[2][t] = kSongStart;
    if (!transport_play(s, kSongStart)) throw std::runtime_error("the engine did not pause");
  }
  ~PlayingEngine() {
    current() = nullptr;
    engine_cleanup(engine);
  }

  // Sixteenth notes for four bars, each with its note-off.
  void fill(int pattern, int t) {
    PoolState& pool = state->pool;
    TrackParams& tp = state->track_params.load()[pattern].tracks[t];
    Event* first = begin_fill(pool);
    Event* w = first;
    for (int k = 0; k < 64; ++k) {
      for (int part = 0; part < 2; ++part) {
        const auto time = static_cast<std::uint32_t>(kSongStart + k * 48 + part * 40);
        const auto note = static_cast<std::uint8_t>(36 + (k + t) % 48);
        Event e{{note, static_cast<std::uint8_t>(part == 0 ? 100 : 0), 0, 0, 0,
                 static_cast<std::uint8_t>(part == 0 ? 0x90 : 0x80)}};
        set_event_time(&e, time);
        copy_slot(w, &e);
        w = fill_advance(pool, w);
      }
    }
    if (terminate_chain(pool, w) == 0) throw std::runtime_error("pool too small");
    cut_free_list(pool);
    std::uint16_t blocks = 0;
    count_filled_blocks(pool, blocks);
    tp.first_event = first;
    tp.current_event = first;
    tp.block_count = blocks;
    end_track_rebuild(tp);
  }

  static PlayingEngine*& current() {
    static PlayingEngine* p = nullptr;
    return p;
  }
};

void run_steps(benchmark::State& state, bool dense) {
  PlayingEngine p(dense);
  const std::uint64_t before = p.midi.messages;
  for (auto _ : state) engine_step(p.engine);
  state.counters["msgs_per_step"] =
      benchmark::Counter(static_cast<double>(p.midi.messages - before) / static_cast<double>(state.iterations()));
}

// 3 play sets x 24 tracks of sixteenth notes.
void BM_step_dense_3x24(benchmark::State& state) { run_steps(state, true); }
// The same engine, playing, with nothing in its tracks.
void BM_step_empty(benchmark::State& state) { run_steps(state, false); }

BENCHMARK(BM_step_dense_3x24);
BENCHMARK(BM_step_empty);

}  // namespace

BENCHMARK_MAIN();
