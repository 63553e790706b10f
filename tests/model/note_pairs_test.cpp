#include <gtest/gtest.h>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::note_off;
using test::note_on;
using test::slot;

// (start time, stop time or -1) of every pair, in order.
std::vector<std::pair<int, int>> spans(const NotePairs& np) {
  std::vector<std::pair<int, int>> out;
  for (const NotePair& p : np.pairs())
    out.emplace_back(static_cast<int>(event_time(p.start)), p.stop ? static_cast<int>(event_time(p.stop)) : -1);
  return out;
}

class NotePairing : public ::testing::Test {
 protected:
  test::TestSong song;
};

TEST_F(NotePairing, nests_one_pitch_keeps_channels_apart_and_reports_open_and_lone) {
  // 60 ch1: starts 10, 20, stops 30 (velocity 0), 40: nested. 60 ch2 starts
  // 25, stop 45. 61 starts 35 and never stops; a lone stop of 62 at 5.
  Event* first = song.fill_track(0, 0,
                                 {note_off(5, 62), note_on(10, 60), note_on(20, 60), note_on(25, 60, 90, 1),
                                  slot(0x90, 60, 0, 30), note_on(35, 61), note_off(40, 60), note_off(45, 60, 1)});
  const NotePairs all(first);
  EXPECT_EQ(spans(all), (std::vector<std::pair<int, int>>{{10, 40}, {20, 30}, {25, 45}, {35, -1}}));
  for (const NotePair& p : all.pairs()) {
    EXPECT_EQ(all.stop_of(p.start), p.stop);
    EXPECT_EQ(all.is_open(p.start), p.stop == nullptr);
    // The one-start walk follows the same rule.
    const NoteStop ns = note_stop_of(p.start);
    EXPECT_EQ(ns.open == 0 ? ns.stop : nullptr, p.stop);
  }
  EXPECT_FALSE(all.ends_a_pair(first));  // the lone stop
  EXPECT_TRUE(all.ends_a_pair(find_at_or_after(first, 30)));
  EXPECT_EQ(all.stop_of(first), nullptr);
}

TEST_F(NotePairing, a_range_reports_its_starts_with_stops_beyond_it) {
  // Range [20, 50): the note from 10 is left out, the one from 20 keeps its
  // stop at 90 though a start of its pitch at 60 (past the range) nests in it.
  Event* first = song.fill_track(0, 0,
                                 {note_on(10, 64), note_on(20, 60), note_off(30, 64), note_on(40, 62),
                                  note_on(60, 60), note_off(70, 60), note_off(80, 62), note_off(90, 60)});
  const NotePairs part(first, 20, 50);
  EXPECT_EQ(spans(part), (std::vector<std::pair<int, int>>{{20, 90}, {40, 80}}));
  EXPECT_EQ(part.stop_of(first), nullptr);
  EXPECT_FALSE(part.ends_a_pair(find_at_or_after(first, 70)));
  EXPECT_EQ(spans(NotePairs(first)), (std::vector<std::pair<int, int>>{{10, 30}, {20, 90}, {40, 80}, {60, 70}}));
  EXPECT_TRUE(spans(NotePairs(first, 100, 200)).empty());
}

}  // namespace
}  // namespace qvx
