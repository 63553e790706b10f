// The main window's arrange view: the arrangement list's clicks and typed
// values, pattern and row names, the current pattern and track, the track
// list's scrolling.

#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <string>

#include "shell/arrangement.h"
#include "shell/main_window.h"
#include "shell/plane.h"

namespace qvx::shell {

namespace {

// A typed number by the value box's rule; the blanks a field pads its
// value with may stay in front.
std::optional<int> parse_number(const std::string& text) {
  // A field of blanks only gives npos, and substr with npos would throw, so an empty string goes
  // to value_box_number instead. "  7" has its first non-blank at 2 and is read as "7".
  const std::size_t start = text.find_first_not_of(' ');
  return value_box_number(start == std::string::npos ? std::string() : text.substr(start));
}

}  // namespace

// --- arrange view: clicks -------------------------------------------------------------

int MainWindow::arrangement_line_at(int y) const {
  Rect col;
  if (!tree_.find_rect(region::kRowBar, col)) return -1;
  const int line = (y - col.top) / units_.V;
  return line >= 0 && line < kArrangementLines ? line : -1;
}

// The common end of the arrangement edits. The two refusals handled here are told to the user,
// other results pass without a message, and the view is invalidated whatever the result was.
void MainWindow::after_arrangement_edit(int result) {
  if (static_cast<Edit>(result) == Edit::refused_recording) refuse_recording(true);
  if (static_cast<Edit>(result) == Edit::engine_busy) {
    ask(kEngineBusyText, Icon::error, Buttons::ok, Answer::ok);
    reset_mouse(true);
  }
  invalidate();
}

// Works on the current row, wherever in the field the click fell. Zero is handed to the stepper as
// the neutral value; the pattern and bar columns below pass none.
void MainWindow::click_row_transpose(const Click& c) {
  EngineState& s = *ctx_.s;
  const int up = up_button();
  const int v = stepper_.apply(s.arrangement.load()[current_row(s)].transpose, c, 1, -kRowTransposeLimit,
                               kRowTransposeLimit, 0, up);
  after_arrangement_edit(static_cast<int>(set_row_transpose(s, v)));
}

void MainWindow::click_row_pattern(const Click& c) {
  EngineState& s = *ctx_.s;
  const int line = arrangement_line_at(c.y);
  const int row = current_row(s) + line - 1;
  if (line < 0 || row < 0 || row >= kSongRows) return;
  const int up = up_button();
  // Rows hold user patterns only, so the upper limit is kUserPatterns - 1. The pattern number
  // field goes on to kParallelPattern.
  const int v = stepper_.apply(s.arrangement.load()[row].pattern, c, 1, 0, kUserPatterns - 1, std::nullopt, up);
  after_arrangement_edit(static_cast<int>(set_row_pattern(s, row, v)));
}

void MainWindow::click_row_bar(const Click& c) {
  EngineState& s = *ctx_.s;
  const int line = arrangement_line_at(c.y);
  const int row = current_row(s) + line - 1;
  // Row 0 is left out as well here, unlike in the pattern column: a click on its bar changes
  // nothing.
  if (line < 0 || row < 1 || row >= kSongRows) return;
  const std::int32_t start = row_start_of(s, row);
  // The column shows bars, so it steps by bars of the signature in force.
  const Event* sig = signature_at(s.signature_play, start);
  // The signature is looked up at the row's own start, so the same click can move two rows by
  // different tick counts when the signature changes between them.
  const std::int32_t step = bar_ticks(signature_numerator(sig), signature_denominator(sig));
  const int up = up_button();
  const int v = stepper_.apply(start, c, step, 0, kEndOfTimeline, std::nullopt, up);
  after_arrangement_edit(static_cast<int>(set_row_start(s, row, v)));
}

// The mouse button that counts values up: the setting 1 makes it the right one, any other value
// the left one. The steppers here and the dialog fields, through field_env, share this choice.
int MainWindow::up_button() const {
  return song_settings_.value_button_up == 1 ? kRightButton : kLeftButton;
}

// Works out the stepped value of a position field and stores nothing; the caller passes the result
// to the matching set function. The step depends on where in the field the click fell, the display
// setting, the sub-beat grid and the signature. Without a signature_position the signature at the
// current row's start counts.
std::int32_t MainWindow::step_position_field(const Click& c, int region_id, std::int32_t value, std::int32_t lo,
                                             std::int32_t hi, std::optional<int> neutral,
                                             std::optional<std::int32_t> signature_position) {
  EngineState& s = *ctx_.s;
  Rect field;
  tree_.find_rect(region_id, field);
  const Event* sig = signature_at(s.signature_play, signature_position.value_or(row_start_of(s, current_row(s))));
  const std::int32_t step = position_step(c.x, field, units_.U, ctx_.settings->simple_bar_display != 0,
                                          song_settings_.sub_beat_ticks, signature_numerator(sig),
                                          signature_denominator(sig));
  return stepper_.apply(value, c, step, lo, hi, neutral, up_button());
}

void MainWindow::click_row_length(const Click& c) {
  EngineState& s = *ctx_.s;
  const int row = current_row(s);
  // A row lasts at least one tick, hence the lower limit of 1.
  const std::int32_t v = step_position_field(c, region::kRowLength, row_length(s, row), 1, kEndOfTimeline);
  after_arrangement_edit(static_cast<int>(set_row_length(s, v)));
}

void MainWindow::click_row_pickup(const Click& c) {
  EngineState& s = *ctx_.s;
  const int row = current_row(s);
  // The upper limit is asked from max_pickup for this row at each click, so it follows earlier
  // edits of the arrangement.
  const std::int32_t v =
      step_position_field(c, region::kRowPickup, s.arrangement.load()[row].pickup, 0, max_pickup(s, row), 0);
  after_arrangement_edit(static_cast<int>(set_row_pickup(s, row, v)));
}

void MainWindow::click_next_row(const Click& c) {
  EngineState& s = *ctx_.s;
  // The flag is true only for a right click in song mode; a left click, or any click in pattern
  // mode, passes false. The previous-row button follows the same rule with -1.
  after_arrangement_edit(static_cast<int>(step_row(s, 1, c.code == kRightButton && s.song_mode != 0)));
}

void MainWindow::click_prev_row(const Click& c) {
  EngineState& s = *ctx_.s;
  after_arrangement_edit(static_cast<int>(step_row(s, -1, c.code == kRightButton && s.song_mode != 0)));
}

void MainWindow::click_delete_row(const Click&) { after_arrangement_edit(static_cast<int>(delete_row(*ctx_.s))); }

void MainWindow::click_insert_row(const Click&) { after_arrangement_edit(static_cast<int>(insert_row(*ctx_.s))); }

void MainWindow::click_row_mutes(const Click& c) {
  Rect col;
  tree_.find_rect(region::kRowMutes, col);
  const int line = (c.y - units_.V * 3) / units_.V;
  if (line < 0 || line >= kVisibleTrackRows) return;
  toggle_row_mute(*ctx_.s, track_scroll_ + line);
  invalidate();
}

void MainWindow::click_parallel_mute(const Click&) {
  toggle_parallel_mute(*ctx_.s);
  invalidate();
}

void MainWindow::click_pattern_number(const Click& c) {
  const int up = up_button();
  choose_pattern(stepper_.apply(ctx_.s->current_pattern, c, 1, 0, kParallelPattern, std::nullopt, up));
}

// Gives no value in three cases: the region has no rectangle, the box returns no text, or the text
// is not a number by the value box's rule. Callers then leave the old value. The range is not
// checked here.
std::optional<int> MainWindow::typed_number(int region_id, const std::string& initial, int max_chars) {
  Rect field;
  if (!tree_.find_rect(region_id, field)) return std::nullopt;
  const auto text = typed_text(qrect_of(field), initial, max_chars);
  if (!text) return std::nullopt;
  return parse_number(*text);
}

std::optional<std::string> MainWindow::typed_text(const QRect& field, const std::string& initial, int max_chars) {
  // The transport goes on while the box is open; only the mouse work waits.
  reset_mouse(false);
  return ctx_.ui->value_box(plane_, field, initial, max_chars);
}

void MainWindow::double_click_row_transpose(const Click&) {
  EngineState& s = *ctx_.s;
  const int now = s.arrangement.load()[current_row(s)].transpose;
  if (const auto v = typed_number(region::kRowTranspose, std::to_string(now), 3))
    after_arrangement_edit(static_cast<int>(set_row_transpose(s, *v)));
  invalidate();
}

void MainWindow::double_click_row_pattern(const Click& c) {
  EngineState& s = *ctx_.s;
  const int line = arrangement_line_at(c.y);
  const int row = current_row(s) + line - 1;
  if (line < 0 || row < 0 || row >= kSongRows) return;
  // Patterns are stored from 0 and shown from 1: a stored 4 opens as "5", and a typed 12 is stored
  // as 11.
  const int now = s.arrangement.load()[row].pattern + 1;
  if (const auto v = typed_number(region::kRowPattern, std::to_string(now), 2))
    after_arrangement_edit(static_cast<int>(set_row_pattern(s, row, *v - 1)));
  invalidate();
}

void MainWindow::double_click_row_name(const Click& c) {
  EngineState& s = *ctx_.s;
  const int line = arrangement_line_at(c.y);
  const int row = current_row(s) + line - 1;
  if (line < 0 || row < 0 || row >= kSongRows) return;
  Rect col;
  tree_.find_rect(region::kRowName, col);
  const QRect cell(col.left, col.top + line * units_.V, col.width(), units_.V);
  if (const auto name = ctx_.ui->edit_name(plane_, cell, trimmed_name(s.arrangement.load()[row].name), kNameLength))
    rename_row(s, row, *name);
  invalidate();
}

void MainWindow::edit_pattern_name() {
  EngineState& s = *ctx_.s;
  Rect field;
  tree_.find_rect(region::kPatternName, field);
  // The pattern is read once, before the box opens, so the new name goes to the pattern whose old
  // name was offered.
  const int p = s.current_pattern;
  if (const auto name = ctx_.ui->edit_name(plane_, qrect_of(field), trimmed_name(pattern_of(s, p).name), kNameLength))
    rename_pattern(s, p, *name);
  invalidate();
}

void MainWindow::double_click_pattern_name(const Click&) { edit_pattern_name(); }

void MainWindow::double_click_pattern_number(const Click&) {
  // A typed 0 becomes -1 and is clamped to pattern 0; numbers past the end select
  // kParallelPattern.
  if (const auto v = typed_number(region::kPatternNumber, std::to_string(ctx_.s->current_pattern + 1), 2))
    choose_pattern(std::clamp(*v - 1, 0, kParallelPattern));
}

void MainWindow::choose_pattern(int pattern) {
  if (select_pattern(*ctx_.s, pattern) == Edit::refused_recording) refuse_recording(true);
  invalidate();
}

// Scrolls only as far as needed to bring the track into view. If 16 rows were visible from track
// 0, choosing track 20 would scroll to 20 - 16 + 1 = 5, with the track on the last line.
void MainWindow::choose_track(int track) {
  if (track < track_scroll_) scroll_tracks(track);
  if (track >= track_scroll_ + kVisibleTrackRows) scroll_tracks(track - kVisibleTrackRows + 1);
  // Must be read before select_track changes the current track. Solo is applied again only when
  // the track really changes.
  const bool other = track != ctx_.s->current_track;
  select_track(*ctx_.s, track);
  if (other && transport_.solo()) transport_.apply_solo();
  invalidate();
}

void MainWindow::scroll_tracks(int position) {
  const int p = std::clamp(position, 0, kMaxTrackScroll);
  // The bar is touched only when it stands elsewhere, and track_scroll_ is compared separately
  // below. So a call that comes from the bar itself still updates the list, and a repeated call
  // with the same position does nothing.
  if (scroll_->value() != p) scroll_->setValue(p);
  if (p == track_scroll_) return;
  track_scroll_ = p;
  invalidate();
}

}  // namespace qvx::shell
