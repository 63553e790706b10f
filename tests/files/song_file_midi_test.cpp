#include <gtest/gtest.h>

#include <filesystem>

#include "files/dump.h"
#include "files/midi_import.h"
#include "files/song_file.h"
#include "smf_builder.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

// Every MIDI file of the collection that loads becomes a song that saves,
// loads and saves again to the same bytes, with every block accounted for.
TEST(SongFileMidi, every_valid_test_file_round_trips_through_the_song_file) {
  const std::string dir = temp_folder("song_midi");
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QVX_TESTDATA_DIR "/midi")) {
    if (entry.path().extension() == ".md") continue;
    const std::string name = entry.path().filename().string();
    TestSong song(50);
    if (!load_midi_file(song.state(), entry.path().string(), {}).loaded) continue;
    ++songs;
    SongSettings st;
    const std::string first = dir + "/first.sng";
    const std::string second = dir + "/second.sng";
    ASSERT_TRUE(save_song(song.state(), st, first).ok()) << name;
    TestSong other(50);
    SongSettings loaded;
    const FileResult r = load_song(other.state(), loaded, first);
    ASSERT_TRUE(r.ok()) << name << ": " << r.message;
    EXPECT_TRUE(ledger_ok(other.state())) << name;
    ASSERT_TRUE(save_song(other.state(), loaded, second).ok()) << name;
    EXPECT_TRUE(read_bytes(first) == read_bytes(second)) << name;
    // The models themselves: a field the writer dropped both times would
    // leave the bytes equal but not the dumps.
    EXPECT_EQ(dump_song(song.state()), dump_song(other.state())) << name;
  }
  EXPECT_EQ(songs, 54 - 15);
  std::filesystem::remove_all(dir);
}

// The importer fills the pool down to its last spare block; the song it
// makes must open again at the same memory setting, and one block more than
// that memory holds is refused.
TEST(SongFileMidi, a_song_that_fills_the_pool_reopens_at_the_same_memory) {
  const std::string dir = temp_folder("song_full");
  // 10,100 notes on and off in running status, three bytes each: the chunk
  // passes the importer's size estimate, and its chain takes 316 of the 317
  // free blocks.
  Bytes events = {0x00, 0x90, 0x3C, 0x64};
  for (int i = 1; i < 10100; ++i) events.insert(events.end(), {0x01, 0x3C, static_cast<std::uint8_t>(i % 2 ? 0 : 0x64)});
  const Bytes file = format0(192, events);
  TestSong song(1);
  const MidiImportResult r = load_midi_bytes(song.state(), file.data(), file.size(), {});
  ASSERT_TRUE(r.loaded);
  ASSERT_TRUE(r.messages.empty());
  ASSERT_EQ(song.state().pool.free_block_count, 1) << "the fixture fills the pool to its last spare block";
  SongSettings st;
  ASSERT_TRUE(save_song(song.state(), st, dir + "/full.sng").ok());
  TestSong again(1);
  SongSettings loaded;
  const FileResult back = load_song(again.state(), loaded, dir + "/full.sng");
  ASSERT_TRUE(back.ok()) << back.message;
  EXPECT_EQ(again.state().pool.free_block_count, 1);
  EXPECT_EQ(dump_song(again.state()), dump_song(song.state()));
  EXPECT_TRUE(ledger_ok(again.state()));

  // One block more: a second track of one event takes the spare block. Built
  // in a bigger pool, it cannot open in the small one, and the song there
  // stays as it was.
  TestSong bigger(2);
  ASSERT_TRUE(load_midi_bytes(bigger.state(), file.data(), file.size(), {}).loaded);
  bigger.fill_track(0, 1, {note_on(kSongStart, 60)});
  ASSERT_TRUE(save_song(bigger.state(), st, dir + "/over.sng").ok());
  const std::string before = dump_song(again.state());
  EXPECT_EQ(load_song(again.state(), loaded, dir + "/over.sng").message, kLoadTooBig.text);
  EXPECT_EQ(dump_song(again.state()), before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvx::test
