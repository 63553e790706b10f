// What qvx play decides before playing: device names to choices, start
// positions, and where the material ends in pattern and song mode.

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "cli/play_plan.h"
#include "model/chain_edit.h"
#include "model/time_base.h"
#include "support/test_song.h"

namespace qvx::cli {
namespace {

TEST(PlayPlan, device_names_match_exactly_first_then_by_one_unique_part) {
  const std::vector<platform::DeviceInfo> devices = {{"Synth A:in"}, {"Synth B:in"}, {"Drums:in"}, {"Keys"},
                                                     {"Keys 2"}};
  struct Case {
    const char* name;
    int choice;
    std::vector<std::string> candidates;
  } cases[] = {
      {"Synth A:in", 1, {}},
      {"Drums:in", 3, {}},
      {"Drums", 3, {}},
      {"B:", 2, {}},
      {"Keys", 4, {}},  // exact, though "Keys 2" contains it too
      {"Synth", 0, {"Synth A:in", "Synth B:in"}},
      {"in", 0, {"Synth A:in", "Synth B:in", "Drums:in"}},
      {"Piano", 0, {}},
      {"", 0, {}},
      {"synth a:in", 0, {}},  // names are case-sensitive, as the MIDI systems' are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceMatch m = match_device(devices, c.name);
    EXPECT_EQ(m.choice, c.choice);
    EXPECT_EQ(m.candidates, c.candidates);
  }
  EXPECT_EQ(match_device({}, "Synth").choice, 0);
}

class PlayPlanSong : public ::testing::Test {
 protected:
  void set_signatures(const std::vector<std::array<int, 3>>& sigs) { song.set_signature_track(sigs); }
  // A note from local time `on` to `off` on a track of a pattern.
  TrackParams& note(int pattern, int track, std::uint32_t on, std::uint32_t off) {
    song.fill_track(pattern, track, {test::note_on(on, 60), test::note_off(off, 60)});
    return song.track(pattern, track);
  }
  ArrangementRow& row(int i) { return song.state().arrangement.load()[i]; }
  test::TestSong song{2};
};

TEST_F(PlayPlanSong, positions_as_ticks_or_bar_beat_tick_under_the_signatures) {
  set_signatures({{3072, 4, 4}, {3072 + 768, 3, 4}, {3072 + 768 + 2 * 576, 6, 8}, {3072 + 768 + 2 * 576 + 672, 4, 4}});
  struct Case {
    const char* text;
    // -1: refused by the parser; -2: outside its bar, -3: past the end of
    // the time line, both under the signatures
    std::int32_t position;
  } cases[] = {
      {"3072", 3072},   {"0", 0},           {"1044480", 0xFF000}, {"1044481", -3}, {"-5", -1},
      {"2147483647", -3}, {"2147483648", -1}, {"2000:1", -3},     {"1:2147483647", -2},
      {"12x", -1},      {"", -1},           {"1:1", 3072},        {"1:4:191", 3072 + 3 * 192 + 191},
      {"2:1", 3840},    {"2:3:10", 3840 + 384 + 10},              {"3:1", 3840 + 576},
      {"4:1", 4992},    {"4:6:95", 4992 + 5 * 96 + 95},           {"1:5", -2}, {"2:4", -2},
      {"1:1:192", -2},  {"4:7", -2},        {"0:1", -1},          {"1:0", -1}, {"1:", -1},
      {":1", -1},       {"1:1:", -1},       {"1:1:-1", -1},       {"1:1:1:1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parse_position(c.text);
    if (c.position == -1) {
      EXPECT_FALSE(p.has_value());
      continue;
    }
    ASSERT_TRUE(p.has_value());
    const ResolvedPosition at = resolve_position(song.state().signature_play, *p);
    if (c.position < -1) {
      EXPECT_EQ(at.fault, c.position == -2 ? PositionFault::outside_bar : PositionFault::past_end);
      continue;
    }
    ASSERT_EQ(at.fault, PositionFault::none);
    EXPECT_EQ(at.position, c.position);
    if (p->musical) {
      // The position reads back as the bar and beat it was typed as.
      const MusicalPosition m = position_to_musical(song.state().signature_play, at.position);
      EXPECT_EQ(m.bar, p->bar);
      EXPECT_EQ(m.beat, p->beat);
      EXPECT_EQ(m.tick_in_beat, p->tick);
    }
  }
  // A signature change inside a bar cuts the bar short: 4/4 switching to
  // 3/4 after two beats leaves bar 1 two beats long.
  set_signatures({{3072, 4, 4}, {3072 + 384, 3, 4}});
  EXPECT_EQ(resolve_position(song.state().signature_play, *parse_position("1:3")).fault, PositionFault::outside_bar);
  EXPECT_EQ(resolve_position(song.state().signature_play, *parse_position("2:1")), ResolvedPosition{3072 + 384});
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST_F(PlayPlanSong, pattern_mode_ends_at_the_current_patterns_last_event_after_its_delay) {
  EngineState& s = song.state();
  s.song_mode = 0;
  EXPECT_EQ(material_end(s, kSongStart), -1) << "nothing to play";
  note(0, 0, 3100, 4000);
  note(0, 5, 3200, 5000).delay = 10;
  note(1, 0, 3100, 9000);  // another pattern
  EXPECT_EQ(material_end(s, kSongStart), 5010);
  EXPECT_EQ(material_end(s, 5010), 5010);
  EXPECT_EQ(material_end(s, 5011), -1);
  s.current_pattern = 1;
  EXPECT_EQ(material_end(s, kSongStart), 9000);
  s.current_pattern = 0;
  // A loop the track can still reach never ends; one behind the start does.
  song.track(0, 0).loop_end = kSongStart + 768;
  EXPECT_EQ(material_end(s, kSongStart), kEndless);
  EXPECT_EQ(material_end(s, kSongStart + 769), 5010);
  EXPECT_TRUE(test::ledger_ok(s));
}

TEST_F(PlayPlanSong, song_mode_ends_with_the_last_row_holding_material_before_a_stop_row) {
  EngineState& s = song.state();
  s.song_mode = 1;
  // A new song: row i plays pattern i % 8 and is 6144 ticks long, row 0
  // from 3072; row 31 lasts to the end of the time line.
  const auto start_of = [&](int i) { return row_start(s.arrangement.load(), i); };
  ASSERT_EQ(start_of(24), 3072 + 24 * 6144);
  EXPECT_EQ(material_end(s, kSongStart), -1);

  note(0, 0, 3072, 3172);
  EXPECT_EQ(material_end(s, kSongStart), start_of(24) + 100) << "pattern 1 plays again in rows 9, 17, 25";
  EXPECT_EQ(material_end(s, start_of(24) + 100), start_of(24) + 100);
  EXPECT_EQ(material_end(s, start_of(24) + 101), -1);

  row(8).stop = 1;
  EXPECT_EQ(material_end(s, kSongStart), 3172) << "the engine stops by itself at row 9";
  EXPECT_EQ(material_end(s, start_of(9)), start_of(24) + 100) << "a stop row behind the start does not count";
  EXPECT_EQ(material_end(s, start_of(8)), start_of(24) + 100) << "nor the stop row playback starts in";
  row(8).stop = 0;

  // A pattern longer than its row is cut at the row's switch point, which
  // the next row's pickup moves earlier.
  note(1, 3, 3072, 3072 + 7000);
  row(2).stop = 1;
  EXPECT_EQ(material_end(s, kSongStart), start_of(2) - 1);
  row(2).pickup = 96;
  EXPECT_EQ(material_end(s, kSongStart), start_of(2) - 96 - 1);
  row(2).pickup = 0;

  // A looping track holds its row to the switch point.
  song.track(0, 0).loop_end = kSongStart + 768;
  row(1).stop = 1;
  EXPECT_EQ(material_end(s, kSongStart), start_of(1) - 1);
  row(1).stop = 0;
  song.track(0, 0).loop_end = kNoLoop;
  row(2).stop = 0;

  // The parallel pattern plays at song positions.
  note(kParallelPattern, 0, 3072, 600000);
  EXPECT_EQ(material_end(s, kSongStart), 600000);
  EXPECT_TRUE(test::ledger_ok(s));
}

// Row ends and pickups at the limits of their fields give an end on the time
// line (or none), never an overflowed one.
TEST_F(PlayPlanSong, song_rows_at_the_integer_limits_end_on_the_time_line) {
  EngineState& s = song.state();
  s.song_mode = 1;
  note(0, 0, 3072, 3172);
  note(1, 0, 3072, 3172).loop_end = kSongStart + 768;
  row(0).end = INT32_MAX;
  row(1).pickup = INT16_MIN;
  row(1).pattern = 1;
  row(1).end = INT32_MIN;
  row(2).pickup = INT16_MAX;
  for (const std::int32_t from : {0, kSongStart, kEndOfTimeline}) {
    const std::int32_t end = material_end(s, from);
    EXPECT_TRUE(end == kEndless || (end >= -1 && end <= kEndOfTimeline)) << from << ": " << end;
  }
}

}  // namespace
}  // namespace qvx::cli
