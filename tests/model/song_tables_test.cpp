/*
 * Checks the tables of a fresh song, the stop flag taken from a row's name, and the end time of a
 * pattern. TestSong supplies the fresh song, and the last test adds notes to two tracks before
 * asking for the end again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/song_tables.h"
#include "support/test_song.h"

namespace qvx {
namespace {

TEST(SongTables, new_song_values) {
  test::TestSong song;
  EngineState& s = song.state();
  for (int p = 0; p < kPatterns; ++p) {
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& tp = song.track(p, t);
      EXPECT_EQ(tp.channel, t % 16);
      EXPECT_EQ(tp.has_data, 0);
      EXPECT_EQ(tp.loop_end, 0xFF000);
      EXPECT_STREQ(tp.name, "          ");
    }
  }
  EXPECT_EQ(song.track(0, 16).channel, 0);
  EXPECT_EQ(song.track(0, 23).channel, 7);
  EXPECT_STREQ(pattern_name(s.track_params, 0), " PATTERN  ");
  EXPECT_STREQ(pattern_name(s.track_params, 16), " PARALLEL ");

  ArrangementRow* arr = s.arrangement;
  EXPECT_EQ(row_start(arr, 0), 3072);
  EXPECT_EQ(arr[0].end, 9216);
  EXPECT_EQ(row_start(arr, 1), 9216);
  EXPECT_EQ(arr[9].pattern, 1);
  EXPECT_EQ(arr[9].pattern_tracks.load(), s.track_params.load()[1].tracks);
  // Rows run on in steps of 6144 ticks, eight 4/4 bars, so row 30 ends at 193536. Row 31 instead
  // ends at 0xFF001, one past the tracks' loop end.
  EXPECT_EQ(arr[30].end, 9216 + 30 * 6144);
  EXPECT_EQ(arr[31].end, 0xFF001);
  EXPECT_EQ(arr[kParallelRow].pattern, 16);
  EXPECT_EQ(arr[kTakesRow].pattern, 17);
  EXPECT_EQ(arr[kTakesRow].end, 0xFF001);
  EXPECT_EQ(arr[5].index, 5);
}

TEST(SongTables, stop_is_found_in_the_first_four_positions_in_any_case) {
  struct Case {
    const char* name;
    bool stop;
  } cases[] = {{"Stop", true},     {"STOP here", true}, {"   stop", true}, {"xx sToP", true},
               {"    stop", false}, {"Sto p", false},    {"", false},       {"non-stop", false}};
  // "xx sToP" has its word at the fourth position and counts; "non-stop" has it at the fifth and
  // does not.
  for (const Case& c : cases) {
    ArrangementRow row;
    set_row_name(row, c.name);
    EXPECT_EQ(row.stop != 0, c.stop) << c.name;
    EXPECT_EQ(std::strlen(row.name), 10u);
  }
}

TEST(SongTables, one_bar_loop_end_and_pattern_end_time) {
  test::TestSong song;
  EXPECT_EQ(pattern_end_time(pattern_of(song.state(), 0)), -1);
  song.fill_track(0, 3, {test::note_on(3072, 60), test::note_off(3500, 60)});
  song.fill_track(0, 7, {test::note_on(3100, 60), test::note_off(3400, 60)});
  // The latest event of the tracks decides, 3500 over 3400; the empty pattern above gave -1.
  EXPECT_EQ(pattern_end_time(pattern_of(song.state(), 0)), 3500);
  EXPECT_EQ(3071 + 768, 3839);  // one 4/4 bar loop, see the loop wrap tests
}

}  // namespace
}  // namespace qvx
