/*
 * Runs the program's main window: menu commands, keys, mouse and a timer become calls on the
 * engine, the transport and the current work view, and the plane is painted from their state.
 * Commands go through dispatch, which checks command_enabled before it calls the handler from the
 * command table. Mouse presses are mostly just noted in mouse_; tick later lets mouse_work turn
 * them into click_action, which finds the handler by the region under the pointer. Layout starts
 * in apply_zoom, which sets units_, fonts_ and tree_ before place_children moves any widget, and
 * painting and hit tests rely on those three. The constructor therefore builds widgets and menus
 * first, then zooms, then loads the song, and starts the timer last.
 */
#include "shell/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/messages.h"
#include "engine/program_messages.h"
#include "engine/transport.h"
#include "mixer/mixer_core.h"
#include "processing/record_commit.h"
#include "shell/arrangement.h"
#include "shell/help.h"
#include "shell/plane.h"
#include "shell/song_fingerprint.h"

// Resources of a static library are registered by hand.
static void init_shell_resources() { Q_INIT_RESOURCE(quorvel); }

namespace qvx::shell {

namespace {

constexpr int kUiTimerMs = 50;
// Compared with a strict "greater than" on each timer tick, so a lone click on a field that also
// takes double clicks acts 250 to about 300 ms after the press.
constexpr std::uint32_t kDoubleClickMs = 250;
// A button must stay down longer than this before its action repeats; from then on it repeats once
// per tick.
constexpr std::uint32_t kHoldRepeatMs = 150;
constexpr const char* kRecording = "Can't do this while recording!";

// The default for ctx_.clock_ms. A context that brings its own clock keeps it, and all mouse
// timing then follows that clock.
std::uint32_t system_ms() { return monotonic_ms(); }

// The help pages of the four help commands.
std::string help_page_of(int id) {
  switch (id) {
    case 1117: return help_page_for_context(kHelpKeyboard);
    case 1113: return "tutorial.html";
    case 1111: return "using_help.html";
    default: return "index.html";
  }
}

}  // namespace

// --- construction ----------------------------------------------------------------

MainWindow::MainWindow(ShellContext& ctx) : ctx_(ctx), transport_(*ctx.s) {
  // Has to run before the icon is fetched, because the fallback icon is read from these resources.
  // The macro sits in a function outside the namespace because Qt does not allow Q_INIT_RESOURCE
  // inside one.
  init_shell_resources();
  if (!ctx_.clock_ms) ctx_.clock_ms = system_ms;
  setWindowTitle(QString("%1 - %2").arg(kCaption, kUntitled));
  setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvel"), QIcon(QStringLiteral(":/quorvel/quorvel.svg"))));
  // Takes over the stored list in its order, dropping empty slots and repeats and stopping at
  // kRecentMax. From "a", "", "b", "a" the list becomes "a", "b".
  for (const std::string& path : ctx_.settings->recent_files)
    if (!path.empty() && std::find(recent_.begin(), recent_.end(), path) == recent_.end() &&
        static_cast<int>(recent_.size()) < kRecentMax)
      recent_.push_back(path);

  transport_.set_processing(&processing_, processing_context().ask);
  mixer::reset_mixer(*ctx_.s);
  // The holder is the visible window area and the plane lies inside it as a child that may be
  // taller. place_plane shifts the plane up to hide its top row, and the event filter repeats that
  // whenever the holder changes size.
  plane_holder_ = new QWidget(this);
  setCentralWidget(plane_holder_);
  plane_holder_->installEventFilter(this);
  plane_ = new Plane(this, plane_holder_);
  scroll_ = new QScrollBar(Qt::Vertical, plane_);
  scroll_->setRange(0, kMaxTrackScroll);
  // The page step equals the whole range, so one click beside the slider goes from one end to the
  // other.
  scroll_->setPageStep(kMaxTrackScroll);
  connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) { scroll_tracks(v); });
  for (const CommandSpec& c : command_table()) {
    if ((c.flags & kButton) == 0) continue;
    auto* b = new QPushButton(QString::fromUtf8(c.text), plane_);
    b->setCheckable((c.flags & kCheckable) != 0);
    // A button that took the focus would catch keys such as Space that key_pressed needs.
    b->setFocusPolicy(Qt::NoFocus);
    // The id is captured by value; dispatch looks the command up again at each click.
    connect(b, &QPushButton::clicked, this, [this, id = c.id] { dispatch(id); });
    // A view's own buttons show only while it places them.
    if ((c.flags & kViewButton) != 0) b->hide();
    buttons_[c.id] = b;
  }
  // Must come before apply_zoom, which sets the font of the existing menus, and before the
  // measuring below, which needs a filled menu bar for its height.
  build_menus();

  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
  // A first start takes the largest window that the screen shows whole,
  // with room for the title bar and the frame the desktop adds.
  const QFontMetrics metrics(QApplication::font());
  const bool clock = ctx_.settings->show_real_time_clock != 0;
  const int edge = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const Size room{area.width() - 2 * edge, area.height() - style()->pixelMetric(QStyle::PM_TitleBarHeight) - 2 * edge};
  // The function handed over answers how large the window would be at a given step. It lays the
  // step out in a tree of its own, so tree_ stays untouched, then takes the plane's height without
  // the row that only the mixer shows and adds the menu bar. The step chosen is then really
  // applied by apply_zoom.
  apply_zoom(choose_zoom_step(ctx_.settings->zoom_step, room, [&](int step) {
    const Units u = units_for(metrics.averageCharWidth(), metrics.height() + metrics.leading(), step);
    RegionTree tree;
    build_main_layout(tree, u, clock);
    const Size plane = plane_extent(tree, u, clock);
    // The menu bar's font follows the step (apply_zoom sets the one chosen).
    set_menu_font(make_fonts(u, QApplication::font()).menu);
    return Size{plane.width, plane.height - mixer_only_top(u) + menuBar()->sizeHint().height()};
  }));
  const Settings& st = *ctx_.settings;
  // A stored width or height of zero or less means no usable window size, and the default window
  // is taken instead. Both ways need the minimum size that place_children has set by now.
  if (st.window_width > 0 && st.window_height > 0)
    set_window_frame(st.window_x, st.window_y, st.window_width, st.window_height);
  else
    cmd_default_window(3210);

  // The devices the settings name that are not here yet bind when they appear.
  pending_ = pending_from_settings(*ctx_.s, *ctx_.settings);
  song_path_ = ctx_.start_song;
  open_start_song();
  rewind_to_start();
  // Taken once the start song is in place and rewound, so that song_modified measures changes
  // against this state and not against an empty song.
  take_fingerprint();
  update_command_states();

  timer_ = new QTimer(this);
  timer_->setInterval(kUiTimerMs);
  connect(timer_, &QTimer::timeout, this, &MainWindow::tick);
  // The timer starts last, so the first tick meets a window with its song, layout and menus
  // complete.
  timer_->start();
  plane_->setFocus();
}

MainWindow::~MainWindow() = default;

