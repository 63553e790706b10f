/*
 * Checks the conversions between ticks, audio frames, microseconds and bars and beats over chains
 * of tempo and signature events. The fixture replaces the tempo chain of a TestSong and hands out
 * a map that points at the song's play chains, so tempos have to be set before a conversion is
 * asked for. Spans are measured from a start tick and may run backwards. One test holds the bar
 * count against position_to_musical, which must give the same bars and beats.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model/tempo_map.h"
#include "support/test_song.h"

namespace qvx {
namespace {

// A quarter is 192 ticks, and tempos are in hundredths: 12000 is 120 quarters a minute.
constexpr std::int32_t kBar = 768;  // a 4/4 bar
constexpr std::int32_t kBar2 = kSongStart + kBar;
constexpr std::int32_t kBar3 = kSongStart + 2 * kBar;

class TempoMapTest : public ::testing::Test {
 protected:
  // Replaces the tempo chain with (time, tempo) events.
  void set_tempos(const std::vector<std::array<int, 2>>& tempos) {
    EngineState& s = song.state();
    // The old blocks go back to the pool before the head is pointed at the new chain; the other
    // way round their address would be lost.
    release_meta_chain(s.pool, s.tempo_play);
    std::vector<Event> evs;
    for (const auto& t : tempos) {
      Event e{};
      write_tempo_event(&e, static_cast<std::uint32_t>(t[0]), t[1]);
      evs.push_back(e);
    }
    std::uint16_t blocks = 0;
    // First event, current event and block count describe one chain and are replaced together.
    s.tempo_play.first_event = song.fill_chain(evs, blocks);
    s.tempo_play.current_event = s.tempo_play.first_event.load();
    s.tempo_play.block_count = blocks;
  }
  TempoMap map() { return TempoMap{&song.state().tempo_play, kDefaultTempo, &song.state().signature_play}; }

  test::TestSong song;
};

// 120 to bar 2, 60 to half a bar into bar 3, then 180.
const std::vector<std::array<int, 2>> kChanges = {{0, 12000}, {kBar2, 6000}, {kBar3 + 384, 18000}};

TEST_F(TempoMapTest, ticks_to_time_across_tempo_changes) {
  set_tempos(kChanges);
  struct Case {
    std::int32_t start, p;
    std::uint32_t rate;
    std::int64_t frames;
    std::int64_t us;
  } cases[] = {
      {kSongStart, kSongStart, 48000, 0, 0},
      {kSongStart, kBar2, 48000, 96000, 2'000'000},            // a bar at 120: 2 s
      {kSongStart, kBar3, 48000, 288000, 6'000'000},           // and one at 60: 4 s more
      {kSongStart, kBar3 + 384, 48000, 384000, 8'000'000},     // half a bar at 60: 2 s
      {kSongStart, kBar3 + 576, 44100, 367500, 8'333'333},     // a quarter at 180: 1/3 s
      {kSongStart, kBar3 + 576, 96000, 800000, 8'333'333},
      {kBar2 - 192, kBar2 + 192, 48000, 72000, 1'500'000},     // a span over a change
      {0, kSongStart, 48000, 384000, 8'000'000},               // the four bars before bar 1
      {kBar3, kSongStart, 48000, -288000, -6'000'000},         // backwards
      {kSongStart, kSongStart + 1, 44100, 115, 2604},          // 114.84 frames, 2604.17 us
      {kSongStart, kSongStart + 1, 48000, 125, 2604},
      {kBar3 + 384, kBar3 + 385, 44100, 77, 1736},             // 76.56 frames, 1736.11 us at 180
  };
  const TempoMap m = map();
  // Each stretch of the span runs at its own tempo. From a quarter before bar 2 to a quarter after
  // it, that is 0.5 s at 120 plus 1 s at 60, or 72000 frames at 48 kHz. Results are whole numbers,
  // the nearest one: 114.84 frames give 115 and 2604.17 us give 2604.
  for (const Case& c : cases) {
    EXPECT_EQ(ticks_to_frames(m, c.start, c.p, c.rate), c.frames) << c.start << " -> " << c.p << " @" << c.rate;
    EXPECT_EQ(ticks_to_microseconds(m, c.start, c.p), c.us) << c.start << " -> " << c.p;
  }
  // A change holds from its own tick on, so the tick before still has the old tempo.
  EXPECT_EQ(tempo_at_tick(m, kBar2 - 1), 12000);
  EXPECT_EQ(tempo_at_tick(m, kBar2), 6000);
  EXPECT_EQ(tempo_at_tick(m, kBar3 + 384), 18000);
}

TEST_F(TempoMapTest, the_first_tempo_plays_before_its_time_and_no_chain_plays_the_fixed_tempo) {
  set_tempos({{kSongStart, 6000}, {kBar2, 12000}});
  EXPECT_EQ(ticks_to_frames(map(), 0, kSongStart, 48000), 768000) << "16 quarters at 60";
  EXPECT_EQ(tempo_at_tick(map(), 0), 6000);
  // Two events at one tick: the later one plays, as in the engine.
  set_tempos({{0, 12000}, {kBar2, 3000}, {kBar2, 6000}});
  // A bar at 60 is 4 s; had the 3000 event played, it would be 8 s and 384000 frames.
  EXPECT_EQ(ticks_to_frames(map(), kBar2, kBar3, 48000), 192000);

  // Without a tempo chain the map's second field is the tempo everywhere.
  const TempoMap fixed{nullptr, 9000, &song.state().signature_play};
  EXPECT_EQ(ticks_to_frames(fixed, kSongStart, kSongStart + 192, 48000), 32000) << "a quarter at 90";
  EXPECT_EQ(tempo_at_tick(fixed, kBar3), 9000);
  EXPECT_EQ(frames_to_tick(fixed, kSongStart, 32000, 48000), kSongStart + 192);
}

TEST_F(TempoMapTest, frames_to_tick_undoes_ticks_to_frames) {
  set_tempos(kChanges);
  const TempoMap m = map();
  struct Case {
    std::int32_t start;
    std::int64_t frames;
    std::uint32_t rate;
    std::int32_t tick;
  } cases[] = {
      {kSongStart, 0, 48000, kSongStart},
      {kSongStart, 124, 48000, kSongStart},
      {kSongStart, 125, 48000, kSongStart + 1},
      {kSongStart, 96000, 48000, kBar2},
      {kSongStart, 95999, 48000, kBar2 - 1},
      {kSongStart, 288000 + 250, 48000, kBar3 + 1},   // 250 frames is one tick at 60
      {kBar3, -288000, 48000, kSongStart},
      {kSongStart, -10'000'000, 48000, 0},            // before tick 0
      {kSongStart, 367500, 44100, kBar3 + 576},
  };
  // The result is the last tick that has begun by the given frame: at 125 frames a tick, frame 124
  // is still the start tick and frame 125 the next one. Tick 0 lies just 384000 frames before bar
  // 1, so going back 10'000'000 stops there.
  for (const Case& c : cases)
    EXPECT_EQ(frames_to_tick(m, c.start, c.frames, c.rate), c.tick) << c.start << " + " << c.frames;

  // Every tick over the changes, at rates where a tick is several frames:
  // its own frame gives it back and the frame before gives the tick before.
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    // Steps of 7 share no factor with the 192 ticks of a quarter, so the samples fall on many
    // different fractions of a frame. At 44.1 kHz the first tick ends at 114.84, rounded to 115,
    // so 115 must read as the next tick and 114 as the start.
    for (std::int32_t t = kSongStart + 1; t < kBar3 + 800; t += 7) {
      const std::int64_t f = ticks_to_frames(m, kSongStart, t, rate);
      ASSERT_EQ(frames_to_tick(m, kSongStart, f, rate), t) << rate;
      ASSERT_EQ(frames_to_tick(m, kSongStart, f - 1, rate), t - 1) << rate;
    }
  }
}

TEST_F(TempoMapTest, the_transport_counts_frames_from_bar_one) {
  set_tempos(kChanges);
  const TempoMap m = map();
  struct Case {
    std::int32_t tick;
    std::uint32_t frame;
  } cases[] = {
      {0, 0}, {kSongStart - 1, 0}, {kSongStart, 0}, {kBar2, 96000}, {kBar3 + 384, 384000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transport_frame_of(m, c.tick, 48000), c.frame) << c.tick;
    // Ticks before bar 1 give frame 0 as well, so the way back can be checked just from kSongStart
    // on.
    if (c.tick >= kSongStart) {
      EXPECT_DOUBLE_EQ(transport_ticks_at(m, c.frame, 48000), c.tick) << c.tick;
    }
  }
}

TEST_F(TempoMapTest, frames_to_ticks_counts_the_part_of_a_tick) {
  set_tempos(kChanges);
  // A tick at 120 and 48 kHz is 125 frames.
  EXPECT_NEAR(frames_to_ticks(map(), kSongStart, 62, 48000), kSongStart + 0.496, 1e-9);
  // 1275 frames are 10.2 ticks; the fraction is kept here, where frames_to_tick would give 10.
  EXPECT_NEAR(frames_to_ticks(map(), kSongStart, 125 * 10 + 25, 48000), kSongStart + 10.2, 1e-9);
  // At 60 a tick is 250 frames.
  EXPECT_NEAR(frames_to_ticks(map(), kBar3, 125, 48000), kBar3 + 0.5, 1e-9);
}

TEST_F(TempoMapTest, bbt_follows_signature_and_tempo_changes) {
  set_tempos(kChanges);
  // 4/4, 3/4 from the middle of bar 2, 6/8 two bars of 3/4 later.
  const std::int32_t three = kBar2 + 384;
  const std::int32_t six = three + 2 * 576;
  // Bars follow the signature alone: the tempo change at kBar3 + 384 falls on beat 2 of a 3/4 bar
  // and starts none. A 6/8 bar is 576 ticks too, but counted as six beats of 96.
  song.set_signature_track({{kSongStart, 4, 4}, {three, 3, 4}, {six, 6, 8}});
  struct Case {
    std::int32_t p;
    int bar, beat, tick, bar_start, per_bar, type, ticks_per_beat, tempo;
  } cases[] = {
      {kSongStart, 1, 1, 0, kSongStart, 4, 4, 192, 12000},
      {kSongStart + 192 + 5, 1, 2, 5, kSongStart, 4, 4, 192, 12000},
      {kBar2, 2, 1, 0, kBar2, 4, 4, 192, 6000},
      {three - 1, 2, 2, 191, kBar2, 4, 4, 192, 6000},
      // The change starts a bar and the incomplete one before it is not
      // counted: the display shows bar 2 again.
      {three, 2, 1, 0, three, 3, 4, 192, 6000},
      {three + 576, 3, 1, 0, three + 576, 3, 4, 192, 6000},
      {kBar3 + 384, 3, 2, 0, three + 576, 3, 4, 192, 18000},
      {six + 3 * 96 + 10, 4, 4, 10, six, 6, 8, 96, 18000},
      {six + 576 + 96, 5, 2, 0, six + 576, 6, 8, 96, 18000},
      {0, -3, 1, 0, 0, 4, 4, 192, 12000},                 // bars before bar 1
      {kSongStart - 1, 0, 4, 191, kSongStart - kBar, 4, 4, 192, 12000},
  };
  const TempoMap m = map();
  for (const Case& c : cases) {
    const BarBeatTick b = tick_to_bbt(m, c.p);
    EXPECT_EQ(b.bar, c.bar) << c.p;
    EXPECT_EQ(b.beat, c.beat) << c.p;
    EXPECT_EQ(b.tick, c.tick) << c.p;
    EXPECT_EQ(b.bar_start_tick, c.bar_start) << c.p;
    EXPECT_EQ(b.beats_per_bar, c.per_bar) << c.p;
    EXPECT_EQ(b.beat_type, c.type) << c.p;
    EXPECT_EQ(b.ticks_per_beat, c.ticks_per_beat) << c.p;
    EXPECT_EQ(b.tempo, c.tempo) << c.p;
  }
  EXPECT_DOUBLE_EQ(tick_to_bbt(m, six).beats_per_minute(), 360.0) << "180 quarters are 360 eighths";
}

TEST_F(TempoMapTest, bbt_counts_as_the_bar_display_at_every_tick) {
  struct Song {
    std::vector<std::array<int, 3>> sigs;
  } songs[] = {
      {{{kSongStart, 4, 4}, {kBar2 + 384, 3, 4}, {kBar3 + 1000, 5, 8}}},
      {{{kSongStart, 3, 4}, {kSongStart + 1152, 7, 16}}},  // 3/4 before bar 1 borrows a bar
      {{{kSongStart, 5, 4}}},
  };
  for (const Song& sg : songs) {
    song.set_signature_track(sg.sigs);
    const TempoMap m = map();
    for (std::int32_t p = 0; p < kSongStart + 6000; ++p) {
      const BarBeatTick b = tick_to_bbt(m, p);
      const MusicalPosition shown = position_to_musical(song.state().signature_play, p);
      ASSERT_EQ(b.bar, shown.bar) << p;
      ASSERT_EQ(b.beat, shown.beat) << p;
      ASSERT_EQ(b.tick, shown.tick_in_beat) << p;
      // This holds even where the bar starts below 0: with 3/4, tick 0 is beat 3 of a bar that
      // starts at -384.
      ASSERT_EQ(p - b.bar_start_tick, (b.beat - 1) * b.ticks_per_beat + b.tick) << p;
      // The bar's start is beat 1 of the same bar.
      const BarBeatTick at_start = tick_to_bbt(m, std::max(b.bar_start_tick, 0));
      // A start below 0 was clamped for the lookup, so that answer belongs to another tick and is
      // not compared.
      if (b.bar_start_tick >= 0) {
        ASSERT_EQ(at_start.bar, b.bar) << p;
        ASSERT_EQ(at_start.beat, 1) << p;
        ASSERT_EQ(at_start.tick, 0) << p;
      }
    }
  }
}

TEST_F(TempoMapTest, damaged_signature_counts_as_four_four) {
  // A numerator of 0 would make bars of length 0. Read as 4/4, bar 2 starts at kBar2 and the extra
  // 192 ticks make beat 2.
  song.set_signature_track({{kSongStart, 0, 4}});
  const BarBeatTick b = tick_to_bbt(map(), kBar2 + 192);
  EXPECT_EQ(b.bar, 2);
  EXPECT_EQ(b.beat, 2);
  EXPECT_EQ(b.beats_per_bar, 4);
}

}  // namespace
}  // namespace qvx
