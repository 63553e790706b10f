#pragma once
// What the window paint benchmarks share: the program on the document
// engine at the largest zoom step, its song filled and one view opened; the
// whole window painted into an image at a pixel ratio; a synchronous repaint
// into the (offscreen) screen's backing store; and the main that waits for
// the window to be exposed before it runs the benchmarks. Run them under
// QT_SCALE_FACTOR=2 for the screen at 2x.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "shell/main_window.h"
#include "shell/plane.h"
#include "shell/program.h"

namespace qvx::bench {

class PaintWindow {
 public:
  // `fill` writes the song before the window shows; `view_command` opens the
  // view measured.
  PaintWindow(const std::function<void(EngineState&)>& fill, int view_command) {
    shell::ProgramOptions o;
    o.single_instance = false;
    o.read_settings = false;
    o.write_settings = false;
    o.zoom_step = 7;
    program_ = std::make_unique<shell::Program>(o, shell::document_engine_seam(), ui_);
    if (!program_->start()) std::abort();
    if (fill) fill(program_->window()->state());
    program_->window()->show();
    if (!program_->window()->dispatch(view_command) || program_->window()->work_view() == nullptr) std::abort();
  }
  shell::MainWindow& w() { return *program_->window(); }

 private:
  shell::UnattendedUi ui_{false};
  std::unique_ptr<shell::Program> program_;
};

inline PaintWindow*& paint_window_slot() {
  static PaintWindow* window = nullptr;
  return window;
}
inline shell::MainWindow& paint_window() { return paint_window_slot()->w(); }

// The whole window painted into an image at the pixel ratio state.range(0).
inline void paint_into_image(benchmark::State& state, shell::MainWindow& w) {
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

// A synchronous repaint of the whole window into its backing store, at the
// screen's pixel ratio.
inline void repaint_on_screen(benchmark::State& state, shell::MainWindow& w) {
  for (auto _ : state) {
    w.plane()->update();
    QApplication::processEvents();
  }
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

// The main of a paint benchmark: the window as `fill` and `view_command`
// make it, then every benchmark registered.
inline int run_paint_benchmarks(int argc, char** argv, const std::function<void(EngineState&)>& fill,
                                int view_command) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  PaintWindow window(fill, view_command);
  paint_window_slot() = &window;
  for (int i = 0; i < 20 && !window.w().windowHandle()->isExposed(); ++i) QApplication::processEvents();
  if (!window.w().windowHandle()->isExposed()) std::fputs("the window is not exposed\n", stderr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  paint_window_slot() = nullptr;
  return 0;
}

}  // namespace qvx::bench