// Walks the command table once and makes an action for each entry that is neither a button, a
// recent file nor a separator. Menus come into being when an entry first names them, so the order
// of the table is the order on screen.
void MainWindow::build_menus() {
  std::map<std::string, QMenu*> menus;
  auto menu_of = [&](const std::string& path) -> QMenu* {
    // One menu per path: later entries with the same path are added to the menu the first one
    // made.
    if (auto it = menus.find(path); it != menus.end()) return it->second;
    QMenu* m = nullptr;
    const auto bar = path.find('|');
    // This menu hangs on no menu bar. It is found through popup_menu and opened where it is
    // needed.
    if (path == "QUANT_MENU") {
      m = new QMenu(this);
      popups_[path] = m;
    } else if (bar == std::string::npos) {
      m = menuBar()->addMenu(QString::fromUtf8(path.c_str()));
    } else {
      // A path "A|B" makes B a submenu of A. The submenu is also entered in popups_ under "B"
      // alone, so that popup_menu can open it by itself.
      QMenu* parent = menus.count(path.substr(0, bar)) ? menus[path.substr(0, bar)] : nullptr;
      if (parent == nullptr) parent = menuBar()->addMenu(QString::fromStdString(path.substr(0, bar)));
      m = parent->addMenu(QString::fromStdString(path.substr(bar + 1)));
      popups_[path.substr(bar + 1)] = m;
    }
    m->setObjectName(QString::fromStdString(path));
    // Lets eventFilter see F1 while the menu is open; an open menu gets the keys itself, so
    // keyPressEvent would not.
    m->installEventFilter(this);
    menus[path] = m;
    return m;
  };
  // A QActionGroup is exclusive by default, so at most one zoom step and one sync source carry the
  // check mark.
  auto* zoom_group = new QActionGroup(this);
  auto* sync_group = new QActionGroup(this);
  for (const CommandSpec& c : command_table()) {
    if ((c.flags & kButton) != 0) continue;
    // The table holds these ids so that dispatch finds their handler, but their menu items depend
    // on recent_ and are made by rebuild_recent_menu.
    if (c.id >= kRecentFirst && c.id < kRecentFirst + kRecentMax) continue;
    const std::string where = c.menu;
    // An id of 0 marks a separator in the table; it gets no action and no entry in actions_.
    if (c.id == 0) {
      menu_of(where)->addSeparator();
      continue;
    }
    auto* a = new QAction(QString::fromUtf8(c.text), this);
    a->setData(c.id);
    a->setCheckable((c.flags & kCheckable) != 0);
    // An action can have two shortcuts: the one written in its text and an extra one from the
    // table. The one in the text goes first, since Qt treats the first as the primary shortcut.
    QList<QKeySequence> keys;
    if (const char* k = command_keys_in_text(c.text); *k != '\0') keys << QKeySequence(QString::fromUtf8(k));
    if (c.keys != nullptr) keys << QKeySequence(QString::fromUtf8(c.keys));
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [this, id = c.id] { dispatch(id); });
    if (c.id >= 3228 && c.id <= 3235) zoom_group->addAction(a);
    if (sync_source_of_command(c.id)) sync_group->addAction(a);
    if (where.empty())
      addAction(a);  // a key without a menu item
    else
      menu_of(where)->addAction(a);
    actions_[c.id] = a;
  }
  // If the table had no "&File" entry this would be null, which rebuild_recent_menu checks for.
  file_menu_ = menus["&File"];
  rebuild_recent_menu();
}

// Throws the recent items away and makes them anew from recent_, so it has to be called after each
// change to that list. It ends with update_command_states because the new actions have not been
// enabled or disabled yet.
void MainWindow::rebuild_recent_menu() {
  for (QAction* a : recent_actions_) {
    // The entry leaves actions_ before the action is deleted. Otherwise update_command_states
    // would follow a dangling pointer.
    actions_.erase(a->data().toInt());
    delete a;
  }
  recent_actions_.clear();
  delete recent_separator_;
  // Set back to null because the early return below may leave the menu without a separator, and
  // the next call deletes this pointer again.
  recent_separator_ = nullptr;
  if (recent_.empty() || file_menu_ == nullptr) return;
  recent_separator_ = file_menu_->addSeparator();
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    QString path = QString::fromStdString(recent_[i]);
    // Menus read a single ampersand as the mark of a shortcut letter, so one in a path has to be
    // doubled to show.
    path.replace('&', QStringLiteral("&&"));
    // The number is the item's shortcut key, as in "&1  /songs/a". The path is put in last, so a
    // "%1" inside a file name is not taken for a placeholder.
    auto* a = new QAction(QStringLiteral("&%1  %2").arg(i + 1).arg(path), this);
    // The offset from kRecentFirst is the index into recent_. The ids are valid for the present
    // list and are given out afresh on each rebuild.
    const int id = kRecentFirst + static_cast<int>(i);
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { dispatch(id); });
    file_menu_->addAction(a);
    recent_actions_.push_back(a);
    actions_[id] = a;
  }
  update_command_states();
}

// --- commands ----------------------------------------------------------------------

bool MainWindow::command_enabled(int id) const {
  // Decides both how a command looks and whether dispatch will run it. An id that is unknown, has
  // no handler or does not fit the current view counts as disabled.
  const CommandSpec* c = find_command(id);
  if (c == nullptr || c->handler == nullptr || !enabled_in_view(*c, view_)) return false;
  // A view's button is enabled just while the current work view gives it a rectangle; without a
  // work view it is disabled.
  if ((c->flags & kViewButton) != 0) return work_view_ != nullptr && work_view_->button_rect(id).has_value();
  // With three recent files the ids kRecentFirst to kRecentFirst + 2 are enabled and the rest of
  // the range is not.
  if (id >= kRecentFirst && id < kRecentFirst + kRecentMax)
    return id - kRecentFirst < static_cast<int>(recent_.size());
  return true;
}

// The common way in for menu items, buttons, letter keys and recent files. True means that the
// handler was called, not that it achieved anything; for the mixer's own ids the answer comes from
// the work view.
bool MainWindow::dispatch(int id) {
  // The instrument and drum-kit pop-ups go to the mixer.
  if ((id >= 101 && id <= 229) || (id >= 301 && id <= 310))
    return view_.mode == ViewMode::mixer && work_view_ && work_view_->command(id);
  const CommandSpec* c = find_command(id);
  if (c == nullptr || !command_enabled(id)) return false;
  // The focus moves before the handler runs, so a handler that gives it to another widget keeps it
  // there.
  plane_->setFocus();
  (this->*(c->handler))(id);
  return true;
}

// Returns null for an id without a menu action, such as a button's; callers have to test for it.
QAction* MainWindow::action_for(int id) const {
  auto it = actions_.find(id);
  return it != actions_.end() ? it->second : nullptr;
}

QPushButton* MainWindow::button_for(int id) const {
  auto it = buttons_.find(id);
  return it != buttons_.end() ? it->second : nullptr;
}

QMenu* MainWindow::popup_menu(const char* name) const {
  auto it = popups_.find(name);
  return it != popups_.end() ? it->second : nullptr;
}

