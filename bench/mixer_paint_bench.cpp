// The mixer's costs: a full repaint of the window with the mixer open at
// the largest zoom step, into an image at device pixel ratios 1 and 2 and on
// the (offscreen) screen; and one UiTimer tick while playing in which every
// channel's lamp lights and every channel's pan, reverb and fader come back
// changed from the engine (the refresh then repaints all of them), a busy
// song's tick and an idle one. Run it
// under QT_SCALE_FACTOR=2 for the screen at 2x. The targets: 8 ms for the
// repaint, 2 ms for the tick.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/main_window.h"
#include "shell/plane.h"
#include "shell/program.h"

namespace {

using namespace qvx;
using namespace qvx::shell;

struct Window {
  UnattendedUi ui{false};
  std::unique_ptr<Program> program;
  Window() {
    ProgramOptions o;
    o.single_instance = false;
    o.read_settings = false;
    o.write_settings = false;
    o.zoom_step = 7;
    program = std::make_unique<Program>(o, document_engine_seam(), ui);
    if (!program->start()) std::abort();
    program->window()->show();
    if (!program->window()->dispatch(5209) || program->window()->work_view() == nullptr) std::abort();
  }
  MainWindow& w() { return *program->window(); }
};

Window* g_window = nullptr;

void BM_mixer_paint(benchmark::State& state) {
  MainWindow& w = g_window->w();
  const qreal ratio = static_cast<qreal>(state.range(0));
  QImage img(w.plane()->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  const QRect all(QPoint(0, 0), w.plane()->size());
  for (auto _ : state) {
    QPainter p(&img);
    w.paint_plane(p, all);
    p.end();
    benchmark::DoNotOptimize(img.bits());
  }
}

void BM_mixer_repaint_on_screen(benchmark::State& state) {
  MainWindow& w = g_window->w();
  for (auto _ : state) {
    w.plane()->update();
    QApplication::processEvents();
  }
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

// As the engine leaves it between two ticks of a busy song: a note on every
// channel, and new pan, reverb and fader values on every channel.
void BM_mixer_tick_while_playing(benchmark::State& state) {
  MainWindow& w = g_window->w();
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
  MainWindow& w = g_window->w();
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
  MainWindow& w = g_window->w();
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

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Window window;
  g_window = &window;
  for (int i = 0; i < 20 && !window.w().windowHandle()->isExposed(); ++i) QApplication::processEvents();
  if (!window.w().windowHandle()->isExposed()) std::fputs("the window is not exposed\n", stderr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
