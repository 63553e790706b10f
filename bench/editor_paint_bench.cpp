// The event list's costs on a long track: a full repaint of the window with
// the event list open on a track of 10,000 events (5,000 notes, every field
// and the note lengths to work out) at the largest zoom step, into an image
// at device pixel ratios 1 and 2 and on the (offscreen) screen; and one
// UiTimer tick while the song plays with the list following it (the cursor
// walks on and the list repaints). Run it under QT_SCALE_FACTOR=2 for the
// screen at 2x. The targets: 8 ms for the repaint, 2 ms for the tick.

#include <vector>

#include "model/chain_edit.h"
#include "paint_fixture.h"

namespace {

using namespace qvx;
using qvx::bench::paint_window;

constexpr int kEvents = 10000;

// 5,000 notes on track 1, each 20 ticks long, 24 ticks apart.
void fill_song(EngineState& s) {
  std::vector<Event> ev;
  for (int i = 0; i < kEvents / 2; ++i) {
    const auto t = static_cast<std::uint32_t>(kSongStart + i * 24);
    Event on{{static_cast<std::uint8_t>(40 + i % 40), 100, 0, 0, 0, 0x90}};
    set_event_time(&on, t);
    Event off{{static_cast<std::uint8_t>(40 + i % 40), 0, 0, 0, 0, 0x80}};
    set_event_time(&off, t + 20);
    ev.push_back(on);
    ev.push_back(off);
  }
  TrackParams& tp = track_of(s, 0, 0);
  std::uint16_t blocks = 0;
  tp.first_event = write_new_chain(s.pool, ev.data(), ev.size(), blocks);
  if (tp.first_event.load() == nullptr) std::abort();
  tp.current_event = tp.first_event.load();
  tp.block_count = blocks;
  tp.has_data = 1;
  s.current_track = 0;
}

// The cursor halfway down the track, so that rows above and below are full.
void to_middle(shell::MainWindow& w) {
  for (int i = 0; i < 40; ++i) w.key_pressed(Qt::Key_Down, {}, true);
}

void BM_event_list_paint(benchmark::State& state) {
  to_middle(paint_window());
  bench::paint_into_image(state, paint_window());
}

void BM_event_list_repaint_on_screen(benchmark::State& state) {
  to_middle(paint_window());
  bench::repaint_on_screen(state, paint_window());
}

// One tick while playing with the list following: the position moves on by
// a note, the cursor walks on and the list and the position repaint.
void BM_editor_tick_while_playing(benchmark::State& state) {
  shell::MainWindow& w = paint_window();
  EngineState& s = w.state();
  s.song_position = kSongStart;
  w.dispatch(5252);  // Unlock: follow the song
  s.stopped = 0;
  w.tick();
  for (auto _ : state) {
    s.song_position = s.song_position + 24;
    w.tick();
    QApplication::processEvents();
    if (s.song_position > kSongStart + kEvents / 2 * 24 - 100) s.song_position = kSongStart;
  }
  s.stopped = 1;
  state.counters["pixel_ratio"] = w.devicePixelRatioF();
}

BENCHMARK(BM_event_list_paint)->Arg(1)->Arg(2)->ArgName("pixel_ratio")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_event_list_repaint_on_screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_tick_while_playing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qvx::bench::run_paint_benchmarks(argc, argv, fill_song, 3213); }
