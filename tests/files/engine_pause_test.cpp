#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/halt.h"
#include "files/messages.h"
#include "files/sysex_file.h"
#include "files/track_files.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

// An engine that claims to run but never finishes its pass: every loader
// must refuse before it touches the song, and the transport goes on as it
// was. Each refusal waits out the bounded wait (300 ms).
TEST(EnginePause, every_loader_refuses_while_the_engine_does_not_pause) {
  const std::string dir = temp_folder("engine_pause");
  TestSong source;
  source.fill_track(0, 3, note_run(12));
  SongSettings settings;
  ASSERT_TRUE(save_song(source.state(), settings, dir + "/a.sng").ok());
  ASSERT_TRUE(save_pattern_file(source.state(), 0, dir + "/a.pat").ok());
  ASSERT_TRUE(save_track_file(source.state(), 0, 3, dir + "/a.trk").ok());
  write_bytes(dir + "/a.syx", {0xF0, 1, 2, 3, 0xF7});

  TestSong song;
  song.fill_track(1, 0, note_run(4));
  EngineState& s = song.state();
  ASSERT_TRUE(save_song(s, settings, dir + "/before.sng").ok());
  const std::vector<std::uint8_t> before = read_bytes(dir + "/before.sng");
  s.wait_pump = [](EngineState&) {};
  s.engine_busy = 1;  // a pass that never ends
  s.stopped = 0;

  const struct {
    const char* name;
    std::function<FileResult()> load;
  } loaders[] = {
      {"song", [&] { return load_song(s, settings, dir + "/a.sng"); }},
      {"pattern", [&] { return load_pattern_file(s, 2, dir + "/a.pat"); }},
      {"track", [&] { return load_track_file(s, 2, 5, dir + "/a.trk"); }},
      {"sysex", [&] { return load_sysex_file(s, 2, 6, dir + "/a.syx"); }},
  };
  for (const auto& l : loaders) {
    SCOPED_TRACE(l.name);
    const FileResult r = l.load();
    EXPECT_EQ(r.status, FileResult::Status::refused);
    EXPECT_EQ(r.message, kEngineNotPaused.text);
    EXPECT_EQ(s.stopped, 0) << "the transport plays on";
    s.engine_busy = 0;
    ASSERT_TRUE(save_song(s, settings, dir + "/after.sng").ok());
    s.engine_busy = 1;
    EXPECT_EQ(read_bytes(dir + "/after.sng"), before) << "the song is unchanged";
  }
  s.engine_busy = 0;
  s.wait_pump = nullptr;
  EXPECT_TRUE(ledger_ok(s));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvx::test
