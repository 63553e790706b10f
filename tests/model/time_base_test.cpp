/*
 * Checks how positions turn into bars, beats, sub-beats and ticks under changing signatures, where
 * bars start, and what a reset of the tempo and signature chains leaves behind. The tests set
 * signatures on a TestSong and read them through signature_play, the chain in force, which can be
 * switched between the two signature chains.
 */
#include <gtest/gtest.h>

#include <array>

#include "model/chain_edit.h"
#include "model/time_base.h"
#include "support/test_song.h"

namespace qvx {
namespace {

class TimeBase : public ::testing::Test {
 protected:
  void set_signatures(const std::vector<std::array<int, 3>>& sigs) { song.set_signature_track(sigs); }
  test::TestSong song;
};

TEST_F(TimeBase, positions_to_bars_and_beats) {
  struct Case {
    std::vector<std::array<int, 3>> sigs;
    std::int32_t p;
    int bar, beat, sub, tick;
  } cases[] = {
      {{{3072, 4, 4}}, 3072, 1, 1, 1, 1},
      {{{3072, 4, 4}}, 3840, 2, 1, 1, 1},
      {{{3072, 4, 4}}, 3264, 1, 2, 1, 1},
      {{{3072, 4, 4}}, 3072 + 192 + 48 + 5, 1, 2, 2, 6},
      {{{3072, 4, 4}}, 0, -3, 1, 1, 1},
      {{{3072, 4, 4}}, 3071, 0, 4, 4, 48},
      {{{3072, 3, 4}}, 3072, 1, 1, 1, 1},
      {{{3072, 3, 4}}, 3072 + 576, 2, 1, 1, 1},
      {{{3072, 3, 4}}, 0, -5, 3, 1, 1},  // pre-start of 3/4: 5 bars and 1 beat
      {{{3072, 32, 1}}, 3072 + 24576, 2, 1, 1, 1},
      {{{3072, 4, 32}}, 3072 + 24, 1, 2, 1, 1},
      // A change in the middle of a bar starts counting whole bars afresh at
      // its own position: the incomplete bar before it is not counted.
      {{{3072, 4, 4}, {3072 + 768 + 384, 3, 4}}, 3072 + 768 + 384, 2, 1, 1, 1},
      {{{3072, 4, 4}, {3072 + 768 + 384, 3, 4}}, 3072 + 768 + 384 + 576 + 192, 3, 2, 1, 1},
      {{{3072, 3, 4}, {3072 + 1152, 4, 4}}, 3072 + 1152, 3, 1, 1, 1},
  };
  // The four results count from 1: 3072 + 192 + 48 + 5 is one beat, one 48-tick sub-beat and 5
  // ticks in, given as 1, 2, 2, 6. The bar before bar 1 is bar 0, so tick 0, four 4/4 bars back,
  // is bar -3.
  for (const Case& c : cases) {
    set_signatures(c.sigs);
    const MusicalPosition m = position_to_musical(song.state().signature_play, c.p);
    EXPECT_EQ(m.bar, c.bar) << c.p;
    EXPECT_EQ(m.beat, c.beat) << c.p;
    EXPECT_EQ(m.sub_beat, c.sub) << c.p;
    EXPECT_EQ(m.tick, c.tick) << c.p;
  }
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST_F(TimeBase, bar_starts_follow_the_signature_in_force) {
  set_signatures({{3072, 4, 4}, {3072 + 768 + 384, 3, 4}});
  const MetaChain& sig = song.state().signature_play;
  EXPECT_EQ(bar_start_at_or_after(sig, 3072), 3072);
  EXPECT_EQ(bar_start_at_or_after(sig, 3073), 3840);
  // By 4/4 alone the next bar would start at 4608, but the change at 4224 starts a bar of its own
  // and comes first.
  EXPECT_EQ(bar_start_at_or_after(sig, 3840 + 1), 3072 + 768 + 384);
  EXPECT_EQ(bar_start_at_or_after(sig, 3072 + 768 + 385), 3072 + 768 + 384 + 576);
  EXPECT_EQ(signature_numerator(signature_at(sig, 100)), 4) << "before the first: the first";
  // Durations count from 0, unlike positions: 2119 ticks are 2 bars, 3 beats and 7 ticks.
  EXPECT_EQ(split_duration(768 * 2 + 192 * 3 + 7, 4, 4).bars, 2);
  EXPECT_EQ(split_duration(768 * 2 + 192 * 3 + 7, 4, 4).beats, 3);
  EXPECT_EQ(split_duration(768 * 2 + 192 * 3 + 7, 4, 4).ticks, 7);
}

TEST_F(TimeBase, switching_the_signature_track_restores_both_chains) {
  EngineState& s = song.state();
  set_signatures({{3072, 3, 4}, {4000, 5, 8}});
  const auto b_slots = test::chain_slots(s.signature_chain_b.first_event);
  // Switching assigns a chain's head to signature_play. Chain B's slots are compared at the end
  // because they must survive the switch away and back.
  s.signature_play = s.signature_chain_a;
  EXPECT_EQ(signature_numerator(signature_at(s.signature_play, 5000)), 4);
  s.signature_play = s.signature_chain_b;
  EXPECT_EQ(signature_numerator(signature_at(s.signature_play, 5000)), 5);
  EXPECT_EQ(test::chain_slots(s.signature_chain_b.first_event), b_slots);
}

TEST_F(TimeBase, reset_builds_the_start_state_and_keeps_the_ledger) {
  EngineState& s = song.state();
  set_signatures({{3072, 3, 4}, {4000, 5, 8}});
  // Taken after the edits: the reset gives back the chains it replaces and needs as many blocks
  // for the new ones, so the count must come out the same.
  const int free_before = s.pool.free_block_count;
  ASSERT_TRUE(reset_tempo_and_signatures(s.pool, s.signature_chain_a, s.signature_chain_b, s.signature_play,
                                         s.tempo_play));
  EXPECT_EQ(s.pool.free_block_count, free_before);
  EXPECT_EQ(tempo_value(tempo_at(s.tempo_play, 100000)), 12000);
  EXPECT_EQ(event_time(s.tempo_play.first_event), 0u);
  EXPECT_EQ(signature_numerator(signature_at(s.signature_chain_b, 100000)), 4);
  EXPECT_EQ(s.signature_play.first_event.load(), s.signature_chain_a.first_event.load());
  EXPECT_EQ(tick_increment_for(12000), 3145u);
  // Half the tempo gives half the increment, but for the fraction a whole number cannot hold.
  EXPECT_EQ(tick_increment_for(6000), 1572u);
  EXPECT_TRUE(test::ledger_ok(s));
}

}  // namespace
}  // namespace qvx
