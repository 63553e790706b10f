#pragma once
// Editing the song arrangement (the 32 song rows, their lengths, lead-ins,
// patterns, transposes, names and track mutes) and choosing the pattern and
// track the window shows. Plain operations over EngineState on the
// program's thread: anything the engine follows while playing is changed
// with the engine halted and followed by a locate, so that no cursor points
// into the old arrangement.

#include <cstdint>
#include <string>

#include "engine/engine_state.h"

namespace qvx::shell {

// engine_busy: the engine did not pause, so nothing was changed.
enum class Edit { changed, unchanged, refused_recording, engine_busy };

inline constexpr const char* kEngineBusyText = "The engine did not pause: nothing was changed. Try again.";

inline constexpr std::int32_t kMaxLocator = 0xFED00;
inline constexpr int kRowTransposeLimit = 36;
inline constexpr std::int32_t kMaxPickup = 3072;

int current_row(const EngineState& s) noexcept;
std::int32_t row_start_of(const EngineState& s, int row) noexcept;
std::int32_t row_length(const EngineState& s, int row) noexcept;
// The largest pickup a row may have: the previous row's length minus 1, at
// most 3072 (3072 for row 0).
std::int32_t max_pickup(const EngineState& s, int row) noexcept;

// Next / previous row (0-31). The position jumps to the new row's start
// (3072 in pattern mode); `set_locators` (right button, song mode) puts the
// locators around the row; in pattern mode the row's pattern becomes the
// current one unless the parallel pattern is shown.
Edit step_row(EngineState& s, int delta, bool set_locators);
// Deletes the current row: the rows below move up, each keeping its length.
Edit delete_row(EngineState& s);
// Duplicates the current row: the rows from it to row 30 move down one
// place (row 31's content is lost), each keeping its length; the added
// length is cut so that the last moved row would end by 0xFED00, and the
// last row still runs to the end of the time line.
Edit insert_row(EngineState& s);

Edit set_row_transpose(EngineState& s, int value);
// The current row's length, clamped to 1 tick .. what keeps row 30 ending
// 768 ticks before the end of the time line; the later rows move with it,
// the next row's pickup shrinks to fit.
Edit set_row_length(EngineState& s, std::int32_t length);
Edit set_row_pickup(EngineState& s, int row, std::int32_t pickup);
// The pattern (0-15) a row plays; for the current row while recording: refused.
Edit set_row_pattern(EngineState& s, int row, int pattern);
// Moves the start of a row (1-31), kept after the previous row's start and
// before the row's end minus the next row's pickup.
Edit set_row_start(EngineState& s, int row, std::int32_t start);
// Toggles a track's bit in the current row's muted tracks; before a track
// is muted the engine releases its notes.
void toggle_row_mute(EngineState& s, int track);
// Silences the parallel pattern (every bit of the parallel row's mask) or
// lets it sound again.
void toggle_parallel_mute(EngineState& s);

// Names: up to ten characters, blank padded. A row name with "STOP" in its
// first four positions makes the row stop playback; a blank pattern name
// gives the pattern its default name again.
void rename_row(EngineState& s, int row, const std::string& name);
void rename_pattern(EngineState& s, int pattern, const std::string& name);
// The name without its trailing blanks, for an editor.
std::string trimmed_name(const char* name);

// The pattern the track list shows (0-16); refused while recording.
Edit select_pattern(EngineState& s, int pattern);
// The current track (0-23): the engine releases the thru notes and takes
// the track's parameters for MIDI thru.
void select_track(EngineState& s, int track);

}  // namespace qvx::shell
