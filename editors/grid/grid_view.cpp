/*
 * Shows a track's notes in a grid beside a column of buttons and value fields, and turns clicks,
 * keys, mouse drags and timer ticks into edits of the chain or changes to the view. The values in
 * v_ are what the parts share: painting and the mouse read them together with the geometry g_,
 * relayout() derives g_ from them, and store() writes them to the song's settings. Mouse calls are
 * handed to GridMouse, and the GridOutcome that comes back is carried out in one place, outcome().
 * layout() has to run before painting or hit testing, since it sets the rectangles these work
 * with.
 */
#include "editors/grid/grid_view.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "editors/cue.h"
#include "editors/eventlist/event_edit.h"
#include "editors/eventlist/list_rows.h"
#include "editors/grid/grid_mouse.h"
#include "editors/grid/grid_painter.h"
#include "editors/step_field.h"
#include "editors/step_input.h"
#include "files/song_file.h"
#include "model/chain_edit.h"

namespace qvx::editors {

namespace {

using shell::Click;
using shell::Rect;

// The filter ids must stay consecutive: an id less kFilterFirst is used as the index into the
// shown filters and is cast to Filter, so 5257 means filter 2.
enum Command : int {
  kOk = 5250, kHelp = 5251, kUnlock = 5252, kDelete = 5253, kCue = 5254, kFilterFirst = 5255, kFilterLast = 5260,
  kQua = 5261, kDeq = 5262, kStepInput = 5263, kHideGroove = 5267, kSnap = 5268, kUndoButton = 5208
};

// Holds the host and the editor memory by reference, so both must outlive the view. The editor
// state is moved in and belongs to the view.
class GridView : public shell::WorkView {
 public:
  // The song's stored values are loaded first, because the search for the first note below then
  // overrides the view's start and lowest pitch.
  GridView(shell::ViewHost& host, EditorMemory& memory, EditorState ed)
      : host_(host), memory_(memory), ed_(std::move(ed)), pc_(host.process_context()) {
    if (const SongSettings* st = host_.view_song_settings()) grid_values_from_song(*st, v_);
    // Taken from the engine now, so that a view opened during playback does not see a start of
    // play on its first tick.
    was_running_ = host_.engine_state().stopped == 0;
    // The view opens on the track's first note.
    Event* first = edited_first(host_.engine_state(), ed_);
    // Stops at the chain's end or at the first item that is not an event kind. A track without
    // notes keeps the start and pitch that v_ already has.
    for (Event* e = first; e != nullptr && is_event_kind(event_kind(e)); e = next_event(e))
      if (is_note_start(e)) {
        // Rounded down to a multiple of 768, so a first note at 2000 opens the view at 1536.
        v_.view_start = std::max<std::int32_t>(static_cast<std::int32_t>(event_time(e)) / 768 * 768, 0);
        // One octave below the C at or under the note: pitch 64 gives 60 and then 48. In the
        // lowest octave this would be -12, which is raised to 0.
        v_.lowest_pitch = std::max(event_data1(e) / 12 * 12 - 12, 0);
        break;
      }
    if (host_.engine_state().step_position <= 0) host_.engine_state().step_position = kSongStart;
  }

  // --- layout ---------------------------------------------------------------------

