#pragma once
// Songs, patterns and files built by the file tests (and written out as the
// fuzzers' seeds): rich enough to reach every field of the formats.

#include <cstdint>
#include <string>
#include <vector>

#include "files/song_file.h"
#include "support/test_song.h"

namespace qvx::test {

// Fills every pattern 0-16 (tracks 0-15 and 16-23), the parallel pattern,
// sysex and text events with continuation slots across block ends, tempo
// and signature tracks, the arrangement with pickups and names, locators,
// filters, click, transpose exemptions, and every settings block.
void build_rich_song(TestSong& song, SongSettings& settings);

// A track of `n` note events (a note on and off per pair), times ascending.
std::vector<Event> note_run(int n, std::uint32_t start = kSongStart, std::uint32_t step = 24);

// Whole file contents.
std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh, empty folder under the system's temp folder.
std::string temp_folder(const std::string& name);

}  // namespace qvx::test
