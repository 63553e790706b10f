/*
 * Checks that published copies of the tempo and signature chains read like the originals and stay
 * as they are while the originals change. publish copies what a map points at into one of two
 * copies, and a Reader holds the copy that is current when it is made until it goes out of scope.
 * The song's chains can be edited meanwhile; the edits show after another publish, through a new
 * Reader.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model/tempo_snapshot.h"
#include "support/test_song.h"

namespace qvx {
namespace {

class TempoSnapshotTest : public ::testing::Test {
 protected:
  void set_tempos(const std::vector<std::array<int, 2>>& tempos) {
    EngineState& s = song.state();
    release_meta_chain(s.pool, s.tempo_play);
    std::vector<Event> evs;
    for (const auto& t : tempos) {
      Event e{};
      write_tempo_event(&e, static_cast<std::uint32_t>(t[0]), t[1]);
      evs.push_back(e);
    }
    std::uint16_t blocks = 0;
    s.tempo_play.first_event = song.fill_chain(evs, blocks);
    s.tempo_play.block_count = blocks;
  }
  TempoMap map() { return TempoMap{&song.state().tempo_play, kDefaultTempo, &song.state().signature_play}; }
  test::TestSong song{4};
};

TEST_F(TempoSnapshotTest, the_copy_reads_as_the_chains_and_keeps_when_they_change) {
  // More than one block of each, so the copy's links are walked.
  std::vector<std::array<int, 2>> tempos{{0, 12000}};
  std::vector<std::array<int, 3>> sigs{{kSongStart, 4, 4}};
  // With the entry at index 0 that makes 80 events a chain, three blocks each at 32 events a
  // block.
  for (int i = 1; i < 80; ++i) {
    tempos.push_back({kSongStart + 96 * i, 6000 + 150 * i});
    sigs.push_back({kSongStart + 768 * i, 2 + i % 5, i % 2 != 0 ? 8 : 4});
  }
  set_tempos(tempos);
  song.set_signature_track(sigs);
  TempoSnapshots snapshots;
  ASSERT_TRUE(snapshots.publish(map()));
  EXPECT_TRUE(snapshots.complete());
  // The comparison reads the live chains through map(), so it has to run before they are changed.
  auto same = [&](const TempoMap& copy) {
    for (std::int32_t p = 0; p < kSongStart + 768 * 85; p += 37) {
      const BarBeatTick a = tick_to_bbt(map(), p), b = tick_to_bbt(copy, p);
      if (a.bar != b.bar || a.beat != b.beat || a.tick != b.tick || a.tempo != b.tempo ||
          a.beats_per_bar != b.beats_per_bar || a.beat_type != b.beat_type)
        return ::testing::AssertionFailure() << "bbt at " << p;
      if (ticks_to_frames(map(), kSongStart, p, 48000) != ticks_to_frames(copy, kSongStart, p, 48000))
        return ::testing::AssertionFailure() << "frames at " << p;
    }
    return ::testing::AssertionSuccess();
  };
  {
    TempoSnapshots::Reader r(snapshots);
    EXPECT_TRUE(same(r.map()));
    // The originals change; the copy read so far does not.
    set_tempos({{0, 6000}});
    // set_tempos has released the old chain by now, so the right answer, 17850 from the last
    // change, has to come from the copy.
    EXPECT_EQ(tempo_at_tick(r.map(), kSongStart + 96 * 79), 6000 + 150 * 79);
  }
  ASSERT_TRUE(snapshots.publish(map()));
  TempoSnapshots::Reader r(snapshots);
  EXPECT_EQ(tempo_at_tick(r.map(), kSongStart + 96 * 79), 6000);
}

TEST_F(TempoSnapshotTest, a_chain_longer_than_the_copy_is_cut_and_said) {
  std::vector<std::array<int, 2>> tempos;
  for (int i = 0; i < TempoCopy::kCapacity + 5; ++i) tempos.push_back({i, 6000 + i % 100});
  set_tempos(tempos);
  TempoSnapshots snapshots;
  ASSERT_TRUE(snapshots.publish(map()));
  // A chain that is too long does not make publish fail; complete() is the sign that its end was
  // cut.
  EXPECT_FALSE(snapshots.complete());
  TempoSnapshots::Reader r(snapshots);
  // The last event that fit is in force from its tick on.
  const int last = TempoCopy::kCapacity - 1;
  EXPECT_EQ(tempo_at_tick(r.map(), TempoCopy::kCapacity + 4), 6000 + last % 100);
  EXPECT_EQ(tempo_at_tick(r.map(), last - 1), 6000 + (last - 1) % 100);
}

TEST_F(TempoSnapshotTest, a_copy_held_by_a_reader_is_never_overwritten) {
  TempoSnapshots snapshots;
  set_tempos({{0, 9000}});
  ASSERT_TRUE(snapshots.publish(map()));
  TempoSnapshots::Reader held(snapshots);
  set_tempos({{0, 6000}});
  ASSERT_TRUE(snapshots.publish(map())) << "the other copy is free";
  // The next publish would overwrite the held copy: it gives up instead.
  set_tempos({{0, 3000}});
  EXPECT_FALSE(snapshots.publish(map()));
  EXPECT_EQ(tempo_at_tick(held.map(), 0), 9000);
  // The refused publish leaves the 6000 copy current, so a new reader gets that and not 3000. The
  // newer tempo stays unseen until a later publish succeeds.
  TempoSnapshots::Reader now(snapshots);
  EXPECT_EQ(tempo_at_tick(now.map(), 0), 6000);
}

}  // namespace
}  // namespace qvx
