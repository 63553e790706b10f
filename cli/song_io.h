#pragma once
// Loading and saving a SongDocument by file kind, shared by the commands.
// Adding a kind: one case in load_song_file and one in save_song_file.

#include <string>

#include "files/file_kind.h"
#include "files/song_document.h"

namespace qvx::cli {

// Each returns the exit status (0, 1 with the system's message on stderr,
// 2 for a kind that cannot be read or written) and prints warnings to stderr.
int load_song_file(SongDocument& doc, const std::string& path);
// The same into any started song model, such as the engine library's own
// record (program thread, engine halted).
int load_song_file(EngineState& s, SongSettings& settings, const std::string& path);
// `pattern` is 0-based; the kinds that hold one pattern write that one.
int save_song_file(SongDocument& doc, const std::string& path, int pattern);

// Prints one of the system's messages to stderr the way the commands do.
void print_message(const char* text);

}  // namespace qvx::cli
