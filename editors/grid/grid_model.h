#pragma once
// The grid editor without a window: its values (zoom, column width, lane,
// snap), the pixel geometry they give, the hit test, and what the grid does
// to the edited chain (drawing, erasing, selecting, moving or copying,
// lengthening, deleting and quantizing notes, the controller lane's tools).
// Every change takes the editor's undo copy first and keeps the engine off
// the chain while slots move. Program thread.

#include <cstdint>
#include <string>
#include <vector>

#include "editors/frame.h"

namespace qvx {
struct SongSettings;
}

namespace qvx::editors {

namespace gmsg {
inline constexpr Message kNoteOverlaps{Icon::error, Buttons::ok, "Note Overlaps!"};
inline constexpr Message kNoEventsSelected{Icon::error, Buttons::ok, "No events selected!"};
}  // namespace gmsg

inline constexpr std::int32_t kGridLastTime = 0xFF000;
inline constexpr int kLaneVelocity = -5, kLanePolyPressure = -4, kLaneProgram = -3, kLaneChannelPressure = -2,
                     kLanePitchWheel = -1;
inline constexpr int kNoKeyMarker = -1000;

// The grid's values; those the song file keeps are marked.
struct GridValues {
  int ticks_per_pixel = 8;    // song file
  int row_width_factor = 8;   // song file: eighths of a character per column
  int lane_type = kLaneVelocity;  // song file
  int note_area_width = 0;    // song file (pixels; 0 until laid out)
  int note_area_percent = 0;  // song file: of the region, sets the width on load when not 0
  bool hide_groove = false;   // song file
  bool snap_on = false;       // song file (the Snap button)
  int lowest_pitch = 36;
  std::int32_t view_start = 0;  // chain time at the grid's top edge
  std::int32_t remembered_length = 47;
  std::uint8_t draw_status = 0x90, draw_velocity = 64;
  int key_marker_column = kNoKeyMarker;
};

// The values as the song file keeps them (the lane type, Hide Groove, the
// note area's width and its share of the region, the zoom and the column
// factor, Snap), and back.
void grid_values_from_song(const SongSettings& st, GridValues& v);
void grid_values_to_song(const GridValues& v, SongSettings& st);

// Pixel geometry from the grid region and the character cell.
struct GridGeometry {
  int left = 0, top = 0, region_width = 0;  // the region (note area and lane)
  int char_width = 7, char_height = 14;
  int note_area_width = 0, row_width = 8;
  int keyboard_top = 0, keyboard_height = 0, grid_top = 0, grid_height = 0;
  int visible_pitches() const noexcept { return note_area_width / row_width; }
  int note_right() const noexcept { return left + note_area_width - 1; }
  int lane_left() const noexcept { return left + note_area_width; }
  int lane_width() const noexcept { return region_width - note_area_width; }
  int right() const noexcept { return left + region_width; }
  int grid_bottom() const noexcept { return grid_top + grid_height; }
};

// Lays the grid out in a region `width` wide whose top is `top`: the note
// area is kept between half the region and all of it, the column width
// follows the factor, and the lowest pitch drops an octave at a time until
// the columns end at 127.
GridGeometry grid_layout(GridValues& v, int left, int top, int width, int char_width, int char_height);

// Where a point lies: its pitch column (unclamped) and chain time.
int pitch_at(const GridGeometry& g, const GridValues& v, int x) noexcept;
std::int32_t time_at(const GridGeometry& g, const GridValues& v, int y) noexcept;
int row_of(const GridGeometry& g, const GridValues& v, std::int32_t t) noexcept;
int column_x(const GridGeometry& g, const GridValues& v, int pitch) noexcept;

// The zoom fields: a step up or down in the series 1 2 3 4 6 8 12 16 24 32
// (the row factor steps the same way within 4-32), and a typed value
// clamped and rounded down onto the series.
int zoom_step(int value, bool up, int lo, int hi) noexcept;
int zoom_typed(int value, int lo, int hi) noexcept;

// The lane header: a name from the controller table, or "Control" and the
// number.
std::string lane_name(int lane_type);
// Whether an event belongs in the lane, and the value its bar shows.
bool in_lane(const Event* e, int lane_type) noexcept;
int lane_value(const Event* e, int lane_type) noexcept;

// A length as a drag leaves it with snap on: rounded down to the snap's
// beat and one tick short, so that the next note starts on the grid.
std::int32_t snapped_length(std::int32_t length, bool snap_on, int snap_ticks) noexcept;
// A start time on the snap grid when snap is on.
std::int32_t snapped_time(std::int32_t t, bool snap_on, int snap_ticks) noexcept;

// A note pair found in the chain.
struct GridNote {
  Event* start = nullptr;
  Event* stop = nullptr;  // nullptr: it has none
};
// The note under a press at (pitch, t): the nearest start of the pitch at
// or before t whose stop lies at or after t - ticks_per_pixel.
GridNote hit_note(Event* first, int pitch, std::int32_t t, int ticks_per_pixel) noexcept;
bool is_selected(const GridNote& n) noexcept;
std::int32_t note_length(const GridNote& n) noexcept;

// What an operation did.
struct GridResult {
  bool changed = false;
  const Message* message = nullptr;
  GridNote note;  // the note drawn or touched
};

// Selection marks on the note stops.
void deselect_all(Event* first) noexcept;
void set_selected(const GridNote& n, bool on) noexcept;
int selected_count(Event* first) noexcept;
// Every note whose pitch lies in [p0, p1] and which overlaps [t0, t1]
// becomes selected, or deselected when `toggle_off`.
void select_in_box(Event* first, int p0, int p1, std::int32_t t0, std::int32_t t1, bool toggle_off) noexcept;

// The Select Notes menu: all notes, the selection inverted, the notes of
// the cursor note's pitch, of that pitch or lower, or from the cursor on.
enum class SelectNotes : std::uint8_t { all, toggle, equal_pitch, lower_or_same_pitch, following };
void select_notes(Event* first, SelectNotes how, const Event* cursor) noexcept;

// A new note at (pitch, t) with the remembered length; the new stop is
// selected. Refused with "Note Overlaps!" when a note of the pitch starts
// inside it.
GridResult draw_note(EditorContext& c, GridValues& v, int snap_ticks, int pitch, std::int32_t t);
// The erasing pen passes over a note: an unselected one alone, a selected
// one with the whole selection.
GridResult erase_note(EditorContext& c, const GridNote& n);
// The selection's notes moved by `shift` ticks and `transpose` semitones,
// or copied, or given a new length (`new_length` > 0: the old notes always
// go). Only notes within four visible heights of the view take part; the
// shift, transposition and length are limited to the time line and the
// pitch range. The new notes are selected.
struct MoveLimits {
  std::int32_t shift = 0;
  int transpose = 0;
};
MoveLimits limit_move(Event* first, const GridValues& v, int grid_height, std::int32_t shift, int transpose) noexcept;
GridResult move_or_copy_selected(EditorContext& c, const GridValues& v, int grid_height, std::int32_t shift,
                                 int transpose, std::int32_t new_length, bool copy);
// One note's stop moved to start + length, refused with "Note Overlaps!"
// when a note of the pitch starts between the old stop and the new end.
GridResult lengthen_note(EditorContext& c, const GridNote& n, std::int32_t length);
// Whether lengthening would overlap the next note of the pitch.
bool length_overlaps(const GridNote& n, std::int32_t length) noexcept;
// Delete: the selected notes, or the cursor event when none is selected.
GridResult delete_selected(EditorContext& c);
// Qua (grid 768 / snap ticks) or Deq on the selected notes.
GridResult quantize_selected(EditorContext& c, bool quantize, int snap_ticks);

// The controller lane's tools over a window of positions [t0, t1].
enum class LaneTool : std::uint8_t { pencil, eraser, finger, magnifier };
GridResult lane_tool(EditorContext& c, GridValues& v, LaneTool tool, std::int32_t at, std::int32_t t0,
                     std::int32_t t1, int value);

// The bar grid's lines in a range of chain times, in time order.
enum class GridLine : std::uint8_t { bar, beat, snap };
struct BarLine {
  std::int32_t time;
  GridLine kind;
  int bar;  // the bar's number for a bar line
};
// `song_offset`: added to a chain time to find its signature.
std::vector<BarLine> bar_lines(const MetaChain& signature, std::int32_t song_offset, std::int32_t from,
                               std::int32_t to, int snap_ticks, bool hide_snap);

}  // namespace qvx::editors
