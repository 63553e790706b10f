/*
 * Carries the logic of a note grid with pitch across and time down: layout and hit tests,
 * selection, note and controller edits, and bar lines. grid_layout comes first, as it also
 * corrects the GridValues that the coordinate functions rely on. Selection lives in the chain
 * itself, as a mark on a note's stop event, so what select_in_box and select_notes set is what
 * deleting, moving and quantizing read back. Edits that move slots run between prepare and
 * end_chain_change, and event pointers taken before such an edit may be stale after it.
 */
#include "editors/grid/grid_model.h"

#include <algorithm>
#include <cstdio>

#include "editors/eventlist/event_edit.h"
#include "engine/name_tables.h"
#include "files/song_file.h"
#include "model/chain_edit.h"
#include "processing/quantize.h"

namespace qvx::editors {

namespace {

std::int32_t time_of(const Event* e) noexcept { return static_cast<std::int32_t>(event_time(e)); }
bool is_end(const Event* e) noexcept { return event_kind(e) == EV_END; }

// A note without a usable stop yields null: one flagged open, or one whose stop is the chain's
// end. Such notes cannot be selected, moved or lengthened.
Event* stop_of(Event* start) noexcept {
  const NoteStop ns = note_stop_of(start);
  return ns.open != 0 || is_end(ns.stop) ? nullptr : ns.stop;
}

Event short_event(std::int32_t t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) noexcept {
  Event e{};
  set_slot_byte(&e, 0, static_cast<std::uint8_t>(d1 & 0x7F));
  set_slot_byte(&e, 1, static_cast<std::uint8_t>(d2 & 0x7F));
  set_event_time(&e, static_cast<std::uint32_t>(t));
  set_event_kind(&e, status);
  return e;
}

// The undo copy, then the engine off the chain.
bool prepare(EditorContext& c, GridResult& r) {
  // A failed undo copy leaves just a warning and the edit goes on. If the engine does not let go,
  // that message replaces the warning, and the caller returns without end_chain_change.
  if (const Message* m = save_undo_copy(c)) r.message = m;
  if (begin_chain_change(c)) return true;
  r.message = &msg::kEngineNotPaused;
  return false;
}

// The first event at or after t; the chain's end past the last.
Event* at_or_after(Event* first, std::int32_t t) noexcept {
  Event* e = find_at_or_after(first, t);
  return e != nullptr ? e : chain_end(first);
}
// The first event after t.
Event* after(Event* first, std::int32_t t) noexcept {
  Event* e = find_after(first, t);
  return e != nullptr ? e : chain_end(first);
}

bool same_note(const Event* a, std::uint8_t status, int pitch) noexcept {
  return is_note_start(a) && event_data1(a) == pitch && (event_kind(a) & 0x0F) == (status & 0x0F);
}

// A note start of the pitch (any channel) with time in (lo, hi).
bool start_between(Event* first, int pitch, std::int32_t lo, std::int32_t hi, const Event* except) noexcept {
  // after() skips events exactly at lo and the loop ends before hi, so a note starting on either
  // bound is not counted.
  for (Event* e = after(first, lo); !is_end(e) && time_of(e) < hi; e = next_event(e))
    if (e != except && is_note_start(e) && event_data1(e) == pitch) return true;
  return false;
}

}  // namespace

// --- the song's values -----------------------------------------------------------

void grid_values_from_song(const SongSettings& st, GridValues& v) {
  // The lane is kept counted from velocity, so that a new song's 0 opens
  // the velocity lane.
  v.lane_type = std::clamp<int>(st.editor_view[0] + kLaneVelocity, kLaneVelocity, 127);
  v.hide_groove = st.editor_view[1] != 0;
  v.note_area_width = st.editor_view[2];
  // A stored 0 is read as 8, here and for the row width, as it would otherwise be clamped to the
  // lower limit.
  v.ticks_per_pixel = std::clamp<int>(st.editor_view[3] == 0 ? 8 : st.editor_view[3], 1, 32);
  v.row_width_factor = std::clamp<int>(st.editor_view[4] == 0 ? 8 : st.editor_view[4], 4, 32);
  // The percentage is only parked here; grid_layout turns it into a width once the region's size
  // is known, and it then overrides note_area_width.
  v.note_area_percent = st.grid_zoom_percent;
  v.snap_on = st.editor_snap != 0;
}

void grid_values_to_song(const GridValues& v, SongSettings& st) {
  st.editor_view[0] = static_cast<std::uint16_t>(v.lane_type - kLaneVelocity);
  st.editor_view[1] = v.hide_groove ? 1 : 0;
  st.editor_view[2] = static_cast<std::uint16_t>(std::max(v.note_area_width, 0));
  st.editor_view[3] = static_cast<std::uint16_t>(v.ticks_per_pixel);
  st.editor_view[4] = static_cast<std::uint16_t>(v.row_width_factor);
  st.editor_snap = v.snap_on ? 1 : 0;
}

// --- geometry -----------------------------------------------------------------

GridGeometry grid_layout(GridValues& v, int left, int top, int width, int char_width, int char_height) {
  GridGeometry g;
  g.left = left;
  g.top = top;
  g.region_width = std::max(width, 2);
  g.char_width = std::max(char_width, 1);
  g.char_height = std::max(char_height, 1);
  // The caller's values are corrected in place, so that row_of, which divides by ticks_per_pixel,
  // works with at least 1.
  v.row_width_factor = std::clamp(v.row_width_factor, 4, 32);
  v.ticks_per_pixel = std::clamp(v.ticks_per_pixel, 1, 32);
  // The factor counts eighths of a character, rounded up and then made even: 8 pixels at factor 9
  // gives 9, which becomes 10.
  int rw = (g.char_width * v.row_width_factor + 7) / 8;
  rw += rw & 1;
  g.row_width = std::max(rw, 2);
  // Used once and then cleared, so that a width set later is not overridden by the percentage at
  // the next layout.
  if (v.note_area_percent > 0) {
    v.note_area_width = g.region_width * v.note_area_percent / 100;
    v.note_area_percent = 0;
  }
  // A width of 0 or one wider than the region falls back to four fifths, and a narrow one is
  // raised to half. In a region of 640, 0 gives 512 and 200 gives 320.
  if (v.note_area_width <= 0 || v.note_area_width > g.region_width) v.note_area_width = g.region_width * 4 / 5;
  if (v.note_area_width < g.region_width / 2) v.note_area_width = g.region_width / 2;
  g.note_area_width = v.note_area_width;
  g.keyboard_height = 2 * g.char_height;
  g.keyboard_top = top + g.char_height;
  g.grid_top = g.keyboard_top + g.keyboard_height;
  g.grid_height = 13 * g.char_height;
  // The view then drops by octaves until its last column is at most pitch 127, so the left column
  // normally keeps its note name. With 60 visible pitches a lowest pitch of 96 goes to 84, 72 and
  // then 60.
  v.lowest_pitch = std::clamp(v.lowest_pitch, 0, 127);
  while (v.lowest_pitch > 0 && v.lowest_pitch + g.visible_pitches() > 128) v.lowest_pitch = std::max(v.lowest_pitch - 12, 0);
  return g;
}

int pitch_at(const GridGeometry& g, const GridValues& v, int x) noexcept {
  // Plain division would round -1 / 10 to 0 and put a point left of the grid into the first
  // column. With a row width of 10, dx from -1 to -10 gives -1, and -11 gives -2. The result may
  // lie outside 0 to 127, which hit_note refuses and draw_note clamps.
  const int dx = x - g.left;
  // Left of the grid counts as the column before the first.
  return (dx >= 0 ? dx / g.row_width : -1 - (-dx - 1) / g.row_width) + v.lowest_pitch;
}
std::int32_t time_at(const GridGeometry& g, const GridValues& v, int y) noexcept {
  return v.view_start + (y - g.grid_top) * v.ticks_per_pixel;
}
int row_of(const GridGeometry& g, const GridValues& v, std::int32_t t) noexcept {
  const std::int32_t d = t - v.view_start;
  // Rounds down on both sides of view_start: at 8 ticks per pixel a d of -1 gives the row above
  // grid_top, not grid_top itself.
  return g.grid_top + (d >= 0 ? d / v.ticks_per_pixel : -((-d + v.ticks_per_pixel - 1) / v.ticks_per_pixel));
}
int column_x(const GridGeometry& g, const GridValues& v, int pitch) noexcept {
  return g.left + (pitch - v.lowest_pitch) * g.row_width;
}

// --- the zoom fields ------------------------------------------------------------

int zoom_step(int value, bool up, int lo, int hi) noexcept {
  int n = value;
  if (up) {
    // Steps through 1, 2, 3, 4, 6, 8, 12, 16 and so on. A multiple of 3 grows by a third and other
    // values by half: 8 becomes 12 and 12 becomes 16. 1 is a special case because 1 + 1 / 2 would
    // stay 1.
    n = value == 1 ? 2 : value % 3 != 0 ? value + value / 2 : value + value / 3;
  } else {
    // The way back: 16 becomes 12 and 12 becomes 8. 2 needs its own case, since 2 - 2 / 4 would
    // stay 2.
    n = value == 2 ? 1 : value % 3 != 0 ? value - value / 4 : value - value / 3;
  }
  return std::clamp(n, lo, hi);
}

int zoom_typed(int value, int lo, int hi) noexcept {
  const int v = std::clamp(value, lo, hi);
  // Takes the largest step of the same series that does not exceed the typed value: 10 within 4 to
  // 32 gives 8. h is the step between two powers of two.
  int best = lo;
  for (int p = 1; p <= hi; p *= 2) {
    if (p <= v && p >= lo) best = std::max(best, p);
    const int h = p + p / 2;
    if (p > 1 && h <= v && h >= lo) best = std::max(best, h);
  }
  return best;
}

// --- the lane ---------------------------------------------------------------------

std::string lane_name(int lane_type) {
  if (const char* n = controller_name(lane_type)) return n;
  char buf[24];
  std::snprintf(buf, sizeof buf, "Control    %03d", std::clamp(lane_type, 0, 127));
  return buf;
}

bool in_lane(const Event* e, int lane_type) noexcept {
  const std::uint8_t k = event_kind(e);
  switch (lane_type) {
    case kLaneVelocity: return is_note_start(e);
    case kLanePolyPressure: return (k & 0xF0) == 0xA0;
    case kLaneProgram: return (k & 0xF0) == 0xC0;
    case kLaneChannelPressure: return (k & 0xF0) == 0xD0;
    case kLanePitchWheel: return (k & 0xF0) == 0xE0;
    default: return (k & 0xF0) == 0xB0 && event_data1(e) == lane_type;
  }
}

int lane_value(const Event* e, int lane_type) noexcept {
  // Program change and channel pressure have a single data byte; the other lanes read the second
  // one, which for the pitch wheel is the coarse half of the bend.
  return lane_type == kLaneProgram || lane_type == kLaneChannelPressure ? event_data1(e) : event_data2(e);
}

// --- snap ----------------------------------------------------------------------------

std::int32_t snapped_length(std::int32_t length, bool snap_on, int snap_ticks) noexcept {
  if (!snap_on) return std::max<std::int32_t>(length, 1);
  int m = snap_ticks;
  // Steps of 192, 96 and 48 share a raster of 48, and 128 and 64 one of 64, so a length can be
  // finer than the snap step.
  if (snap_ticks == 192 || snap_ticks == 96 || snap_ticks == 48) m = 48;
  if (snap_ticks == 128 || snap_ticks == 64) m = 64;
  m = std::max(m, 1);
  // One tick short of the raster leaves a gap before the next step: a length of 100 at m = 48
  // gives 95. Below one raster step the result would be -1, so 1 is returned.
  return std::max<std::int32_t>(length / m * m - 1, 1);
}

std::int32_t snapped_time(std::int32_t t, bool snap_on, int snap_ticks) noexcept {
  if (!snap_on || snap_ticks <= 0) return t;
  // Rounds to the nearest step, halves going up: with a step of 96, 143 gives 96 and 144 gives
  // 192.
  return std::max<std::int32_t>((t + snap_ticks / 2) / snap_ticks * snap_ticks, 0);
}

// --- notes and selection ---------------------------------------------------------------

GridNote hit_note(Event* first, int pitch, std::int32_t t, int ticks_per_pixel) noexcept {
  if (pitch < 0 || pitch > 127 || first == nullptr) return {};
  // Walk back from the last event at or before t to the nearest start.
  for (Event* e = prev_event(after(first, t)); is_event_kind(event_kind(e)); e = prev_event(e)) {
    if (!is_note_start(e) || event_data1(e) != pitch) continue;
    Event* stop = stop_of(e);
    if (stop == nullptr) return {e, nullptr};  // runs to the end
    // Only the nearest start of the pitch is tried. Its stop may lie up to ticks_per_pixel before
    // t, so a point just behind the note still hits. draw_note passes -1 instead, which demands a
    // stop after t and lets notes meet end to end.
    if (time_of(stop) >= t - ticks_per_pixel) return {e, stop};
    return {};
  }
  return {};
}

bool is_selected(const GridNote& n) noexcept { return n.stop != nullptr && note_mark(n.stop, kMarkSelected); }

std::int32_t note_length(const GridNote& n) noexcept {
  return n.stop == nullptr ? 0 : time_of(n.stop) - time_of(n.start);
}

void deselect_all(Event* first) noexcept {
  for (Event* e = first; e != nullptr && is_event_kind(event_kind(e)); e = next_event(e))
    if (is_note_stop(e)) clear_note_mark(e, kMarkSelected);
}

void set_selected(const GridNote& n, bool on) noexcept {
  if (n.stop == nullptr) return;
  if (on)
    set_note_mark(n.stop, kMarkSelected);
  else
    clear_note_mark(n.stop, kMarkSelected);
}

int selected_count(Event* first) noexcept {
  int n = 0;
  for (Event* e = first; e != nullptr && is_event_kind(event_kind(e)); e = next_event(e))
    if (is_note_stop(e) && note_mark(e, kMarkSelected)) ++n;
  return n;
}

void select_in_box(Event* first, int p0, int p1, std::int32_t t0, std::int32_t t1, bool toggle_off) noexcept {
  if (p0 > p1) std::swap(p0, p1);
  if (t0 > t1) std::swap(t0, t1);
  for (Event* e = first; e != nullptr && is_event_kind(event_kind(e)); e = next_event(e)) {
    if (time_of(e) > t1) break;
    if (!is_note_start(e) || event_data1(e) < p0 || event_data1(e) > p1) continue;
    Event* stop = stop_of(e);
    // A note needs only to touch the box: one from 0 to 100 is taken by a box from 50 to 60.
    if (stop == nullptr || time_of(stop) < t0) continue;
    set_selected({e, stop}, !toggle_off);
  }
}

void select_notes(Event* first, SelectNotes how, const Event* cursor) noexcept {
  const bool has_cursor = cursor != nullptr && is_event_kind(event_kind(cursor));
  // Without a channel event under the cursor pitch stays -1, which no note equals or lies below,
  // so both pitch choices select nothing. Without a cursor event from is 0, and following takes
  // the notes from tick 0 on.
  const int pitch = has_cursor && is_channel_kind(event_kind(cursor)) ? event_data1(cursor) : -1;
  const std::int32_t from = has_cursor ? time_of(cursor) : 0;
  for (Event* e = first; e != nullptr && is_event_kind(event_kind(e)); e = next_event(e)) {
    if (!is_note_start(e)) continue;
    Event* stop = stop_of(e);
    if (stop == nullptr) continue;
    const GridNote n{e, stop};
    switch (how) {
      case SelectNotes::all: set_selected(n, true); break;
      case SelectNotes::toggle: set_selected(n, !is_selected(n)); break;
      case SelectNotes::equal_pitch: if (event_data1(e) == pitch) set_selected(n, true); break;
      case SelectNotes::lower_or_same_pitch: if (event_data1(e) <= pitch) set_selected(n, true); break;
      case SelectNotes::following: if (time_of(e) >= from) set_selected(n, true); break;
    }
  }
}

// --- drawing and erasing ---------------------------------------------------------------

GridResult draw_note(EditorContext& c, GridValues& v, int snap_ticks, int pitch, std::int32_t t) {
  GridResult r;
  EngineState& s = c.s();
  if (!edits_track(c.ed) || s.pool.free_block_count < 3) return r;
  pitch = std::clamp(pitch, 0, 127);
  const std::int32_t length = std::max<std::int32_t>(v.remembered_length, v.ticks_per_pixel);
  std::int32_t start = snapped_time(std::max<std::int32_t>(t, 0), v.snap_on, snap_ticks);
  start = std::min(start, kGridLastTime - length);
  Event* first = edited_first(s, c.ed);
  // start_between leaves out a start exactly at the new note's start; hit_note covers that case
  // along with notes still sounding there. Neither test compares the channel.
  if (start_between(first, pitch, start, start + length, nullptr) ||
      hit_note(first, pitch, start, -1).start != nullptr) {
    r.message = &gmsg::kNoteOverlaps;
    return r;
  }
  if (!prepare(c, r)) return r;
  first = edited_first(s, c.ed);
  std::uint16_t& blocks = edited_blocks(s, c.ed);
  // The new start goes behind the events already at this time, so a stop there comes before it.
  Event* at = after(first, start);
  if (insert_slot(s.pool, blocks, at) < 0) {
    end_chain_change(c);
    return r;
  }
  const Event on = short_event(start, v.draw_status, static_cast<std::uint8_t>(pitch), v.draw_velocity);
  copy_slot(at, &on);
  // The stop goes before the events at its time, so that a note starting on the same tick follows
  // it.
  Event* off_at = at_or_after(next_event(at), start + length);
  if (insert_slot(s.pool, blocks, off_at) < 0) {
    (void)delete_slot(s.pool, blocks, at);
    end_chain_change(c);
    return r;
  }
  // Subtracting 16 turns a note-on status into the note-off of the same channel: 0x93 becomes
  // 0x83.
  Event off = short_event(start + length, static_cast<std::uint8_t>(v.draw_status - 16), static_cast<std::uint8_t>(pitch), 64);
  set_note_mark(&off, kMarkSelected);
  copy_slot(off_at, &off);
  end_chain_change(c);
  r.changed = true;
  r.note = {at, stop_of(at)};
  c.ed.edit_cursor = at;
  return r;
}

namespace {

// Deletes the note pairs whose stops are selected; the cursor goes to the
// event that followed the first of them.
int remove_selected(EditorContext& c) {
  EngineState& s = c.s();
  std::uint16_t& blocks = edited_blocks(s, c.ed);
  // Time of the first deleted start, or -1 while nothing was deleted; it places the cursor after
  // the loop.
  std::int32_t first_time = -1;
  int removed = 0;
  Event* first = edited_first(s, c.ed);
  for (Event* e = first; !is_end(e) && is_event_kind(event_kind(e));) {
    Event* stop = is_note_start(e) ? stop_of(e) : nullptr;
    if (stop == nullptr || !note_mark(stop, kMarkSelected)) {
      e = next_event(e);
      continue;
    }
    // The stop goes first: it lies later in the chain, so deleting it does not move the start that
    // e points to. e is not advanced after a deletion, because the next event has moved into its
    // slot.
    if (first_time < 0) first_time = time_of(e);
    (void)delete_slot(s.pool, blocks, stop);
    (void)delete_slot(s.pool, blocks, e);  // e now holds the event that followed
    ++removed;
  }
  if (removed > 0) {
    Event* at = at_or_after(edited_first(s, c.ed), first_time);
    if (is_end(at) && !at_chain_start(at)) at = prev_event(at);
    c.ed.edit_cursor = at;
    // Selecting the note under the cursor lets delete_selected go on with it when called again;
    // erase_note clears this mark.
    if (is_note_start(at)) set_selected({at, stop_of(at)}, true);
  }
  return removed;
}

}  // namespace

GridResult erase_note(EditorContext& c, const GridNote& n) {
  GridResult r;
  if (n.start == nullptr) return r;
  Event* first = edited_first(c.s(), c.ed);
  // A note with no stop has nowhere to keep the mark, so it goes through delete_current as the
  // cursor event.
  if (n.stop == nullptr) {
    c.ed.edit_cursor = n.start;
    GridResult d;
    const EditResult e = delete_current(c);
    d.changed = e.changed;
    d.message = e.message;
    return d;
  }
  // Erasing a selected note takes the other selected notes with it, while an unselected one is
  // first made the only selection.
  if (!is_selected(n)) {
    deselect_all(first);
    set_selected(n, true);
  }
  if (!prepare(c, r)) return r;
  r.changed = remove_selected(c) > 0;
  // The pen leaves nothing selected behind it.
  deselect_all(edited_first(c.s(), c.ed));
  end_chain_change(c);
  return r;
}

// --- moving, copying and lengthening -------------------------------------------------------

namespace {

struct Considered {
  Event* start;
  Event* stop;
};

// The selected notes within four visible heights of the view.
std::vector<Considered> considered_notes(Event* first, const GridValues& v, int grid_height) {
  const std::int32_t height = static_cast<std::int32_t>(grid_height) * v.ticks_per_pixel;
  // Reaches four heights above the view's top and four below its bottom. With a grid height of 208
  // at 8 ticks per pixel one height is 1664 ticks, so a view at 10000 covers 3344 to 18320 before
  // the limits. Notes starting outside this window stay where they are.
  const std::int32_t lo = std::clamp<std::int32_t>(v.view_start - 4 * height, 0, kGridLastTime);
  const std::int32_t hi = std::clamp<std::int32_t>(v.view_start + 5 * height, 0, kGridLastTime);
  std::vector<Considered> out;
  for (Event* e = at_or_after(first, lo); !is_end(e) && time_of(e) <= hi; e = next_event(e)) {
    if (!is_note_start(e)) continue;
    Event* stop = stop_of(e);
    if (stop != nullptr && note_mark(stop, kMarkSelected)) out.push_back({e, stop});
  }
  return out;
}

MoveLimits limit(const std::vector<Considered>& notes, std::int32_t shift, int transpose) noexcept {
  // One shift and one transposition serve all notes, so the group keeps its shape. With a start at
  // 100 a shift of -300 becomes -100, and pitch 120 cuts a transposition of 12 to 7.
  for (const Considered& n : notes) {
    const std::int32_t t0 = time_of(n.start), t1 = time_of(n.stop);
    shift = std::max(shift, -t0);
    shift = std::min(shift, kGridLastTime - t1);
    const int p = event_data1(n.start);
    transpose = std::clamp(transpose, -p, 127 - p);
  }
  return {shift, transpose};
}

}  // namespace

MoveLimits limit_move(Event* first, const GridValues& v, int grid_height, std::int32_t shift, int transpose) noexcept {
  return limit(considered_notes(first, v, grid_height), shift, transpose);
}

GridResult move_or_copy_selected(EditorContext& c, const GridValues& v, int grid_height, std::int32_t shift,
                                 int transpose, std::int32_t new_length, bool copy) {
  GridResult r;
  EngineState& s = c.s();
  if (!edits_track(c.ed)) return r;
  Event* first = edited_first(s, c.ed);
  const std::vector<Considered> notes = considered_notes(first, v, grid_height);
  if (notes.empty()) return r;
  const MoveLimits m = limit(notes, shift, transpose);
  // A common length may not push a stop past kGridLastTime, so the latest start decides.
  if (new_length > 0)
    for (const Considered& n : notes) new_length = std::min(new_length, kGridLastTime - time_of(n.start) - m.shift);
  if (m.shift == 0 && m.transpose == 0 && new_length <= 0) return r;
  const std::int32_t selected_events = static_cast<std::int32_t>(notes.size()) * 2;
  // The new chain is written while the old one still holds its blocks, so room for a second chain
  // plus the added events is required, before the undo copy is taken or the engine is touched.
  if (s.pool.free_block_count < edited_blocks(s, c.ed) + selected_events / 32 + 5) {
    r.message = &msg::kNotEnoughMemory;
    return r;
  }
  if (!prepare(c, r)) return r;
  first = edited_first(s, c.ed);
  // A new length replaces the notes even when copy is set.
  const bool replace = !copy || new_length > 0;
  // The chain's events as groups of slots, the old notes left out when they
  // go, and the new notes after them; a stable sort by time puts them in
  // place (the chain's own event first at equal times, a stop before a
  // start so that notes meeting end to end stay paired).
  struct Group {
    std::int32_t time;
    int rank;
    std::vector<Event> slots;
  };
  std::vector<Group> groups;
  std::vector<const Event*> gone;
  if (replace)
    for (const Considered& n : notes) {
      gone.push_back(n.start);
      gone.push_back(n.stop);
    }
  std::sort(gone.begin(), gone.end());
  for (Event* e = first; !is_end(e) && is_event_kind(event_kind(e)); e = next_event(e)) {
    if (std::binary_search(gone.begin(), gone.end(), e)) continue;
    Group g{time_of(e), is_note_stop(e) ? 0 : 1, {}};
    const Event* p = e;
    // An event may span several slots, and its group keeps them together through the sort. Old
    // stops lose their mark here, which leaves the new notes as the only selected ones.
    for (int i = event_slot_count(e); i > 0; --i, p = next_slot(p)) {
      Event copy_of = *p;
      if (i == event_slot_count(e) && is_note_stop(e)) clear_note_mark(&copy_of, kMarkSelected);
      g.slots.push_back(copy_of);
    }
    groups.push_back(std::move(g));
  }
  for (const Considered& n : notes) {
    const std::int32_t t0 = time_of(n.start) + m.shift;
    const std::int32_t t1 = new_length > 0 ? t0 + new_length : time_of(n.stop) + m.shift;
    Event on = *n.start, off = *n.stop;
    const auto pitch = static_cast<std::uint8_t>(event_data1(n.start) + m.transpose);
    set_event_data1(&on, pitch);
    set_event_data1(&off, pitch);
    set_event_time(&on, static_cast<std::uint32_t>(t0));
    set_event_time(&off, static_cast<std::uint32_t>(t1));
    set_note_mark(&off, kMarkSelected);
    groups.push_back({t0, 1, {on}});
    groups.push_back({t1, 0, {off}});
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.time != b.time ? a.time < b.time : a.rank < b.rank; });
  std::vector<Event> slots;
  for (const Group& g : groups) slots.insert(slots.end(), g.slots.begin(), g.slots.end());
  std::uint16_t blocks = 0;
  Event* fresh = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
  if (fresh == nullptr) {
    end_chain_change(c);
    r.message = &msg::kNotEnoughMemory;
    return r;
  }
  std::uint16_t& holder = edited_blocks(s, c.ed);
  // The old chain goes back only after the new one is written, and the cursor must then leave it,
  // since its slots are free.
  const int released = release_chain(s.pool, first);
  holder = static_cast<std::uint16_t>(holder - released + blocks);
  track_of(s, c.ed.pattern, c.ed.track).first_event = fresh;
  c.ed.edit_cursor = fresh;
  end_chain_change(c);
  r.changed = true;
  return r;
}

