/*
 * Tests how moving the song position places track cursors, track clocks, bar counters, tempo and
 * the cycle snapshot. Tests fill chains through the TestSong fixture, call locate, then read the
 * result straight from EngineState. No engine thread runs here: the later tests imitate one by
 * setting stopped, engine_busy, timer_id and the wait_pump callback by hand. Those cover the
 * hand-over, where a locate either halts and resumes the engine or is refused and leaves its state
 * alone.
 */
#include <gtest/gtest.h>

#include "engine/chase.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/transport.h"
#include "model/chain_edit.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::note_on;

// GoogleTest builds a new fixture object for each test, so edits to the song, locators or engine
// flags do not carry over to the next one.
class Locate : public ::testing::Test {
 protected:
  EngineState& s() { return song.state(); }
  // Time of the event the track will play next, or -1 when the cursor rests on the end event. The
  // signed 64-bit result keeps -1 apart from real event times.
  std::int64_t cursor_time(const TrackParams& t) {
    const Event* e = t.current_event;
    return event_kind(e) == EV_END ? -1 : static_cast<std::int64_t>(event_time(e));
  }
  test::TestSong song;
};

TEST_F(Locate, pattern_mode_places_every_track_of_the_current_pattern) {
  s().current_pattern = 2;
  song.fill_track(2, 0, {note_on(3072, 60), note_on(3840, 62), note_on(4608, 64)});
  song.fill_track(2, 1, {note_on(3072, 60), note_on(3900, 62)});
  song.track(2, 1).delay = 50;
  song.fill_track(2, 2, {note_on(3072, 60), note_on(3500, 62)});
  song.track(2, 2).loop_end = 3839;  // one bar
  // Position 4618 is past the note at 4608, so track 0 is at its end. Track 2 loops over 768
  // ticks: 4618 - 3072 = 1546, which leaves 10 after two passes, so its clock is 3082 and the note
  // at 3500 comes next.
  ASSERT_TRUE(locate(s(), 3840 + 768 + 10));      // bar 3, beat 1, tick 11
  EXPECT_EQ(cursor_time(song.track(2, 0)), -1);
  EXPECT_EQ(s().track_clock[0][0], 4618);
  EXPECT_EQ(cursor_time(song.track(2, 1)), -1);
  EXPECT_EQ(s().track_clock[0][1], 4618 - 50);
  EXPECT_EQ(cursor_time(song.track(2, 2)), 3500) << "looped track wraps to its bar";
  EXPECT_EQ(s().track_clock[0][2], 3072 + 10);
  EXPECT_EQ(s().track_clock[0][3], 4618) << "an empty track still gets a clock";
  EXPECT_EQ(s().song_position, 4618);
  EXPECT_EQ(s().target_position, 4618);
  EXPECT_EQ(s().clock_accumulator, clock_at(4618));
  EXPECT_EQ(s().song_pattern, 2);
  EXPECT_EQ(s().song_row.load()->pattern_tracks.load(), s().track_params.load()[2].tracks);
  EXPECT_EQ(s().stopped, 1) << "a stopped engine stays stopped";
  EXPECT_EQ(s().beat_in_bar, 0);
  EXPECT_EQ(s().tick_in_beat, 10);
  // At 3942 the delay decides the result: track 1's clock is 3892, so its note at 3900 is still to
  // come, while an undelayed clock would have passed it.
  ASSERT_TRUE(locate(s(), 3072 + 870));
  EXPECT_EQ(cursor_time(song.track(2, 0)), 4608);
  EXPECT_EQ(cursor_time(song.track(2, 1)), 3900);
  EXPECT_TRUE(test::ledger_ok(s()));
}

