// The grid's logic without a window: the zoom series, snapped lengths, the
// hit test's tolerance, the move limits, the controller lane's tools and the
// song file's values.

#include <gtest/gtest.h>

#include "editors/grid/grid_model.h"
#include "editors/grid/grid_mouse.h"
#include "files/song_file.h"
#include "model/chain_edit.h"
#include "processing/undo.h"
#include "support/test_song.h"

namespace qvx::editors {
namespace {

using test::note_off;
using test::note_on;
using test::slot;
// Signed, so that a time before the start can be written as a negative offset and -S itself is a
// valid shift. GridBars below writes the same tick out as 3072.
constexpr std::int32_t S = kSongStart;

// A one-track editor without a window. Member order matters: pc is built from song and state, and
// c from pc, memory and ed, so each must be declared after what it is built from.
struct Grid {
  test::TestSong song{2};
  ProcessingState state;
  // The callback answers yes to whatever it is asked, so no command here waits for a user.
  ProcessContext pc{song.state(), state, [](const Message&) { return true; }};
  EditorMemory memory;
  EditorState ed;
  EditorContext c{pc, memory, ed};
  GridValues v;
  GridGeometry g;

  // The track is filled and marked as having data before the editor enters it. The check is EXPECT
  // because a fatal ASSERT returns from its function, which a constructor does not allow. The
  // layout comes last since it works from the view values set just before, and it is not redone
  // when a test changes v later.
  explicit Grid(const std::vector<Event>& events) {
    song.fill_track(0, 0, events);
    track_of(song.state(), 0, 0).has_data = 1;
    EXPECT_EQ(enter_editor(pc, ChainKind::track, false, ed), nullptr);
    v.view_start = S;
    v.lowest_pitch = 48;
    g = grid_layout(v, 0, 0, 500, 8, 16);
  }
  // Looked up on each call instead of being kept, because an edit may put another event first or
  // remove the one that was.
  Event* first() { return edited_first(song.state(), ed); }
  ::testing::AssertionResult ledger() {
    // Undo can hold events that are no longer on the track. It is passed as a holder of its own so
    // that its blocks count as accounted for too.
    const ChainHolder undo = undo_holder(state.undo);
    std::string why;
    if (check_ledger(song.state(), &why, std::span<const ChainHolder>(&undo, 1))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }
  // The notes as (pitch, start - S, length).
  std::vector<std::array<int, 3>> notes() {
    std::vector<std::array<int, 3>> out;
    for (Event* e = first(); is_event_kind(event_kind(e)); e = next_event(e)) {
      if (!is_note_start(e)) continue;
      const NoteStop ns = note_stop_of(e);
      // A note without a stop of its own gets length -1, which no real note can have, so a test
      // that expects a length also proves that the note off is there.
      const int len = ns.open == 0 && event_kind(ns.stop) != EV_END ? int(event_time(ns.stop) - event_time(e)) : -1;
      out.push_back({event_data1(e), int(event_time(e)) - S, len});
    }
    return out;
  }
};

// The series ends in 32 twice, so the upward loop also checks that 32 stays 32. On the way down
// that pair would expect 32 again, hence the skip to up[i - 2], which is 24.
TEST(GridValues, zoom_steps_and_typed_values_follow_the_series) {
  const int up[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 32};
  for (int i = 0; i + 1 < 11; ++i) EXPECT_EQ(zoom_step(up[i], true, 1, 32), up[i + 1]) << up[i];
  for (int i = 10; i > 0; --i) EXPECT_EQ(zoom_step(up[i], false, 1, 32), up[i - 1] == up[i] ? up[i - 2] : up[i - 1]);
  EXPECT_EQ(zoom_step(1, false, 1, 32), 1);
  EXPECT_EQ(zoom_step(4, false, 4, 32), 4);
  // A typed value falls to the nearest member of the series at or below it, as 20 to 16 and 25 to
  // 24, and is held within the limits: 0 becomes 1 and 99 becomes 32.
  const std::pair<int, int> typed[] = {{5, 4}, {7, 6}, {20, 16}, {0, 1}, {99, 32}, {12, 12}, {25, 24}};
  for (auto [in, out] : typed) EXPECT_EQ(zoom_typed(in, 1, 32), out) << in;
  EXPECT_EQ(zoom_typed(2, 4, 32), 4);
}

TEST(GridValues, snapped_lengths_round_down_to_the_snap_beat_one_tick_short) {
  // The beat can be finer than the snap: 150 at snap 96 gives 143, one short of 144, where whole
  // snaps of 96 would give 95. 40 at snap 48 holds no whole beat and comes out as 1. A length of 0
  // is raised to 1 even with the snap off.
  struct Case { int length, snap; bool on; int want; };
  const Case cases[] = {{150, 96, true, 143}, {150, 192, true, 143}, {150, 128, true, 127}, {150, 32, true, 127},
                        {40, 48, true, 1},    {150, 96, false, 150}, {0, 48, false, 1}};
  for (const Case& k : cases) EXPECT_EQ(snapped_length(k.length, k.on, k.snap), k.want) << k.length << "/" << k.snap;
}

TEST(GridValues, the_song_file_keeps_lane_zoom_width_area_and_switches) {
  GridValues v;
  v.lane_type = 7;
  v.ticks_per_pixel = 3;
  v.row_width_factor = 12;
  v.note_area_width = 333;
  v.hide_groove = true;
  v.snap_on = true;
  SongSettings st;
  grid_values_to_song(v, st);
  GridValues back;
  grid_values_from_song(st, back);
  EXPECT_EQ(back.lane_type, 7);
  EXPECT_EQ(back.ticks_per_pixel, 3);
  EXPECT_EQ(back.row_width_factor, 12);
  EXPECT_EQ(back.note_area_width, 333);
  EXPECT_TRUE(back.hide_groove);
  EXPECT_TRUE(back.snap_on);
  // A new song's zeros: velocity lane, zoom and width 8.
  GridValues fresh;
  grid_values_from_song(SongSettings{}, fresh);
  EXPECT_EQ(fresh.lane_type, kLaneVelocity);
  EXPECT_EQ(fresh.ticks_per_pixel, 8);
  EXPECT_EQ(fresh.row_width_factor, 8);
  // Through a saved file.
  test::TestSong song;
  track_of(song.state(), 0, 0).has_data = 0;
  SongSettings saved;
  v.lane_type = kLanePitchWheel;
  grid_values_to_song(v, saved);
  saved.grid_zoom_percent = 70;
  const std::string path = ::testing::TempDir() + "/grid_values.sng";
  ASSERT_TRUE(save_song(song.state(), saved, path).ok());
  SongSettings loaded;
  ASSERT_TRUE(load_song(song.state(), loaded, path).ok());
  GridValues read;
  grid_values_from_song(loaded, read);
  EXPECT_EQ(read.lane_type, kLanePitchWheel);
  EXPECT_EQ(read.ticks_per_pixel, 3);
  EXPECT_EQ(read.note_area_percent, 70);
  const GridGeometry g = grid_layout(read, 0, 0, 600, 8, 16);
  // The percentage wins over the width in pixels: 70 percent of 600 is 420, although 333 was put
  // into the same settings.
  EXPECT_EQ(g.note_area_width, 420);
}

TEST(GridValues, geometry_keeps_the_note_area_within_half_and_all_of_the_region) {
  GridValues v;
  v.note_area_width = 100;
  v.lowest_pitch = 120;
  // The requested width of 100 is less than half of the region's 400, so it is raised to 200.
  GridGeometry g = grid_layout(v, 10, 0, 400, 7, 14);
  EXPECT_EQ(g.note_area_width, 200);
  EXPECT_EQ(g.row_width, 8);  // 7 x 8 / 8 rounded up to even
  // The layout writes to v as well: from 120 the lowest pitch comes down until the top column fits
  // the 128 pitches. It moves in whole octaves, so the left edge stays on the same key of the
  // octave.
  EXPECT_LE(v.lowest_pitch + g.visible_pitches(), 128);
  EXPECT_EQ((120 - v.lowest_pitch) % 12, 0);
  EXPECT_EQ(g.grid_top, 14 + 28);
  EXPECT_EQ(g.grid_height, 13 * 14);
}

TEST(GridHit, a_press_one_row_below_the_stop_hits_two_rows_below_does_not) {
  Grid t({note_on(S, 60), note_off(S + 80, 60)});
  const int tpp = t.v.ticks_per_pixel;
  // Counted in rows and not in ticks, so the one row of tolerance is the same at whatever zoom the
  // grid starts with.
  const int stop_row = row_of(t.g, t.v, S + 80);
  EXPECT_NE(hit_note(t.first(), 60, time_at(t.g, t.v, stop_row + 1), tpp).start, nullptr);
  EXPECT_EQ(hit_note(t.first(), 60, time_at(t.g, t.v, stop_row + 2), tpp).start, nullptr);
  // The tolerance is only for the end of the note: the next pitch misses, and so does a single
  // tick before the start.
  EXPECT_EQ(hit_note(t.first(), 61, S + 10, tpp).start, nullptr);
  EXPECT_EQ(hit_note(t.first(), 60, S - 1, tpp).start, nullptr);
}

// An eraser stroke over a note, then a right press on empty space that
// would draw one: the press is dropped while the eraser's pause runs
// (75 ms from its release, on a clock that may wrap), and draws after it.
TEST(GridMouse, presses_during_the_erasers_pause_are_dropped) {
  struct Case { std::uint32_t released; std::uint32_t delay; bool drawn; };
  // The last two cases wrap: 0xFFFFFFF0 plus 40 is 24 and plus 80 is 64, both smaller than the
  // release time. Only an unsigned difference of the two times gives the right answer there.
  const Case cases[] = {{5000, 0, false}, {5000, 40, false}, {5000, 74, false}, {5000, 75, true}, {5000, 400, true},
                        {0xFFFFFFF0u, 40, false}, {0xFFFFFFF0u, 80, true}};
  for (const Case& k : cases) {
    Grid t({note_on(S, 60), note_off(S + 96, 60), note_on(S + 200, 62), note_off(S + 296, 62)});
    GridMouse m;
    const GridEnv e{t.c, t.v, t.g, 48};
    // The middle of the column, so that rounding at its edges cannot pick the neighbour.
    auto x = [&](int pitch) { return column_x(t.g, t.v, pitch) + t.g.row_width / 2; };
    const int y = row_of(t.g, t.v, S + 40);
    const GridMods shift{true, false, false};
    EXPECT_TRUE(m.press(e, 2, shift, x(60), y, k.released - 30).changed);
    m.move(e, x(61), y, k.released - 10);
    // Shift is no longer held at the release, yet the gesture still counts as the eraser's and
    // starts the pause.
    m.release(e, 2, x(61), y, {}, k.released);
    EXPECT_EQ(t.notes(), (std::vector<std::array<int, 3>>{{62, 200, 96}}));
    const std::uint32_t at = k.released + k.delay;
    EXPECT_EQ(m.paused(at), !k.drawn) << k.released << "+" << k.delay;
    // The same button without shift draws. Column 70 holds no note, so the count afterwards tells
    // whether the press was taken.
    m.press(e, 2, {}, x(70), y, at);
    m.release(e, 2, x(70), y, {}, at + 5);
    EXPECT_EQ(t.notes().size(), k.drawn ? 2u : 1u) << k.released << "+" << k.delay;
    EXPECT_TRUE(t.ledger());
  }
}

TEST(GridMove, limits_keep_notes_in_the_time_line_and_the_pitch_range) {
  Grid t({note_on(S, 120), note_off(S + 40, 120), note_on(S + 100, 60), note_off(S + 140, 60)});
  deselect_all(t.first());
  select_in_box(t.first(), 0, 127, 0, kGridLastTime, false);
  const MoveLimits up = limit_move(t.first(), t.v, t.g.grid_height, -S - 500, 10);
  // The earliest selected note starts at S, so the furthest shift back is -S, to time 0. The
  // highest is 120, which leaves 7 of the 10 semitones up to 127.
  EXPECT_EQ(up.shift, -S);
  EXPECT_EQ(up.transpose, 7);
  // The request is passed unlimited again: the move must apply the limits itself. Both notes get
  // the same shift and transpose, so their distance in time and pitch is kept.
  const GridResult r = move_or_copy_selected(t.c, t.v, t.g.grid_height, -S - 500, 10, 0, false);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(t.notes(), (std::vector<std::array<int, 3>>{{127, -S, 40}, {67, 100 - S, 40}}));
  EXPECT_TRUE(t.ledger());
}

TEST(GridMove, a_selected_note_far_above_the_view_stays) {
  Grid t({note_on(S, 60), note_off(S + 40, 60), note_on(S + 60000, 62), note_off(S + 60040, 62)});
  select_in_box(t.first(), 0, 127, 0, kGridLastTime, false);
  // The box selected both notes, but the first now lies 60000 ticks before the view. Only the note
  // in view may move by the 96.
  t.v.view_start = S + 60000;
  EXPECT_TRUE(move_or_copy_selected(t.c, t.v, t.g.grid_height, 96, 0, 0, false).changed);
  EXPECT_EQ(t.notes(), (std::vector<std::array<int, 3>>{{60, 0, 40}, {62, 60096, 40}}));
  EXPECT_TRUE(t.ledger());
}

TEST(GridCommands, qua_deq_and_delete_work_on_the_selection) {
  Grid t({note_on(S + 5, 60), note_off(S + 40, 60), note_on(S + 101, 62), note_off(S + 140, 62)});
  EXPECT_EQ(quantize_selected(t.c, true, 48).message, &gmsg::kNoEventsSelected);
  // Only pitch 62 is selected, so the note at 5 must keep its place through both commands.
  select_in_box(t.first(), 62, 62, 0, kGridLastTime, false);
  EXPECT_TRUE(quantize_selected(t.c, true, 48).changed);
  EXPECT_EQ(t.notes(), (std::vector<std::array<int, 3>>{{60, 5, 35}, {62, 96, 39}}));
  // Taking the quantization back needs the original time: 96 returns to 101, so the 5 ticks were
  // not lost. The length stays 39 both ways because the note off moves along.
  EXPECT_TRUE(quantize_selected(t.c, false, 48).changed);
  EXPECT_EQ(t.notes()[1], (std::array<int, 3>{62, 101, 39}));
  // No new box is drawn first: the selection has to survive both quantize steps.
  EXPECT_TRUE(delete_selected(t.c).changed);
  EXPECT_EQ(t.notes(), (std::vector<std::array<int, 3>>{{60, 5, 35}}));
  EXPECT_TRUE(t.ledger());
}

TEST(GridLane, each_tool_on_each_lane_kind) {
  Grid t({note_on(S, 60, 90), slot(0xB0, 7, 100, S + 10), slot(0xE0, 0, 70, S + 20), slot(0xC0, 5, 0, S + 30),
          note_off(S + 50, 60)});
  // Velocity: the pencil and the eraser do nothing, the finger sets it.
  t.v.lane_type = kLaneVelocity;
  EXPECT_FALSE(lane_tool(t.c, t.v, LaneTool::pencil, S + 200, S + 190, S + 210, 50).changed);
  EXPECT_FALSE(lane_tool(t.c, t.v, LaneTool::eraser, S, S - 5, S + 5, 50).changed);
  EXPECT_TRUE(lane_tool(t.c, t.v, LaneTool::finger, S, S - 5, S + 5, 0).changed);
  EXPECT_EQ(event_data2(t.first()), 1);  // at least 1: a velocity is never 0
  // The finger also leaves its value as the velocity for notes drawn later.
  EXPECT_EQ(t.v.draw_velocity, 1);
  // Controller 7: finger, magnifier, eraser, pencil.
  t.v.lane_type = 7;
  EXPECT_TRUE(lane_tool(t.c, t.v, LaneTool::finger, S + 10, S + 5, S + 15, 33).changed);
  EXPECT_EQ(event_data2(next_event(t.first())), 33);
  // The magnifier hands back the event it found in note.start, for a controller as well as for a
  // note.
  EXPECT_EQ(lane_tool(t.c, t.v, LaneTool::magnifier, S + 10, S + 5, S + 15, 0).note.start, next_event(t.first()));
  EXPECT_TRUE(lane_tool(t.c, t.v, LaneTool::eraser, S + 10, S + 5, S + 15, 0).changed);
  EXPECT_TRUE(lane_tool(t.c, t.v, LaneTool::pencil, S + 400, S + 390, S + 410, 99).changed);
  EXPECT_FALSE(lane_tool(t.c, t.v, LaneTool::pencil, S + 400, S + 390, S + 410, 99).changed);  // one is there
  // Program change carries the value in the first byte.
  t.v.lane_type = kLaneProgram;
  EXPECT_TRUE(lane_tool(t.c, t.v, LaneTool::pencil, S + 500, S + 490, S + 510, 12).changed);
  std::vector<std::array<int, 4>> seen;
  for (Event* e = t.first(); is_event_kind(event_kind(e)); e = next_event(e))
    seen.push_back({event_kind(e) & 0xF0, event_data1(e), event_data2(e), int(event_time(e)) - S});
  // The wheel and the first program change are untouched, since each tool acts on its own lane's
  // kind. The controller at 10 is gone, and the pencil's events stand in time order after the note
  // off.
  EXPECT_EQ(seen, (std::vector<std::array<int, 4>>{{0x90, 60, 1, 0}, {0xE0, 0, 70, 20}, {0xC0, 5, 0, 30},
                                                   {0x80, 60, 0, 50}, {0xB0, 7, 99, 400}, {0xC0, 12, 0, 500}}));
  EXPECT_EQ(lane_name(kLaneVelocity), "Velocity");
  EXPECT_EQ(lane_name(kLanePitchWheel), "PitchWh");
  EXPECT_TRUE(t.ledger());
}

TEST(GridBars, bars_beats_and_snap_steps_follow_the_signature_track_before_and_after_bar_1) {
  test::TestSong song;
  song.set_signature_track({{3072, 4, 4}, {3072 + 768, 3, 4}});
  const MetaChain& sig = song.state().signature_play;
  // The range starts one bar before bar 1 and ends exactly on the line of bar 3, which is expected
  // too: the end is inclusive.
  const std::vector<BarLine> lines = bar_lines(sig, 0, 3072 - 768, 3072 + 768 + 576, 96, false);
  std::vector<std::array<int, 3>> got;
  for (const BarLine& b : lines) got.push_back({b.time - S, int(b.kind), b.bar});
  const int bar = int(GridLine::bar), beat = int(GridLine::beat), snap = int(GridLine::snap);
  std::vector<std::array<int, 3>> want;
  // Bar 0 (4/4) before bar 1, bar 1 in 4/4, bar 2 in 3/4, then bar 3.
  for (int b : {-768, 0}) {
    want.push_back({b, bar, b < 0 ? 0 : 1});
    // A 4/4 bar is 768 ticks and a beat 192, so every second step of 96 falls on a beat. Such a
    // time gives one line, of the stronger kind. Lines inside a bar carry number 0, as the bar
    // before bar 1 does, so the kind must be compared too.
    for (int k = 1; k < 8; ++k) want.push_back({b + k * 96, k % 2 == 0 ? beat : snap, 0});
  }
  want.push_back({768, bar, 2});
  // The 3/4 bar is 576 ticks long, six steps of 96, which leaves five lines inside it.
  for (int k = 1; k < 6; ++k) want.push_back({768 + k * 96, k % 2 == 0 ? beat : snap, 0});
  want.push_back({768 + 576, bar, 3});
  EXPECT_EQ(got, want);
  // Hidden groove: the snap steps go.
  for (const BarLine& b : bar_lines(sig, 0, 3072, 3072 + 768, 96, true)) EXPECT_NE(b.kind, GridLine::snap);
}

}  // namespace
}  // namespace qvx::editors
