/*
 * Shows one chain of events as a scrolling list of text rows and turns clicks, keys and buttons
 * into edits of the event under the cursor. open_event_list prepares an EditorState through
 * enter_editor and hands it to the view, which keeps it until it closes. Handlers that use the
 * cursor first call revalidate, because the cursor is a raw pointer into a chain that can change
 * between calls. They then pass a context over the shared state to the edit functions, and edited
 * shows the message, places the cursor row, sounds the event and repaints. tick ties the list to
 * the engine: it follows playback, takes in step input and does the repaints that were put off.
 */
#include "editors/eventlist/event_list_view.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <array>

#include "editors/cue.h"
#include "editors/eventlist/event_edit.h"
#include "editors/eventlist/list_rows.h"
#include "editors/eventlist/tempo_process.h"
#include "editors/step_field.h"
#include "editors/step_input.h"
#include "engine/halt.h"

namespace qvx::editors {

namespace {

using shell::Click;
using shell::Rect;

// The commands of the editor's button bar.
enum Command : int {
  // The six filter ids must stay consecutive and in the order of Filter: id - kFilterFirst is used
  // as the index into filters.shown, as the Filter value to toggle and as the button's place in
  // the grid.
  kOk = 5250, kHelp = 5251, kUnlock = 5252, kDelete = 5253, kCue = 5254, kFilterFirst = 5255, kFilterLast = 5260,
  kQua = 5261, kDeq = 5262, kStepInput = 5263, kInsertNote = 5264, kInsertOther = 5265, kChangeEvent = 5266,
  kHideGroove = 5267, kSnap = 5268, kProcess = 5269, kUndoButton = 5208
};

// Runs in parallel with kFieldChars, which has one more entry: field i covers the characters from
// kFieldChars[i] up to, but not including, kFieldChars[i + 1]. The last entry, kRowChars, closes
// the Info field. A field added to one array needs its entry in the other.
constexpr std::array<int, 6> kFieldRegions{eregion::kPosition, eregion::kEvent, eregion::kChannel,
                                           eregion::kData1, eregion::kData2, eregion::kInfo};
// The first character of each field region in the row text.
constexpr std::array<int, 7> kFieldChars{0, 13, 22, 25, 30, 34, kRowChars};

// The Event region has no Field of its own and would come out as info, so click and double_click
// deal with eregion::kEvent before they get here.
Field field_of(int region) noexcept {
  switch (region) {
    case eregion::kPosition: return Field::position;
    case eregion::kChannel: return Field::channel;
    case eregion::kData1: return Field::data1;
    case eregion::kData2: return Field::data2;
    default: return Field::info;
  }
}

// The view owns its EditorState but holds the host, the editor memory and the dialogs by
// reference, so those three must outlive it.
class EventListView : public shell::WorkView {
 public:
  EventListView(shell::ViewHost& host, EditorMemory& memory, EditorDialogs& dialogs, EditorState ed)
      : host_(host), memory_(memory), dialogs_(dialogs), ed_(std::move(ed)), pc_(host.process_context()) {
    // Starting from the engine's present state keeps the first tick from taking playback that is
    // already running for a fresh start and switching following on.
    was_running_ = host_.engine_state().stopped == 0;
  }

  // --- layout ---------------------------------------------------------------------

  void layout(shell::RegionTree& tree, int work) override {
    const shell::Units& u = host_.view_units();
    const int U = u.U, V = u.V, F = u.F;
    auto X = [U](int n, int num = 0, int den = 1) { return shell::at(n, num, den, U); };
    auto Y = [V](int n, int num = 0, int den = 1) { return shell::at(n, num, den, V); };
    using FS = shell::FrameStyle;
    // These measures are kept because painting, hit tests and cell_rect work from them later;
    // layout has to run before any of those give useful results.
    list_left_ = X(2);
    rows_top_ = Y(3);
    row_height_ = V;
    char_width_ = F;
    // The two extra characters are a margin of one on either side of the text; char_x adds the
    // left one.
    const int list_right = list_left_ + (kRowChars + 2) * F;
    const int editor = tree.add(work, eregion::kEditor, {X(2), Y(2), X(76), Y(19)}, FS::none, false, 0);
    const int rows = tree.add(editor, eregion::kRows, {list_left_, rows_top_, list_right, rows_top_ + kListRows * V},
                              FS::line, true, 1);
    for (std::size_t i = 0; i < kFieldRegions.size(); ++i) {
      // The last field runs on to just inside the frame instead of stopping at its last character,
      // so a click in the right margin still counts as Info.
      const int l = char_x(kFieldChars[i]), r = i + 1 < kFieldRegions.size() ? char_x(kFieldChars[i + 1]) : list_right - 1;
      tree.add(rows, kFieldRegions[i], {l, rows_top_, r, rows_top_ + kListRows * V}, FS::none, false, 0);
    }
    const int arrows = list_right + U / 2;
    tree.add(editor, eregion::kPrevious, {arrows, rows_top_, arrows + 2 * U, rows_top_ + 2 * V}, FS::line, true, 1);
    tree.add(editor, eregion::kNext, {arrows, rows_top_ + (kListRows - 2) * V, arrows + 2 * U, rows_top_ + kListRows * V},
             FS::line, true, 1);
    buttons_left_ = arrows + 3 * U;
    buttons_right_ = X(76) - U / 2;
    buttons_top_ = Y(2);
    // A track's list has step input: its switch and the step position field
    // take two rows more.
    const bool track = ed_.kind == ChainKind::track;
    // The division rounds down, so a few pixels may stay free at the bottom: a height of 272 gives
    // rows of 24 in a track's list and 30 in the others.
    button_row_ = (Y(19) - Y(2)) / (track ? 11 : 9);
    if (track) {
      step_field_ = Rect{buttons_left_, buttons_top_ + 10 * button_row_, buttons_right_,
                         buttons_top_ + 11 * button_row_ - 2};
      tree.add(editor, eregion::kStepPosition, step_field_, FS::line, true, 1);
    }
    list_font_ = list_font(V, F);
  }