bool length_overlaps(const GridNote& n, std::int32_t length) noexcept {
  if (n.start == nullptr || n.stop == nullptr) return false;
  const std::int32_t end = time_of(n.start) + length;
  if (end <= time_of(n.stop)) return false;
  Event* first = n.start;
  // The search begins one tick before the stop because the lower bound is exclusive, and a note
  // starting right at the old stop must count. With a note from 0 to 96 and another of its pitch
  // at 96, a length of 100 overlaps.
  return start_between(first, event_data1(n.start), time_of(n.stop) - 1, end, n.start);
}

GridResult lengthen_note(EditorContext& c, const GridNote& n, std::int32_t length) {
  GridResult r;
  if (n.start == nullptr || n.stop == nullptr) return r;
  length = std::clamp<std::int32_t>(length, 1, kGridLastTime - time_of(n.start));
  if (length_overlaps(n, length)) {
    r.message = &gmsg::kNoteOverlaps;
    return r;
  }
  const std::int32_t old_t = time_of(n.stop), new_t = time_of(n.start) + length;
  if (old_t == new_t) return r;
  const std::uint8_t status = event_kind(n.start);
  const int pitch = event_data1(n.start);
  const std::int32_t start_t = time_of(n.start);
  // The note start's ordinal at its time, to find it again after the move.
  if (!prepare(c, r)) return r;
  Event* first = edited_first(c.s(), c.ed);
  set_event_time(n.stop, static_cast<std::uint32_t>(new_t));
  (void)move_event(first, n.stop, new_t < old_t ? -1 : 1);
  end_chain_change(c);
  // Moving the stop may shift slots, so the start is looked up again by time, channel and pitch.
  for (Event* e = at_or_after(first, start_t); !is_end(e) && time_of(e) == start_t; e = next_event(e))
    if (same_note(e, status, pitch)) {
      r.note = {e, stop_of(e)};
      break;
    }
  r.changed = true;
  return r;
}

