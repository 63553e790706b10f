// The main window's track list: the column clicks and typed values, the
// quantize pop-up, the name editor, the track drag and the activity
// meters.

#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <charconv>

#include "engine/halt.h"
#include "processing/quantize.h"
#include "shell/arrangement.h"
#include "shell/main_window.h"
#include "shell/plane.h"

namespace qvx::shell {

namespace {

constexpr std::uint32_t kDragStartMs = 300;  // the button held this long on a name starts a drag

}  // namespace

int MainWindow::track_row_at(int y) const {
  Rect rows;
  if (!tree_.find_rect(region::kTrackNumbers, rows) || y < rows.top) return -1;
  const int line = (y - rows.top) / units_.V;
  if (line >= kVisibleTrackRows) return -1;
  return track_scroll_ + line;
}

void MainWindow::click_track_column(const Click& c) {
  const auto column = track_column_of(tree_.hit_test(c.x, c.y));
  const int track = track_row_at(c.y);
  if (!column || track < 0 || track >= kTracks) return;
  EngineState& s = *ctx_.s;
  const int p = s.current_pattern;
  // The old value decides at the end whether the engine is asked for a change at all; at the limit
  // of a range a click may leave it as it is.
  const int now = column_value(s, p, track, *column);
  int v = 0;
  if (*column == TrackColumn::mute) {
    v = now != 0 ? 0 : 1;
  } else {
    const ColumnRange r = column_range(s, *column);
    // Shift counts only in columns that have a larger step; elsewhere it is a plain click.
    const int step = c.shift && r.shift_step > 1 ? r.shift_step : 1;
    v = stepper_.apply(now, c, step, r.lo, r.hi, r.neutral, up_button());
  }
  // A false result is told as a busy engine. The true resets the mouse, so a button still held
  // does not bring the box up again.
  if (v != now && !set_column(s, p, track, *column, v)) tell(&tmsg::kEngineBusy, true);
  invalidate_region(tree_.hit_test(c.x, c.y));
  if (*column == TrackColumn::loop) invalidate_region(region::kTrackList);
}

// Opens a text box over the cell, filled with the value as the column writes it, and reads the
// answer back by the same rules. Text that cannot be read changes nothing and is not complained
// about.
void MainWindow::double_click_track_column(const Click& c) {
  const int id = tree_.hit_test(c.x, c.y);
  const auto column = track_column_of(id);
  const int track = track_row_at(c.y);
  if (!column || track < 0 || track >= kTracks) return;
  EngineState& s = *ctx_.s;
  const int p = s.current_pattern;
  Rect col, rows;
  tree_.find_rect(id, col);
  tree_.find_rect(region::kTrackNumbers, rows);
  // The box opens over the cell, one pixel higher.
  const QRect cell(col.left, rows.top + (track - track_scroll_) * units_.V - 1, col.width(), units_.V);
  const int now = column_value(s, p, track, *column);
  std::string shown = std::to_string(now);
  // Channels are held from 0 and shown from 1, so 9 appears as 10. If "--" is left as it is, it
  // parses as no number and the value stays.
  if (*column == TrackColumn::channel) shown = now >= kKeepChannel ? "--" : std::to_string(now + 1);
  if (*column == TrackColumn::port) shown = std::string(1, static_cast<char>('A' + now));
  const auto text = typed_text(cell, shown, *column == TrackColumn::port ? 1 : 4);
  if (!text) return;
  std::optional<int> v;
  if (*column == TrackColumn::port) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold. An empty text gives a null character, which is no port letter.
    const char letter = text->empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>((*text)[0])));
    if (letter >= 'A' && letter <= 'D') v = letter - 'A';
  } else {
    int n = 0;
    // from_chars does not skip blanks, so this is done by hand; the loop ends at the string's
    // closing null at the latest.
    const char* b = text->data();
    while (*b == ' ') ++b;
    const char* e = text->data() + text->size();
    // The number must reach the end of the text: "12a", a trailing blank, a leading plus or a
    // number too big for an int all leave v empty.
    if (const auto r = std::from_chars(b, e, n); r.ec == std::errc{} && r.ptr == e) v = n;
    // Back from the shown to the held channel: 10 becomes 9, and a typed 0 gives 0 rather than -1.
    if (v && *column == TrackColumn::channel) v = std::max(*v - 1, 0);
  }
  if (v && !set_column(s, p, track, *column, *v)) tell(&tmsg::kEngineBusy);
  invalidate();
}

