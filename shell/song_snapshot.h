#pragma once
// A copy of the song outside the event pool, to put back when a load that
// replaces or adds to it fails half way: the song file's bytes, the takes
// pattern as track records, and the few values of the song that the file
// does not carry (the current pattern and track, Punch, the parallel and
// takes rows, the position). Program thread, nothing being captured.

#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "files/messages.h"
#include "model/song_tables.h"

namespace qvx::shell {

struct SongSnapshot {
  std::vector<std::uint8_t> song;   // what a save of the song writes
  std::vector<std::uint8_t> takes;  // per track of pattern 17: has data, then its record
  char takes_name[kNameLength] = {};
  struct Row {
    std::int32_t end;
    std::uint8_t pattern, stop;
    std::int8_t transpose;
    std::uint32_t muted_tracks;
    std::int16_t pickup;
    char name[kNameLength];
  };
  Row parallel_row{}, takes_row{};
  std::int16_t current_pattern = 0;
  std::int16_t current_track = 0;
  std::uint8_t auto_punch = 0;
  std::int32_t song_position = kSongStart;
};

// Needs no pool memory; the song is not touched.
SongSnapshot take_song_snapshot(const EngineState& s);
// Replaces whatever the song holds now with the snapshot and places the
// cursors at its position. It fits: the snapshot held that memory when it
// was taken. Halts the engine itself; a refusal (the engine did not hold
// still) is returned and leaves the song as it is now.
[[nodiscard]] FileResult restore_song_snapshot(EngineState& s, const SongSnapshot& snapshot);

}  // namespace qvx::shell
