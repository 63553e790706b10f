#include <gtest/gtest.h>

#include <filesystem>

#include "files/midi_import.h"
#include "files/song_file.h"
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
  }
  EXPECT_EQ(songs, 54 - 15);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvx::test