  std::optional<Rect> button_rect(int id) const override {
    // The kind of list is checked first. That is why two buttons can share a place below: Insert
    // Other and Process... use rows 2 and 3 in lists that have no filter buttons there.
    if (!shows(id)) return std::nullopt;
    // OK Help / Unlock Cue / on off prg / pw aft ctr / Qua Deq / Step Input /
    // Insert Note / Insert Other / Change Event / Delete / the step position;
    // the tempo and signature lists: OK Help / Unlock Cue / Insert Tempo or
    // Insert Sign / Process... / Delete.
    const int w = buttons_right_ - buttons_left_;
    auto cell = [&](int row, int col, int cols) {
      const int gap = 2;
      // Both edges come from the full width multiplied before dividing, so rounding doesn't add up
      // across a row. With w = 100 and three columns, column 1 runs from 33 to 66 less the gap of
      // 2, and column 2 starts at 66.
      const int l = buttons_left_ + w * col / cols, r = buttons_left_ + w * (col + 1) / cols - gap;
      const int t = buttons_top_ + row * button_row_, b = t + button_row_ - gap;
      return Rect{l, t, r, b};
    };
    const bool track = ed_.kind == ChainKind::track;
    switch (id) {
      case kOk: return cell(0, 0, 2);
      case kHelp: return cell(0, 1, 2);
      case kUnlock: return cell(1, 0, 2);
      case kCue: return cell(1, 1, 2);
      case kQua: return cell(4, 0, 2);
      case kDeq: return cell(4, 1, 2);
      case kStepInput: return cell(5, 0, 1);
      case kInsertNote: return cell(6, 0, 1);
      case kInsertOther: return cell(track ? 7 : 2, 0, 1);
      case kChangeEvent: return cell(8, 0, 1);
      case kProcess: return cell(3, 0, 1);
      case kDelete: return cell(track ? 9 : 8, 0, 1);
      default: break;
    }
    if (id >= kFilterFirst && id <= kFilterLast) {
      // Two rows of three from row 2 on: id 5258 gives i = 3, which is row 3, column 0.
      const int i = id - kFilterFirst;
      return cell(2 + i / 3, i % 3, 3);
    }
    return std::nullopt;
  }

  const char* button_text(int id) const override {
    if (id != kInsertOther) return nullptr;
    switch (ed_.kind) {
      case ChainKind::tempo: return "Insert Tempo";
      case ChainKind::signature: return "Insert Sign";
      case ChainKind::track: break;
    }
    return "Insert Other";
  }

  bool button_checked(int id) const override {
    if (id >= kFilterFirst && id <= kFilterLast)
      return memory_.filters.shown[static_cast<std::size_t>(id - kFilterFirst)];
    return id == kStepInput && host_.engine_state().step_input != 0;
  }

  // --- commands -------------------------------------------------------------------

