#pragma once
// Which kind of file a path names, from its extension (compared without
// case). The commands dispatch on it.

#include <string_view>

namespace qvx {

enum class FileKind { unknown, midi, song, pattern, track, sysex };

struct FileKindEntry {
  const char* extension;  // with the dot, lower case
  FileKind kind;
  const char* name;  // for messages: "MIDI file", "song file", ...
};

inline constexpr FileKindEntry kFileKinds[] = {
    {".mid", FileKind::midi, "MIDI file"},       {".kar", FileKind::midi, "MIDI file"},
    {".rmi", FileKind::midi, "MIDI file"},       {".sng", FileKind::song, "song file"},
    {".pat", FileKind::pattern, "pattern file"}, {".trk", FileKind::track, "track file"},
    {".syx", FileKind::sysex, "system-exclusive file"},
};
static_assert(sizeof(kFileKinds) / sizeof(kFileKinds[0]) == 7);

FileKind file_kind_of(std::string_view path) noexcept;
const char* file_kind_name(FileKind kind) noexcept;

}  // namespace qvx
