// The grid's changes while a real engine thread plays a looping track:
// gestures of the mouse model and the selection commands at random, with
// no note left sounding and every block accounted for after each. The
// sanitizer stage runs it under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "editors/grid/grid_mouse.h"
#include "engine/halt.h"
#include "processing/undo.h"
#include "shell/transport.h"
#include "support/engine_harness.h"

namespace qvx::editors {
namespace {

constexpr std::uint32_t S = kSongStart;

std::vector<Event> bar_of_notes() {
  std::vector<Event> out;
  for (int k = 0; k < 8; ++k) {
    const auto t = S + static_cast<std::uint32_t>(k * 96);
    out.push_back({{static_cast<std::uint8_t>(60 + k), 90, 0, 0, 0, 0x90}});
    set_event_time(&out.back(), t);
    out.push_back({{static_cast<std::uint8_t>(60 + k), 0, 0, 0, 0, 0x80}});
    set_event_time(&out.back(), t + 80);
  }
  return out;
}

TEST(GridConcurrency, gestures_and_commands_at_random_while_the_song_plays) {
  test::EngineHarness h{{"Synth A"}, {"Keys"}, {1, 0, 0, 0}, 1, 4};
  ProcessingState state;
  ProcessContext pc{h.s(), state, [](const Message&) { return true; }};
  EditorMemory memory;
  shell::TransportPrefs prefs;
  shell::Transport transport{h.s()};
  std::atomic<bool> done{false};
  h.start_stepping();
  h.s().wait_pump = nullptr;
  h.fill_track(0, 0, bar_of_notes());
  track_of(h.s(), 0, 0).loop_end = S + 768 - 1;
  transport.set_processing(&state, pc.ask);
  std::thread engine = h.run_engine_thread(done);
  EngineState& s = h.s();
  ASSERT_EQ(transport.play(prefs), nullptr);

  std::mt19937 rng(23);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::uint32_t now = 1000;
  int played_on = 0;
  for (int round = 0; round < 300; ++round) {
    EditorState ed;
    ASSERT_EQ(enter_editor(pc, ChainKind::track, false, ed), nullptr);
    EditorContext c{pc, memory, ed};
    GridValues v;
    v.view_start = S - 96;
    v.lowest_pitch = 48;
    v.snap_on = pick(0, 1) != 0;
    const GridGeometry g = grid_layout(v, 0, 0, 400, 8, 16);
    GridMouse mouse;
    const GridEnv env{c, v, g, 48};
    const int op = pick(0, 5);
    if (op <= 3) {
      // A gesture: a press over the notes, a move after the drag's delay, a release.
      const int button = pick(1, 2);
      const GridMods mods{pick(0, 3) == 0, pick(0, 3) == 0, pick(0, 3) == 0};
      const int x = g.left + pick(10, 22) * g.row_width + 2, y = g.grid_top + pick(0, g.grid_height - 1);
      (void)mouse.press(env, button, mods, x, y, now);
      now += 250;
      const int x2 = x + pick(-3, 3) * g.row_width, y2 = y + pick(-30, 30);
      (void)mouse.move(env, x2, y2, now);
      (void)mouse.tick(env, now);
      (void)mouse.release(env, button, x2, y2, mods, now);
    } else if (op == 4) {
      select_in_box(edited_first(s, ed), 0, 127, 0, kGridLastTime, false);
      (void)(pick(0, 1) != 0 ? delete_selected(c) : quantize_selected(c, pick(0, 1) != 0, 48));
    } else {
      v.lane_type = pick(-5, 7);
      const std::int32_t at = static_cast<std::int32_t>(S) + pick(0, 767);
      (void)lane_tool(c, v, static_cast<LaneTool>(pick(0, 3)), at, at - 8, at + 8, pick(0, 127));
    }
    const Halt paused = halt_engine(s);
    const ChainHolder held = undo_holder(state.undo);
    std::string why;
    const bool whole = check_ledger(s, &why, std::span<const ChainHolder>(&held, 1));
    resume_engine(s, paused.was_running);
    ASSERT_TRUE(whole) << "after operation " << op << " of round " << round << ": " << why;
    discard_track_undo(pc);
    // An emptied track is given notes again.
    if (track_of(s, 0, 0).has_data == 0 || event_kind(track_of(s, 0, 0).first_event.load()) == EV_END) {
      ed = EditorState{};
      ASSERT_EQ(enter_editor(pc, ChainKind::track, false, ed), nullptr);
      EditorContext again{pc, memory, ed};
      GridValues w;
      for (int k = 0; k < 4; ++k) (void)draw_note(again, w, 48, 60 + k, static_cast<std::int32_t>(S) + k * 192);
    }
    if (s.stopped.load() != 0) {
      ASSERT_EQ(transport.play(prefs), nullptr);
    }
    // The song plays on a little between edits: bounded in time, not in
    // turns, since a loaded machine runs the engine thread fewer times in
    // as many turns of this one.
    const std::int32_t from = s.song_position;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s.song_position - from < 24 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    played_on += s.song_position - from >= 24;
  }
  EXPECT_EQ(transport.stop(prefs, true), nullptr);
  done.store(true, std::memory_order_release);
  engine.join();
  // How many notes that is depends on what the edits left on the track
  // as the engine passed it: not a count to judge.
  const auto sent = h.sent();
  EXPECT_EQ(played_on, 300) << "the song played on between every two edits";
  EXPECT_FALSE(sent.empty()) << "and sent its notes";
  EXPECT_TRUE(test::no_hanging_notes(sent));
}

}  // namespace
}  // namespace qvx::editors
