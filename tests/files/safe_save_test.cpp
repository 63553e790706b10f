// Every writer saves through FileWriter: whatever fails, the previous file
// stays as it was, no temporary file is left behind, and the result says
// what happened.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "files/file_buffer.h"
#include "files/midi_export.h"
#include "files/song_file.h"
#include "files/track_files.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

namespace fs = std::filesystem;

// Common shape for FileResult and MidiExportResult, so that one loop can hold the four writers to
// the same expectations. The errno text is looked for in detail, not in message.
struct Outcome {
  bool ok = false;
  std::string message;
  std::string detail;
};

Outcome outcome(const FileResult& r) { return {r.ok(), r.message, r.detail}; }

// file is a bare name, not a path: the test joins it to the folder and also compares it with what
// folder_entries() returns.
struct Writer {
  const char* name;
  const char* file;
  std::function<Outcome(EngineState&, const SongSettings&, const std::string&)> save;
};

// Pattern 1 and track 2 in these calls match the track that SetUp() fills. A row pointed at
// another pattern or track would leave the 5000 events out of its file, and the size check in the
// first test would no longer hold.
const std::vector<Writer>& writers() {
  static const std::vector<Writer> table = {
      {"song", "a.sng", [](EngineState& s, const SongSettings& st, const std::string& p) {
         return outcome(save_song(s, st, p));
       }},
      {"pattern", "a.pat", [](EngineState& s, const SongSettings&, const std::string& p) {
         return outcome(save_pattern_file(s, 1, p));
       }},
      {"track", "a.trk", [](EngineState& s, const SongSettings&, const std::string& p) {
         return outcome(save_track_file(s, 1, 2, p));
       }},
      {"midi", "a.mid", [](EngineState& s, const SongSettings&, const std::string& p) {
         // The export hands back a list of messages instead of a single one. The last entry stands
         // for the outcome, so a failure has to be reported last; an empty list gives an empty
         // text.
         const MidiExportResult r = save_midi_file(s, 1, p, [](const FileMessage&) { return true; });
         return Outcome{r.saved, r.messages.empty() ? "" : r.messages.back().text, r.failure};
       }},
  };
  return table;
}

// Sorted because directory_iterator promises no order, while the callers compare the result with a
// fixed list.
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SafeSave : public ::testing::Test {
 protected:
  // Runs while the fixture is constructed, before SetUp(). Each test gets a new fixture and
  // temp_folder() empties the folder, so a test can compare the whole listing with the files it
  // made itself.
  std::string dir = temp_folder("safe_save");
  void TearDown() override { fs::remove_all(dir); }

  // The song that was there before (small) and the one being saved (several
  // 8192-byte transfers for every kind of file).
  TestSong old_song;
  TestSong new_song;
  SongSettings st;
  // note_run() counts slots, not notes: 4 makes two notes, 5000 makes 2500.
  void SetUp() override {
    old_song.fill_track(1, 2, note_run(4));
    new_song.fill_track(1, 2, note_run(5000));
  }
};

TEST_F(SafeSave, a_write_that_fails_anywhere_keeps_the_previous_file_and_says_why) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    // A good save supplies the full size and the expected bytes. It is removed again because the
    // listings below expect the target alone.
    const std::string reference = dir + "/reference_" + w.file;
    ASSERT_TRUE(w.save(new_song.state(), st, reference).ok);
    const auto complete = read_bytes(reference);
    fs::remove(reference);
    ASSERT_GT(complete.size(), 2 * kFileBufferBytes) << "the fixture must span several transfers";

    const std::string target = dir + "/" + w.file;
    ASSERT_TRUE(w.save(old_song.state(), st, target).ok);
    const auto previous = read_bytes(target);
    // The limits go from no byte at all to one short of the whole file. One less than the buffer
    // stops inside the first transfer, the exact buffer size lets that transfer through and stops
    // the next, and size minus one fails only at the last byte.
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{kFileBufferBytes - 1},
                                std::uint64_t{kFileBufferBytes}, std::uint64_t{complete.size() - 1}}) {
      SCOPED_TRACE(limit);
      Outcome o;
      {
        // The limit lives for this one save. It is gone before the checks below, and before the
        // next round sets its own.
        ScopedWriteLimit full(limit);
        o = w.save(new_song.state(), st, target);
      }
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.message, kSaveFailed.text);
      EXPECT_NE(o.detail.find(std::strerror(ENOSPC)), std::string::npos) << o.detail;
      EXPECT_NE(o.detail.find("the previous file is unchanged"), std::string::npos) << o.detail;
      // Compared after each limit, so a round that damages the old file fails under its own trace
      // instead of at the end.
      EXPECT_EQ(read_bytes(target), previous);
      EXPECT_EQ(folder_entries(dir), std::vector<std::string>{w.file}) << "no temporary file is left";
    }
    // Without the limit the same save goes through whole.
    ASSERT_TRUE(w.save(new_song.state(), st, target).ok);
    // Equality with the reference also shows that the failed attempts left nothing in the song or
    // the folder that changes a later save.
    EXPECT_EQ(read_bytes(target), complete);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{w.file});
    // The next writer uses another file name, and its listing must hold that name alone.
    fs::remove(target);
  }
}

TEST_F(SafeSave, a_new_file_that_cannot_be_written_is_not_left_half_written) {
  const std::string target = dir + "/new.sng";
  // EIO instead of the default ENOSPC shows that the reason is taken from the actual error. With
  // no earlier file, the detail must say that nothing was saved, not that a previous file is
  // unchanged.
  ScopedWriteLimit full(100, EIO);
  const FileResult r = save_song(new_song.state(), st, target);
  EXPECT_EQ(r.message, kSaveFailed.text);
  EXPECT_NE(r.detail.find(std::strerror(EIO)), std::string::npos) << r.detail;
  EXPECT_NE(r.detail.find("nothing was saved"), std::string::npos) << r.detail;
  EXPECT_TRUE(folder_entries(dir).empty());
}

