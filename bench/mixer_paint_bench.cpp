// The mixer's costs: a full repaint of the window with the mixer open at
// the largest zoom step, into an image at device pixel ratios 1 and 2 and on
// the (offscreen) screen; and one UiTimer tick while playing in which every
// channel's lamp lights and every channel's pan, reverb and fader come back
// changed from the engine (the refresh then repaints all of them), a busy
// song's tick and an idle one. Run it
// under QT_SCALE_FACTOR=2 for the screen at 2x. The targets: 8 ms for the
// repaint, 2 ms for the tick.

#include "paint_fixture.h"

namespace {

using namespace qvx;
using qvx::bench::paint_window;

void BM_mixer_paint(benchmark::State& state) { bench::paint_into_image(state, paint_window()); }

void BM_mixer_repaint_on_screen(benchmark::State& state) { bench::repaint_on_screen(state, paint_window()); }

// As the engine leaves it between two ticks of a busy song: a note on every
// channel, and new pan, reverb and fader values on every channel.
void BM_mixer_tick_while_playing(benchmark::State& state) {
  shell::MainWindow& w = paint_window();
  EngineState& s = w.state();
  s.stopped = 0;
  int v = 0;
  for (auto _ : state) {
    v = (v + 7) % 128;
    MixerMemory& m = s.mixer_memory[0];
    for (int c = 0; c < kChannels; ++c) {
      s.note_seen[0].note_out[c] = 1;
      s.note_seen[0].lamp[c] = 0;
      m.pan.sent[c] = static_cast<std::int16_t>(v);
      m.reverb.sent[c] = static_cast<std::int16_t>(127 - v);
      m.fader.sent[c] = static_cast<std::int16_t>((v + c) % 128);
    }
    s.mixer_changed_mask.fetch_or(1);
    w.tick();
    QApplication::processEvents();
  }
  s.stopped = 1;
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

// A busy song's tick: notes on every channel, one controller moving on
// four of them.
void BM_mixer_tick_busy_song(benchmark::State& state) {
  shell::MainWindow& w = paint_window();
  EngineState& s = w.state();
  s.stopped = 0;
  int v = 0;
  for (auto _ : state) {
    v = (v + 5) % 128;
    for (int c = 0; c < kChannels; ++c) {
      s.note_seen[0].note_out[c] = 1;
      s.note_seen[0].lamp[c] = 0;
    }
    for (int c = 0; c < 4; ++c) s.mixer_memory[0].pan.sent[c * 4] = static_cast<std::int16_t>(v);
    s.mixer_changed_mask.fetch_or(1);
    w.tick();
    QApplication::processEvents();
  }
  s.stopped = 1;
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

// The floor: a tick while playing with nothing new from the engine.
void BM_mixer_tick_nothing_changed(benchmark::State& state) {
  shell::MainWindow& w = paint_window();
  EngineState& s = w.state();
  s.stopped = 0;
  for (auto _ : state) {
    w.tick();
    QApplication::processEvents();
  }
  s.stopped = 1;
}

BENCHMARK(BM_mixer_paint)->Arg(1)->Arg(2)->ArgName("pixel_ratio")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixer_repaint_on_screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixer_tick_while_playing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixer_tick_busy_song)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixer_tick_nothing_changed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qvx::bench::run_paint_benchmarks(argc, argv, nullptr, 5209); }