// --- delete and quantize ---------------------------------------------------------------

GridResult delete_selected(EditorContext& c) {
  GridResult r;
  Event* first = edited_first(c.s(), c.ed);
  if (selected_count(first) == 0) {
    const EditResult e = delete_current(c);
    r.changed = e.changed;
    r.message = e.message;
    return r;
  }
  if (!prepare(c, r)) return r;
  r.changed = remove_selected(c) > 0;
  end_chain_change(c);
  return r;
}

GridResult quantize_selected(EditorContext& c, bool quantize, int snap_ticks) {
  GridResult r;
  if (!edits_track(c.ed)) return r;
  EngineState& s = c.s();
  Event* first = edited_first(s, c.ed);
  std::vector<Considered> notes;
  for (Event* e = first; !is_end(e) && is_event_kind(event_kind(e)); e = next_event(e)) {
    if (!is_note_start(e)) continue;
    Event* stop = stop_of(e);
    if (stop != nullptr && note_mark(stop, kMarkSelected)) notes.push_back({e, stop});
  }
  if (notes.empty()) {
    r.message = &gmsg::kNoEventsSelected;
    return r;
  }
  if (!prepare(c, r)) return r;
  // The snap step becomes a division of the whole note: a step of a quarter note gives 4.
  Quantizer q(kTicksPerWhole / std::max(snap_ticks, 1), c.pc.state.quantize, quantize_context(s, c.ed.pattern));
  bool moved = false;
  for (const Considered& n : notes) {
    const std::int32_t before = time_of(n.start);
    // Runs in both modes: with quantize false this is the whole operation, otherwise quantize_note
    // starts from its result.
    dequantize_note(n.start, n.stop);
    if (quantize) {
      q.reset_quantize_drift();
      q.quantize_note(n.start, n.stop);
    }
    moved = moved || time_of(n.start) != before;
  }
  // Changed times can leave events out of order, so the chain is sorted before the engine returns
  // to it.
  if (moved) (void)sort_chain(first);
  end_chain_change(c);
  r.changed = moved;
  return r;
}

