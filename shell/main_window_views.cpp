// The window's side of the view interface: what it offers the view hosted
// in its work area, and entering and leaving the editors through it.
#include <QAction>
#include <QPushButton>
#include <QScrollBar>

#include "editors/dialogs/editor_dialogs.h"
#include "editors/eventlist/event_list_view.h"
#include "mixer/mixer_view.h"
#include "editors/grid/grid_view.h"
#include "shell/arrangement.h"
#include "shell/help.h"
#include "shell/main_window.h"
#include "shell/plane.h"

namespace qvx::shell {

namespace {

// Track editors other than tempo and signature share the default chain. open_editor calls this
// just for the event list, since the grid is opened without a chain kind.
qvx::editors::ChainKind chain_of(EditorKind k) {
  switch (k) {
    case EditorKind::tempo_track: return qvx::editors::ChainKind::tempo;
    case EditorKind::signature_track: return qvx::editors::ChainKind::signature;
    default: return qvx::editors::ChainKind::track;
  }
}

// One row for each editor command in the menu: update_view_buttons puts `leave` on the item of the
// open editor and `enter` on the others. Qt shows what follows the tab as the shortcut column. The
// ids must agree with the mapping in cmd_editor.
struct MenuName {
  int id;
  EditorKind kind;
  const char* enter;
  const char* leave;
};
constexpr MenuName kEditorMenuNames[] = {
    {3213, EditorKind::event, "&Event Editor\tE", "Leave &Event Editor\tE"},
    {3214, EditorKind::grid, "&Grid Editor\tG", "Leave &Grid Editor\tG"},
    {3203, EditorKind::tempo_track, "&Tempo Track Editor\tShift+T", "Leave &Tempo Track Editor\tShift+T"},
    {3204, EditorKind::signature_track, "&Signature Track Editor\tShift+W", "Leave &Signature Track Editor\tShift+W"},
};

const char* help_page_of_editor(EditorKind k) {
  switch (k) {
    case EditorKind::tempo_track: return "editors.html#tempo";
    case EditorKind::signature_track: return "editors.html#signature";
    case EditorKind::grid: return "grid.html";
    default: return "editors.html#event";
  }
}

}  // namespace

// The adapter through which an editor or the mixer reaches the window. It is nested so that it can
// read the window's private members, and it keeps just a reference, so the window must outlive it.
// One instance is made at the first opening and serves each later view.
class MainWindow::Host : public ViewHost {
 public:
  explicit Host(MainWindow& w) : w_(w) {}
  EngineState& engine_state() override { return *w_.ctx_.s; }
  ProcessContext process_context() override { return w_.processing_context(); }
  Transport& view_transport() override { return w_.transport_; }
  TransportPrefs view_transport_prefs() const override { return w_.transport_prefs(); }
  Ui& view_ui() override { return *w_.ctx_.ui; }
  QWidget* owner() override { return w_.plane_; }
  const Units& view_units() const override { return w_.units_; }
  const Fonts& view_fonts() const override { return w_.fonts_; }
  const PatchNames* patch_names() const override { return w_.ctx_.patches; }
  int increasing_button() const override { return w_.up_button(); }
  bool actual_position() const override { return w_.ctx_.settings->actual_position != 0; }
  bool simple_bar_display() const override { return w_.ctx_.settings->simple_bar_display != 0; }
  int grid_step() const override { return w_.song_settings_.sub_beat_ticks; }
  // The step lives in the song settings as 16 bits, so `ticks` must fit that range. The groove
  // region is repainted because the change does not come through the window's own controls.
  void set_grid_step(int ticks) override {
    w_.song_settings_.sub_beat_ticks = static_cast<std::int16_t>(ticks);
    w_.invalidate_region(region::kGroove);
  }
  // A rectangle with no width or no height means the whole window, not nothing.
  void repaint_area(const Rect& r) override {
    if (r.width() <= 0 || r.height() <= 0)
      w_.invalidate();
    else
      w_.plane_->update(qrect_of(r));
  }
  void wait_for_release() override { w_.reset_mouse(true); }
  void show(const Message* m) override { w_.tell(m, true); }
  void buttons_changed() override { w_.update_view_buttons(); }
  // Changes just the look of the button: setDown emits no click, so the command does not run a
  // second time. An id without a button, or a button the present view does not show, is passed
  // over.
  void show_button_down(int id, bool down) override {
    QPushButton* b = w_.button_for(id);
    if (b == nullptr || !b->isVisible()) return;
    b->setDown(down);
    // At once: the command runs before the event loop would paint.
    b->repaint();
  }
  // This destroys the view that calls it, because close_editor resets work_view_. A view must not
  // touch its own members once this returns.
  void close_view() override { w_.close_editor(); }
  SongSettings* view_song_settings() override { return &w_.song_settings_; }
  // Port and channel count from 0 and are wrapped into the table, 4 ports by 16 channels: port 5
  // reads row 1 and channel 16 reads column 0.
  bool show_patch_names(int port, int channel) const override {
    return w_.ctx_.settings->channel_selected[static_cast<std::size_t>(port & 3)][static_cast<std::size_t>(channel & 15)] != 0;
  }
  void open_help(const char* page) override { w_.show_help_page(page); }
  std::uint32_t view_clock_ms() override { return w_.ctx_.clock_ms(); }
  Qt::KeyboardModifiers view_release_modifiers() const override { return w_.mouse_.mods; }
  void refresh_record_state() override { w_.refresh_record_state(); }

