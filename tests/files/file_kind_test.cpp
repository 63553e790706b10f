/*
 * Checks a table of paths against the kind file_kind_of returns for each.
 */
#include <gtest/gtest.h>

#include "files/file_kind.h"

namespace qvx {
namespace {

TEST(FileKind, extension_decides_without_case) {
  struct Case {
    const char* path;
    FileKind kind;
  };
  // Only the text after the last dot of the file name counts, and it must match whole: a.sng.mid
  // is midi, while x.midi, mid and dir.mid/file are unknown.
  const Case cases[] = {
      {"song.mid", FileKind::midi},        {"/a/b/SONG.MID", FileKind::midi},   {"x.Kar", FileKind::midi},
      {"x.rmi", FileKind::midi},           {"x.sng", FileKind::song},           {"DEFAULT.SNG", FileKind::song},
      {"x.pat", FileKind::pattern},        {"x.TRK", FileKind::track},          {"x.syx", FileKind::sysex},
      {"x.midi", FileKind::unknown},       {"mid", FileKind::unknown},          {"dir.mid/file", FileKind::unknown},
      {"x.", FileKind::unknown},           {"", FileKind::unknown},             {"a.sng.mid", FileKind::midi},
  };
  for (const Case& c : cases) EXPECT_EQ(file_kind_of(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace qvx