  void layout(shell::RegionTree& tree, int work) override {
    const shell::Units& u = host_.view_units();
    const int U = u.U, V = u.V;
    auto X = [U](int n, int num = 0, int den = 1) { return shell::at(n, num, den, U); };
    auto Y = [V](int n, int num = 0, int den = 1) { return shell::at(n, num, den, V); };
    using FS = shell::FrameStyle;
    const int editor = tree.add(work, eregion::kEditor, {X(2), Y(2), X(76), Y(19)}, FS::none, false, 0);
    region_ = Rect{X(2), Y(2), X(60), Y(2) + 16 * V + 1};
    tree.add(editor, eregion::kRows, region_, FS::none, false, 0);
    buttons_left_ = X(60) + U / 2;
    buttons_right_ = X(76) - U / 2;
    buttons_top_ = Y(2);
    // Eleven equal rows: buttons in rows 0 to 8, zoom and width in row 9, the step position in row
    // 10. cell_top() reads buttons_top_ and button_row_, so both are set before the field
    // rectangles below.
    button_row_ = (Y(19) - Y(2)) / 11;
    const int half = (buttons_right_ - buttons_left_) / 2;
    zoom_ = Rect{buttons_left_, cell_top(9), buttons_left_ + half - 2, cell_top(9) + button_row_ - 2};
    width_ = Rect{buttons_left_ + half, cell_top(9), buttons_right_, cell_top(9) + button_row_ - 2};
    step_field_ = Rect{buttons_left_, cell_top(10), buttons_right_, cell_top(10) + button_row_ - 2};
    tree.add(editor, eregion::kGridZoom, zoom_, FS::line, true, 1);
    tree.add(editor, eregion::kGridWidth, width_, FS::line, true, 1);
    tree.add(editor, eregion::kStepPosition, step_field_, FS::line, true, 1);
    // Comes last because the geometry is computed from region_, set above.
    relayout();
  }

  std::optional<Rect> button_rect(int id) const override {
    // OK Help / Unlock Cue / on off prg / pw aft ctr / Qua Deq /
    // Step Input / Snap / Hide Groove / Delete / zoom width / step position.
    const int w = buttons_right_ - buttons_left_;
    // Multiplying before dividing spreads the rounding over the columns. With w = 100 and three
    // columns the cells start at 0, 33 and 66 and end at 31, 64 and 98, two pixels short of the
    // next cell's start.
    auto cell = [&](int row, int col, int cols) {
      const int l = buttons_left_ + w * col / cols, r = buttons_left_ + w * (col + 1) / cols - 2;
      return Rect{l, cell_top(row), r, cell_top(row) + button_row_ - 2};
    };
    switch (id) {
      case kOk: return cell(0, 0, 2);
      case kHelp: return cell(0, 1, 2);
      case kUnlock: return cell(1, 0, 2);
      case kCue: return cell(1, 1, 2);
      case kQua: return cell(4, 0, 2);
      case kDeq: return cell(4, 1, 2);
      case kStepInput: return cell(5, 0, 1);
      case kSnap: return cell(6, 0, 1);
      case kHideGroove: return cell(7, 0, 1);
      case kDelete: return cell(8, 0, 1);
      default: break;
    }
    if (id >= kFilterFirst && id <= kFilterLast) {
      // Three filters to a row from row 2 on: id 5259 is i = 4, which lands in row 3, column 1.
      const int i = id - kFilterFirst;
      return cell(2 + i / 3, i % 3, 3);
    }
    return std::nullopt;
  }

  const char* button_text(int) const override { return nullptr; }

  bool button_checked(int id) const override {
    if (id >= kFilterFirst && id <= kFilterLast)
      return memory_.filters.shown[static_cast<std::size_t>(id - kFilterFirst)];
    switch (id) {
      case kStepInput: return host_.engine_state().step_input != 0;
      case kSnap: return v_.snap_on;
      case kHideGroove: return v_.hide_groove;
      default: return false;
    }
  }

  // --- commands -------------------------------------------------------------------

