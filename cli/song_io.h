#pragma once
// Loading and saving a SongDocument by file kind, shared by the commands.
// Adding a kind: one case in read_song_file and one in save_song_file.

#include <memory>
#include <string>
#include <vector>

#include "files/file_kind.h"
#include "files/song_document.h"

namespace qvx::cli {

// What reading a file gave. Refusals and warnings that lose nothing are
// printed ("qvx: FILE: MESSAGE (DETAIL)"); what the file holds that the song
// does not is listed in `lost`, one phrase each, for the caller to report.
struct ReadReport {
  int status = 0;  // 0 read; otherwise the exit status (1 refused or failed, 2 a kind qvx cannot read)
  std::vector<std::string> lost;
};
ReadReport read_song_file(EngineState& s, SongSettings& settings, const std::string& path);

// An empty song model of `units` memory units; null, with why printed, when
// the memory cannot be had.
std::unique_ptr<SongDocument> new_song_document(int units);

// The same, reporting a loss as a warning: for the commands that go on with
// what was read (play). Returns the exit status.
int load_song_file(SongDocument& doc, const std::string& path);
// The same into any started song model, such as the engine library's own
// record (program thread, engine halted).
int load_song_file(EngineState& s, SongSettings& settings, const std::string& path);

// What the output file of that kind would leave out of the song: the
// patterns a one-pattern file does not hold (unless `pattern_chosen`), the
// tracks a track file does not hold, the track parameters a MIDI file does
// not carry. One phrase each.
std::vector<std::string> save_losses(const SongDocument& doc, FileKind kind, int pattern, bool pattern_chosen);

// Writes the song as a file of the kind its extension names; `pattern` is
// 0-based, the kinds that hold one pattern write that one. Returns the exit
// status, the problem printed.
int save_song_file(SongDocument& doc, const std::string& path, int pattern);
// The same from any song model, such as the engine library's own record
// (program thread, engine halted).
int save_song_file(EngineState& s, const SongSettings& settings, const std::string& path, int pattern);

// The patterns the commands offer, as the window does: 1-16 and the
// parallel pattern 17. The takes pattern is the recording's own.
inline constexpr int kChoosablePatterns = kParallelPattern + 1;

// Checks before anything starts that the file is of a kind qvx reads and
// can be opened; prints the problem and returns the exit status otherwise.
int check_readable(const std::string& path);

// The phrases of a loss list in one line, "; " between them.
std::string joined(const std::vector<std::string>& parts);

// Prints one of the system's messages to stderr, "qvx: " first.
void print_message(const char* text);

}  // namespace qvx::cli
