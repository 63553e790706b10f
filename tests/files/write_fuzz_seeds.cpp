// Writes the files the file tests build as seeds for the fuzz targets:
// write_fuzz_seeds FOLDER creates FOLDER/{song,pattern,track,sysex,patch}.

#include <cstdio>
#include <filesystem>

#include "files/settings_file.h"
#include "files/song_file.h"
#include "files/track_files.h"
#include "song_builder.h"

// The exit code is 2 for a wrong argument count, 1 when a save reported a failure and 0 otherwise.
// The results of the save calls are gathered in ok with &=, which does not short-circuit, so one
// failed save does not keep the later seeds from being written.
int main(int argc, char** argv) {
  using namespace qvx;
  using namespace qvx::test;
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // The folders must exist before the first save, since at() only joins paths. Folders left by an
  // earlier run are no error to create_directories.
  for (const char* sub : {"song_file", "pattern_file", "track_file", "sysex_file", "patch_names", "settings_file"})
    std::filesystem::create_directories(root / sub);
  auto at = [&](const char* sub, const char* name) { return (root / sub / name).string(); };

  bool ok = true;
  {
    TestSong song(2);
    SongSettings st;
    build_rich_song(song, st);
    ok &= save_song(song.state(), st, at("song_file", "rich.sng")).ok();
    ok &= save_pattern_file(song.state(), 1, at("pattern_file", "messages.pat")).ok();
    ok &= save_pattern_file(song.state(), 2, at("pattern_file", "blocks.pat")).ok();
    ok &= save_track_file(song.state(), 1, 2, at("track_file", "messages.trk")).ok();
    ok &= save_track_file(song.state(), 2, 10, at("track_file", "two_blocks.trk")).ok();
  }
  {
    TestSong song;
    SongSettings st;
    ok &= save_song(song.state(), st, at("song_file", "empty.sng")).ok();
    song.fill_track(0, 0, note_run(6));
    ok &= save_song(song.state(), st, at("song_file", "one_track.sng")).ok();
  }
  {
    // Bigger than the fuzz targets' pool of one unit (320 blocks): the
    // readers' too-big branches need inputs this large.
    TestSong song(3);
    SongSettings st;
    // 12 tracks of 30 blocks come to 360, over the pool of 320, although each track alone would
    // fit.
    for (int t = 0; t < 12; ++t) song.fill_track(1, t, note_run(32 * 30 - 1));  // 30 blocks each
    ok &= save_song(song.state(), st, at("song_file", "big.sng")).ok();
    ok &= save_pattern_file(song.state(), 1, at("pattern_file", "big.pat")).ok();
    // This single track is too big by itself: 32 * 330 = 10560 at 32 to a block is 330 blocks.
    song.fill_track(2, 0, note_run(32 * 330));
    ok &= save_track_file(song.state(), 2, 0, at("track_file", "big.trk")).ok();
  }
  // One complete message of 32768 bytes: 0xF0 opens it, 0xF7 closes it, and the filler 0x11 is
  // below 0x80, so it counts as data in between.
  std::vector<std::uint8_t> big_sysex(32 * 1024, 0x11);
  big_sysex.front() = 0xF0;
  big_sysex.back() = 0xF7;
  write_bytes(at("sysex_file", "big.syx"), big_sysex);
  // The headings take 27 bytes and each entry 42, so the loop stops after 1571 entries at 66009
  // bytes. Every entry repeats patch number 1.
  std::string long_patches = "[Soundset]\r\nGM\r\n[Patches]\r\n";
  while (long_patches.size() <= 66000) long_patches += "1 A name long enough to fill the file up\r\n";
  write_bytes(at("patch_names", "big.txt"), std::vector<std::uint8_t>(long_patches.begin(), long_patches.end()));
  // Two messages back to back, 9 and 3 bytes long, so a reader has to go on after the first 0xF7.
  write_bytes(at("sysex_file", "two.syx"), {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7, 0xF0, 0x7E, 0xF7});
  const std::string patches = "[Soundset]\r\nGM\r\n[Patches]\r\n1 Grand Piano\r\n2 Bright Piano\r\n128 Gunshot\r\n";
  write_bytes(at("patch_names", "PORT_A.TXT"), std::vector<std::uint8_t>(patches.begin(), patches.end()));
  {
    Settings st;
    st.recent_files[0] = "/home/ann/songs/one.sng";
    st.directories[0] = "/home/ann/songs";
    (void)set_settings_extension(st, "midi.out.A", "Synth A");
    write_bytes(at("settings_file", "QUORVELX.SET"), encode_settings(st));
    // Default settings beside the filled ones above give the fuzzer both a bare and a populated
    // encoding to start from.
    write_bytes(at("settings_file", "plain.set"), encode_settings(Settings{}));
  }
  if (!ok) std::fprintf(stderr, "write_fuzz_seeds: a file could not be written\n");
  return ok ? 0 : 1;
}