// Reads every enabled state and check mark afresh from the engine, the settings and the view
// instead of tracking changes, so it may be called at any time and should follow any change to
// those values. setChecked does not emit triggered, so setting a mark here does not run the
// command.
void MainWindow::update_command_states() {
  for (auto& [id, a] : actions_) a->setEnabled(command_enabled(id));
  for (auto& [id, b] : buttons_) b->setEnabled(command_enabled(id));
  const Settings& st = *ctx_.settings;
  const EngineState& s = *ctx_.s;
  const std::pair<int, bool> checks[] = {
      {3301, s.click_on != 0},          {3302, s.click_always != 0},        {3307, st.two_bar_count_in != 0},
      {3303, s.clock_out_on != 0},      {3305, st.reset_on_stop != 0},       {3308, st.chase_events != 0},
      {3306, st.actual_position != 0},  {3309, st.simple_bar_display != 0},  {3310, st.show_real_time_clock != 0},
      {3311, st.allow_double_clicks != 0}, {3312, st.remember_file_paths != 0}, {3211, sync_source(s) == SyncSource::internal},
      {3212, sync_source(s) == SyncSource::midi_clock},   {3238, sync_source(s) == SyncSource::jack_follow},
      {3239, sync_source(s) == SyncSource::jack_lead},
  };
  for (auto [id, on] : checks)
    if (QAction* a = action_for(id)) a->setChecked(on);
  update_switch_buttons();
  update_view_buttons();
  // Marks the step in use by comparing table positions with units_.zoom; the ids come from
  // kZoomTable itself.
  for (int step = 0; step < static_cast<int>(kZoomTable.size()); ++step)
    if (QAction* a = action_for(kZoomTable[static_cast<std::size_t>(step)].menu_id)) a->setChecked(step == units_.zoom);
}

Answer MainWindow::ask(const std::string& text, Icon icon, Buttons buttons, Answer default_button) {
  return ctx_.ui->message(this, text, icon, buttons, default_button);
}

void MainWindow::show_message(const FileMessage& m) {
  const Icon icon = m.kind == MessageKind::error ? Icon::error : Icon::warning;
  ask(m.text, icon, Buttons::ok, Answer::ok);
}

void MainWindow::show_messages(const std::vector<FileMessage>& messages) {
  for (const FileMessage& m : messages) show_message(m);
}

// Says nothing when the result is ok. A refusal brings its own message, while any other failure
// gets the general text for saving or opening. With the path "/songs/a" and the detail "no space",
// a line with the file's name and "no space" follows; with an empty path the line is the detail
// alone.
void MainWindow::show_result(const FileResult& r, const std::string& path, bool saving) {
  if (r.ok()) return;
  const bool refused = r.status == FileResult::Status::refused;
  std::string text = refused ? r.message : (saving ? kFileCannotCreate.text : kFileCannotOpen.text);
  // What went wrong and with which file, below the message.
  if (!r.detail.empty()) text += "\n" + (path.empty() ? std::string() : file_name_of(path) + ": ") + r.detail;
  const Icon icon = refused && r.kind != MessageKind::error ? Icon::warning : Icon::error;
  ask(text, icon, Buttons::ok, Answer::ok);
}

// True means the user has been told and the caller must give up. False lets the caller go on.
bool MainWindow::refused_while_recording() {
  if (ctx_.s->record_armed == 0) return false;
  refuse_recording(false);
  return true;
}

void MainWindow::refuse_recording(bool from_mouse) {
  ask(kRecording, Icon::error, Buttons::ok, Answer::ok);
  // A refusal reached by the mouse is not repeated while the button stays down.
  if (from_mouse) {
    reset_mouse(true);
  }
}

void MainWindow::set_title(const std::string& name) {
  setWindowTitle(QString("%1 - %2").arg(kCaption, QString::fromStdString(name)));
}

void MainWindow::invalidate() { plane_->update(); }

// Repaints the region plus one layout unit on each side, U across and V down, so that what is
// drawn just around its rectangle is renewed too. A region without a rectangle in the tree is
// passed over.
void MainWindow::invalidate_region(int id) {
  Rect r;
  if (tree_.find_rect(id, r)) plane_->update(qrect_of(r).adjusted(-units_.U, -units_.V, units_.U, units_.V));
}

// --- zoom and geometry ----------------------------------------------------------------

void MainWindow::apply_zoom(int step) {
  // The order counts: units come from the application font and the step, fonts from the units, and
  // the tree from the units. place_children reads all three, so it runs after them.
  const QFontMetrics m(QApplication::font());
  units_ = units_for(m.averageCharWidth(), m.height() + m.leading(), step);
  fonts_ = make_fonts(units_, QApplication::font());
  set_menu_font(fonts_.menu);
  // Emptied because the fonts have just changed and the painter is handed this cache on each
  // paint.
  text_cache_.clear();
  build_main_layout(tree_, units_, ctx_.settings->show_real_time_clock != 0);
  place_children();
  update_command_states();
  invalidate();
}

void MainWindow::set_menu_font(const QFont& font) {
  // Menus are windows of their own and take no font from the bar.
  menuBar()->setFont(font);
  for (QMenu* m : findChildren<QMenu*>()) m->setFont(font);
}

// Moves buttons, scroll bar and plane to the layout in tree_ and units_, then fits the window to
// it. It is also the place where a change between the mixer and the other views alters the
// window's height.
void MainWindow::place_children() {
  const bool clock = ctx_.settings->show_real_time_clock != 0;
  for (const ButtonSpec& b : button_bar(units_, clock)) {
    if (QPushButton* w = button_for(b.id)) {
      w->setGeometry(qrect_of(b.rect));
      w->setFont(fonts_.normal);
    }
  }
  scroll_->setGeometry(qrect_of(track_scroll_bar_rect(tree_, units_)));
  const Size extent = plane_extent(tree_, units_, clock);
  plane_->setMinimumSize(extent.width, extent.height);
  // The number of pixels of the plane hidden above the window: none in the mixer, the height of
  // the top row elsewhere.
  const int top = view_.mode == ViewMode::mixer ? 0 : mixer_only_top(units_);
  // Say the row is 60 high. Entering the mixer gives 60 - 0 = 60 and the window grows by 60;
  // leaving it gives 0 - 60 = -60 and the window shrinks back.
  const int grown = plane_top_ - top;  // the mixer shows the top row: the window grows by it
  plane_top_ = top;
  // Both sizes are read before the minimum is changed, since a larger minimum can resize the
  // window at once and the old width would be lost.
  const QSize before = size(), least_before = minimumSize();
  plane_holder_->setMinimumSize(extent.width, extent.height - top);
  setMinimumSize(minimum_window_size());
  // A window as narrow as the layout allowed stays so (the mixer is wider
  // at some steps); a larger minimum may have grown the window already.
  const int w = before.width() == least_before.width() ? minimumWidth() : std::max(before.width(), minimumWidth());
  // Left alone when neither the top row nor the width changed, so a plain relayout keeps the size
  // the user gave the window.
  if (grown != 0 || w != width()) resize(w, std::max(before.height() + grown, minimumHeight()));
  place_plane();
}