  bool command(int id) override {
    // Comes before the context is used, since a menu command or a recording may have removed the
    // event the cursor points to.
    revalidate();
    EditorContext c = ctx();
    switch (id) {
      case kOk: host_.close_view(); return true;
      // Only switches following on; the cursor itself moves at a later tick, through
      // follow_position.
      case kUnlock: ed_.follow = true; break;
      // The event commands do nothing while following playback.
      case kDelete: if (!ed_.follow) edited(delete_current(c)); break;
      case kCue: cue(); break;
      case kQua: case kDeq: edited(quantize_current(c, id == kQua, host_.grid_step())); break;
      case kInsertNote: if (!ed_.follow) edited(insert_note(c)); break;
      case kInsertOther: if (!ed_.follow) edited(insert_other(c)); break;
      case kChangeEvent: if (!ed_.follow) edited(change_event(c)); break;
      case kProcess: process_tempo_dialog(); break;
      case kStepInput:
        if (ed_.kind != ChainKind::track) return false;
        toggle_step_input(host_.engine_state());
        // A new round of step input starts with a plain single step, whatever multiplier the last
        // one left behind.
        step_.multiplier = 1;
        host_.buttons_changed();
        break;
      case kUndoButton:
        // With nothing undone the command counts as not handled, and neither the cursor row nor
        // the picture is touched.
        if (!undo_in_editor(c)) return false;
        place_cursor_row(c, 0);
        break;
      default:
        if (id >= kFilterFirst && id <= kFilterLast) {
          toggle_filter(c, static_cast<Filter>(id - kFilterFirst));
          place_cursor_row(c, 0);
          host_.buttons_changed();
          break;
        }
        return false;
    }
    host_.repaint_area({});
    return true;
  }

  // --- painting -------------------------------------------------------------------