 private:
  MainWindow& w_;
};

// Sorts region ids by a fixed list; an id that is not named here, kClock and kSignatureBox among
// them, gives false.
bool MainWindow::transport_region(int id) {
  switch (id) {
    case region::kPosition: case region::kLeftLocator: case region::kRightLocator: case region::kTempo:
    case region::kSignatureNumerator: case region::kSignatureDenominator: case region::kGroove:
    case region::kPlay: case region::kStop: case region::kPause: case region::kForward: case region::kRewind:
    case region::kSongMode: case region::kRecord: case region::kDropIn: case region::kMidiThru:
      return true;
    default:
      return false;
  }
}

// With the grid open, 3214 closes it and stops there, while 3203 closes it and opens the tempo
// track. With the mixer open, view_.editor is none, so `same` is false and the mixer gives way to
// the editor asked for.
void MainWindow::cmd_editor(int id) {
  const EditorKind kind = id == 3203                ? EditorKind::tempo_track
                          : id == 3204              ? EditorKind::signature_track
                          : id == 3214 || id == 5201 ? EditorKind::grid
                                                    : EditorKind::event;
  // The command of the open editor leaves it; another editor's switches over.
  const bool same = work_view_ && view_.editor == kind;
  // `same` has to be worked out before this: close_editor clears work_view_ and sets the editor to
  // none, so a later test would reopen the editor the command was meant to leave.
  if (work_view_) close_editor();
  if (!same) open_editor(kind);
  update_command_states();
}

// Builds the view first and changes view_ only once it exists, so a refusal leaves the window in
// the mode it had. An open view must be closed beforehand, as cmd_editor does, or it would be
// replaced without its leave() call. editor_memory_ is kept by the window and so outlasts each
// single editor.
bool MainWindow::open_editor(EditorKind kind) {
  if (!editor_memory_) editor_memory_ = std::make_unique<editors::EditorMemory>();
  if (!host_) host_ = std::make_unique<Host>(*this);
  // Dialogs supplied by the context take precedence; the window's own Qt dialogs are made only
  // when there are none, and then kept.
  editors::EditorDialogs* dialogs = ctx_.editor_dialogs;
  if (dialogs == nullptr) {
    if (!own_editor_dialogs_) own_editor_dialogs_ = std::make_unique<editors::QtEditorDialogs>();
    dialogs = own_editor_dialogs_.get();
  }
  const Message* refusal = nullptr;
  // Read before the editor is built, so entry_row holds the row that was current when the command
  // came.
  const int entry_row = ctx_.s->song_row_index.load();
  work_view_ = kind == EditorKind::grid
                   ? editors::open_grid(*host_, *editor_memory_, &refusal)
                   : editors::open_event_list(*host_, chain_of(kind), *editor_memory_, *dialogs, &refusal);
  if (!work_view_) {
    tell(refusal, true);
    update_command_states();
    return false;
  }
  view_.mode = ViewMode::editor;
  view_.editor = kind;
  view_.entry_row = entry_row;
  scroll_->hide();
  show_view_layout();
  update_command_states();
  invalidate();
  return true;
}

// Closes whichever view is open, the mixer included, and does nothing in the arrange view. leave()
// runs while the view still exists and view_ still describes it. The reset must come before
// show_view_layout, which would otherwise lay the old view out again.
void MainWindow::close_editor() {
  if (!work_view_) return;
  work_view_->leave();
  work_view_.reset();
  view_.mode = ViewMode::arrange;
  view_.editor = EditorKind::none;
  scroll_->show();
  show_view_layout();
  update_command_states();
  invalidate();
}

// Works as a toggle. The mode is noted first because close_editor sets it back to arrange; from an
// editor, the editor is closed and the mixer opened.
void MainWindow::cmd_mixer(int) {
  const bool was_mixer = view_.mode == ViewMode::mixer;
  if (work_view_) close_editor();
  if (!was_mixer) open_mixer();
  update_command_states();
  update_view_buttons();
}

// Unlike open_editor this has no refusal, so it returns true each time. The session stays with the
// window after the mixer closes, which lets mixer_port still answer.
bool MainWindow::open_mixer() {
  if (!mixer_session_) mixer_session_ = std::make_unique<mixer::MixerSession>();
  if (!host_) host_ = std::make_unique<Host>(*this);
  work_view_ = mixer::open_mixer(*host_, *mixer_session_);
  view_.mode = ViewMode::mixer;
  view_.editor = EditorKind::none;
  scroll_->hide();
  show_view_layout();
  update_command_states();
  invalidate();
  return true;
}

// Stays within 0 to 3 for use as a port index, and is 0 until the mixer has first been opened.
int MainWindow::mixer_port() const { return mixer_session_ ? mixer_session_->port & 3 : 0; }

// The help folder is looked up once, when the viewer is first made; later calls reuse that viewer.
// raise() brings it forward when it is already open behind another window.
void MainWindow::show_help_page(const std::string& page) {
  if (!help_) help_ = std::make_unique<HelpViewer>(this, find_help_folder(ctx_.help_folder, ctx_.program_folder));
  help_->show_page(page);
  help_->show();
  help_->raise();
}

void MainWindow::refresh_record_state() {
  take_thru_parameters(*ctx_.s);
  for (int id : {region::kRecord, region::kDropIn, region::kTrackList, region::kPosition}) invalidate_region(id);
  update_command_states();
}

// Lays out the main window first and then hands the work area to the open view, if there is one.
// Widgets are placed last, when the tree is complete. Call it after work_view_ has changed, since
// that alone decides which layout results.
void MainWindow::show_view_layout() {
  build_main_layout(tree_, units_, ctx_.settings->show_real_time_clock != 0);
  if (work_view_) {
    // The work area's children become the view's.
    const LayoutRegion* work = tree_.find(region::kWorkArea);
    // The view gets the region's position in the tree rather than a pointer. The subtraction
    // relies on the tree keeping its regions in one contiguous array, with the work area among
    // them.
    const int index = static_cast<int>(work - &tree_.at(0));
    tree_.detach_children(index);
    work_view_->layout(tree_, index);
  }
  place_children();
}

// The open view decides which of the command table's view buttons appear: one it gives a rectangle
// for is placed and shown, the rest are hidden. Without a view they are all hidden.
void MainWindow::update_view_buttons() {
  for (const CommandSpec& c : command_table()) {
    if ((c.flags & kViewButton) == 0) continue;
    QPushButton* b = button_for(c.id);
    if (b == nullptr) continue;
    const std::optional<Rect> where = work_view_ ? work_view_->button_rect(c.id) : std::nullopt;
    if (!where) {
      b->hide();
      continue;
    }
    // From here on work_view_ is set, since `where` can hold a rectangle only if a view supplied
    // it.
    b->setGeometry(qrect_of(*where));
    b->setFont(fonts_.normal);
    const char* text = work_view_->button_text(c.id);
    b->setText(QString::fromUtf8(text != nullptr ? text : c.text));
    if (b->isCheckable()) b->setChecked(work_view_->button_checked(c.id));
    b->setEnabled(command_enabled(c.id));
    b->show();
  }
  // These two follow the window's mode and not the view, so they are set outside the loop and also
  // when no view is open.
  if (QPushButton* b = button_for(5202)) b->setChecked(view_.mode == ViewMode::editor && view_.editor == EditorKind::event);
  if (QPushButton* b = button_for(5209)) b->setChecked(view_.mode == ViewMode::mixer);
  for (const MenuName& m : kEditorMenuNames)
    if (QAction* a = action_for(m.id))
      a->setText(QString::fromUtf8(view_.mode == ViewMode::editor && view_.editor == m.kind ? m.leave : m.enter));
}

// Help is answered by the window, as the page depends on the editor kind; other ids go to the
// view.
void MainWindow::cmd_view_button(int id) {
  if (!work_view_) return;
  if (id == 5251) {
    show_help_page(help_page_of_editor(view_.editor));
    return;
  }
  work_view_->command(id);
  // The command may have closed the view through close_view, so work_view_ must not be used here
  // without a new test; update_view_buttons makes one.
  update_view_buttons();
}

// Needs an open view, as work_view_ is used without a test. The displays are repainted only when
// the shown position differs from the last one, not at each tick.
void MainWindow::view_tick(int button_code) {
  work_view_->tick(button_code);
  // The transport's displays follow the engine as in the arrange view.
  if (transport_.shown_position() != shown_position_) {
    shown_position_ = transport_.shown_position();
    for (int id : {region::kPosition, region::kClock, region::kTempo, region::kSignatureBox}) invalidate_region(id);
  }
}

}  // namespace qvx::shell