void MainWindow::click_track_name(const Click& c) {
  // A held button repeats the click: the drag it started goes on.
  if (c.code != kLeftButton || drag_.pending || drag_.active) return;
  const int track = track_row_at(c.y);
  if (track < 0 || track >= kTracks) return;
  choose_track(track);
  Rect list;
  tree_.find_rect(region::kTrackList, list);
  // The drag is only pending so far; drag_tick makes it active once the button has been held long
  // enough. The last value, the distance from the list's left edge to the pointer, keeps the frame
  // from jumping under it.
  drag_ = TrackDrag{true, false, track, ctx_.clock_ms(), c.x, c.y, c.x - list.left};
}

void MainWindow::double_click_track_name(const Click& c) {
  // The first click left a pending drag, which must not come to life while the name is edited.
  drag_ = TrackDrag{};
  // The first click of the two makes the row current, also when no tick came between.
  const int track = track_row_at(c.y);
  if (track < 0 || track >= kTracks) return;
  choose_track(track);
  edit_track_name(track);
}

void MainWindow::edit_track_name(int track) {
  EngineState& s = *ctx_.s;
  const int p = s.current_pattern;
  TrackParams& tp = track_of(s, p, track);
  // A reference, so the second test of has_data below sees what make_track_editable has changed.
  if (tp.has_data == 0) {
    const ProcResult r = make_track_editable(s, p, track);
    tell(r, true);
    // Both are tested: without data behind the track there is no name to edit, whatever the status
    // says.
    if (r.status != ProcResult::Status::done || tp.has_data == 0) return;
    invalidate();
  }
  Rect col, rows;
  tree_.find_rect(region::kTrackName, col);
  tree_.find_rect(region::kTrackNumbers, rows);
  const QRect cell(col.left, rows.top + (track - track_scroll_) * units_.V, col.width(), units_.V);
  if (const auto name = ctx_.ui->edit_name(plane_, cell, trimmed_name(tp.name), kNameLength)) {
    // A name of blanks alone, or an empty one, is replaced by a visible text. Without an answer
    // from the editor the old name stays.
    const bool blank = name->find_first_not_of(' ') == std::string::npos;
    set_padded_name(tp.name, blank ? " No name" : name->c_str());
  }
  invalidate();
}

// --- the quantize pop-up ------------------------------------------------------------

void MainWindow::open_quantize_popup(int x, int y) {
  const int track = track_row_at(y);
  if (track < 0 || track >= kTracks) return;
  // Kept in a member because popup returns at once and the choice arrives later in cmd_quantize.
  // That track need not be the current one.
  quant_track_ = track;
  QMenu* menu = popup_menu("QUANT_MENU");
  if (menu == nullptr) return;
  Rect col, rows;
  tree_.find_rect(region::kQuantize, col);
  tree_.find_rect(region::kTrackNumbers, rows);
  // The lower edge of the clicked row, so the menu does not cover it. With the rows at 40, a row
  // height of 16 and a scroll of 10, track 12 gives 40 + 3 * 16 = 88.
  const int bottom = rows.top + (track - track_scroll_ + 1) * units_.V;
  (void)x;
  menu->popup(plane_->mapToGlobal(QPoint(col.left, bottom)));
  invalidate_region(region::kQuantize);
}

void MainWindow::cmd_quantize(int id) {
  ProcessContext pc = processing_context();
  EngineState& s = *ctx_.s;
  // The command number is turned into the value by this sum: 160 gives 0 and 161 gives 1.
  tell(set_track_quantize(pc, s.current_pattern, quant_track_, (id + 96) % 256));
  invalidate();
}

// --- keys on the current track -----------------------------------------------------------

void MainWindow::delete_current_track() {
  ProcessContext pc = processing_context();
  EngineState& s = *ctx_.s;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const ProcResult r = delete_track(pc, s.current_pattern, s.current_track);
  // Restored before the result is told, so the box does not show the wait cursor.
  QApplication::restoreOverrideCursor();
  tell(r);
  invalidate();
}

void MainWindow::toggle_current_track_mute() {
  EngineState& s = *ctx_.s;
  const int p = s.current_pattern, t = s.current_track;
  (void)set_column(s, p, t, TrackColumn::mute, column_value(s, p, t, TrackColumn::mute) != 0 ? 0 : 1);
  invalidate_region(region::kTrackList);
}

// --- the track drag -------------------------------------------------------------------

void MainWindow::drag_tick(bool held) {
  if (!drag_.pending) return;
  if (!held) {
    drag_.pending = false;
    return;
  }
  if (drag_.active || ctx_.clock_ms() - drag_.since < kDragStartMs) return;
  drag_.active = true;
  plane_->setCursor(Qt::SizeAllCursor);
  invalidate_region(region::kTrackList);
}