  void paint(QPainter& p, const QRect&) override {
    revalidate();
    const QPalette pal = host_.owner()->palette();
    const shell::Units& u = host_.view_units();
    const int list_right = list_left_ + (kRowChars + 2) * char_width_;
    // Header.
    p.setFont(host_.view_fonts().small);
    p.setPen(pal.color(QPalette::WindowText));
    const char* labels[] = {"Position", "Event", "Cha", "-1-", "-2-", "Length / Info"};
    // Each caption over its column.
    constexpr int kCaptionChars[] = {2, 14, 22, 27, 31, 36};
    // labels and kCaptionChars have six entries each and are indexed by this loop, so kHeaderStops
    // must not grow beyond six without them.
    for (std::size_t i = 0; i < kHeaderStops.size(); ++i) {
      const int x = char_x(kCaptionChars[i]);
      p.drawText(QRect(x, rows_top_ - row_height_, 20 * char_width_, row_height_), Qt::AlignLeft | Qt::AlignBottom,
                 QString::fromLatin1(labels[i]));
    }
    // Rows over the list's background.
    const QRect area(list_left_ + 1, rows_top_ + 1, list_right - list_left_ - 2, kListRows * row_height_ - 2);
    p.fillRect(area, pal.color(QPalette::Base));
    p.setFont(list_font_);
    const ListRows rows = list_rows(ctx());
    const RowFormat f = format();
    for (int r = 0; r < kListRows; ++r) {
      const Event* e = rows.events[static_cast<std::size_t>(r)];
      // Rows that have no event stay as plain background.
      if (e == nullptr) continue;
      const int top = rows_top_ + r * row_height_;
      const bool cursor = r == ed_.cursor_row;
      if (cursor) p.fillRect(QRect(area.left(), top, area.width(), row_height_), pal.color(QPalette::Highlight));
      const QColor ink = cursor ? pal.color(QPalette::HighlightedText) : row_ink(row_colour(e), pal);
      // The end mark has no fields to format; 14 spaces put "End" inside the Event column, which
      // starts at character 13.
      std::string text = event_kind(e) == EV_END ? std::string(14, ' ') + "End" : row_text(f, e);
      // Padding to the full width keeps the substr calls below in range: substr throws when its
      // start lies past the end of the string, as it would for the Info field of a short "End"
      // row.
      text.resize(kRowChars, ' ');
      for (std::size_t i = 0; i < kFieldRegions.size(); ++i) {
        const int from = kFieldChars[i], to = kFieldChars[i + 1];
        const QRect cell(char_x(from), top, char_x(to) - char_x(from), row_height_);
        QColor c = ink;
        if (cursor && ed_.selected_field == kFieldRegions[i]) {
          // The selected cell shows inverted.
          p.fillRect(cell, pal.color(QPalette::Text));
          c = pal.color(QPalette::Base);
        }
        p.setPen(c);
        // A field's characters in one run: the font is fixed-pitch and no
        // wider than a cell, so the columns stay where the regions are.
        const std::string part = text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        if (part.find_first_not_of(' ') == std::string::npos) continue;
        // The rectangle is one character wider than the cell so that the last glyph isn't clipped
        // if it reaches a little over its advance.
        p.drawText(QRect(char_x(from), top, char_x(to) - char_x(from) + char_width_, row_height_),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(part.c_str()));
      }
    }
  // The two arrows.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::WindowText));
    for (int id : {eregion::kPrevious, eregion::kNext}) {
      const QRect r = rect_of(id).adjusted(u.U / 2, u.V / 2, -u.U / 2, -u.V / 2);
      const bool up = id == eregion::kPrevious;
      // The first two points are the base and the third is the tip: the base lies at the bottom
      // for the upper arrow and at the top for the lower one.
      const QPointF tri[3] = {QPointF(r.left(), up ? r.bottom() : r.top()), QPointF(r.right(), up ? r.bottom() : r.top()),
                              QPointF(r.center().x(), up ? r.top() : r.bottom())};
      p.drawPolygon(tri, 3);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    if (ed_.kind == ChainKind::track) {
      p.setFont(host_.view_fonts().normal);
      paint_step_field(p, step_field_, format(), pal, u.F);
    }
  }

  // --- the mouse ------------------------------------------------------------------

  bool press(int button, int x, int y, Qt::KeyboardModifiers) override {
    revalidate();
    // A right click on the Event field opens the event's own box at once.
    if (button != shell::kRightButton || !in_field(eregion::kEvent, x, y)) return false;
    Event* e = event_at_row(row_at(y));
    // Other events have no content box, so the press is reported as not taken and nothing is
    // selected.
    if (e == nullptr || (event_kind(e) != EV_SYSEX && event_kind(e) != EV_TEXT)) return false;
    select_row(row_at(y), eregion::kEvent, false);
    open_content_box();
    return true;
  }
  void move(int, int) override {}
  void release(int, int, int) override {}

  bool owns_region(int id) const override { return id >= eregion::kEditor && id <= eregion::kStepPosition; }

  void click(int id, const Click& c) override {
    revalidate();
    if (id == eregion::kStepPosition) {
      click_step_field(host_.engine_state(), ed_, stepper_, c, step_field_, host_.view_units().U,
                       host_.simple_bar_display(), host_.grid_step(), host_.increasing_button());
      host_.repaint_area(step_field_);
      return;
    }
    if (id == eregion::kPrevious || id == eregion::kNext) {
      step_cursor(id == eregion::kPrevious ? -1 : 1);
      return;
    }
    if (std::find(kFieldRegions.begin(), kFieldRegions.end(), id) == kFieldRegions.end()) return;
    // Touching the list by hand ends following, so that playback doesn't pull the cursor away from
    // the event being edited. This happens even when the row clicked turns out to be empty.
    ed_.follow = false;
    const int row = row_at(c.y);
    if (event_at_row(row) == nullptr) return;
    // The first click on a cell only selects it and lets the event be heard; a value changes only
    // on a further click in the same cell. Waiting for the release keeps a button still held down
    // from going straight on to step the value.
    if (row != ed_.cursor_row || id != ed_.selected_field) {
      select_row(row, id, true);
      host_.wait_for_release();
      return;
    }
    if (id == eregion::kEvent) return;
    const int up = host_.increasing_button();
    int delta = 0;
    if (c.code == shell::kBothButtons) {
      // Both buttons together step ten units in the direction of the last single-button click:
      // after a step down, delta is -10. last_direction_ is left alone here, so it still holds
      // when one button is let go.
      delta = 10 * last_direction_;
    } else {
      last_direction_ = c.code == up ? 1 : -1;
      delta = last_direction_;
    }
    const Field f = field_of(id);
    EditorContext x = ctx();
    std::int32_t unit = 1;
    // Only times have a unit that depends on where the click lands; a channel or data byte always
    // steps by 1 per delta.
    if (f == Field::position || f == Field::info) unit = step_unit(id, c.x);
    const EditResult r = step_field(x, f, delta, unit);
    edited(r);
  }

  bool double_click_region(int id) const override { return id == eregion::kStepPosition; }

  void double_click(int id, const Click& c) override {
    revalidate();
    if (id == eregion::kStepPosition) {
      const auto text = host_.view_ui().value_box(
          host_.owner(), QRect(step_field_.left, step_field_.top, step_field_.width(), step_field_.height()),
          step_field_text(format()), 16);
      if (text && type_step_field(host_.engine_state(), format(), *text)) host_.repaint_area(step_field_);
      return;
    }
    if (std::find(kFieldRegions.begin(), kFieldRegions.end(), id) == kFieldRegions.end()) return;
    const int row = row_at(c.y);
    Event* e = event_at_row(row);
    if (e == nullptr || event_kind(e) == EV_END) return;
    ed_.follow = false;
    if (row != ed_.cursor_row || id != ed_.selected_field) select_row(row, id, false);
    if (id == eregion::kEvent) {
      open_content_box();
      return;
    }
    const Field f = field_of(id);
    EditorContext x = ctx();
    // Measured from the cursor's row as select_row left it, not from the row clicked, so the box
    // opens over the event that will be changed.
    const QRect cell = cell_rect(id, ed_.cursor_row);
    if (f == Field::position) {
      std::string now = list_position_text(format(), static_cast<std::int32_t>(event_time(ed_.edit_cursor)));
      // The list pads positions with blanks on the left; the box should open with the digits at
      // its start.
      now.erase(0, now.find_first_not_of(' '));
      const auto text = host_.view_ui().value_box(host_.owner(), cell, now, 16);
      if (!text) return;
      // Text that can't be read as a position gives no value, and the event stays where it is.
      if (const auto t = typed_list_position(format(), *text)) edited(set_field(x, f, *t));
      return;
    }
    const auto text = host_.view_ui().value_box(host_.owner(), cell, field_value_text(x, f), 6);
    if (!text) return;
    if (const auto v = shell::value_box_number(*text)) edited(set_field(x, f, *v));
  }

  // --- keys -----------------------------------------------------------------------

  bool key(int key, Qt::KeyboardModifiers mods, bool repeat) override {
    revalidate();
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    // Combinations with these modifiers are left to the rest of the program; so are digits typed
    // on the keypad, which Qt marks with KeypadModifier.
    if ((mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier)) != 0) return false;
    switch (key) {
      case Qt::Key_Up: case Qt::Key_Down:
        ed_.follow = false;
        step_cursor(key == Qt::Key_Up ? -1 : 1);
        return true;
      default: break;
    }
    // Only the arrow keys above act on auto-repeat. The view's other keys are reported as taken
    // but do nothing, so holding Delete removes one event rather than a whole run, and the repeats
    // don't reach another handler.
    if (repeat) return key == Qt::Key_Return || key == Qt::Key_Tab || key == Qt::Key_Insert || key == Qt::Key_Delete ||
                       (key >= Qt::Key_1 && key <= Qt::Key_8) || key == Qt::Key_L || key == Qt::Key_R ||
                       key == Qt::Key_P || key == Qt::Key_Q || key == Qt::Key_U;
    switch (key) {
      case Qt::Key_Return: host_.close_view(); return true;
      // Lists other than a track's have no notes, so there Insert gives the same command with or
      // without Shift.
      case Qt::Key_Insert: pushed(shift ? kInsertOther : (ed_.kind == ChainKind::track ? kInsertNote : kInsertOther)); return true;
      case Qt::Key_Delete: pushed(kDelete); return true;
      case Qt::Key_P: pushed(kCue); return true;
      case Qt::Key_Q: if (ed_.kind == ChainKind::track) pushed(shift ? kDeq : kQua); return true;
      case Qt::Key_U: pushed(kUnlock); return true;
      case Qt::Key_Tab: {
        EngineState& s = host_.engine_state();
        // Without step input Tab isn't the view's key and goes back to the caller.
        if (s.step_input == 0 || ed_.kind != ChainKind::track) return false;
        (void)step_tie(s, step_, host_.grid_step());
        host_.repaint_area(step_field_);
        return true;
      }
      case Qt::Key_L: case Qt::Key_R: {
        const std::uint8_t k = event_kind(ed_.edit_cursor);
        if (!is_event_kind(k)) return true;
        const auto t = static_cast<std::int32_t>(event_time(ed_.edit_cursor));
        PartRange& part = pc_.state.part;
        // The right edge goes one tick past the event: pressing L and then R on an event at 480
        // gives the range 480 to 481, which isn't empty. On the end mark neither edge changes,
        // though the key still counts as taken.
        if (key == Qt::Key_L) part.left = t; else part.right = t + 1;
        return true;
      }
      default: break;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_8 && !shift) {
      static constexpr int kSteps[8] = {192, 128, 96, 64, 48, 32, 24, 16};
      // Key_1 to Key_8 are consecutive codes, so the difference is the index: key 4 gives index 3
      // and a grid step of 64 ticks.
      host_.set_grid_step(kSteps[key - Qt::Key_1]);
      host_.repaint_area({});
      return true;
    }
    return false;
  }

