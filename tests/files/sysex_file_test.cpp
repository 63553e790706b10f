/*
 * Turns raw System Exclusive bytes into a file, loads it onto a track and checks the outcome:
 * either events in the track's chain or a refusal that leaves the song as it was. Each test builds
 * its own song and goes through the fixture's load, which writes the bytes to disk before reading
 * them back. Refusals are told apart by their message text, and each test ends by checking the
 * pool's bookkeeping with ledger_ok.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/sysex_file.h"
#include "model/chain_edit.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

class SysexFileTest : public ::testing::Test {
 protected:
  std::string dir = temp_folder("sysex_file");
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The target is always in pattern 0, so a test varies only the bytes and the track.
  FileResult load(TestSong& song, const std::vector<std::uint8_t>& bytes, int track = 0) {
    write_bytes(path("x.syx"), bytes);
    return load_sysex_file(song.state(), 0, track, path("x.syx"));
  }
};

TEST_F(SysexFileTest, two_messages_become_two_events_at_the_song_start_in_file_order) {
  TestSong song;
  const std::vector<std::uint8_t> first = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};  // 7 + F7
  const std::vector<std::uint8_t> second = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  std::vector<std::uint8_t> file = {0xF0};
  file.insert(file.end(), first.begin(), first.end());
  file.push_back(0xF0);
  file.insert(file.end(), second.begin(), second.end());
  ASSERT_TRUE(load(song, file).ok());

  const TrackParams& t = song.track(0, 0);
  EXPECT_EQ(t.has_data, 1);
  EXPECT_STREQ(t.name, "  Sys Ex  ");
  // An event holds the first two message bytes and each continuation slot up to six more, so 8 and
  // 5 bytes take two slots each.
  std::vector<Event> expected = sysex_slots(kSongStart, first);
  for (const Event& e : sysex_slots(kSongStart, second)) expected.push_back(e);
  std::vector<SlotView> want;
  for (const Event& e : expected) {
    SlotView v{};
    std::copy(std::begin(e.bytes), std::end(e.bytes), v.b);
    want.push_back(v);
  }
  EXPECT_EQ(chain_slots(t.first_event), want);
  // Four slots give two times, because continuation slots carry none.
  EXPECT_EQ(event_times(t.first_event), (std::vector<std::uint32_t>{kSongStart, kSongStart}));
  EXPECT_TRUE(ledger_ok(song.state()));
}

TEST_F(SysexFileTest, invalid_files_are_refused) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"ends inside a message", {0xF0, 0x01, 0x02}},
      {"a stray data byte between two messages", {0xF0, 0x01, 0xF7, 0x05, 0xF0, 0x02, 0xF7}},
      {"a data byte before the first message", {0x05, 0xF0, 0x02, 0xF7}},
      {"a status byte inside a message", {0xF0, 0x01, 0x90, 0xF7}},
      {"an F7 with no message", {0xF7}},
  };
  TestSong song;
  const std::int32_t free_before = song.state().pool.free_block_count;
  // One song serves all cases: data left behind by one would make the next load fail as a
  // non-empty track.
  for (const auto& c : cases) {
    EXPECT_EQ(load(song, c.bytes).message, kNotValidSyx.text) << c.what;
    EXPECT_EQ(song.track(0, 0).has_data, 0) << c.what;
    EXPECT_EQ(song.state().pool.free_block_count, free_before) << c.what;
  }
  EXPECT_TRUE(ledger_ok(song.state()));
}

TEST_F(SysexFileTest, an_interrupted_message_is_dropped_and_the_next_one_kept) {
  TestSong song;
  ASSERT_TRUE(load(song, {0xF0, 0x01, 0x02, 0x03, 0xF0, 0xF7, 0xF0, 0x11, 0xF7}).ok());
  const Event* first = song.track(0, 0).first_event;
  // The bytes 01 02 03 meet a new F0 before any F7, so of three starts two remain, each short
  // enough for one slot.
  EXPECT_EQ(chain_slots(first).size(), 2u);
  EXPECT_EQ(event_kind(first), EV_SYSEX);
  EXPECT_EQ(event_data1_raw(first), 0xF7) << "F0 F7: the F7 sits in the event itself";
  EXPECT_EQ(event_data1_raw(next_slot(first)), 0x11);
  EXPECT_EQ(event_data2_raw(next_slot(first)), 0xF7);
  EXPECT_TRUE(ledger_ok(song.state()));
}

TEST_F(SysexFileTest, memory_is_checked_by_estimate_and_by_the_slots_really_needed) {
  TestSong song;  // 317 free blocks
  // Large messages: the size estimate refuses.
  std::vector<std::uint8_t> big;
  for (int m = 0; m < 40; ++m) {
    big.push_back(0xF0);
    big.insert(big.end(), 800, 0x11);
    big.push_back(0xF7);
  }
  // 40 messages of 802 bytes make 32080, and (32080 + 100) / 96 is 335 blocks, more than the 317
  // free.
  EXPECT_EQ(load(song, big).message, kLoadTooBig.text);
  // Many two-byte messages pass the estimate but need more slots than exist.
  std::vector<std::uint8_t> tiny;
  for (int m = 0; m < 12000; ++m) tiny.insert(tiny.end(), {0xF0, 0xF7});
  // 24000 bytes are estimated at 251 blocks, so the refusal has to come from counting slots: 12000
  // one-slot events would need 38 or more per block.
  ASSERT_LT((tiny.size() + 100) / 96, 317u);
  EXPECT_EQ(load(song, tiny).message, kLoadTooBig.text);
  EXPECT_EQ(song.track(0, 0).has_data, 0);
  EXPECT_TRUE(ledger_ok(song.state()));
  // A track with data is refused first.
  song.fill_track(0, 1, note_run(2));
  EXPECT_EQ(load(song, {0xF0, 0x01, 0xF7}, 1).message, kTrackNotEmpty.text);
  EXPECT_TRUE(ledger_ok(song.state()));
}

}  // namespace
}  // namespace qvx::test
