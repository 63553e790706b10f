#pragma once
// What the window tests drive the real window with: an engine on the
// virtual MIDI backend and the manual clock behind the engine seam, window
// services that answer from a script and record every question, a paint
// device that records the texts drawn, and a session that starts the
// program like quorvelx does.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/manual_timer.h"
#include "platform/virtual_midi.h"
#include "shell/engine_seam.h"
#include "shell/layout.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/ui.h"
#include "scripted_dialog.h"

namespace qvx::test {

using shell::Answer;
using shell::Buttons;
using shell::Icon;

// An engine of the test's own: devices as named, the clock moving only when
// the test (or a wait of the program) moves it.
class TestEngine {
 public:
  explicit TestEngine(std::vector<std::string> outputs = {}, std::vector<std::string> inputs = {});
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  shell::EngineSeam seam();
  void steps(int n) { clock.advance(static_cast<std::uint32_t>(2 * n)); }
  // The engine runs on `service` instead of `midi` (the built-in synth, say).
  void run_on(std::unique_ptr<platform::MidiService> service) {
    own_service = std::move(service);
    engine.midi = own_service.get();
  }

  platform::ManualTimer clock;
  platform::VirtualMidi midi{clock};
  EngineState state;
  Engine engine;
  std::unique_ptr<platform::MidiService> own_service;
  std::optional<std::uint16_t> forced_error;  // init returns it without starting
  int inits = 0, cleanups = 0;
};

struct Asked {
  std::string text;
  Icon icon;
  Buttons buttons;
};
struct DialogAsked {
  bool save;
  int kind;
  std::string title, directory, proposed;
};

class ScriptedUi : public shell::Ui {
 public:
  Answer message(QWidget*, const std::string& text, Icon icon, Buttons buttons, Answer default_button) override;
  std::optional<std::string> open_file(QWidget*, const shell::FileDialogSpec& what, const std::string& dir) override;
  std::optional<std::string> save_file(QWidget*, const shell::FileDialogSpec& what, const std::string& dir,
                                       const std::string& proposed) override;
  std::optional<std::string> edit_name(QWidget*, const QRect&, const std::string& text, int) override;
  std::optional<std::string> value_box(QWidget*, const QRect&, const std::string& initial, int) override;
  void about(QWidget*, long free_events, bool first) override;
  void notice(QWidget*, const std::string& text, Icon icon) override { notices.push_back({text, icon, Buttons::ok}); }
  // A dialog of the window: shown without a modal loop and handed to the
  // next script, which works its widgets; without a script it is cancelled.
  int run_dialog(QDialog& d) override;

  bool asked(const std::string& text) const;
  void clear() {
    messages.clear();
    dialogs.clear();
    notices.clear();
    dialogs_run.clear();
  }

  std::vector<Asked> messages;
  std::vector<Asked> notices;  // messages that did not wait for an answer
  std::deque<Answer> answers;  // in order; then each box's default (No for the save question)
  std::function<void(const std::string&)> on_message;  // called as each box is shown
  std::vector<DialogAsked> dialogs;
  std::deque<std::function<void(QDialog&)>> dialog_scripts;
  std::vector<std::string> dialogs_run;  // the object names of the dialogs run
  std::deque<std::optional<std::string>> files;   // dialog results; then cancelled
  std::deque<std::optional<std::string>> typed;   // name editor and value box results; then cancelled
  std::vector<std::string> edited;                // the texts the editors opened with
  int abouts = 0;
  long about_free_events = -1;
};

// Records the texts a paint draws, with where they were drawn.
struct DrawnText {
  QString text;
  QPointF at;  // baseline start in device pixels
  QFont font;
};
class TextCapture : public QPaintDevice {
 public:
  explicit TextCapture(QSize size);
  ~TextCapture() override;
  QPaintEngine* paintEngine() const override;
  // Every text whose baseline start lies inside r, left to right, joined.
  QString text_in(const QRect& r) const;
  const std::vector<DrawnText>& texts() const;

 protected:
  int metric(PaintDeviceMetric m) const override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
  QSize size_;
};
// The texts the window paints now.
std::unique_ptr<TextCapture> capture_window_texts(shell::MainWindow& w);
QRect region_rect(const shell::MainWindow& w, int id);

// The program as quorvelx starts it, over a test engine, in a folder of its own.
struct Session {
  Session();
  ~Session();
  // Start-up; false when the program refused to start.
  bool start(const std::string& song = {});
  void stop();
  shell::MainWindow& window() { return *program->window(); }
  EngineState& s() { return engine.state; }
  std::string path(const std::string& name) const;

  QTemporaryDir dir;
  TestEngine engine;
  ScriptedUi ui;
  shell::ProgramOptions options;
  std::unique_ptr<shell::Program> program;
  std::uint32_t now_ms = 100000;  // the mouse model's clock
};

// Runs `drive` on the dialog of type D that command `id` opens; false when
// none of that type opened. A script no dialog took is dropped.
template <class D>
bool in_dialog(Session& t, int id, std::function<void(D&)> drive) {
  bool opened = false;
  const std::size_t queued = t.ui.dialog_scripts.size();
  t.ui.dialog_scripts.push_back(script_for<D>(std::move(drive), opened));
  t.window().dispatch(id);
  if (t.ui.dialog_scripts.size() > queued) t.ui.dialog_scripts.pop_back();
  return opened;
}

// A song file with named patterns and rows and a few notes.
std::string write_named_song(const std::string& path);

class TestSong;
// Starts the session with two synths on ports A and B ("Synth A", "Synth B"),
// a keyboard as the input ("Keys"), and the song that `build` makes, saved
// and loaded as a song file.
bool start_with_song(Session& t, const std::function<void(TestSong&)>& build);

// One note message as the synths received it.
struct NoteSent {
  int device, channel, note;
  bool on;
  std::uint32_t time_ms;
};
std::vector<NoteSent> notes_sent(const platform::VirtualMidi& midi);
// The notes switched on and not off again, as "device/channel/note" words;
// "" when none is left sounding.
std::string notes_left_sounding(const platform::VirtualMidi& midi);
// The notes the engine's sounding-notes lists hold (every play set's tracks
// and MIDI thru), in the same words: the notes a release will switch off.
// A note sounding on the wire that is missing here hangs.
std::string notes_the_engine_holds(const TestEngine& e);
// The block ledger of the song with the window's undo copy counted; "" when it holds.
std::string ledger_problem(shell::MainWindow& w);
// The engine plays on for `steps` 2 ms steps, the window ticking every 50 ms.
void play_on(Session& t, int steps);
// A key pressed and released on the window's plane.
void key(Session& t, int k, Qt::KeyboardModifiers mods = {});
// A click on region `id` (its centre, or `from_right_units` U inside its
// right edge), a tick while the button is down and one 300 ms later.
void click(Session& t, int id, Qt::MouseButton b = Qt::LeftButton, int from_right_units = -1);

}  // namespace qvx::test