  // --- the tick ---------------------------------------------------------------------

  void tick(int button_code) override {
    revalidate();
    EngineState& s = host_.engine_state();
    // Play turns following on, Stop off.
    const bool running = s.stopped == 0;
    // Acts on the change only, not on the state: if the user ends following with a click during
    // playback, it stays off until the engine next starts or until Unlock.
    if (running != was_running_) {
      ed_.follow = running;
      was_running_ = running;
    }
    EditorContext c = ctx();
    // Step input: the collector's chords and pedal; the cursor goes to the
    // chord, so the list shows it.
    if (ed_.kind == ChainKind::track) {
      const StepResult r = poll_step_input(c, step_, host_.grid_step());
      if (r.message != nullptr) host_.show(r.message);
      if (r.chord_first != nullptr) {
        ed_.edit_cursor = r.chord_first;
        // A recorded chord may be of a kind the filters hide. The cursor must rest on a listed
        // event, so it goes back to the nearest one before.
        if (!memory_.filters.listed(ed_.edit_cursor)) ed_.edit_cursor = previous_listed(c, ed_.edit_cursor);
        place_cursor_row(c, 0);
        ed_.redraw_list = true;
      }
      if (r.advanced) host_.repaint_area(step_field_);
    }
    if (follow_position(c)) {
      place_cursor_row(c, 0);
      ed_.redraw_list = true;
    }
    // While a mouse button is down the flag stays set and the repaint waits, so several changes
    // end in a single repaint at the first tick with no button pressed.
    if (ed_.redraw_list && button_code == 0) {
      ed_.redraw_list = false;
      host_.repaint_area(list_area());
    }
  }