// Moves the plane up by plane_top_ and makes it taller by the same amount, so its lower edge still
// meets the holder's. With a holder 600 high and 60 hidden, the plane runs from -60 to 600. The
// holder's minimum counts if its real size has not caught up yet.
void MainWindow::place_plane() {
  const QSize room = plane_holder_->size().expandedTo(plane_holder_->minimumSize());
  plane_->setGeometry(0, -plane_top_, room.width(), room.height() + plane_top_);
}

// Valid after place_children has set the holder's minimum size. The window needs that much plus
// the menu bar.
QSize MainWindow::minimum_window_size() const {
  const QSize plane = plane_holder_->minimumSize();
  return {plane.width(), plane.height() + menuBar()->sizeHint().height()};
}

// Sizes and places the window, correcting values that do not fit the primary screen. Sizes below
// the minimum are raised to it.
void MainWindow::set_window_frame(int x, int y, int w, int h) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 640, 480);
  const QSize least = minimum_window_size();
  // Never off the screen: at least the minimum size stays visible.
  x = std::min(x, area.right() + 1 - least.width());
  // QRect's bottom is the last row inside, hence the + 1. On a screen 1080 high from 0 with a
  // minimum height of 700, y becomes at most 380.
  y = std::min(y, area.bottom() + 1 - least.height());
  // Positions below -3 become -4, so -50 gives -4 while -3 stays. This comes after the upper limit
  // and wins over it: with a minimum width of 800 on a 640 screen the limit is -160, and the
  // window ends at -4.
  if (x < -3) x = -4;
  if (y < -3) y = -4;
  resize(std::max(w, least.width()), std::max(h, least.height()));
  move(x, y);
}

void MainWindow::cmd_default_window(int) {
  // The size that shows the whole layout of the zoom step, centred.
  const QSize size = minimum_window_size();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 640, 480);
  // Centred within the screen first, with the screen's own origin added in the call below. A
  // window 800 wide on a 1920 screen gets x = 560.
  int x = (area.width() - size.width()) / 2, y = (area.height() - size.height()) / 2;
  if (x < -3) x = -4;
  if (y < -3) y = -4;
  set_window_frame(area.left() + x, area.top() + y, size.width(), size.height());
  invalidate();
}

void MainWindow::cmd_zoom(int id) {
  // Relies on the zoom commands having consecutive ids in the order of kZoomTable: the third one
  // gives step 2.
  const int step = id - kZoomTable[0].menu_id;
  if (step == units_.zoom) {
    update_command_states();
    return;
  }
  apply_zoom(step);
  // A new step changes the minimum size, so the window goes back to the default size and place for
  // that step.
  cmd_default_window(3210);
}

// Copies the window's state, the recent files and the engine's values into ctx_.settings. The
// numbers are stored in 16 bits, so each is limited to that range before the cast.
void MainWindow::store_settings() const {
  Settings& st = *ctx_.settings;
  const QPoint at = pos();
  st.window_x = static_cast<std::int16_t>(std::clamp(at.x(), -32768, 32767));
  st.window_y = static_cast<std::int16_t>(std::clamp(at.y(), -32768, 32767));
  st.window_width = static_cast<std::int16_t>(std::min(width(), 32767));
  // The height of the arrange view: the mixer's top row is not kept.
  const int arrange_height = height() - (mixer_only_top(units_) - plane_top_);
  // In the mixer plane_top_ is 0, so with a top row of 60 a window 860 high is stored as 800. In
  // other views plane_top_ equals the row and the height is stored as it is.
  st.window_height = static_cast<std::int16_t>(std::clamp(arrange_height, 0, 32767));
  st.zoom_step = static_cast<std::int16_t>(units_.zoom);
  // Every slot is written, so a shorter list clears the entries left from an earlier one.
  for (int i = 0; i < kRecentFiles; ++i)
    st.recent_files[static_cast<std::size_t>(i)] = i < static_cast<int>(recent_.size()) ? recent_[static_cast<std::size_t>(i)] : "";
  // Comes before the two Memory Setup values below, which must have the last word over whatever
  // this call puts there.
  take_settings_from_engine(*ctx_.s, st);
  // What Memory Setup chose for the next start, not what runs now.
  if (units_next_ > 0) st.segments_requested = static_cast<std::int16_t>(units_next_);
  if (timer_next_ > 0) st.timer_interval = static_cast<std::int16_t>(timer_next_);
}

// --- painting and the mouse ---------------------------------------------------------

void MainWindow::paint_plane(QPainter& p, const QRect& dirty) {
  // Gathers what the painter needs into one structure by reference or value; the paint function
  // itself then reads no member of the window.
  PaintInput in{*ctx_.s, tree_, units_, fonts_, palette()};
  in.track_scroll = track_scroll_;
  in.simple_bar_display = ctx_.settings->simple_bar_display != 0;
  in.grid_step = song_settings_.sub_beat_ticks;
  in.held_region = held_region_;
  in.text_cache = &text_cache_;
  in.shown_position = transport_.shown_position();
  // With both bar keys down the forward button is shown pressed, because it is tested last.
  if (bar_key_down_[0]) in.pressed_region = region::kRewind;
  if (bar_key_down_[1]) in.pressed_region = region::kForward;
  in.meters = &meters_;
  in.input_meter = &input_meter_;
  in.drag_track = dragged_track();
  in.drag_frame = drag_frame();
  in.external_tempo = transport_.external_tempo();
  // missing_devices returns one bit mask for both directions: the low four bits go to the ports'
  // display, and kInputMissingBit tells about the input.
  in.missing_ports = static_cast<std::uint8_t>(missing_devices() & 0x0F);
  in.missing_input = (missing_devices() & kInputMissingBit) != 0;
  qvx::shell::paint_plane(p, in, dirty);
  // The work view paints after the plane and so on top of it.
  if (work_view_) work_view_->paint(p, dirty);
}

// Notes the press and leaves the action to mouse_work on the next tick. The work view may take the
// press for itself first, and then nothing is recorded here.
void MainWindow::mouse_pressed(int button, int x, int y, Qt::KeyboardModifiers mods) {
  mouse_.x = x;
  mouse_.y = y;
  mouse_.mods = mods;
  // The button that caused a one-shot action or a refusal has not been released yet, so further
  // presses are ignored until mouse_released ends the wait.
  if (mouse_.wait_release) return;
  if (work_view_ && work_view_->press(button, x, y, mods)) return;
  const std::uint32_t now = ctx_.clock_ms();
  // The quantize column opens its pop-up at once, without the tick.
  if (button == kLeftButton && view_.mode == ViewMode::arrange && tree_.hit_test(x, y) == region::kQuantize) {
    open_quantize_popup(x, y);
    return;
  }
  if (button == kLeftButton) {
    // Two flags per button: "held" follows the button, while "pressed" stays set until mouse_work
    // has used it. A click that begins and ends between two ticks is thus not lost.
    mouse_.left_held = mouse_.left_pressed = true;
    mouse_.left_time = now;
  } else {
    mouse_.right_held = mouse_.right_pressed = true;
    mouse_.right_time = now;
  }
  const int id = tree_.hit_test(x, y);
  // Only a region with an action in the present view is shown as held down.
  if (arrange_action(id) != nullptr) {
    held_region_ = id;
    invalidate_region(id);
  }
}