// Counters are zero-based and count from tick 0 in bars of 768 ticks. Tick 3070 lies two ticks
// before bar 1 at 3072, giving beat 3, tick 190. The upper limit 0xFF000 is a whole number of
// bars, so both counters are 0 there.
TEST_F(Locate, positions_are_clamped_and_bar_counters_follow_the_signature) {
  struct Case {
    std::int32_t position, clamped;
    int beat_in_bar, tick_in_beat;
  } cases[] = {{-500, 0, 0, 0},          {3072 - 2, 3070, 3, 190},  // count-in: the last beat before bar 1
               {3072 + 192 * 2 + 5, 3077 + 384, 2, 5}, {2'000'000, 0xFF000, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(locate(s(), c.position));
    EXPECT_EQ(s().song_position, c.clamped);
    EXPECT_EQ(s().beat_in_bar, c.beat_in_bar) << c.position;
    EXPECT_EQ(s().tick_in_beat, c.tick_in_beat) << c.position;
    EXPECT_EQ(s().beats_per_bar, 4);
    EXPECT_EQ(s().ticks_per_beat, 192);
  }
}

TEST_F(Locate, song_mode_picks_the_row_and_honours_the_next_rows_pickup) {
  s().song_mode = 1;
  ArrangementRow* arr = s().arrangement;
  arr[1].pickup = 192;  // row 1 (pattern 1) starts a beat early
  song.fill_track(1, 0, {note_on(3072 - 192, 40), note_on(3072, 60)});
  song.fill_track(0, 0, {note_on(3072, 50)});
  song.fill_track(16, 0, {note_on(9500, 70)});
  struct Case {
    std::int32_t position;
    int row;
    // Position inside the row's pattern, where the row's start maps to 3072; a pickup makes it
    // smaller than that.
    std::int32_t local;
  } cases[] = {{3072, 0, 3072}, {9216 - 193, 0, 9216 - 193}, {9216 - 192, 1, 3072 - 192}, {9216 + 5, 1, 3077},
               {0xFF000, 31, 0xFF000 - (9216 + 30 * 6144) + 3072}};
  // Row 1 starts at 9216, and its pickup of 192 moves the switch to 9024. One tick earlier still
  // belongs to row 0; at 9024 the local position is 2880. The last case stays on row 31 however
  // far the position runs on.
  for (const Case& c : cases) {
    const RowChoice rc = choose_row(s(), c.position);
    EXPECT_EQ(rc.row, c.row) << c.position;
    EXPECT_EQ(rc.local, c.local) << c.position;
  }
  ASSERT_TRUE(locate(s(), 9216 - 100));
  EXPECT_EQ(s().song_row_index, 1);
  EXPECT_EQ(s().song_pattern, 1);
  EXPECT_EQ(s().track_clock[0][0], 3072 - 100);
  EXPECT_EQ(cursor_time(song.track(1, 0)), 3072);
  EXPECT_EQ(s().track_clock[1][0], 9216 - 100) << "the parallel pattern runs on song time";
  EXPECT_EQ(cursor_time(song.track(16, 0)), 9500);
}

TEST_F(Locate, tempo_track_sets_the_tempo_in_force_and_the_next_change) {
  EngineState& st = s();
  // The chain already in place goes back to the pool before its pointer is overwritten; otherwise
  // its blocks would be lost and the ledger check at the end would fail.
  release_chain(st.pool, st.tempo_play.first_event);
  Event t0{}, t1{}, t2{};
  write_tempo_event(&t0, 0, 9000);
  write_tempo_event(&t1, 3840, 15000);
  write_tempo_event(&t2, 4608, 6000);
  std::uint16_t blocks = 0;
  st.tempo_play.first_event = song.fill_chain({t0, t1, t2}, blocks);
  st.tempo_play.block_count = blocks;
  st.tempo_track_on = 1;
  // 4000 lies between the changes at 3840 and 4608, so the first sets the tempo and the cursor
  // waits on the second.
  ASSERT_TRUE(locate(st, 4000));
  EXPECT_EQ(st.tempo, 15000);
  EXPECT_EQ(st.tick_increment, tick_increment_for(15000));
  EXPECT_EQ(event_time(st.tempo_play.current_event), 4608u);
  st.tempo_track_on = 0;
  st.tempo = 12000;
  st.tick_increment = 3145;
  ASSERT_TRUE(locate(st, 5000));
  EXPECT_EQ(st.tempo, 12000) << "the fixed tempo applies without the tempo track";
  EXPECT_EQ(st.tick_increment, 3145u);
  EXPECT_TRUE(test::ledger_ok(st));
}

// The snapshot holds where playback resumes when the cycle jumps back, so it is computed from the
// left locator, not from the located position. Here 3300 is 228 ticks into bar 1: beat 1, tick 36,
// with the note at 3400 next.
TEST_F(Locate, cycle_snapshot_is_the_placement_at_the_left_locator) {
  song.fill_track(0, 0, {note_on(3072, 60), note_on(3400, 62), note_on(5000, 64)});
  s().cycle_on = 1;
  s().left_locator = 3300;
  s().right_locator = 4500;
  ASSERT_TRUE(locate(s(), 4800));
  EXPECT_EQ(cursor_time(song.track(0, 0)), 5000);
  EXPECT_EQ(s().track_clock[0][0], 4800);
  const Event* saved = s().cycle_track_save[0].cursor[0];
  EXPECT_EQ(event_time(saved), 3400u);
  EXPECT_EQ(s().cycle_track_save[0].clock[0], 3300);
  EXPECT_EQ(s().cycle_song_row.load(), s().song_row.load());
  EXPECT_EQ(s().signature_play.cycle_beat_in_bar, 1);
  EXPECT_EQ(s().signature_play.cycle_tick_in_beat, 3300 - 3072 - 192);
  // A changed track is placed again, snapshot included.
  TrackParams& t = song.track(0, 0);
  // The event time is changed only between the begin and end calls that mark the track as being
  // rebuilt.
  begin_track_rebuild(t);
  Event* q = find_at_or_after(t.first_event, 3400);
  set_event_time(q, 3350);
  end_track_rebuild(t);
  // A negative delay runs the track ahead: 4800 becomes 4900 and the snapshot's 3300 becomes 3400.
  // The moved note at 3350 is now behind the snapshot clock, so its cursor goes on to 5000.
  t.delay = -100;
  relocate_track(s(), 0, false);
  EXPECT_EQ(s().track_clock[0][0], 4900);
  EXPECT_EQ(cursor_time(t), 5000);
  EXPECT_EQ(s().cycle_track_save[0].clock[0], 3400);
  EXPECT_EQ(event_time(s().cycle_track_save[0].cursor[0].load()), 5000u);
}

// A stand-in engine for the request and halt hand-over: serves requests the
// way the housekeeping pass does.
void serve_requests(EngineState& s) {
  // Clearing the flag is the answer the requester waits for. Other requests are left pending.
  if (s.req_release_all.load_acquire() != 0) s.req_release_all.store_release(0);
}

TEST_F(Locate, locate_asks_a_running_engine_to_release_and_resumes_it) {
  s().wait_pump = serve_requests;
  s().stopped = 0;
  s().capture_on = 1;
  ASSERT_TRUE(locate(s(), 4000));
  EXPECT_EQ(s().stopped, 0);
  EXPECT_EQ(s().capture_on, 1);
  EXPECT_EQ(s().req_release_all, 0);
  EXPECT_EQ(s().song_position, 4000);
}

// An engine that claims to run but never finishes its pass: nothing that
// it may be reading is rewritten, and the transport goes on as it was.
TEST_F(Locate, an_engine_that_does_not_pause_refuses_locate_play_and_chase) {
  song.fill_track(0, 0, {note_on(3072, 60), test::slot(0xB0, 7, 90, 3080), note_on(4000, 62)});
  s().wait_pump = serve_requests;  // requests are served, the pass never ends
  s().engine_busy = 1;
  s().stopped = 0;
  s().song_position = 3500;
  TrackParams& tp = song.track(0, 0);
  const Event* cursor = tp.current_event;

  // was_running is reported even though the pause failed, and resume_engine needs it to set the
  // transport going again.
  const Halt halt = halt_engine(s());
  EXPECT_FALSE(halt.paused);
  EXPECT_TRUE(halt.was_running);
  resume_engine(s(), halt.was_running);
  EXPECT_FALSE(locate(s(), 3900));
  EXPECT_EQ(s().stopped, 0) << "a refused locate leaves the transport playing";
  s().stopped = 1;
  EXPECT_FALSE(transport_play(s(), 3900));
  EXPECT_EQ(s().stopped, 1) << "a refused play does not start";
  EXPECT_EQ(s().song_position, 3500);
  // A placement at 3900 would have moved the cursor to the note at 4000.
  EXPECT_EQ(tp.current_event.load(), cursor);

  // A chase the engine has not taken yet keeps its table.
  s().chase_table[0][0][3] = {100, 0xB0, 33};
  s().chase_request.store_release(1);
  EXPECT_FALSE(chase_fill(s(), 3900));
  EXPECT_EQ(s().chase_table[0][0][3].value, 33);
  EXPECT_EQ(s().chase_request, 1);
  // serve_requests touches neither engine_busy nor chase_request, so the test resets both itself
  // before the fixture is torn down.
  s().engine_busy = 0;
  s().wait_pump = nullptr;
  s().chase_request = 0;
}

TEST_F(Locate, a_request_the_engine_never_serves_does_not_hang) {
  s().timer_id = 1;  // claims to run, but nothing serves
  const std::uint32_t start = monotonic_ms();
  // The wait has to end by itself and return false. The request flag reads 0 afterwards although
  // nothing served it, so a request that timed out does not stay pending for a later pass.
  EXPECT_FALSE(request_and_wait(s(), s().req_all_notes_off));
  EXPECT_LT(monotonic_ms() - start, 2000u);
  EXPECT_EQ(s().req_all_notes_off, 0);
  s().timer_id = 0;
}

}  // namespace
}  // namespace qvx