  // Step input is engine state, not the view's, and would go on after the view has gone if it
  // weren't ended here.
  void leave() override { end_step_input(host_.engine_state()); }

 private:
  EditorContext ctx() { return EditorContext{pc_, memory_, ed_}; }

  // A key's command, its button shown down while it runs.
  void pushed(int id) {
    // Goes through command, so keys and buttons obey the same rules, such as no deleting while
    // following; the button is shown down even when the command then does nothing.
    host_.show_button_down(id, true);
    command(id);
    host_.show_button_down(id, false);
  }

  // Whatever else changed the chain meanwhile (a track function, a
  // recording, Undo from the menu), the cursor points into it: when it no
  // longer lies on an event of the chain, it goes to the event at the time
  // it had.
  void revalidate() {
    EngineState& s = host_.engine_state();
    Event* first = edited_first(s, ed_);
    if (first == nullptr) return;
    if (cursor_in_chain(first)) {
      // The time is noted while the cursor is known to be good, because once the chain has changed
      // the old slot can no longer be relied on for it. -1 stands for the end mark.
      cursor_time_ = event_kind(ed_.edit_cursor) == EV_END ? -1 : static_cast<std::int32_t>(event_time(ed_.edit_cursor));
      return;
    }
    // An example: the cursor was at 960 and its event is gone. The search starts at the head of
    // the chain and takes what find_at_or_after gives for 960; if nothing is found, or the cursor
    // had been at the end, it goes to the chain's present end.
    Event* e = cursor_time_ < 0 ? nullptr : find_at_or_after(first, cursor_time_);
    ed_.edit_cursor = e != nullptr ? e : chain_end(first);
    EditorContext c = ctx();
    if (!memory_.filters.listed(ed_.edit_cursor)) ed_.edit_cursor = previous_listed(c, ed_.edit_cursor);
    place_cursor_row(c, 0);
  }

  // Block by block: the cursor's block is one of the chain's, and the
  // cursor an event start there, or the chain's end.
  bool cursor_in_chain(Event* first) const {
    // The event's kind is read only after its block has been found among the chain's blocks; a
    // block that has left the chain may hold anything by now. The cost is a walk over the blocks,
    // not over all events.
    const Event* cursor = ed_.edit_cursor;
    if (cursor == nullptr) return false;
    const EventBlock* home = block_of(cursor);
    const int index = slot_index(cursor);
    if (index < kFirstEventSlot || index > kLastEventSlot) return false;
    for (const EventBlock* b = block_of(first); b != nullptr; b = next_block(b)) {
      if (b != home) continue;
      const std::uint8_t k = event_kind(cursor);
      if (k == EV_END) return cursor == chain_end(first);
      if (!is_event_kind(k)) return false;
      // Stale slots lie past the end in the last block.
      for (int i = kFirstEventSlot; i < index; ++i)
        if (event_kind(&b->slots[i]) == EV_END) return false;
      return true;
    }
    return false;
  }

  // EditorContext takes its parts without const, so const members need these casts. The view
  // itself is never created const, which keeps the casts valid, but code that gets its context
  // here must only read through it.
  EditorContext ctx() const { return EditorContext{const_cast<ProcessContext&>(pc_), memory_, const_cast<EditorState&>(ed_)}; }

  RowFormat format() const {
    RowFormat f{host_.engine_state(), ed_};
    // Put together anew for each use, so a changed grid step or bar display shows at the next
    // painting without anything to keep in step.
    f.sub_beat_ticks = host_.grid_step();
    f.tick_display = host_.simple_bar_display();
    f.patches = host_.patch_names();
    return f;
  }

  bool shows(int id) const {
    switch (id) {
      case kOk: case kHelp: case kUnlock: case kDelete: case kCue: return true;
      case kInsertOther: return true;
      case kInsertNote: case kChangeEvent: case kQua: case kDeq: case kStepInput: return ed_.kind == ChainKind::track;
      case kProcess: return ed_.kind == ChainKind::tempo;
      default: return id >= kFilterFirst && id <= kFilterLast && ed_.kind == ChainKind::track;
    }
  }