void MainWindow::mouse_released(int button, int x, int y, Qt::KeyboardModifiers mods) {
  mouse_.x = x;
  mouse_.y = y;
  mouse_.mods = mods;
  // The drop comes first, while drag_ still describes the track being moved.
  if (button == kLeftButton && drag_.active) drop_drag(x, y, mods);
  // mouse_work does nothing while a drag is pending, so this lets it run again after a press that
  // never became a drag.
  if (button == kLeftButton) drag_.pending = false;
  if (work_view_) work_view_->release(button, x, y);
  if (button == kLeftButton) mouse_.left_held = false;
  if (button == kRightButton) mouse_.right_held = false;
  if (!mouse_.left_held && !mouse_.right_held) {
    // Ends the wait and makes the next press count again. reset_mouse has cleared both held flags
    // when the wait began, so the first release of either button gets here.
    if (mouse_.wait_release) reset_mouse(false);
    if (held_region_ != region::kNone) invalidate_region(held_region_);
    held_region_ = region::kNone;
  }
}

// Forgets buttons, times and modifiers but keeps the position. With wait_release the button that
// is still down is ignored until it goes up.
void MainWindow::reset_mouse(bool wait_release) {
  const int x = mouse_.x, y = mouse_.y;
  // Only a button still down has a release to wait for.
  const bool held = mouse_.left_held || mouse_.right_held;
  mouse_ = MouseTracker{};
  mouse_.x = x;
  mouse_.y = y;
  // If no button is down there is no release to come. Waiting all the same would swallow the
  // user's next click, whose press would be ignored and whose release would merely end the wait.
  mouse_.wait_release = wait_release && held;
}

void MainWindow::mouse_moved(int x, int y) {
  mouse_.x = x;
  mouse_.y = y;
  if (drag_.active) drag_moved(x, y);
  if (work_view_) work_view_->move(x, y);
}

void MainWindow::mouse_double_clicked(int x, int y, Qt::KeyboardModifiers mods) {
  // Drops the press of the first click, which is still waiting out the double-click time, so that
  // the single-click action does not run as well.
  reset_mouse(false);
  mouse_.mods = mods;
  Click c{kLeftButton, (mods & Qt::ControlModifier) != 0, (mods & Qt::ShiftModifier) != 0, x, y};
  double_click_action(c);
}

// Tells mouse_work whether a single click must wait for a possible second one. Regions left out
// act at once: the track name has actions for both kinds of click, yet its single click does not
// wait.
bool MainWindow::has_double_click_action(int id) const {
  if (work_view_ && work_view_->owns_region(id)) return work_view_->double_click_region(id);
  switch (id) {
    case region::kPosition: case region::kLeftLocator: case region::kRightLocator:
    case region::kSignatureNumerator: case region::kSignatureDenominator: case region::kGroove:
    case region::kTempo:
      return true;
    case region::kRowTranspose: case region::kRowPattern: case region::kRowBar: case region::kRowLength:
    case region::kRowPickup: case region::kPatternNumber: case region::kTranspose: case region::kPort:
    case region::kLoop: case region::kDelay: case region::kCompress: case region::kChannel:
    case region::kVelocity:
      return view_.mode == ViewMode::arrange;
    default:
      return false;
  }
}

// Called on each tick to turn the recorded buttons into actions. Left counts 1 and right 2, so
// both together give the code 3. Buttons held now take precedence over presses already released.
void MainWindow::mouse_work() {
  MouseTracker& m = mouse_;
  // A track drag takes the mouse until the button goes up.
  if (m.wait_release || drag_.pending || drag_.active) return;
  const std::uint32_t now = ctx_.clock_ms();
  const int held = (m.left_held ? 1 : 0) + (m.right_held ? 2 : 0);
  const int pressed = (m.left_pressed ? 1 : 0) + (m.right_pressed ? 2 : 0);
  const int id = tree_.hit_test(m.x, m.y);
  Click c{0, (m.mods & Qt::ControlModifier) != 0, (m.mods & Qt::ShiftModifier) != 0, m.x, m.y};
  if (ctx_.settings->allow_double_clicks != 0 && has_double_click_action(id)) {
    // A single click waits out the double-click time, unless both buttons are down.
    std::uint32_t since = 0;
    if (m.left_pressed && !m.right_pressed) since = m.left_time;
    if (m.right_pressed && !m.left_pressed) since = m.right_time;
    // A press at 1000 ms is not yet due at 1250, where the difference is exactly 250, and runs on
    // the tick at 1300, even if the button went up meanwhile. With both buttons pressed "since"
    // stays 0 and the action runs without the wait.
    const bool may_run = now - since > kDoubleClickMs || (m.left_held && m.right_held);
    c.code = held != 0 ? held : pressed;
    if (may_run && c.code != 0) {
      // Cleared before the action runs, so one press is not used twice.
      m.left_pressed = m.right_pressed = false;
      // While the button stays down the action repeats on every tick.
      m.left_time = m.right_time = 0;
      click_action(c);
    }
    return;
  }
  // A click that ended between two ticks still acts once.
  c.code = held != 0 ? held : pressed;
  // No button is down and no press is left over, so the next press starts counting from its first
  // tick.
  if (c.code == 0) {
    m.hold_ticks = 0;
    return;
  }
  if (++m.hold_ticks == 1) m.hold_start = now;
  // Runs on the first tick, then pauses. With ticks 50 ms apart and the first at 0, those at 50,
  // 100 and 150 do nothing, and from 200 on each tick repeats the action while the button is held.
  const bool run = m.hold_ticks == 1 || (held != 0 && now - m.hold_start > kHoldRepeatMs);
  m.left_pressed = m.right_pressed = false;
  // The click was over before this tick, so a quick second click must start as a first tick again
  // and not fall into the pause.
  if (held == 0) m.hold_ticks = 0;
  if (run) click_action(c);
}

