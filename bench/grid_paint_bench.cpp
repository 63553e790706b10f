// The grid's costs on a long track: a full repaint of the window with the
// grid open on a track of 10,000 notes (at 8 ticks per pixel, the notes
// overlapping in 60 columns, the velocity lane full) at the largest zoom
// step, into an image at device pixel ratios 1 and 2 and on the (offscreen)
// screen; and one UiTimer tick while the song plays with the grid following
// it (the play cursor moves a row, the view turns a page when it reaches
// the bottom). Run it under QT_SCALE_FACTOR=2 for the screen at 2x. The
// targets: 8 ms for the repaint, 2 ms for the tick.

#include <algorithm>
#include <vector>

#include "model/chain_edit.h"
#include "paint_fixture.h"

namespace {

using namespace qvx;
using qvx::bench::paint_window;

constexpr int kNotes = 10000;
constexpr int kSpacing = 12;

// Notes every 12 ticks, 40 long, over 60 pitches; every third selected.
void fill_song(EngineState& s) {
  struct Pending {
    std::uint32_t t;
    Event e;
  };
  std::vector<Pending> ev;
  for (int i = 0; i < kNotes; ++i) {
    const auto t = static_cast<std::uint32_t>(kSongStart + i * kSpacing);
    const auto pitch = static_cast<std::uint8_t>(36 + (i * 7) % 60);
    Event on{{pitch, static_cast<std::uint8_t>(30 + i % 97), 0, 0, 0, 0x90}};
    set_event_time(&on, t);
    Event off{{pitch, 0, 0, 0, 0, 0x80}};
    set_event_time(&off, t + 40);
    if (i % 3 == 0) set_note_mark(&off, kMarkSelected);
    ev.push_back({t, on});
    ev.push_back({t + 40, off});
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Pending& a, const Pending& b) { return a.t < b.t; });
  std::vector<Event> slots;
  for (const Pending& p : ev) slots.push_back(p.e);
  TrackParams& tp = track_of(s, 0, 0);
  std::uint16_t blocks = 0;
  tp.first_event = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
  if (tp.first_event.load() == nullptr) std::abort();
  tp.current_event = tp.first_event.load();
  tp.block_count = blocks;
  tp.has_data = 1;
  s.current_track = 0;
}

// The view halfway down the track.
void to_middle(shell::MainWindow& w) {
  for (int i = 0; i < 30; ++i) w.key_pressed(Qt::Key_PageDown, {}, false);
}

void BM_grid_paint(benchmark::State& state) {
  to_middle(paint_window());
  bench::paint_into_image(state, paint_window());
}

void BM_grid_repaint_on_screen(benchmark::State& state) {
  to_middle(paint_window());
  bench::repaint_on_screen(state, paint_window());
}

// One tick while playing with the grid following: the position moves on a
// pixel row or two, the play cursor's rows repaint, now and then a page.
void BM_grid_tick_while_playing(benchmark::State& state) {
  shell::MainWindow& w = paint_window();
  EngineState& s = w.state();
  s.song_position = kSongStart;
  w.dispatch(5252);  // Unlock: follow the song
  s.stopped = 0;
  w.tick();
  for (auto _ : state) {
    s.song_position = s.song_position + 12;
    w.tick();
    QApplication::processEvents();
    if (s.song_position > kSongStart + kNotes * kSpacing - 100) s.song_position = kSongStart;
  }
  s.stopped = 1;
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

BENCHMARK(BM_grid_paint)->Arg(1)->Arg(2)->ArgName("pixel_ratio")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grid_repaint_on_screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grid_tick_while_playing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qvx::bench::run_paint_benchmarks(argc, argv, fill_song, 3214); }