  int char_x(int ch) const { return list_left_ + (1 + ch) * char_width_; }
  // Division rounds toward zero, so a point less than one row above the list also gives row 0:
  // with the top at 48 and rows of 16, y = 40 gives -8 / 16 = 0. in_field therefore checks the
  // limits first. The max guards against a zero height.
  int row_at(int y) const { return (y - rows_top_) / std::max(row_height_, 1); }
  QRect list_rect() const {
    // Begins one row above the list so that the captions are repainted with it.
    return QRect(list_left_, rows_top_ - row_height_, (kRowChars + 2) * char_width_, (kListRows + 1) * row_height_);
  }
  Rect list_area() const {
    const QRect r = list_rect();
    // QRect::right() and bottom() name the last pixel inside, while Rect's edges lie one past it:
    // a left of 32 and a width of 100 give right() = 131 and an edge of 132.
    return Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  }
  QRect rect_of(int id) const {
    // Regions are laid out by this view; their rectangles follow the same sums.
    const shell::Units& u = host_.view_units();
    // Must be kept equal to the arrow rectangles in layout, or the triangles are drawn away from
    // the regions that take the clicks. Any id but kPrevious gives the lower arrow.
    const int list_right = list_left_ + (kRowChars + 2) * char_width_;
    const int arrows = list_right + u.U / 2;
    if (id == eregion::kPrevious) return QRect(arrows, rows_top_, 2 * u.U, 2 * u.V);
    return QRect(arrows, rows_top_ + (kListRows - 2) * u.V, 2 * u.U, 2 * u.V);
  }
  QRect cell_rect(int id, int row) const {
    // The id must be one of kFieldRegions. For another, find returns the end, i becomes 6 and
    // kFieldChars[i + 1] reads past the array.
    const auto i = static_cast<std::size_t>(std::find(kFieldRegions.begin(), kFieldRegions.end(), id) - kFieldRegions.begin());
    const int l = char_x(kFieldChars[i]), r = char_x(kFieldChars[i + 1]);
    return QRect(l, rows_top_ + row * row_height_, r - l, row_height_);
  }
  bool in_field(int id, int x, int y) const {
    if (y < rows_top_ || y >= rows_top_ + kListRows * row_height_) return false;
    const QRect c = cell_rect(id, row_at(y));
    return x >= c.left() && x <= c.right();
  }

  Event* event_at_row(int row) const {
    if (row < 0 || row >= kListRows) return nullptr;
    return list_rows(ctx()).events[static_cast<std::size_t>(row)];
  }

  // The cursor moves to another row's event (counting listed events); a
  // note start is heard.
  void select_row(int row, int field, bool sound) {
    EditorContext c = ctx();
    Event* e = event_at_row(row);
    if (e == nullptr) return;
    // Cursor and row are set together before place_cursor_row runs, so that it starts from a
    // matching pair.
    ed_.edit_cursor = e;
    ed_.cursor_row = row;
    place_cursor_row(c, 0);
    ed_.selected_field = field;
    if (sound && is_channel_kind(event_kind(e))) sound_event(c, e);
    host_.repaint_area(list_area());
  }

  void step_cursor(int direction) {
    EditorContext c = ctx();
    Event* to = direction < 0 ? previous_listed(c, ed_.edit_cursor) : next_listed(c, ed_.edit_cursor);
    // At either end of the list there is nowhere to go, and the repaint is saved.
    if (to == ed_.edit_cursor) return;
    ed_.edit_cursor = to;
    place_cursor_row(c, direction);
    host_.repaint_area(list_area());
  }

  // The unit a click steps a position or a length by: where it lands in
  // the field, as in the transport's position fields.
  std::int32_t step_unit(int id, int x) const {
    // Event times count from the edited chain's own start; the origin and the offset bring them to
    // the signature chain's time, so the beat and bar units fit the measure the event lies in.
    const Event* sig = signature_at(host_.engine_state().signature_play,
                                    static_cast<std::int32_t>(event_time(ed_.edit_cursor)) + ed_.edit_origin + ed_.signature_offset);
    // Row 0 will do for any row, since the click is judged by x alone.
    const QRect c = cell_rect(id, 0);
    // The length's digits end three characters before the field does.
    const int right = id == eregion::kInfo ? char_x(49) : c.right() + 1;
    const Rect field{c.left(), c.top(), right, c.bottom()};
    return shell::position_step(x, field, char_width_, host_.simple_bar_display(), host_.grid_step(),
                                signature_numerator(sig), signature_denominator(sig));
  }

  // After an operation: the message, the sound, the list.
  void edited(const EditResult& r) {
    EditorContext c = ctx();
    // Message and change are handled apart, because a result may carry both: a warning is shown
    // and the edit still stands.
    if (r.message != nullptr) {
      host_.show(r.message);
      host_.wait_for_release();
    }
    if (r.changed) {
      place_cursor_row(c, 0);
      if (r.sound && is_channel_kind(event_kind(ed_.edit_cursor))) sound_event(c, ed_.edit_cursor);
    }
    host_.repaint_area(list_area());
  }