// Ties each region to its single-click and double-click handlers; a null pointer means that kind
// of click does nothing. The last field marks one-shot regions, which act once per press, while
// the others repeat as long as the button is held. The table is built on the first call and shared
// after that.
const std::vector<MainWindow::RegionAction>& MainWindow::arrange_actions() {
  using W = MainWindow;
  static const std::vector<RegionAction> table = {
      {region::kRowTranspose, &W::click_row_transpose, &W::double_click_row_transpose, false},
      {region::kRowPattern, &W::click_row_pattern, &W::double_click_row_pattern, false},
      {region::kRowBar, &W::click_row_bar, nullptr, false},
      {region::kRowLength, &W::click_row_length, nullptr, false},
      {region::kRowPickup, &W::click_row_pickup, nullptr, false},
      {region::kRowName, nullptr, &W::double_click_row_name, false},
      {region::kPatternName, nullptr, &W::double_click_pattern_name, false},
      {region::kPatternNumber, &W::click_pattern_number, &W::double_click_pattern_number, false},
      {region::kNextRow, &W::click_next_row, nullptr, false},
      {region::kPrevRow, &W::click_prev_row, nullptr, false},
      {region::kDeleteRow, &W::click_delete_row, nullptr, true},
      {region::kInsertRow, &W::click_insert_row, nullptr, true},
      {region::kRowMutes, &W::click_row_mutes, nullptr, true},
      {region::kParallelMute, &W::click_parallel_mute, nullptr, true},
      // The transport panel.
      {region::kPlay, &W::click_play, nullptr, true},
      {region::kStop, &W::click_stop, nullptr, true},
      {region::kPause, &W::click_pause, nullptr, true},
      {region::kForward, &W::click_forward, nullptr, false},
      {region::kRewind, &W::click_rewind, nullptr, false},
      {region::kSongMode, &W::click_song_mode, nullptr, true},
      {region::kRecord, &W::click_record, nullptr, true},
      {region::kDropIn, &W::click_drop_in, nullptr, true},
      {region::kMidiThru, &W::click_thru, nullptr, true},
      {region::kPosition, &W::click_position, &W::double_click_position, false},
      {region::kLeftLocator, &W::click_left_locator, &W::double_click_position, false},
      {region::kRightLocator, &W::click_right_locator, &W::double_click_position, false},
      {region::kTempo, &W::click_tempo, &W::double_click_tempo, false},
      {region::kSignatureNumerator, &W::click_signature, &W::double_click_signature, false},
      {region::kSignatureDenominator, &W::click_signature, &W::double_click_signature, false},
      {region::kGroove, &W::click_groove, &W::double_click_groove, false},
      // The track list.
      {region::kMute, &W::click_track_column, nullptr, true},
      {region::kTranspose, &W::click_track_column, &W::double_click_track_column, false},
      {region::kCompress, &W::click_track_column, &W::double_click_track_column, false},
      {region::kVelocity, &W::click_track_column, &W::double_click_track_column, false},
      {region::kDelay, &W::click_track_column, &W::double_click_track_column, false},
      {region::kChannel, &W::click_track_column, &W::double_click_track_column, false},
      {region::kPort, &W::click_track_column, &W::double_click_track_column, false},
      {region::kLoop, &W::click_track_column, &W::double_click_track_column, false},
      {region::kTrackName, &W::click_track_name, &W::double_click_track_name, false},
  };
  return table;
}

// Returns null when the region has no entry or does not belong to the current view. mouse_pressed
// uses the same answer to decide what to show as held.
const MainWindow::RegionAction* MainWindow::arrange_action(int id) const {
  // Another view keeps the transport panel's fields and buttons.
  if (view_.mode != ViewMode::arrange && !transport_region(id)) return nullptr;
  for (const RegionAction& a : arrange_actions())
    if (a.id == id) return &a;
  return nullptr;
}

// Finds the region anew from the click's position and offers it to the work view first, which
// answers for the regions it owns. Everything else goes through the table.
void MainWindow::click_action(const Click& c) {
  const int id = tree_.hit_test(c.x, c.y);
  if (work_view_ && work_view_->owns_region(id)) return work_view_->click(id, c);
  const RegionAction* a = arrange_action(id);
  if (a == nullptr || a->click == nullptr) return;
  if (a->one_shot) {
    // Done before the handler is called: the button counts as not held from here on, so mouse_work
    // cannot repeat the action until it is released and pressed again.
    reset_mouse(true);
  }
  (this->*(a->click))(c);
}

void MainWindow::double_click_action(const Click& c) {
  const int id = tree_.hit_test(c.x, c.y);
  if (work_view_ && work_view_->owns_region(id)) {
    if (ctx_.settings->allow_double_clicks != 0) work_view_->double_click(id, c);
    return;
  }
  const RegionAction* a = arrange_action(id);
  if (a == nullptr || a->double_click == nullptr) return;
  // Names open on any double click; value boxes only when double clicks are allowed.
  const bool name = a->id == region::kRowName || a->id == region::kPatternName || a->id == region::kTrackName;
  if (!name && ctx_.settings->allow_double_clicks == 0) return;
  (this->*(a->double_click))(c);
}

// --- the UiTimer ---------------------------------------------------------------------

void MainWindow::tick() {
  // A message box opened by a tick runs its own loop; its ticks wait.
  if (in_tick_) return;
  // Cleared on the last line of this function. A return added in between would leave it set and
  // stop all later ticks.
  in_tick_ = true;
  EngineState& s = *ctx_.s;
  // These questions wait for the first tick, when the event loop is running; the flag is cleared
  // first so that they come once.
  if (first_tick_) {
    first_tick_ = false;
    if (s.device_warning != 0) {
      // Why a device did not open, below the message, as "name: reason".
      std::string text = "You must configure your MIDI interface!";
      for (const EngineState::DeviceRefusal& r : s.out_refused)
        if (r.reason[0] != '\0') text += "\n" + std::string(r.name) + ": " + r.reason;
      // Where nobody answers (the screenshot, the self-test) the dialog
      // that Yes opens is cancelled at once.
      if (ask(text + "\n\nOpen MIDI Setup now?", Icon::warning, Buttons::yes_no, Answer::yes) == Answer::yes)
        dispatch(3101);
    }
    // The settings chose to lead the JACK transport: its client opens now.
    if (sync_source(s) == SyncSource::jack_lead) choose_sync_source(SyncSource::jack_lead, true);
  }
  drain_engine_messages();
  if (ctx_.return_input_buffer) {
    // A snapshot of the finished buffers: a value of 5 hands back buffers 0 and 2. A buffer that
    // finishes during the loop has its bit seen on the next tick.
    const std::uint16_t done = s.in_sysex_done_mask;
    for (int k = 0; k < kInputBuffers; ++k) {
      const auto bit = static_cast<std::uint16_t>(1u << k);
      if ((done & bit) == 0) continue;
      ctx_.return_input_buffer(k);
      // Clears this one bit in a single atomic step, so bits set by another thread in the meantime
      // are kept.
      s.in_sysex_done_mask.fetch_and(static_cast<std::uint16_t>(~bit));
    }
  }
  mouse_work();
  transport_tick();
  if (view_.mode == ViewMode::arrange) arrange_tick();
  if (work_view_) view_tick((mouse_.left_held ? kLeftButton : 0) + (mouse_.right_held ? kRightButton : 0));
  report_devices();
  bind_waiting_devices();
  in_tick_ = false;
}

// Takes messages until serve_engine_message reports that none is left. An error message opens its
// box from here, within the tick, so the remaining messages wait for the answer.
void MainWindow::drain_engine_messages() {
  EngineState& s = *ctx_.s;
  EngineMessage m{};
  // The program's part of each message is served by the engine's own rule;
  // the window shows what follows from it.
  while (serve_engine_message(s, m)) {
    if (m.message == kMsgLocate) invalidate();
    if (m.message == kMsgEngineError) {
      ask(engine_error_text(m), Icon::warning, Buttons::ok, Answer::ok);
    }
  }
}