// --- the controller lane -------------------------------------------------------------------

GridResult lane_tool(EditorContext& c, GridValues& v, LaneTool tool, std::int32_t at, std::int32_t t0,
                     std::int32_t t1, int value) {
  GridResult r;
  if (!edits_track(c.ed)) return r;
  EngineState& s = c.s();
  const int lane = v.lane_type;
  if (lane == kLaneVelocity && (tool == LaneTool::pencil || tool == LaneTool::eraser)) return r;
  // Velocity stops at 1, because a note-on with velocity 0 counts as a note-off in MIDI.
  value = std::clamp(value, lane == kLaneVelocity ? 1 : 0, 127);
  Event* first = edited_first(s, c.ed);
  std::vector<Event*> hits;
  for (Event* e = at_or_after(first, std::max<std::int32_t>(t0, 0)); !is_end(e) && time_of(e) <= t1; e = next_event(e))
    if (in_lane(e, lane)) hits.push_back(e);
  switch (tool) {
    // The magnifier leaves the chain as it is: it puts the cursor on the first hit and, in the
    // velocity lane, takes that note's status and velocity for notes drawn next.
    case LaneTool::magnifier:
      if (hits.empty()) return r;
      c.ed.edit_cursor = hits.front();
      r.note = {hits.front(), nullptr};
      if (lane == kLaneVelocity) {
        v.draw_status = event_kind(hits.front());
        v.draw_velocity = event_data2(hits.front());
      }
      return r;
    case LaneTool::finger: {
      if (hits.empty()) return r;
      if (const Message* m = save_undo_copy(c)) r.message = m;
      // A value byte changes in place: no slot moves, the engine may play on.
      release_edited_notes(c);
      for (Event* e : hits) {
        if (lane == kLaneProgram || lane == kLaneChannelPressure)
          set_event_data1(e, static_cast<std::uint8_t>(value));
        else
          set_event_data2(e, static_cast<std::uint8_t>(value));
      }
      if (lane == kLaneVelocity) {
        v.draw_status = event_kind(hits.front());
        v.draw_velocity = static_cast<std::uint8_t>(value);
      }
      r.changed = true;
      r.note = {hits.front(), nullptr};
      return r;
    }
    case LaneTool::eraser: {
      if (hits.empty()) return r;
      if (!prepare(c, r)) return r;
      std::uint16_t& blocks = edited_blocks(s, c.ed);
      // Back to front: a deletion moves only the slots after it.
      for (auto it = hits.rbegin(); it != hits.rend(); ++it) (void)delete_slot(s.pool, blocks, *it);
      end_chain_change(c);
      r.changed = true;
      return r;
    }
    case LaneTool::pencil: {
      if (!hits.empty() || s.pool.free_block_count < 4) return r;
      const TrackParams& tp = track_of(s, c.ed.pattern, c.ed.track);
      // A channel setting of kKeepChannel or above gives no channel to write on, so 0 is used.
      const int ch = tp.channel < kKeepChannel ? tp.channel.load() : 0;
      // Preset for a controller lane, where the lane number is the controller. max keeps a lane
      // number below 0 out of the byte until the switch sets it.
      std::uint8_t base = 0xB0, d1 = static_cast<std::uint8_t>(std::max(lane, 0)), d2 = static_cast<std::uint8_t>(value);
      switch (lane) {
        case kLanePitchWheel: base = 0xE0; d1 = 64; break;
        case kLanePolyPressure: base = 0xA0; d1 = 64; break;
        case kLaneProgram: base = 0xC0; d1 = static_cast<std::uint8_t>(value); d2 = 0; break;
        case kLaneChannelPressure: base = 0xD0; d1 = static_cast<std::uint8_t>(value); d2 = 0; break;
        default: break;
      }
      if (!prepare(c, r)) return r;
      first = edited_first(s, c.ed);
      Event* where = after(first, at);
      if (insert_slot(s.pool, edited_blocks(s, c.ed), where) < 0) {
        end_chain_change(c);
        return r;
      }
      const Event e = short_event(std::clamp<std::int32_t>(at, 0, kGridLastTime), static_cast<std::uint8_t>(base | ch), d1, d2);
      copy_slot(where, &e);
      end_chain_change(c);
      r.changed = true;
      return r;
    }
  }
  return r;
}

