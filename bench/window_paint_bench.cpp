// The cost of one full repaint of the main window with a full song: 18
// patterns of 24 tracks, every track holding notes and a name, 32 named
// arrangement rows with mutes. Measured at the 800*600 and the largest zoom
// step: the window's own painting of its regions into an image (device
// pixel ratios 1 and 2), the whole window rendered into an image (menu bar,
// buttons and scroll bar included), a repaint on the (offscreen) screen,
// and one UiTimer tick while playing (only the position displays repaint),
// beside the cost of only clearing an image of the same size. One 60 Hz
// frame is 16.7 ms. Run it under QT_SCALE_FACTOR=2 for the screen at 2x.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/chain_edit.h"
#include "model/song_tables.h"
#include "shell/main_window.h"
#include "shell/plane.h"
#include "shell/program.h"

namespace {

using namespace qvx;
using namespace qvx::shell;

void fill_song(EngineState& s) {
  std::vector<Event> notes;
  for (int i = 0; i < 32; ++i) {
    const auto t = static_cast<std::uint32_t>(kSongStart + i * 48);
    Event on{{static_cast<std::uint8_t>(60 + i % 12), 100, 0, 0, 0, 0x90}};
    set_event_time(&on, t);
    Event off{{static_cast<std::uint8_t>(60 + i % 12), 0, 0, 0, 0, 0x80}};
    set_event_time(&off, t + 24);
    notes.push_back(on);
    notes.push_back(off);
  }
  for (int p = 0; p < kPatterns; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "Part %d", p + 1);
    set_padded_name(pattern_of(s, p).name, name);
    for (int t = 0; t < kTracks; ++t) {
      TrackParams& tp = track_of(s, p, t);
      std::uint16_t blocks = 0;
      tp.first_event = write_new_chain(s.pool, notes.data(), notes.size(), blocks);
      tp.current_event = tp.first_event.load();
      tp.block_count = blocks;
      tp.has_data = 1;
      tp.transpose = static_cast<std::int8_t>(t % 5 - 2);
      tp.velocity = static_cast<std::int8_t>(t * 3);
      tp.quantize = t % 3 == 0 ? 16 : 0;
      tp.loop_end = t % 4 == 0 ? kSongStart + 4 * 192 - 1 : kNoLoop;
      tp.mute = t % 7 == 0 ? 1 : 0;
      std::snprintf(name, sizeof name, "Track %d", t + 1);
      set_padded_name(tp.name, name);
    }
  }
  ArrangementRow* rows = s.arrangement.load();
  for (int r = 0; r < kSongRows; ++r) {
    char name[16];
    std::snprintf(name, sizeof name, "Row %d", r + 1);
    set_row_name(rows[r], name);
    rows[r].muted_tracks = 0x5A5A5Au >> (r % 8);
    rows[r].transpose = static_cast<std::int8_t>(r % 3);
  }
  s.song_row_index = 4;
  s.current_track = 6;
}

struct Window {
  UnattendedUi ui{false};
  std::unique_ptr<Program> program;
  Window() {
    ProgramOptions o;
    o.single_instance = false;
    o.read_settings = false;
    o.write_settings = false;
    program = std::make_unique<Program>(o, document_engine_seam(), ui);
    if (!program->start()) std::abort();
    fill_song(program->window()->state());
    program->window()->show();
  }
  MainWindow& w() { return *program->window(); }
};

Window* g_window = nullptr;

int zoom_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
qreal ratio_of(const benchmark::State& state) { return static_cast<qreal>(state.range(1)); }

QImage image_for(QWidget* widget, qreal ratio) {
  QImage img(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  return img;
}

void use_zoom(int step) {
  if (g_window->w().zoom_step() != step) g_window->w().dispatch(3228 + step);
}

void BM_clear_only(benchmark::State& state) {
  use_zoom(zoom_of(state));
  QImage img = image_for(g_window->w().plane(), ratio_of(state));
  for (auto _ : state) {
    img.fill(Qt::white);
    benchmark::DoNotOptimize(img.bits());
  }
}

void BM_paint_regions(benchmark::State& state) {
  use_zoom(zoom_of(state));
  MainWindow& w = g_window->w();
  QImage img = image_for(w.plane(), ratio_of(state));
  const QRect all(QPoint(0, 0), w.plane()->size());
  for (auto _ : state) {
    QPainter p(&img);
    w.paint_plane(p, all);
    p.end();
    benchmark::DoNotOptimize(img.bits());
  }
}

void BM_render_whole_window(benchmark::State& state) {
  use_zoom(zoom_of(state));
  MainWindow& w = g_window->w();
  QImage img = image_for(&w, ratio_of(state));
  for (auto _ : state) {
    w.render(&img);
    benchmark::DoNotOptimize(img.bits());
  }
}

void BM_render_plane_with_buttons(benchmark::State& state) {
  use_zoom(zoom_of(state));
  MainWindow& w = g_window->w();
  QImage img = image_for(w.plane(), ratio_of(state));
  for (auto _ : state) {
    w.plane()->render(&img);
    benchmark::DoNotOptimize(img.bits());
  }
}

// The window as the screen shows it: a synchronous repaint of everything
// into its backing store (device pixel ratio of the screen, QT_SCALE_FACTOR).
void BM_repaint_on_screen(benchmark::State& state) {
  use_zoom(zoom_of(state));
  MainWindow& w = g_window->w();
  for (auto _ : state) {
    w.plane()->update();
    QApplication::processEvents();  // paints and flushes the backing store, as the event loop does
  }
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

// One UiTimer tick while the song plays: the position moved, its displays
// repaint and reach the screen.
void BM_tick_while_playing(benchmark::State& state) {
  use_zoom(zoom_of(state));
  MainWindow& w = g_window->w();
  EngineState& s = w.state();
  for (auto _ : state) {
    s.song_position = s.song_position + 24;
    w.tick();
    QApplication::processEvents();
  }
  s.song_position = kSongStart;
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

void zoom_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"zoom_step", "pixel_ratio"});
  for (int step : {0, 3, 7})
    for (int ratio : {1, 2}) b->Args({step, ratio});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_clear_only)->Apply(zoom_args);
BENCHMARK(BM_paint_regions)->Apply(zoom_args);
BENCHMARK(BM_render_plane_with_buttons)->Apply(zoom_args);
BENCHMARK(BM_render_whole_window)->Apply(zoom_args);
BENCHMARK(BM_repaint_on_screen)->Arg(3)->Arg(7)->ArgName("zoom_step")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tick_while_playing)->Arg(3)->Arg(7)->ArgName("zoom_step")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Window window;
  g_window = &window;
  // Until the window is exposed, repaint() paints nothing.
  for (int i = 0; i < 20 && !window.w().windowHandle()->isExposed(); ++i) QApplication::processEvents();
  if (!window.w().windowHandle()->isExposed()) std::fputs("the window is not exposed\n", stderr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_window = nullptr;
  return 0;
}