void MainWindow::arrange_tick() {
  EngineState& s = *ctx_.s;
  // The takes a cycle recording files play back on the track's grid.
  if (s.takes_mask != 0) {
    ProcessContext pc = processing_context();
    quantize_filed_takes(pc);
  }
  // The track list follows the pattern the engine plays.
  const int playing = s.song_pattern_b;
  if (playing != 255) {
    if (!(s.song_mode != 0 && s.record_parallel != 0) && s.record_armed == 0 && playing < kPatterns) {
      if (select_pattern(s, playing) == Edit::changed) invalidate();
    }
    // Marks the announcement as dealt with only if it is still the same. If 4 was read and the
    // engine has since written 5, the exchange fails, 5 stays and the next tick handles it.
    std::uint8_t same = static_cast<std::uint8_t>(playing);
    (void)s.song_pattern_b.compare_exchange(same, 255);
  }
  // While playing only the displays that follow the position repaint.
  if (transport_.shown_position() != shown_position_) {
    shown_position_ = transport_.shown_position();
    for (int id : {region::kPosition, region::kClock, region::kTempo, region::kSignatureBox}) invalidate_region(id);
  }
  // The song row is compared separately, because the larger arrange list needs repainting just
  // when the row changes.
  if (s.song_row_index != shown_row_) {
    shown_row_ = s.song_row_index;
    invalidate_region(region::kArrangeList);
  }
}

// --- keys ---------------------------------------------------------------------------

void MainWindow::keyPressEvent(QKeyEvent* e) {
  if (!key_pressed(e->key(), e->modifiers(), e->isAutoRepeat())) QMainWindow::keyPressEvent(e);
}

void MainWindow::keyReleaseEvent(QKeyEvent* e) {
  // While a key is held Qt sends repeated releases too. These are passed on, so only the real
  // release reaches key_released.
  if (e->isAutoRepeat() || !key_released(e->key(), e->modifiers())) QMainWindow::keyReleaseEvent(e);
}

// Returns true when the key is used up, also for an auto-repeat that is swallowed without effect;
// false hands it on to Qt. The order sets precedence: keypad transport keys and F1 to F8 first,
// then the work view, then the letters shared by the views, and last the keys of the arrange view
// alone.
bool MainWindow::key_pressed(int key, Qt::KeyboardModifiers mods, bool repeat) {
  EngineState& s = *ctx_.s;
  const bool shift = (mods & Qt::ShiftModifier) != 0;
  const bool keypad = (mods & Qt::KeypadModifier) != 0;
  // Shift does not count here, so each key below decides for itself what Shift means.
  const bool plain = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
  // The transport's keys, in every view.
  if (keypad && plain) {
    switch (key) {
      // With Num Lock off the keypad's 0 and period arrive as Insert and Delete, so both names
      // lead to the same action.
      case Qt::Key_0: case Qt::Key_Insert:
        if (!repeat) tell(transport_.play(transport_prefs()));
        show_commit();
        invalidate();
        return true;
      case Qt::Key_Enter:
        if (!repeat) tell(transport_.stop(transport_prefs(), view_.mode == ViewMode::arrange));
        show_commit();
        invalidate();
        return true;
      case Qt::Key_Period: case Qt::Key_Delete:
        if (!repeat) tell(transport_.pause(transport_prefs()));
        show_commit();
        invalidate();
        return true;
      case Qt::Key_Asterisk:
      case Qt::Key_Slash:
        // Record (replace), or overdub; not in an editor.
        if (!repeat && view_.mode != ViewMode::editor) start_recording_from(key == Qt::Key_Asterisk);
        return true;
      case Qt::Key_Minus: case Qt::Key_Plus: {
        const int d = key == Qt::Key_Plus ? 1 : -1;
        // Index 1 is forward and 0 is rewind. paint_plane reads these flags to show the matching
        // button pressed. Auto-repeat is let through, so a held key keeps stepping by bars.
        bar_key_down_[d > 0 ? 1 : 0] = true;
        bar_step(d, 1);
        return true;
      }
      default: break;
    }
  }
  if (plain && key >= Qt::Key_F1 && key <= Qt::Key_F8) {
    if (!repeat) memory_key(key - Qt::Key_F1, shift);
    return true;
  }
  // The editor or the mixer gets the key before the letters below, and can so give them a meaning
  // of its own.
  if (work_view_ && work_view_->key(key, mods, repeat)) return true;
  if (plain && !shift && !keypad) {
    switch (key) {
      case Qt::Key_F12:
        // Two requests one after the other, each waited for, so the release comes before the
        // reset.
        if (!repeat) {
          (void)request_and_wait(s, s.req_release_all);
          (void)request_and_wait(s, s.req_reset);
        }
        return true;
      // These letters go through dispatch, so a command that is disabled in the current view does
      // nothing here either, though the key still counts as used.
      case Qt::Key_C: if (!repeat) dispatch(5206); return true;
      case Qt::Key_S: if (!repeat) dispatch(5203); return true;
      case Qt::Key_T: if (!repeat) dispatch(5204); return true;
      case Qt::Key_W: if (!repeat) dispatch(5205); return true;
      case Qt::Key_Z: toggle_current_track_mute(); return true;
      case Qt::Key_J: if (!repeat) dispatch(5209); return true;
      case Qt::Key_P:
        if (!repeat && view_.mode != ViewMode::editor) dispatch(5207);
        return true;
      default: break;
    }
  }
  if (plain && !keypad && key == Qt::Key_Space) {
    // Drop In / Drop Out in the arrange view and the mixer; with Shift the
    // recording replaces the current track from here on.
    if (view_.mode == ViewMode::editor) return false;
    if (!repeat) drop_in_or_out(shift);
    return true;
  }
  // The remaining keys edit the arrangement and the track list, so the other views do not use
  // them.
  if (view_.mode != ViewMode::arrange) return false;
  if (plain && !shift && !keypad) {
    switch (key) {
      case Qt::Key_A:
        if (!repeat) {
          tell(transport_.toggle_song_mode());
          invalidate();
        }
        return true;
      case Qt::Key_Backspace:
        if (!repeat) delete_current_track();
        return true;
      case Qt::Key_Escape:
        if (!repeat) edit_track_name(s.current_track);
        return true;
      case Qt::Key_B:
        if (!repeat) {
          transport_.mute_latest_take();
          invalidate();
        }
        return true;
      default: break;
    }
  }
  // Digits choose patterns 1-10, with Shift 11-20 (above 17: 17); the shifted
  // digits of a US keyboard arrive as their symbols.
  static constexpr int kShiftedDigits[] = {Qt::Key_ParenRight, Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign,
                                           Qt::Key_Dollar, Qt::Key_Percent, Qt::Key_AsciiCircum,
                                           Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft};
  int digit = -1;
  bool shifted = false;
  // Keypad digits are left out here; the keypad's 0 already serves the transport.
  if (key >= Qt::Key_0 && key <= Qt::Key_9 && (mods & Qt::KeypadModifier) == 0) {
    digit = key - Qt::Key_0;
    shifted = shift;
  }
  // A symbol counts as a shifted digit by its position in the table, so "#" is digit 3 with Shift.
  for (int d = 0; d < 10; ++d)
    if (key == kShiftedDigits[d]) digit = d, shifted = true;
  if (digit >= 0) {
    if (repeat) return true;
    // The key 0 stands for 10. Key 3 gives number 3 and index 2; Shift with 5 gives 15 and index
    // 14; Shift with 9 gives 19, which is cut to the last pattern allowed.
    const int number = (digit == 0 ? 10 : digit) + (shifted ? 10 : 0);
    choose_pattern(std::min(number, kParallelPattern + 1) - 1);
    return true;
  }
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (keypad) return false;
      const int delta = key == Qt::Key_Up ? -1 : 1;
      if (shift) {
        if (!repeat) after_arrangement_edit(static_cast<int>(step_row(s, delta, false)));
      } else {
        // Unlike the row step with Shift, this follows auto-repeat; the clamp stops it at the
        // first and last track instead of wrapping round.
        choose_track(std::clamp(s.current_track + delta, 0, kTracks - 1));
      }
      return true;
    }
    case Qt::Key_Insert:
      if (keypad) return false;
      if (!repeat) after_arrangement_edit(static_cast<int>(insert_row(s)));
      return true;
    case Qt::Key_Delete:
      if (keypad) return false;
      if (!repeat) after_arrangement_edit(static_cast<int>(delete_row(s)));
      return true;
    case Qt::Key_N:
      if (!repeat && !shift) edit_pattern_name();
      return !shift;
    default:
      return false;
  }
}

