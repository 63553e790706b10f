#pragma once
// The one interface through which the main window hosts a view in its work
// area in place of the arrange lists (the editors now, the mixer later):
// the view lays its regions out in the window's region tree, paints them,
// takes the presses, moves, releases, clicks and keys that land on it,
// does its part of the UiTimer's tick, runs the commands of its own
// buttons and is told when it closes. What it may use of the window comes
// through ViewHost; the window never learns a view's fields.

#include <QRect>
#include <Qt>
#include <cstdint>
#include <optional>

#include "files/patch_names.h"
#include "files/song_file.h"
#include "processing/state.h"
#include "shell/layout.h"
#include "shell/paint.h"
#include "shell/transport.h"
#include "shell/ui.h"
#include "shell/value_rules.h"

class QPainter;
class QWidget;

namespace qvx {
struct SongSettings;
}

namespace qvx::shell {

// What the window offers the view it hosts.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  virtual EngineState& engine_state() = 0;
  // The context the track functions run with (undo copy, part range,
  // questions answered through the window's message boxes).
  virtual ProcessContext process_context() = 0;
  virtual Transport& view_transport() = 0;
  virtual TransportPrefs view_transport_prefs() const = 0;
  virtual Ui& view_ui() = 0;
  virtual QWidget* owner() = 0;
  virtual const Units& view_units() const = 0;
  virtual const Fonts& view_fonts() const = 0;
  virtual const PatchNames* patch_names() const = 0;
  // The mouse button that increases values.
  virtual int increasing_button() const = 0;
  // The Actual Position and Simple Bardisplay preferences.
  virtual bool actual_position() const = 0;
  virtual bool simple_bar_display() const = 0;
  // The song's grid step in ticks (the groove field), and a new one.
  virtual int grid_step() const = 0;
  virtual void set_grid_step(int ticks) = 0;
  // Repaints a part of the window (everything for an empty rectangle).
  virtual void repaint_area(const Rect& r) = 0;
  // The held buttons act no more until they are released.
  virtual void wait_for_release() = 0;
  // Shows a message of the operations (refusals, warnings).
  virtual void show(const Message* m) = 0;
  // The view's buttons changed text, state or whether they apply.
  virtual void buttons_changed() = 0;
  // Shows the view's button of command `id` pushed, or up again: a key that
  // runs a button's command shows that button down while it runs.
  virtual void show_button_down(int /*id*/, bool /*down*/) {}
  // The view asks to be closed (its OK button, Enter): it is destroyed
  // before the call returns, so the caller returns at once.
  virtual void close_view() = 0;
  // What the views use besides: the song's settings (the mixer's snapshots
  // and the grid's view values travel in the song), the patch-name flags of
  // a port's channels, a help page, the mouse model's millisecond clock, and
  // the keys held at the last mouse release.
  virtual SongSettings* view_song_settings() { return nullptr; }
  virtual bool show_patch_names(int /*port*/, int /*channel*/) const { return false; }
  virtual void open_help(const char* /*page*/) {}
  virtual std::uint32_t view_clock_ms() { return 0; }
  virtual Qt::KeyboardModifiers view_release_modifiers() const { return {}; }
  // A view that filled the window closes while a recording is armed or
  // waits for a clock: the window shows the recording again (the record
  // switches, the commands refused while recording) and MIDI thru echoes
  // with the current track's values.
  virtual void refresh_record_state() {}
};

class WorkView {
 public:
  virtual ~WorkView() = default;
  // Adds the view's regions below the work area (tree index `work_area`),
  // from the window's units.
  virtual void layout(RegionTree& tree, int work_area) = 0;
  // Where the view wants the button of a command of its own; nothing when
  // it shows none for it. Its text (nullptr: the command table's) and
  // whether it shows pushed.
  virtual std::optional<Rect> button_rect(int command) const = 0;
  virtual const char* button_text(int command) const = 0;
  virtual bool button_checked(int command) const = 0;
  // A command of the view's buttons or keys; false when it is not the
  // view's (the window runs its own then).
  virtual bool command(int id) = 0;
  // Paints the view's regions over what the window painted of them.
  virtual void paint(QPainter& p, const QRect& dirty) = 0;
  // The raw mouse, before the window's mouse model; true when the view
  // took the press at once (the mouse model then leaves it alone).
  virtual bool press(int button, int x, int y, Qt::KeyboardModifiers mods) = 0;
  virtual void move(int x, int y) = 0;
  virtual void release(int button, int x, int y) = 0;
  // The mouse model's click on one of the view's regions (repeating while
  // the button is held), and its double click.
  virtual bool owns_region(int id) const = 0;
  virtual void click(int region_id, const Click& c) = 0;
  virtual bool double_click_region(int id) const = 0;
  virtual void double_click(int region_id, const Click& c) = 0;
  // A key; false when the view has no use for it.
  virtual bool key(int key, Qt::KeyboardModifiers mods, bool repeat) = 0;
  // The UiTimer's tick (every 50 ms) with the held buttons' code.
  virtual void tick(int button_code) = 0;
  // The view closes: whatever it switched on for itself goes off.
  virtual void leave() = 0;
};

}  // namespace qvx::shell