  void cue() {
    if (event_kind(ed_.edit_cursor) == EV_END) return;
    // Remembering the state that cue reports keeps the next tick from seeing it as a start or stop
    // of the user's and changing the following.
    if (const std::optional<bool> running = cue_at_cursor(host_, ed_)) was_running_ = *running;
  }

  void open_content_box() {
    Event* e = ed_.edit_cursor;
    EditorContext c = ctx();
    if (event_kind(e) == EV_SYSEX) {
      // A cancelled dialog returns no value, and the event is left as it was.
      if (const auto bytes = dialogs_.edit_sysex(host_.owner(), sysex_bytes(e))) edited(replace_sysex(c, *bytes));
    } else if (event_kind(e) == EV_TEXT) {
      if (const auto text = dialogs_.edit_text(host_.owner(), text_subtype(e) == kTextLyric, event_text(e)))
        edited(replace_text(c, *text));
    }
    host_.wait_for_release();
  }

  void process_tempo_dialog() {
    if (ed_.kind != ChainKind::tempo) return;
    const PartRange& part = pc_.state.part;
    TempoProcess p = last_process_;
    // The other settings come back from the last run, but the range is always set afresh from the
    // current part, moved by the list's origin: a part of 0 to 768 with an origin of 384 opens as
    // 384 to 1152.
    p.from = part.left + ed_.time_origin;
    p.to = part.right + ed_.time_origin;
    if (!dialogs_.process_tempo(host_.owner(), host_.engine_state().signature_play, p)) return;
    // Stored only after the dialog was accepted, so cancelling leaves the remembered settings
    // alone.
    last_process_ = p;
    EditorContext c = ctx();
    const ProcResult r = process_tempo(c, p);
    if (r.message != nullptr) host_.show(r.message);
    place_cursor_row(c, 0);
  }

  shell::ViewHost& host_;
  EditorMemory& memory_;
  EditorDialogs& dialogs_;
  EditorState ed_;
  ProcessContext pc_;
  QFont list_font_;
  TempoProcess last_process_;
  StepInput step_;
  shell::ValueStepper stepper_;
  Rect step_field_{};
  int list_left_ = 0, rows_top_ = 0, row_height_ = 16, char_width_ = 7;
  int buttons_left_ = 0, buttons_right_ = 0, buttons_top_ = 0, button_row_ = 20;
  int last_direction_ = 1;
  bool was_running_ = false;
  std::int32_t cursor_time_ = -1;
};

}  // namespace

QColor row_ink(RowColour c, const QPalette& pal) {
  // The deep inks of a light list would all but vanish on a dark one; there
  // the same hues go light.
  const bool dark = pal.color(QPalette::Base).lightness() < 128;
  switch (c) {
    case RowColour::blue: return dark ? QColor(0x8C, 0xB4, 0xFF) : QColor(0x00, 0x00, 0xC0);
    case RowColour::red: return dark ? QColor(0xFF, 0x90, 0x90) : QColor(0xC0, 0x00, 0x00);
    case RowColour::magenta: return dark ? QColor(0xF4, 0x90, 0xF4) : QColor(0xB0, 0x00, 0xB0);
    case RowColour::green: return dark ? QColor(0x60, 0xD0, 0x60) : QColor(0x00, 0x80, 0x00);
    case RowColour::purple: return dark ? QColor(0xC8, 0xA4, 0xFF) : QColor(0x70, 0x20, 0xA0);
    case RowColour::dark_red: return dark ? QColor(0xE8, 0xB4, 0x8C) : QColor(0x90, 0x10, 0x10);
    case RowColour::black: break;
  }
  return pal.color(QPalette::Text);
}

QFont list_font(int height, int width) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  int px = std::max(height, 4);
  for (; px > 4; --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).height() <= height && QFontMetricsF(f).horizontalAdvance(QLatin1Char('M')) <= width) break;
  }
  f.setPixelSize(px);
  const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
  if (advance < width) f.setLetterSpacing(QFont::AbsoluteSpacing, width - advance);
  return f;
}

std::unique_ptr<shell::WorkView> open_event_list(shell::ViewHost& host, ChainKind kind, EditorMemory& memory,
                                                 EditorDialogs& dialogs, const Message** refusal) {
  ProcessContext pc = host.process_context();
  EditorState ed;
  // enter_editor fills ed or returns the reason it can't; in that case no view is made and the
  // caller gets null, with the reason in refusal if it passed one.
  if (const Message* m = enter_editor(pc, kind, host.actual_position(), ed)) {
    if (refusal != nullptr) *refusal = m;
    return nullptr;
  }
  return std::make_unique<EventListView>(host, memory, dialogs, std::move(ed));
}

}  // namespace qvx::editors
