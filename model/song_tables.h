#pragma once
// Patterns, tracks with their playback parameters, and the arrangement rows.
//
// Parameter fields that the program changes in place while the engine plays
// are Relaxed; `has_data` is the engine's permission to follow a chain and is
// handed over with release / acquire.

#include <cstdint>

#include "model/event.h"
#include "model/relaxed.h"

namespace qvx {

inline constexpr int kPatterns = 18;
inline constexpr int kUserPatterns = 16;
inline constexpr int kParallelPattern = 16;
inline constexpr int kTakesPattern = 17;
inline constexpr int kTracks = 24;
inline constexpr int kSongRows = 32;
inline constexpr int kParallelRow = 32;
inline constexpr int kTakesRow = 33;
inline constexpr int kArrangementRows = 35;  // spare row, 32 song rows, parallel, takes
inline constexpr int kNameLength = 10;

inline constexpr std::int32_t kSongStart = 3072;
inline constexpr std::int32_t kEndOfTimeline = 0xFF000;
inline constexpr std::int32_t kNoLoop = kEndOfTimeline;
inline constexpr std::int32_t kLastRowEnd = 0xFF001;
inline constexpr std::uint8_t kKeepChannel = 16;

struct TrackParams {
  Relaxed<Event*> first_event{nullptr};
  Relaxed<Event*> current_event{nullptr};  // the engine's play cursor
  Relaxed<std::int32_t> loop_end{kNoLoop};
  std::uint16_t block_count = 0;
  Relaxed<std::int8_t> delay{0};
  Relaxed<std::int8_t> velocity{0};
  Relaxed<std::uint8_t> has_data{0};
  Relaxed<std::uint8_t> channel{0};
  Relaxed<std::uint8_t> quantize{0};
  Relaxed<std::uint8_t> mute{0};
  Relaxed<std::int8_t> transpose{0};
  Relaxed<std::int8_t> compress{0};
  char name[kNameLength + 1] = {};
  Relaxed<std::uint8_t> port{0};
};

struct Pattern {
  TrackParams tracks[kTracks];
  char name[kNameLength + 1] = {};
};

struct ArrangementRow {
  Relaxed<TrackParams*> pattern_tracks{nullptr};
  Relaxed<std::int32_t> end{0};  // exclusive; the row starts at the previous row's end
  Relaxed<std::uint8_t> pattern{0};
  Relaxed<std::uint8_t> stop{0};
  Relaxed<std::int8_t> transpose{0};
  std::uint8_t index = 0;
  Relaxed<std::uint32_t> muted_tracks{0};
  Relaxed<std::int16_t> pickup{0};  // lead-in ticks before the row's start
  char name[kNameLength + 1] = {};
};

// The two tables as the engine allocates them: `arrangement` points at
// rows[1], so that row -1 (the spare row, end 3072) precedes row 0.
struct SongTables {
  Pattern patterns[kPatterns];
  ArrangementRow rows[kArrangementRows];
};

inline TrackParams& track_at(Pattern* patterns, int pattern, int track) noexcept {
  return patterns[pattern].tracks[track];
}
inline char* pattern_name(Pattern* patterns, int pattern) noexcept { return patterns[pattern].name; }
inline ArrangementRow& row_at(ArrangementRow* arrangement, int i) noexcept { return arrangement[i]; }
// Row 0 starts at the song start whatever its own fields say.
inline std::int32_t row_start(const ArrangementRow* arrangement, int i) noexcept {
  return arrangement[i - 1].end;
}

// Writes every initial value of a new song. Tracks that hold chains must be
// cleared (clear_track) before, or their blocks are lost.
void reset_song_tables(Pattern* patterns, ArrangementRow* arrangement) noexcept;

// True when the name holds "STOP", in any case, starting at one of its first
// four positions.
bool row_name_means_stop(const char* name) noexcept;
// Sets a row's name (space padded to ten characters) and its stop flag.
void set_row_name(ArrangementRow& row, const char* name) noexcept;
// Copies up to ten characters, pads with spaces and terminates.
void set_padded_name(char* field, const char* name) noexcept;

// The engine reads `has_data` after taking its busy flag; the program clears
// it and then waits for a pass in progress (engine/halt.h), hence seq_cst.
inline void begin_track_rebuild(TrackParams& t) noexcept { t.has_data.store_seq_cst(0); }
inline void end_track_rebuild(TrackParams& t) noexcept { t.has_data.store_release(1); }

// The largest time of the last event over the tracks of a pattern that hold
// data, or -1 when no track holds an event.
std::int32_t pattern_end_time(const Pattern& pattern) noexcept;

}  // namespace qvx