TEST_F(SafeSave, a_file_that_cannot_be_created_is_reported_with_its_reason) {
  // The parent folders do not exist, so the save fails with ENOENT before a byte is written.
  const std::string missing = dir + "/no/such/folder/";
  const FileResult song = save_song(new_song.state(), st, missing + "x.sng");
  EXPECT_EQ(song.message, kInvalidFileHandle.text);
  EXPECT_EQ(song.kind, MessageKind::error);
  EXPECT_NE(song.detail.find(std::strerror(ENOENT)), std::string::npos) << song.detail;
  // The pattern and track commands end silently there, but the reason is kept.
  const FileResult pattern = save_pattern_file(new_song.state(), 1, missing + "x.pat");
  // Only the status and the detail are checked, since this command shows no message.
  EXPECT_EQ(pattern.status, FileResult::Status::failed);
  EXPECT_NE(pattern.detail.find(std::strerror(ENOENT)), std::string::npos);
  const MidiExportResult midi = save_midi_file(new_song.state(), 1, missing + "x.mid", [](const FileMessage&) {
    return true;
  });
  EXPECT_FALSE(midi.saved);
  ASSERT_FALSE(midi.messages.empty());
  EXPECT_STREQ(midi.messages.back().text, kFileCannotCreate.text);
  EXPECT_NE(midi.failure.find(std::strerror(ENOENT)), std::string::npos);
  // A folder in the file's place is not replaced.
  fs::create_directory(dir + "/taken.sng");
  // The path exists but is a directory, so the reason is the kind of file found there and not an
  // errno text.
  const FileResult folder = save_song(new_song.state(), st, dir + "/taken.sng");
  EXPECT_EQ(folder.message, kInvalidFileHandle.text);
  EXPECT_NE(folder.detail.find("not a regular file"), std::string::npos) << folder.detail;
  EXPECT_TRUE(fs::is_directory(dir + "/taken.sng"));
}

TEST_F(SafeSave, a_link_stays_a_link_and_the_file_keeps_its_permissions) {
  const std::string real = dir + "/real.sng";
  ASSERT_TRUE(save_song(old_song.state(), st, real).ok());
  // 0640 differs from the 0644 that a new file gets under the common umask and from the 0600 of a
  // private temporary file, so a replacement that does not copy the old mode shows.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The link's target is relative, so it has to be resolved from the link's own folder. Resolved
  // from the working directory it would name a different file.
  fs::create_symlink("real.sng", dir + "/link.sng");
  ASSERT_TRUE(save_song(new_song.state(), st, dir + "/link.sng").ok());
  EXPECT_TRUE(fs::is_symlink(dir + "/link.sng"));
  EXPECT_EQ(read_bytes(dir + "/link.sng"), read_bytes(real));
  TestSong back;
  SongSettings loaded;
  ASSERT_TRUE(load_song(back.state(), loaded, real).ok());
  EXPECT_EQ(loaded, st);
  struct stat info {};
  // The mask strips the file type bits from st_mode and keeps the permissions along with setuid,
  // setgid and sticky.
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The real thing: a file system that is full. Mounting needs root and a
// system that allows it; elsewhere the write limit above covers the writers.
TEST_F(SafeSave, on_a_full_file_system_the_previous_song_still_loads) {
  const std::string mount_point = dir + "/small";
  fs::create_directory(mount_point);
  // The skip returns from the body before the unmount guard exists, so nothing is unmounted that
  // was not mounted. TearDown() still removes the folder.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  // Unmounts on each way out of the body, a failed ASSERT included, and so before TearDown(),
  // whose remove_all() cannot remove a mount point in use. MNT_DETACH lets the unmount succeed
  // even while something still holds the file system.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  const std::string target = mount_point + "/song.sng";
  ASSERT_TRUE(save_song(old_song.state(), st, target).ok());
  const auto previous = read_bytes(target);
  // Fill what is left.
  {
    std::FILE* filler = std::fopen((mount_point + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::vector<char> chunk(4096, 'x');
    // The flush after each chunk pushes the bytes to the file system. Without it fwrite() could
    // report success for data that is only in the stdio buffer, and the loop would notice the full
    // disk late.
    while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  const FileResult r = save_song(new_song.state(), st, target);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message, kSaveFailed.text);
  EXPECT_NE(r.detail.find(std::strerror(ENOSPC)), std::string::npos) << r.detail;
  const MidiExportResult midi = save_midi_file(new_song.state(), 1, mount_point + "/song.mid",
                                               [](const FileMessage&) { return true; });
  EXPECT_FALSE(midi.saved) << "a MIDI export on a full disk is not a success";
  // Neither a temporary file nor a partial song.mid may remain beside the two files that were
  // there.
  EXPECT_EQ(folder_entries(mount_point), (std::vector<std::string>{"filler", "song.sng"}));
  EXPECT_EQ(read_bytes(target), previous);
  TestSong back;
  SongSettings loaded;
  ASSERT_TRUE(load_song(back.state(), loaded, target).ok());
  // The block count tells the songs apart: 4 slots fit in one block, 5000 need many.
  EXPECT_EQ(back.track(1, 2).block_count, old_song.track(1, 2).block_count);
}

}  // namespace
}  // namespace qvx::test