  bool command(int id) override {
    // Cases that break fall through to the full repaint and report the id as handled. An id that
    // is not known here returns false and changes nothing.
    EditorContext c = ctx();
    switch (id) {
      case kOk: host_.close_view(); return true;
      case kUnlock: ed_.follow = true; break;
      case kDelete:
        // Delete does nothing while the view follows playback; a press in the grid or the end of
        // playback turns following off.
        if (!ed_.follow) done(delete_selected(c));
        break;
      case kCue: cue(); break;
      case kQua: case kDeq: done(quantize_selected(c, id == kQua, host_.grid_step())); break;
      case kStepInput:
        toggle_step_input(host_.engine_state());
        // The multiplier starts again at 1 whether step input was switched on or off.
        step_.multiplier = 1;
        host_.buttons_changed();
        break;
      case kSnap: v_.snap_on = !v_.snap_on; store(); host_.buttons_changed(); break;
      case kHideGroove: v_.hide_groove = !v_.hide_groove; store(); host_.buttons_changed(); break;
      case kUndoButton:
        // When there was nothing undone the command counts as not handled, and the repaint is
        // skipped.
        if (!undo_in_editor(c)) return false;
        break;
      case 3217: case 3218: case 3219: case 3220: case 3221: {
        // Indexed by the id less 3217, so the order must match the ids: 3219 selects the following
        // notes, counted from the edit cursor.
        static constexpr SelectNotes kHow[] = {SelectNotes::all, SelectNotes::toggle, SelectNotes::following,
                                               SelectNotes::equal_pitch, SelectNotes::lower_or_same_pitch};
        select_notes(edited_first(host_.engine_state(), ed_), kHow[id - 3217], ed_.edit_cursor);
        break;
      }
      default:
        if (id >= kFilterFirst && id <= kFilterLast) {
          toggle_filter(c, static_cast<Filter>(id - kFilterFirst));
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
    const QPalette pal = host_.owner()->palette();
    GridPaint in;
    in.g = &g_;
    in.v = &v_;
    in.first = edited_first(host_.engine_state(), ed_);
    in.signature = &host_.engine_state().signature_play;
    in.song_offset = ed_.edit_origin + ed_.signature_offset;
    in.snap_ticks = host_.grid_step();
    // A null mouse tells the painter that no drag is running, so it leaves out the drag's
    // outlines.
    in.mouse = mouse_.active() ? &mouse_ : nullptr;
    in.header = header();
    in.play_row = play_row_;
    in.font = host_.view_fonts().small;
    in.palette = pal;
    paint_grid(p, in);
    // The two zoom fields and the step position.
    p.setFont(host_.view_fonts().normal);
    p.setPen(pal.color(QPalette::Text));
    // Fills one pixel inside the rectangle, so the field's outermost pixels, where its line frame
    // runs, are not painted over.
    auto field = [&](const Rect& r, const QString& text) {
      const QRect q(r.left + 1, r.top + 1, r.width() - 2, r.height() - 2);
      p.fillRect(q, pal.color(QPalette::Base));
      p.drawText(q, Qt::AlignCenter, text);
    };
    field(zoom_, QStringLiteral("Zoom %1").arg(v_.ticks_per_pixel));
    field(width_, QStringLiteral("Width %1").arg(v_.row_width_factor));
    paint_step_field(p, step_field_, format(), pal, host_.view_units().F);
  }

  // --- the mouse ------------------------------------------------------------------

  bool press(int button, int x, int y, Qt::KeyboardModifiers mods) override {
    // While a gesture runs, presses outside the grid are let through as well, so that a second
    // button pressed during a drag reaches GridMouse wherever the pointer is.
    const bool inside = x >= region_.left && x < region_.right && y >= g_.keyboard_top && y < g_.grid_bottom();
    if (!inside && !mouse_.active()) return false;
    // The lane header steps the lane's kind.
    if (!mouse_.active() && x > g_.lane_left() + 2 && y < g_.grid_top) {
      // The left button goes one kind up, another button one down, and the ends do not wrap
      // around. GridMouse never sees this press, so no gesture starts from the lane header.
      v_.lane_type = std::clamp(v_.lane_type + (button == shell::kLeftButton ? 1 : -1), kLaneVelocity, 127);
      store();
      repaint_grid();
      host_.wait_for_release();
      return true;
    }
    // Following ends before the gesture starts; otherwise the next tick could move the view under
    // the drag.
    ed_.follow = false;
    EditorContext c = ctx();
    const GridOutcome o = mouse_.press(env(c), button, mods_of(mods), x, y, host_.view_clock_ms());
    // The cursor is chosen from the gesture this press has just started, so it must come after
    // mouse_.press().
    set_cursor();
    outcome(c, o);
    return true;
  }

  void move(int x, int y) override {
    // The key marker follows the mouse over the notes.
    const int marker = x >= g_.left && x <= g_.note_right() && y >= g_.keyboard_top && y < g_.grid_bottom()
                           ? pitch_at(g_, v_, x)
                           : kNoKeyMarker;
    // Repaints just the keyboard strip, and not for moves within the same column. This runs
    // without a drag too, which is why the test for an active gesture comes after it.
    if (marker != v_.key_marker_column) {
      v_.key_marker_column = marker;
      host_.repaint_area(Rect{g_.left, g_.keyboard_top, g_.lane_left(), g_.grid_top});
    }
    if (!mouse_.active()) return;
    EditorContext c = ctx();
    outcome(c, mouse_.move(env(c), x, y, host_.view_clock_ms()));
  }

  void release(int button, int x, int y) override {
    if (!mouse_.active()) return;
    EditorContext c = ctx();
    // The call brings no modifiers with it, so they are asked of the host as they stood at the
    // release.
    const GridOutcome o =
        mouse_.release(env(c), button, x, y, mods_of(host_.view_release_modifiers()), host_.view_clock_ms());
    set_cursor();
    outcome(c, o);
  }

  bool owns_region(int id) const override { return id >= eregion::kEditor && id <= eregion::kStepPosition; }

  void click(int id, const Click& c) override {
    // Which button increases a value is the host's choice, so the code is compared with it rather
    // than with a fixed button.
    const bool up = c.code == host_.increasing_button();
    if (id == eregion::kGridZoom) {
      v_.ticks_per_pixel = zoom_step(v_.ticks_per_pixel, up, 1, 32);
    } else if (id == eregion::kGridWidth) {
      v_.row_width_factor = zoom_step(v_.row_width_factor, up, 4, 32);
    } else if (id == eregion::kStepPosition) {
      // The step position belongs to the engine and not to v_, so this branch returns before the
      // store and relayout below.
      click_step_field(host_.engine_state(), ed_, stepper_, c, step_field_, host_.view_units().U,
                       host_.simple_bar_display(), host_.grid_step(), host_.increasing_button());
      host_.repaint_area(step_field_);
      return;
    } else {
      return;
    }
    store();
    relayout();
    host_.repaint_area({});
  }

  bool double_click_region(int id) const override {
    return id == eregion::kGridZoom || id == eregion::kGridWidth || id == eregion::kStepPosition;
  }

  void double_click(int id, const Click&) override {
    if (id == eregion::kStepPosition) {
      std::string now = step_field_text(format());
      const auto text = host_.view_ui().value_box(
          host_.owner(), QRect(step_field_.left, step_field_.top, step_field_.width(), step_field_.height()), now, 16);
      // The field is repainted when the typed text was accepted; otherwise the old position stays
      // on show.
      if (text && type_step_field(host_.engine_state(), format(), *text)) host_.repaint_area(step_field_);
      return;
    }
    if (id != eregion::kGridZoom && id != eregion::kGridWidth) return;
    const bool zoom = id == eregion::kGridZoom;
    const Rect& r = zoom ? zoom_ : width_;
    const auto text = host_.view_ui().value_box(host_.owner(), QRect(r.left, r.top, r.width(), r.height()),
                                                std::to_string(zoom ? v_.ticks_per_pixel : v_.row_width_factor), 3);
    if (!text) return;
    // A box that returns no text, or text that gives no number, leaves the zoom and width as they
    // were. Typed numbers go through zoom_typed() with the same limits as clicks, 1 to 32 and 4 to
    // 32.
    const auto n = shell::value_box_number(*text);
    if (!n) return;
    if (zoom)
      v_.ticks_per_pixel = zoom_typed(*n, 1, 32);
    else
      v_.row_width_factor = zoom_typed(*n, 4, 32);
    store();
    relayout();
    host_.repaint_area({});
  }

  // --- keys -----------------------------------------------------------------------

  bool key(int key, Qt::KeyboardModifiers mods, bool repeat) override {
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    // Combinations with Ctrl, Alt or Meta are passed back unhandled, so plain letters and digits
    // below cannot catch them.
    if ((mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) return false;
    switch (key) {
      case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown: {
        const bool page = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
        // Pixel rows times ticks per pixel: a character height of 16 at 6 ticks per pixel scrolls
        // 96 ticks.
        const std::int32_t by = (page ? g_.grid_height : g_.char_height) * v_.ticks_per_pixel;
        const bool back = key == Qt::Key_Up || key == Qt::Key_PageUp;
        // The upper limit leaves room for one more step, so paging stops earlier than scrolling by
        // a line.
        v_.view_start = std::clamp<std::int32_t>(v_.view_start + (back ? -by : by), 0, kGridLastTime - by);
        repaint_grid();
        return true;
      }
      case Qt::Key_Left: case Qt::Key_Right:
        // Moves by octaves but stops where pitch 127 is the last column. With 60 visible pitches
        // the limit is 68, so Right from 60 gives 68 and Left from there gives 56. If more than
        // 128 pitches fit, the limit is 0.
        v_.lowest_pitch = std::clamp(v_.lowest_pitch + (key == Qt::Key_Left ? -12 : 12), 0,
                                     std::max(128 - g_.visible_pitches(), 0));
        repaint_grid();
        return true;
      default: break;
    }
    // From here on a held key must not run its command again. Repeats of Tab and Delete are
    // swallowed as handled, the others are passed back.
    if (repeat) return key == Qt::Key_Tab || key == Qt::Key_Delete;
    switch (key) {
      case Qt::Key_Return: host_.close_view(); return true;
      case Qt::Key_Delete: pushed(kDelete); return true;
      case Qt::Key_Tab: {
        EngineState& s = host_.engine_state();
        // Tab is taken by the grid while step input is on; otherwise the key is passed back.
        if (s.step_input == 0) return false;
        (void)step_tie(s, step_, host_.grid_step());
        host_.repaint_area(step_field_);
        return true;
      }
      case Qt::Key_P: pushed(kCue); return true;
      case Qt::Key_Q: pushed(shift ? kDeq : kQua); return true;
      case Qt::Key_U: pushed(kUnlock); return true;
      default: break;
    }
    // Relies on Qt's digit keys having consecutive values: key 5 is index 4 and sets a step of 48.
    if (key >= Qt::Key_1 && key <= Qt::Key_8 && !shift) {
      static constexpr int kSteps[8] = {192, 128, 96, 64, 48, 32, 24, 16};
      host_.set_grid_step(kSteps[key - Qt::Key_1]);
      host_.repaint_area({});
      return true;
    }
    return false;
  }

  // --- the tick ---------------------------------------------------------------------

  void tick(int) override {
    EngineState& s = host_.engine_state();
    EditorContext c = ctx();
    // The mouse goes first, so a pending drag can start or a drag can scroll the view before step
    // input and playback look at it.
    outcome(c, mouse_.tick(env(c), host_.view_clock_ms()));
    // Step input: the collector's chords and pedal.
    const StepResult r = poll_step_input(c, step_, host_.grid_step());
    if (r.message != nullptr) host_.show(r.message);
    // The edit cursor moves to the chord just entered, so commands that start from the cursor
    // continue there.
    if (r.chord_first != nullptr) ed_.edit_cursor = r.chord_first;
    // A chord outside the window is brought in a quarter of the height below the top: with 400
    // rows at 6 ticks per pixel the view starts 600 ticks before it, but not below 0.
    if (r.inserted && (r.chord_position < v_.view_start || r.chord_position >= view_end())) {
      v_.view_start = std::max<std::int32_t>(r.chord_position - g_.grid_height * v_.ticks_per_pixel / 4, 0);
    }
    if (r.inserted) repaint_grid();
    if (r.advanced) host_.repaint_area(step_field_);
    // Play turns following on, Stop off.
    const bool running = s.stopped == 0;
    // Acts on the change and not on the state, so a press that turned following off during
    // playback keeps it off until play starts again.
    if (running != was_running_) {
      ed_.follow = running;
      was_running_ = running;
      if (!running) set_play_row(-1);
    }
    if (ed_.follow && running) follow_play();
  }

  void leave() override {
    end_step_input(host_.engine_state());
    host_.owner()->unsetCursor();
    // The selection is marked in the notes themselves, so it is cleared here and does not outlast
    // the view.
    deselect_all(edited_first(host_.engine_state(), ed_));
    store();
  }

  // One tick of following playback, for the benchmark as for the timer.
  void follow_play() {
    const EngineState& s = host_.engine_state();
    // Song time less the track's origin gives the chain time that the view counts in.
    const std::int32_t local = s.song_position - ed_.time_origin;
    // The view turns pages rather than scrolling steadily: when the position leaves the window,
    // the view starts at that position. The play row is computed after view_start has changed,
    // since row_of() depends on it.
    if (local >= view_end() || local < v_.view_start) {
      v_.view_start = std::max<std::int32_t>(local, 0);
      set_play_row(row_of(g_, v_, local));
      repaint_grid();
      return;
    }
    set_play_row(row_of(g_, v_, local));
  }

 private:
  EditorContext ctx() { return EditorContext{pc_, memory_, ed_}; }
  // A key's command, its button shown down while it runs.
  void pushed(int id) {
    // The result of command() is dropped, because the callers report the key as handled in any
    // case.
    host_.show_button_down(id, true);
    command(id);
    host_.show_button_down(id, false);
  }
  // The returned value keeps a reference to the context, so callers hold the context in a local
  // variable that lives through the mouse call.
  GridEnv env(EditorContext& c) { return GridEnv{c, v_, g_, host_.grid_step()}; }
  static GridMods mods_of(Qt::KeyboardModifiers m) {
    return GridMods{(m & Qt::ShiftModifier) != 0, (m & Qt::ControlModifier) != 0, (m & Qt::AltModifier) != 0};
  }
  int cell_top(int row) const { return buttons_top_ + row * button_row_; }
  // The first time below the window, so a position equal to it already counts as outside.
  std::int32_t view_end() const { return v_.view_start + g_.grid_height * v_.ticks_per_pixel; }

  // Needed after a change to the zoom, the width or the region. Scrolling in time or pitch makes
  // do with a repaint.
  void relayout() {
    const shell::Units& u = host_.view_units();
    g_ = grid_layout(v_, region_.left, region_.top, region_.width(), u.F, u.V);
  }

  // Without song settings the values live in the view alone. The note area is also kept as a
  // percentage of the region: 333 of 500 pixels gives (33300 + 250) / 500 = 67, where cutting
  // would give 66. A region width of 0 skips this, which avoids dividing by zero.
  void store() {
    SongSettings* st = host_.view_song_settings();
    if (st == nullptr) return;
    grid_values_to_song(v_, *st);
    // Rounded, not cut: a share cut down at every opening would narrow the
    // note area a little each time the window's size changed in between.
    if (g_.region_width > 0)
      st->grid_zoom_percent = static_cast<std::uint16_t>(
          std::clamp((v_.note_area_width * 100 + g_.region_width / 2) / g_.region_width, 0, 100));
  }

  RowFormat format() const {
    RowFormat f{host_.engine_state(), ed_};
    f.sub_beat_ticks = host_.grid_step();
    f.tick_display = host_.simple_bar_display();
    return f;
  }

  std::string header() const {
    // A running drag's feedback takes the place of the position text.
    const std::string drag = mouse_.header(host_.engine_state(), ed_);
    if (!drag.empty()) return drag;
    std::string pos = list_position_text(format(), v_.view_start);
    // Strips the leading blanks. If the text were all blanks, find_first_not_of() would return
    // npos and erase() would empty it.
    pos.erase(0, pos.find_first_not_of(' '));
    return "Grid  " + pos;
  }

  void repaint_grid() {
    host_.repaint_area(Rect{region_.left, region_.top, region_.right + 1, region_.bottom + 1});
  }

  void set_play_row(int row) {
    if (row == play_row_) return;
    const int old = play_row_;
    // Set before the repaints, so painting finds the new row. The old and new rows are repainted
    // one pixel high, and rows outside the grid, such as -1 for no cursor, are passed over.
    play_row_ = row;
    for (int r : {old, row})
      if (r >= g_.grid_top && r < g_.grid_bottom()) host_.repaint_area(Rect{g_.left, r, g_.lane_left(), r + 1});
  }

  // The pointer shows the tool: a pencil for drawing and the lane's pen, an
  // eraser, a hand to move, a finger to set values, a glass to pick.
  void set_cursor() {
    QWidget* w = host_.owner();
    // The cursor is updated after a press and a release but not when a pending drag begins, so
    // pending_move already shows the move cursor.
    switch (mouse_.gesture()) {
      case GridGesture::length: w->setCursor(Qt::CrossCursor); break;
      case GridGesture::erase: w->setCursor(Qt::ForbiddenCursor); break;
      case GridGesture::move: case GridGesture::pending_move: w->setCursor(Qt::SizeAllCursor); break;
      case GridGesture::splitter: w->setCursor(Qt::SplitHCursor); break;
      case GridGesture::lane: w->setCursor(mouse_.tool() == LaneTool::finger      ? Qt::PointingHandCursor
                                           : mouse_.tool() == LaneTool::magnifier ? Qt::WhatsThisCursor
                                           : mouse_.tool() == LaneTool::eraser    ? Qt::ForbiddenCursor
                                                                                       : Qt::CrossCursor);
        break;
      default: w->unsetCursor(); break;
    }
  }

  void outcome(EditorContext& c, const GridOutcome& o) {
    if (o.preview) {
      // A local copy, because sound_event() takes a pointer to the event.
      const Event e = *o.preview;
      sound_event(c, &e);
    }
    // A new layout repaints the whole view and so covers the grid's own repaint. It runs before
    // store(), which computes the stored share from the new geometry.
    if (o.relayout) {
      relayout();
      store();
      host_.repaint_area({});
    } else if (o.repaint || o.changed) {
      repaint_grid();
    }
    if (o.message != nullptr) {
      host_.show(o.message);
      // Comes after the repaint and ends the handling of this press: the host waits for the button
      // to be let go once a message has been shown.
      host_.wait_for_release();
    }
  }

  void done(const GridResult& r) {
    if (r.message != nullptr) host_.show(r.message);
    // Repaints even when there was a message, since the result may carry both a message and a
    // change.
    repaint_grid();
  }

  void cue() {
    // With the cursor on the chain's end there is no event to start from, so nothing happens.
    if (event_kind(ed_.edit_cursor) == EV_END) return;
    // Takes over the running state that the cue produced, so the next tick does not mistake it for
    // Play or Stop and switch following.
    if (const std::optional<bool> running = cue_at_cursor(host_, ed_)) was_running_ = *running;
  }

  shell::ViewHost& host_;
  EditorMemory& memory_;
  EditorState ed_;
  ProcessContext pc_;
  GridValues v_;
  // Derived from v_ and region_ by relayout(); it goes stale if either changes without that call.
  GridGeometry g_;
  GridMouse mouse_;
  StepInput step_;
  shell::ValueStepper stepper_;
  Rect region_{}, zoom_{}, width_{}, step_field_{};
  int buttons_left_ = 0, buttons_right_ = 0, buttons_top_ = 0, button_row_ = 20;
  // The pixel row last given to set_play_row(), kept so that the old line can be erased; -1 when
  // there is none.
  int play_row_ = -1;
  // The playback state seen by the last tick or cue, against which tick() detects a start or stop.
  bool was_running_ = false;
};

}  // namespace

// Returns null when the editor cannot be entered and, if refusal is not null, stores the reason
// there. On success refusal is left untouched, so the caller should judge by the returned pointer.
std::unique_ptr<shell::WorkView> open_grid(shell::ViewHost& host, EditorMemory& memory, const Message** refusal) {
  ProcessContext pc = host.process_context();
  EditorState ed;
  // enter_editor() fills ed for the track at the host's position; a message coming back means
  // refusal, and the view is then never built.
  if (const Message* m = enter_editor(pc, ChainKind::track, host.actual_position(), ed)) {
    if (refusal != nullptr) *refusal = m;
    return nullptr;
  }
  return std::make_unique<GridView>(host, memory, std::move(ed));
}

}  // namespace qvx::editors