// --- the bar grid ----------------------------------------------------------------------------

std::vector<BarLine> bar_lines(const MetaChain& signature, std::int32_t song_offset, std::int32_t from,
                               std::int32_t to, int snap_ticks, bool hide_snap) {
  std::vector<BarLine> out;
  // Signatures are looked up in song time, so the window is moved by song_offset and each line is
  // moved back when it is stored.
  const std::int32_t s_from = from + song_offset, s_to = to + song_offset;
  // The lines of one bar from `bar` to `next`.
  auto emit = [&](std::int32_t bar, std::int32_t next, int d, int number) {
    if (bar >= s_from && bar <= s_to) out.push_back({bar - song_offset, GridLine::bar, number});
    const std::int32_t beat = beat_ticks(std::max(d, 1));
    // A snap line that falls on a beat is left to the beat loop: with beats of 192 and a snap of
    // 128, 128 and 256 are snap lines and 384 is a beat.
    if (!hide_snap && snap_ticks > 0)
      for (std::int32_t k = bar + snap_ticks; k < next && k <= s_to; k += snap_ticks)
        if (k >= s_from && (k - bar) % beat != 0) out.push_back({k - song_offset, GridLine::snap, 0});
    for (std::int32_t t = bar + beat; t < next && t <= s_to; t += beat)
      if (t >= s_from) out.push_back({t - song_offset, GridLine::beat, 0});
  };
  // Before bar 1 the bars of the first signature count back from it.
  if (s_from < kSongStart) {
    const Event* sig = signature_at(signature, kSongStart);
    const int n = std::max(signature_numerator(sig), 1), d = std::max(signature_denominator(sig), 1);
    const std::int32_t len = bar_ticks(n, d);
    // Rounds up to whole bars: a window from 1000 ticks before kSongStart with bars of 768 gives
    // 2, and those bars are numbered -1 and 0.
    const std::int32_t back = (kSongStart - s_from + len - 1) / len;
    for (std::int32_t k = back; k > 0; --k) {
      const std::int32_t bar = kSongStart - k * len;
      if (bar > s_to) break;
      emit(bar, bar + len, d, 1 - static_cast<int>(k));
    }
  }
  const Event* sig = signature_at(signature, std::max(s_from, kSongStart));
  // Starts up to one bar before the window, so that a bar begun earlier still contributes its
  // beats and snap lines.
  std::int32_t bar = bar_start_at_or_after(
      signature, std::max<std::int32_t>(s_from - bar_ticks(signature_numerator(sig), signature_denominator(sig)), kSongStart));
  while (bar <= s_to) {
    sig = signature_at(signature, bar);
    const int n = std::max(signature_numerator(sig), 1), d = std::max(signature_denominator(sig), 1);
    std::int32_t next = bar_start_at_or_after(signature, bar + 1);
    // Guarantees progress, as the loop would not end if next stayed at bar.
    if (next <= bar) next = bar + bar_ticks(n, d);
    emit(bar, next, d, position_to_musical(signature, bar).bar);
    bar = next;
  }
  // emit adds a bar's snap lines before its beats, so the list is not yet in time order.
  std::stable_sort(out.begin(), out.end(), [](const BarLine& a, const BarLine& b) { return a.time < b.time; });
  return out;
}

}  // namespace qvx::editors