// Watches two kinds of object: the plane's holder for changes of size, and the menus for F1. Other
// events go on to Qt.
bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == plane_holder_ && e->type() == QEvent::Resize) place_plane();
  // F1 in an open menu: the help page of the highlighted item or pop-up.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
    if (auto* menu = qobject_cast<QMenu*>(watched)) {
      int context = 0;
      // An item that opens a submenu is looked up by the submenu's title, a command by its help
      // context. With nothing highlighted the title of the menu itself is used. A disabled command
      // leaves the context at 0: no page opens, but F1 is still used up.
      if (QAction* a = menu->activeAction()) {
        if (a->menu() != nullptr)
          context = popup_help_context(a->menu()->title().toUtf8().constData());
        else if (const CommandSpec* c = find_command(a->data().toInt()); c != nullptr && a->isEnabled())
          context = c->help_context;
      } else {
        context = popup_help_context(menu->title().toUtf8().constData());
      }
      if (context != 0) {
        // An open menu holds the keyboard and mouse, so it is closed before the help page is
        // shown.
        menu->close();
        show_help_page(help_page_for_context(context));
      }
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

// --- closing -----------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* e) {
  if (!song_may_be_replaced()) {
    e->ignore();
    return;
  }
  // Runs once the close is certain. The transport is stopped first, then the timer, so no tick
  // works on the window while the settings are stored.
  stop_transport();
  timer_->stop();
  store_settings();
  if (help_) help_->close();
  e->accept();
}

// Goes through closeEvent, so the user can still keep the window open.
void MainWindow::cmd_quit(int) { close(); }

// The fingerprint finds changes without each edit having to report them, and a value changed and
// put back does not count. changed_ covers the cases that are marked by hand.
bool MainWindow::song_modified() const {
  return changed_ || song_fingerprint(*ctx_.s, song_settings_) != saved_fingerprint_;
}

// Declares the present song as unmodified. Both parts that song_modified tests are reset together.
void MainWindow::take_fingerprint() {
  saved_fingerprint_ = song_fingerprint(*ctx_.s, song_settings_);
  changed_ = false;
}

// --- transport helpers -------------------------------------------------------------

void MainWindow::stop_transport() {
  // Does nothing if the engine has already stopped. When stop_now fails the user is told, and the
  // caller carries on regardless.
  if (ctx_.s->stopped.load_acquire() == 0 && !transport_.stop_now(transport_prefs())) tell(&tmsg::kNotesNotReleased);
}

void MainWindow::send_song_tempo() {
  EngineState& s = *ctx_.s;
  // With the tempo track on, the song's single tempo is not sent.
  if (s.tempo_track_on == 0) set_clock_increment(s, clock_increment_for(s.tempo));
}

void MainWindow::rewind_to_start() {
  EngineState& s = *ctx_.s;
  std::int32_t position = kSongStart;
  // In song mode the start is where the first row begins, so the row index is set to 0 and the
  // position taken from it; otherwise it is kSongStart.
  if (s.song_mode != 0) {
    s.song_row_index = 0;
    position = transport_.row_start_point(0);
  }
  if (!locate(s, position)) ask(kEngineBusyText, Icon::error, Buttons::ok, Answer::ok);
  transport_.song_replaced();
  // Makes the next arrange_tick see a changed position and repaint its displays.
  shown_position_ = -1;
  invalidate();
}

// --- help, about, options ------------------------------------------------------------

void MainWindow::cmd_help(int id) {
  show_help_page(help_page_of(id));
}

void MainWindow::cmd_about(int) {
  // first_about_ is true for the first showing since the window was made and false after that.
  ctx_.ui->about(this, static_cast<long>(ctx_.s->pool.free_block_count) * 32, first_about_);
  first_about_ = false;
}

// Leaves a request for the engine and returns without waiting for it, unlike the two requests of
// F12.
void MainWindow::cmd_full_volume(int) { ctx_.s->req_full_volume.store_release(1); }

// Flips one option, chosen by its command id, between 0 and 1. The check marks are then set from
// the stored value by update_command_states.
void MainWindow::cmd_preference(int id) {
  Settings& st = *ctx_.settings;
  std::uint8_t* flag = nullptr;
  EngineState& s = *ctx_.s;
  // The engine's own flags: a byte the engine reads as it goes.
  if (id == 3301 || id == 3302 || id == 3303) {
    Relaxed<std::uint8_t>& f = id == 3301 ? s.click_on : id == 3302 ? s.click_always : s.clock_out_on;
    f = f != 0 ? 0 : 1;
    update_command_states();
    return;
  }
  switch (id) {
    case 3307: flag = &st.two_bar_count_in; break;
    case 3305: flag = &st.reset_on_stop; break;
    case 3306: flag = &st.actual_position; break;
    case 3308: flag = &st.chase_events; break;
    case 3309: flag = &st.simple_bar_display; break;
    case 3310: flag = &st.show_real_time_clock; break;
    case 3311: flag = &st.allow_double_clicks; break;
    case 3312: flag = &st.remember_file_paths; break;
    // An id without an option leaves here, so the pointer is set when it is used below.
    default: return;
  }
  *flag = *flag != 0 ? 0 : 1;
  // The editor shows its times anew from the new origin.
  if (id == 3306 && work_view_) {
    // Copied first, because closing the editor may change view_.
    const EditorKind kind = view_.editor;
    close_editor();
    open_editor(kind);
  }
  if (id == 3310) {
    // Follows the flip above, since the new value decides whether the clock is hidden.
    // place_children then lays out the button bar and the window's minimum size for the new state.
    tree_.set_hidden(region::kClock, st.show_real_time_clock == 0);
    place_children();
  }
  update_command_states();
  invalidate();
}

}  // namespace qvx::shell