// The frame is one row high, centred on the pointer, and keeps the distance at which it was
// grabbed. With grab 30, a row height of 16 and the pointer at 100, 200 it starts at 70, 192.
Rect MainWindow::drag_frame() const {
  Rect list;
  tree_.find_rect(region::kTrackList, list);
  const int left = drag_.x - drag_.grab, top = drag_.y - units_.V / 2;
  return {left, top, left + list.width(), top + units_.V};
}

void MainWindow::drag_moved(int x, int y) {
  // Repaints the old place, so it must come before x and y change; the same call at the end covers
  // the new place. The extra pixel takes in the frame's edge.
  plane_->update(qrect_of(drag_frame().grown(1)));
  drag_.x = x;
  Rect rows;
  tree_.find_rect(region::kTrackNumbers, rows);
  // Above or below the list it scrolls, one row for each move of the pointer.
  if (y != drag_.y && (y < rows.top || y >= rows.bottom)) {
    const int next = std::clamp(track_scroll_ + (y < rows.top ? -1 : 1), 0, kMaxTrackScroll);
    if (next != track_scroll_) {
      EngineState& s = *ctx_.s;
      scroll_tracks(next);
      select_track(s, s.current_track);
      transport_.apply_solo();
    }
  }
  // Set only after the scroll test, which compares the new height with the last one.
  drag_.y = y;
  plane_->update(qrect_of(drag_frame().grown(1)));
}

void MainWindow::drop_drag(int x, int y, Qt::KeyboardModifiers mods) {
  const int from = drag_.track;
  const int grab = drag_.grab;
  // The track and grab are copied and the frame repainted first, because the reset below wipes
  // what they are read from.
  plane_->update(qrect_of(drag_frame().grown(1)));
  drag_ = TrackDrag{};
  plane_->unsetCursor();
  Rect pat, list;
  tree_.find_rect(region::kRowPattern, pat);
  tree_.find_rect(region::kTrackList, list);
  // Where the dotted row was: its left edge past the arrangement's pattern
  // column deletes the track; on another row of the list it goes there.
  const int left_edge = x - grab;
  // Here -1 means delete. Since track_row_at gives -1 above the list too, the next line turns that
  // into kTracks unless the left edge says delete; only the height counts in its test.
  int to = left_edge < pat.right ? -1 : track_row_at(y);
  if (left_edge >= pat.right && (to < 0 || !list.contains(list.left + 1, y))) to = kTracks;  // off the rows
  const DropAction action =
      drop_action(from, to, (mods & Qt::ShiftModifier) != 0, (mods & Qt::ControlModifier) != 0);
  EngineState& s = *ctx_.s;
  ProcessContext pc = processing_context();
  const ProcResult r = drop_track(pc, s.current_pattern, from, to, action);
  tell(r);
  // The current track follows the dropped one to its new row, but only if the drop was carried out
  // and had a target.
  if (r.status == ProcResult::Status::done && action != DropAction::none && action != DropAction::remove)
    s.current_track = static_cast<std::int16_t>(to);
  reset_mouse(true);
  // Chosen again even when the number is the same, since the row may hold another track after the
  // drop.
  choose_track(std::clamp<int>(s.current_track, 0, kTracks - 1));
  transport_.apply_solo();
  invalidate();
}

// Moves the meters of the visible tracks and of the MIDI input one step, repainting those whose
// meter_tick asks for it. transport_tick calls it only in the arrangement and with no mouse button
// held.
void MainWindow::meters_tick() {
  EngineState& s = *ctx_.s;
  Rect mute, thru;
  tree_.find_rect(region::kMute, mute);
  for (int line = 0; line < kVisibleTrackRows; ++line) {
    const int t = track_scroll_ + line;
    if (t >= kTracks) break;
    // 255 marks a meter that is off; a muted track's meter is not moved either.
    if (s.track_activity[t] == 255 || track_of(s, s.current_pattern, t).mute != 0) continue;
    // Kept by track, not by line, so a meter goes with its track when the list scrolls.
    auto& m = meters_[static_cast<std::size_t>(t)];
    if (meter_tick(m, s.track_activity[t], s.track_level[t], units_.U, 3 * units_.U, true, 1))
      plane_->update(qrect_of(track_meter_rect(mute, units_, line)));
  }
  if (s.thru_on != 0 && s.in_activity != 255 && tree_.find_rect(region::kMidiThru, thru)) {
    const Rect r = input_meter_rect(thru);
    if (meter_tick(input_meter_, s.in_activity, s.in_level, units_.U, r.width(), false, 2)) plane_->update(qrect_of(r));
  }
}

}  // namespace qvx::shell
