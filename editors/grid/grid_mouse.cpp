/*
 * Turns mouse presses, moves, timer ticks and releases over the grid into one gesture at a time
 * and applies it to the edited chain. A press picks the gesture from the area, button and
 * modifiers and records the starting point, view and note that the later calls measure from. Drags
 * on notes and empty space wait in a pending state until the delay has passed, then move and tick
 * keep the offsets up to date. Drawing, erasing and the lane tools edit the chain at once, while
 * moving, lengthening and the rubber band take effect on release. The caller must also send ticks
 * while the pointer rests, since they start pending drags and scroll the view.
 */
#include "editors/grid/grid_mouse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/chain_edit.h"

namespace qvx::editors {

namespace {

constexpr int kLeft = 1, kRight = 2;

// Velocity stops at 1 because a MIDI note-on with velocity 0 means note-off.
Event note_event(std::uint8_t status, int pitch, int velocity) noexcept {
  Event e{};
  set_slot_byte(&e, 0, static_cast<std::uint8_t>(std::clamp(pitch, 0, 127)));
  set_slot_byte(&e, 1, static_cast<std::uint8_t>(std::clamp(velocity, 1, 127)));
  set_event_kind(&e, status);
  return e;
}

bool in_notes(const GridGeometry& g, int x, int y) noexcept {
  return x >= g.left && x <= g.note_right() && y >= g.grid_top && y < g.grid_bottom();
}
bool in_keyboard(const GridGeometry& g, int x, int y) noexcept {
  return x >= g.left && x <= g.note_right() && y >= g.keyboard_top && y < g.grid_top;
}
// Starts three pixels right of the boundary, so it never overlaps the splitter's two pixels on
// either side.
bool in_lane_area(const GridGeometry& g, int x, int y) noexcept {
  return x > g.lane_left() + 2 && x < g.right() && y >= g.grid_top && y < g.grid_bottom();
}
bool on_splitter(const GridGeometry& g, int x, int y) noexcept {
  return std::abs(x - g.lane_left()) <= 2 && y >= g.keyboard_top && y < g.grid_bottom();
}

Event* chain_first(GridEnv& e) { return edited_first(e.c.s(), e.c.ed); }

}  // namespace

GridOutcome GridMouse::press(GridEnv e, int button, GridMods mods, int x, int y, std::uint32_t now) {
  GridOutcome o;
  const GridGeometry& g = e.g;
  GridValues& v = e.v;
  // A second button during a left drag frees both axes.
  if (gesture_ != GridGesture::none) {
    // Only a note move responds to a second button; clearing the axis drops a lock already chosen.
    // Any other press during a gesture is ignored.
    if (button != button_ && (gesture_ == GridGesture::move || gesture_ == GridGesture::pending_move)) {
      both_ = true;
      axis_ = 0;
    }
    return o;
  }
  // Must come before the reset below, which also wipes the pause kept from the last erase.
  if (paused(now)) return o;
  *this = GridMouse{};
  mods_ = mods;
  button_ = button;
  since_ = now;
  x0_ = x_ = x;
  y0_ = y_ = y;
  // Kept so that follow can add the distance scrolled since the press to the distance the pointer
  // travelled.
  view0_ = v.view_start;
  lowest0_ = v.lowest_pitch;
  press_pitch_ = pitch_at(g, v, x);
  if (on_splitter(g, x, y)) {
    gesture_ = GridGesture::splitter;
    return o;
  }
  if (in_keyboard(g, x, y)) {
    gesture_ = GridGesture::keyboard;
    o.preview = note_event(v.draw_status, pitch_at(g, v, x), v.draw_velocity);
    return o;
  }
  if (in_lane_area(g, x, y)) {
    gesture_ = GridGesture::lane;
    // The right button gives pencil or, with Shift, eraser; other buttons give magnifier or
    // finger. The tool is applied at once, so a click without a drag already works.
    tool_ = button == kRight ? (mods.shift ? LaneTool::eraser : LaneTool::pencil)
                             : (mods.shift ? LaneTool::finger : LaneTool::magnifier);
    return lane_at(e, x, y);
  }
  if (!in_notes(g, x, y)) return o;
  const int pitch = pitch_at(g, v, x);
  const std::int32_t t = time_at(g, v, y);
  Event* first = chain_first(e);
  // Drawing: a right press with Ctrl anywhere, or on empty space.
  const GridNote hit = hit_note(first, pitch, t, v.ticks_per_pixel);
  // Tested before drawing, so Shift wins over Ctrl. The gesture starts even on empty space, and
  // notes are erased as the pointer reaches them.
  if (button == kRight && mods.shift) {
    gesture_ = GridGesture::erase;
    return erase_at(e, x, y);
  }
  if (button == kRight && (mods.ctrl || hit.start == nullptr)) {
    const GridResult r = draw_note(e.c, v, e.snap_ticks, pitch, t);
    o.message = r.message;
    o.changed = r.changed;
    o.repaint = true;
    // A refused note leaves no gesture, so the moves and the release that follow do nothing.
    if (!r.changed || r.note.stop == nullptr) return o;
    o.preview = note_event(event_kind(r.note.start), event_data1(r.note.start), event_data2(r.note.start));
    // A new note can be lengthened at once, without the pending delay. Its pitch, start and length
    // are read back from the chain, because draw_note is given the snap and decides the final
    // values.
    gesture_ = GridGesture::length;
    just_drawn_ = true;
    pitch0_ = event_data1(r.note.start);
    time0_ = static_cast<std::int32_t>(event_time(r.note.start));
    length_ = note_length(r.note);
    last_row_ = y;
    return o;
  }
  if (hit.start == nullptr) {
    // Empty space with the left button: the rubber band after the delay.
    if (!mods.shift) deselect_all(first);
    o.preview = note_event(0x90, std::clamp(pitch, 0, 127), 81);
    o.repaint = true;
    gesture_ = GridGesture::pending_band;
    // The anchor is a chain time and not a pixel row, so it stays put when the view scrolls during
    // the drag.
    band_t0_ = t;
    return o;
  }
  // Shift toggles the one note. A plain press on an unselected note replaces the selection, while
  // one on a selected note keeps it, so that the whole group can be dragged.
  if (mods.shift) {
    set_selected(hit, !is_selected(hit));
  } else if (!is_selected(hit)) {
    deselect_all(first);
    set_selected(hit, true);
  }
  e.c.ed.edit_cursor = hit.start;
  o.preview = note_event(event_kind(hit.start), event_data1(hit.start), event_data2(hit.start));
  // The pressed note becomes the pattern for the next drawn one: its status, velocity and, if it
  // has a stop, its length.
  v.draw_status = event_kind(hit.start);
  v.draw_velocity = event_data2(hit.start);
  if (hit.stop != nullptr) v.remembered_length = note_length(hit);
  o.repaint = true;
  pitch0_ = event_data1(hit.start);
  time0_ = static_cast<std::int32_t>(event_time(hit.start));
  length_ = note_length(hit);
  gesture_ = button == kLeft ? GridGesture::pending_move : GridGesture::pending_length;
  // Without a stop there is no length to drag.
  if (hit.stop == nullptr && gesture_ == GridGesture::pending_length) gesture_ = GridGesture::none;
  return o;
}

// Only pending gestures change here, so repeated calls from move, tick and release are harmless to
// a running drag.
void GridMouse::start_drag(GridEnv&) {
  switch (gesture_) {
    case GridGesture::pending_move: gesture_ = GridGesture::move; break;
    case GridGesture::pending_length: gesture_ = GridGesture::length; break;
    case GridGesture::pending_band: gesture_ = GridGesture::band; break;
    default: break;
  }
}

// Works out the shift and transposition, or the length, from the last pointer position and the
// current view. It leaves the chain alone, so it can run on every move and scroll.
void GridMouse::follow(GridEnv& e) {
  const GridGeometry& g = e.g;
  GridValues& v = e.v;
  const int tpp = v.ticks_per_pixel;
  if (gesture_ == GridGesture::move) {
    const int dx = x_ - x0_, dy = y_ - y0_;
    const bool free = mods_.ctrl || both_;
    // The first travel of two pixels locks the drag: 1 is pitch only, 2 is time only, and a tie
    // goes to time. With dx 3 and dy -5 the axis becomes 2. Until then both offsets stay zero.
    if (!free && axis_ == 0 && (std::abs(dx) >= 2 || std::abs(dy) >= 2)) axis_ = std::abs(dx) > std::abs(dy) ? 1 : 2;
    int transpose = pitch_at(g, v, x_) - press_pitch_;
    // At 8 ticks per pixel, 10 pixels down with the view scrolled by 768 gives 80 + 768 = 848
    // ticks.
    std::int32_t shift = static_cast<std::int32_t>(dy) * tpp + (v.view_start - view0_);
    if (!free && axis_ != 1) transpose = 0;
    if (!free && axis_ != 2) shift = 0;
    // Snaps where the pressed note lands, not the distance, so the other notes keep their spacing
    // to it. A note at 100 shifted by 90 reaches 190; if that snaps to 192, the shift becomes 92.
    // A zero shift is left alone, so a pure transposition never moves notes in time.
    if (v.snap_on && shift != 0) shift = snapped_time(time0_ + shift, true, e.snap_ticks) - time0_;
    const MoveLimits m = limit_move(chain_first(e), v, g.grid_height, shift, transpose);
    shift_ = m.shift;
    transpose_ = m.transpose;
  } else if (gesture_ == GridGesture::length) {
    const std::int32_t t = time_at(g, v, y_);
    // Rounds down to whole pixels and adds one, so the row under the pointer is included: at 8
    // ticks per pixel, 21 ticks past the start gives 16 + 8 = 24. A pointer above the start ends
    // up at the one-pixel minimum below.
    std::int32_t len = (t - time0_) / tpp * tpp + tpp;
    len = std::clamp<std::int32_t>(len, tpp, kGridLastTime - time0_);
    length_ = len;
  }
}

GridOutcome GridMouse::erase_at(GridEnv& e, int x, int y) {
  GridOutcome o;
  if (!in_notes(e.g, x, y)) return o;
  const GridNote hit = hit_note(chain_first(e), pitch_at(e.g, e.v, x), time_at(e.g, e.v, y), e.v.ticks_per_pixel);
  if (hit.start == nullptr) return o;
  const GridResult r = erase_note(e.c, hit);
  o.changed = r.changed;
  o.message = r.message;
  o.repaint = r.changed;
  return o;
}

GridOutcome GridMouse::lane_at(GridEnv& e, int x, int y) {
  GridOutcome o;
  const GridGeometry& g = e.g;
  GridValues& v = e.v;
  // A drag that leaves the lane vertically goes on working at its edge row.
  y = std::clamp(y, g.grid_top, g.grid_bottom() - 1);
  // Each row is handled once in succession; sideways movement within the same row does nothing.
  if (y == last_row_) return o;
  const bool down = last_row_ >= 0 && y > last_row_;
  last_row_ = y;
  const int tpp = v.ticks_per_pixel;
  std::int32_t at = time_at(g, v, y);
  if (tool_ == LaneTool::pencil) at = snapped_time(at, v.snap_on, e.snap_ticks);
  // The window reaches back by part of a character's height: with 8 ticks per pixel and a height
  // of 14 it runs from at - 14 to at + 8. Moving down, it starts one pixel later, at - 6.
  std::int32_t t0 = at - tpp * g.char_height / 8;
  if (down) t0 += tpp;
  const std::int32_t t1 = at + tpp;
  // Values fall from left to right: in a lane 128 pixels wide, 28 pixels past the note area gives
  // 100 and the last column gives 0. The minimum of 1 avoids dividing by zero when the note area
  // fills the region.
  int value = 128 + (g.note_right() - x) * 128 / std::max(g.lane_width(), 1);
  if (mods_.ctrl) value = 64;
  const GridResult r = lane_tool(e.c, v, tool_, at, t0, t1, value);
  o.changed = r.changed;
  o.message = r.message;
  o.repaint = r.changed || tool_ == LaneTool::magnifier;
  if (r.note.start != nullptr && tool_ == LaneTool::magnifier && is_channel_kind(event_kind(r.note.start)))
    o.preview = *r.note.start;
  return o;
}

bool GridMouse::paused(std::uint32_t now) const noexcept {
  // The millisecond clock wraps; the difference does not.
  return pause_ && static_cast<std::int32_t>(now - pause_end_) < 0;
}

GridOutcome GridMouse::move(GridEnv e, int x, int y, std::uint32_t now) {
  GridOutcome o;
  if (gesture_ == GridGesture::none) return o;
  x_ = x;
  y_ = y;
  // Time alone decides, however far the pointer has gone. The unsigned difference stays right when
  // the clock wraps.
  if (now - since_ >= kDragDelayMs) start_drag(e);
  switch (gesture_) {
    case GridGesture::erase: return erase_at(e, x, y);
    case GridGesture::lane: return lane_at(e, x, y);
    case GridGesture::move: {
      follow(e);
      const int p = pitch0_ + transpose_;
      // Sounds once for each new pitch, so dragging along the time axis stays silent.
      if (p != last_preview_pitch_ && transpose_ != 0) o.preview = note_event(e.v.draw_status, p, e.v.draw_velocity);
      last_preview_pitch_ = p;
      o.repaint = true;
      return o;
    }
    case GridGesture::length: follow(e); o.repaint = true; return o;
    case GridGesture::band: case GridGesture::splitter: o.repaint = true; return o;
    default: return o;
  }
}

GridOutcome GridMouse::tick(GridEnv e, std::uint32_t now) {
  GridOutcome o;
  if (gesture_ == GridGesture::none) return o;
  if (now - since_ >= kDragDelayMs) {
    const GridGesture before = gesture_;
    start_drag(e);
    if (before != gesture_) o.repaint = true;
  }
  const bool scrolls = gesture_ == GridGesture::move || gesture_ == GridGesture::length ||
                       gesture_ == GridGesture::band || gesture_ == GridGesture::erase;
  if (!scrolls || now < next_scroll_) return o;
  const GridGeometry& g = e.g;
  GridValues& v = e.v;
  int tpp = v.ticks_per_pixel;
  // For the scroll step only, zooms divisible by 3 go up to the next in the series: 3 to 4, 6 to
  // 8, 12 to 16, 24 to 32.
  if (tpp % 3 == 0) tpp = zoom_step(tpp, true, 1, 32);
  const Event* sig = signature_at(e.c.s().signature_play, v.view_start + e.c.ed.edit_origin + e.c.ed.signature_offset);
  // At 8 ticks per pixel and a denominator of 4 the step is 8 * 96 / 4 = 192 ticks; finer zooms
  // use the snap.
  const std::int32_t step = v.ticks_per_pixel < 8 ? e.snap_ticks : tpp * 96 / std::max(signature_denominator(sig), 1);
  bool moved = false;
  // Time scrolling comes first: a pointer beyond a corner scrolls vertically and not sideways.
  if (y_ < g.grid_top || y_ >= g.grid_bottom()) {
    const int dist = y_ < g.grid_top ? g.grid_top - y_ : y_ - g.grid_bottom() + 1;
    const std::int32_t by = (dist / g.char_height + 1) * step;
    const std::int32_t height = g.grid_height * v.ticks_per_pixel;
    const std::int32_t before = v.view_start;
    v.view_start = y_ < g.grid_top ? std::max<std::int32_t>(v.view_start - by, 0)
                                   : std::min<std::int32_t>(v.view_start + by, kGridLastTime - height);
    // Needed when the visible span is longer than the time line, which makes the upper limit above
    // negative.
    v.view_start = std::max<std::int32_t>(v.view_start, 0);
    moved = v.view_start != before;
    // The further out the pointer, the sooner the next step: 319 ms at one pixel, down to a floor
    // of 50 ms.
    next_scroll_ = now + std::max<std::uint32_t>(9900 / static_cast<std::uint32_t>(dist + 30), 50);
  } else if (x_ < g.left || x_ > g.note_right()) {
    const int dist = x_ < g.left ? g.left - x_ : x_ - g.note_right();
    const int by = dist / g.char_width + 1;
    const int before = v.lowest_pitch;
    v.lowest_pitch = x_ < g.left ? std::max(v.lowest_pitch - by, 0)
                                 : std::min(v.lowest_pitch + by, std::max(128 - g.visible_pitches(), 0));
    moved = v.lowest_pitch != before;
    next_scroll_ = now + 40;
  }
  if (moved) {
    if (gesture_ == GridGesture::erase) {
      // The pointer is outside the note area here, where erase_at would do nothing, so the nearest
      // edge position is used.
      GridOutcome r = erase_at(e, std::clamp(x_, g.left, g.note_right()), std::clamp(y_, g.grid_top, g.grid_bottom() - 1));
      r.repaint = true;
      return r;
    }
    // The pointer may be still, but the time or pitch under it has changed with the view.
    follow(e);
    o.repaint = true;
  }
  return o;
}

GridOutcome GridMouse::release(GridEnv e, int button, int x, int y, GridMods mods, std::uint32_t now) {
  GridOutcome o;
  if (gesture_ == GridGesture::none) return o;
  // The other button of a two-button drag: the drag goes on.
  if (button != button_) {
    // The axis is chosen afresh from the total travel since the press.
    both_ = false;
    axis_ = 0;
    return o;
  }
  x_ = x;
  y_ = y;
  // Alt counts whether held at the press or at the release.
  mods_.alt = mods_.alt || mods.alt;
  // A late release counts as a drag even if no move or tick came in between; an early one stays
  // pending and changes nothing more.
  if (now - since_ >= kDragDelayMs) start_drag(e);
  GridValues& v = e.v;
  const GridGeometry& g = e.g;
  const GridGesture done = gesture_;
  gesture_ = GridGesture::none;
  o.repaint = true;
  if (done == GridGesture::erase) {
    pause_ = true;
    pause_end_ = now + kErasePauseMs;
  }
  switch (done) {
    case GridGesture::move: {
      // follow branches on the gesture, so it is put back for this last update from the release
      // position.
      gesture_ = GridGesture::move;
      follow(e);
      gesture_ = GridGesture::none;
      if (shift_ == 0 && transpose_ == 0) return o;
      const GridResult r = move_or_copy_selected(e.c, v, g.grid_height, shift_, transpose_, 0, mods_.alt);
      o.changed = r.changed;
      o.message = r.message;
      return o;
    }
    case GridGesture::length: {
      gesture_ = GridGesture::length;
      follow(e);
      gesture_ = GridGesture::none;
      // A release on the pressed row without scrolling keeps the length. follow has already
      // replaced length_ with the pointer's distance from the start, which would otherwise cut a
      // note that was only clicked.
      if (row_of(g, v, time_at(g, v, y)) == row_of(g, v, time_at(g, v, y0_)) && v.view_start == view0_) return o;
      const std::int32_t len = just_drawn_ ? length_ : snapped_length(length_, v.snap_on, e.snap_ticks);
      Event* first = chain_first(e);
      GridNote n;
      // The note is looked up again by start time and pitch instead of through a pointer kept
      // since the press, as slots in the chain can move. If the first match has no stop, nothing
      // is changed.
      for (Event* p = find_at_or_after(first, time0_); p != nullptr && is_event_kind(event_kind(p)) &&
                                                       static_cast<std::int32_t>(event_time(p)) == time0_;
           p = next_event(p))
        if (is_note_start(p) && event_data1(p) == pitch0_) {
          const NoteStop ns = note_stop_of(p);
          if (ns.open == 0 && event_kind(ns.stop) != EV_END) n = {p, ns.stop};
          break;
        }
      if (n.start == nullptr) return o;
      v.remembered_length = len;
      if (length_overlaps(n, len)) {
        o.message = &gmsg::kNoteOverlaps;
        return o;
      }
      // Alt gives the new length to the selected notes together; otherwise only the dragged note
      // changes.
      const GridResult r = mods_.alt ? move_or_copy_selected(e.c, v, g.grid_height, 0, 0, len, false)
                                     : lengthen_note(e.c, n, len);
      o.changed = r.changed;
      o.message = r.message;
      return o;
    }
    case GridGesture::band: {
      // The press pitch and time form one corner, the release point the other. With Shift the box
      // deselects, which is why a Shift press leaves the selection standing.
      const int p0 = std::clamp(press_pitch_, 0, 127);
      const int p1 = std::clamp(pitch_at(g, v, x), 0, 127);
      select_in_box(chain_first(e), p0, p1, band_t0_, time_at(g, v, y), mods_.shift);
      return o;
    }
    case GridGesture::splitter: {
      // In a region 800 pixels wide the note area stays between 400 and 800. The caller must lay
      // out again, since the geometry passed in still has the old width.
      const int w = std::clamp(x - g.left, g.region_width / 2, g.region_width);
      if (w != v.note_area_width) {
        v.note_area_width = w;
        o.relayout = true;
      }
      return o;
    }
    // Lane and erase drags have already made their edits, and pending gestures end as plain
    // clicks.
    default:
      return o;
  }
}

std::string GridMouse::header(const EngineState& s, const EditorState& ed) const {
  char buf[96];
  const Event* sig = signature_at(s.signature_play, time0_ + ed.edit_origin + ed.signature_offset);
  const int n = signature_numerator(sig), d = signature_denominator(sig);
  if (gesture_ == GridGesture::move) {
    // The sign is printed separately because the split gets the absolute shift: three semitones up
    // and one beat earlier reads "Transp +3  Move  -0.1.0".
    const Duration du = split_duration(std::abs(shift_), n, d);
    std::snprintf(buf, sizeof buf, "Transp %+d%s%c%d.%d.%d", transpose_, mods_.alt ? "  Copy  " : "  Move  ",
                  shift_ < 0 ? '-' : '+', du.bars, du.beats, du.ticks);
    return buf;
  }
  if (gesture_ == GridGesture::length) {
    const Duration du = split_duration(length_, n, d);
    std::snprintf(buf, sizeof buf, "New Note Length %d.%d.%d", du.bars, du.beats, du.ticks);
    return buf;
  }
  return {};
}

}  // namespace qvx::editors
