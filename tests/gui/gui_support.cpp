/*
 * Runs the whole program in GUI tests on a virtual MIDI backend and a hand-moved clock, with
 * queued answers in place of dialogs and a paint device that records text in place of pixels. A
 * session hands the engine seam, the scripted UI and its own options to the program, and the free
 * helpers then press keys, click regions and play on by advancing time and ticking the window. Two
 * note lists, one read from the sent MIDI and one from the engine's own tables, come out in the
 * same text form so that a test can compare them.
 */
#include "gui_support.h"

#include <QPainter>
#include <QTest>
#include <QTextItem>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "engine/lifecycle.h"
#include "engine/song_model.h"
#include "files/settings_file.h"
#include "processing/undo.h"
#include "files/song_file.h"
#include "model/song_tables.h"
#include "shell/plane.h"
#include "support/test_song.h"

namespace qvx::test {

namespace {

// The wait pump captures nothing and is handed just an EngineState, so it finds the engine whose
// clock to move by comparing state addresses in this list.
std::vector<TestEngine*>& pumped() {
  static std::vector<TestEngine*> all;
  return all;
}

}  // namespace

TestEngine::TestEngine(std::vector<std::string> outputs, std::vector<std::string> inputs) {
  for (const auto& n : outputs) midi.add_output(n);
  for (const auto& n : inputs) midi.add_input(n);
  engine.s = &state;
  engine.midi = &midi;
  engine.timer = &clock;
}

// Drops every entry for this engine, since each init that reaches engine_init adds one. A stale
// pointer would be read the next time another engine waits.
TestEngine::~TestEngine() {
  auto& all = pumped();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// The callbacks capture this, so the TestEngine must outlive whatever holds the seam.
shell::EngineSeam TestEngine::seam() {
  shell::EngineSeam seam;
  seam.state = [this] { return &state; };
  seam.init = [this]() -> std::uint16_t {
    ++inits;
    // A forced error still counts as an init, but engine_init is not run and no pump is installed.
    if (forced_error) return *forced_error;
    const std::uint16_t r = engine_init(engine);
    // While the program waits for the engine, the clock moves on.
    pumped().push_back(this);
    state.wait_pump = [](EngineState& st) {
      for (TestEngine* e : pumped())
        if (&e->state == &st) e->clock.advance(1);
    };
    return r;
  };
  seam.cleanup = [this] {
    ++cleanups;
    engine_cleanup(engine);
    // Cleared after engine_cleanup, so a wait during cleanup still has a moving clock.
    state.wait_pump = nullptr;
  };
  return seam;
}

// The hook runs before the answer is picked, so it can queue the reply to this very question. With
// nothing queued, a yes/no/cancel box gets no, whatever its default button is.
Answer ScriptedUi::message(QWidget*, const std::string& text, Icon icon, Buttons buttons, Answer default_button) {
  messages.push_back({text, icon, buttons});
  if (on_message) on_message(text);
  if (!answers.empty()) {
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  return buttons == Buttons::yes_no_cancel ? Answer::no : default_button;
}

// Shares one queue with save_file, so a test queues paths in the order the dialogs will appear. An
// empty queue returns nullopt.
std::optional<std::string> ScriptedUi::open_file(QWidget*, const shell::FileDialogSpec& what, const std::string& dir) {
  dialogs.push_back({false, what.kind, what.title, dir, {}});
  if (files.empty()) return std::nullopt;
  auto r = files.front();
  files.pop_front();
  return r;
}

std::optional<std::string> ScriptedUi::save_file(QWidget*, const shell::FileDialogSpec& what, const std::string& dir,
                                                 const std::string& proposed) {
  dialogs.push_back({true, what.kind, what.title, dir, proposed});
  if (files.empty()) return std::nullopt;
  auto r = files.front();
  files.pop_front();
  return r;
}

// Shares both its log and its queue of typed text with value_box.
std::optional<std::string> ScriptedUi::edit_name(QWidget*, const QRect&, const std::string& text, int) {
  edited.push_back(text);
  if (typed.empty()) return std::nullopt;
  auto r = typed.front();
  typed.pop_front();
  return r;
}

std::optional<std::string> ScriptedUi::value_box(QWidget*, const QRect&, const std::string& initial, int) {
  edited.push_back(initial);
  if (typed.empty()) return std::nullopt;
  auto r = typed.front();
  typed.pop_front();
  return r;
}

void ScriptedUi::about(QWidget*, long free_events, bool) {
  ++abouts;
  about_free_events = free_events;
}

int ScriptedUi::run_dialog(QDialog& d) {
  dialogs_run.push_back(d.objectName().toStdString());
  if (dialog_scripts.empty()) return QDialog::Rejected;
  const auto script = std::move(dialog_scripts.front());
  // The script leaves the queue before it runs, so a dialog opened from inside it takes the next
  // one.
  dialog_scripts.pop_front();
  return run_scripted(d, script);
}

bool ScriptedUi::asked(const std::string& text) const {
  return std::any_of(messages.begin(), messages.end(), [&](const Asked& a) { return a.text == text; });
}

// --- text capture ------------------------------------------------------------------

class TextCapture::Engine : public QPaintEngine {
 public:
  // Claims every feature so that QPainter passes text on as text items instead of emulating what
  // the engine lacks.
  Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawRects(const QRectF*, int) override {}
  void drawRects(const QRect*, int) override {}
  void drawLines(const QLineF*, int) override {}
  void drawLines(const QLine*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
  // Text arrives in the painter's logical coordinates, so its origin is mapped to the device:
  // after a translation by (10, 20), text at (5, 12) is stored at (15, 32).
  void drawTextItem(const QPointF& p, const QTextItem& item) override { texts.push_back({item.text(), transform_.map(p), item.font()}); }
  Type type() const override { return QPaintEngine::User; }
  std::vector<DrawnText> texts;

 private:
  QTransform transform_;
};

TextCapture::TextCapture(QSize size) : engine_(std::make_unique<Engine>()), size_(size) {}
TextCapture::~TextCapture() = default;
QPaintEngine* TextCapture::paintEngine() const { return engine_.get(); }
const std::vector<DrawnText>& TextCapture::texts() const { return engine_->texts; }

int TextCapture::metric(PaintDeviceMetric m) const {
  switch (m) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    // A fixed resolution ties point sizes to pixels whatever the screen: 12 points are 12 * 96 /
    // 72 = 16 pixels.
    case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
    case PdmDepth: return 32;
    case PdmDevicePixelRatio: return 1;
    // Qt divides this value by the same scale, so the ratio reads back as 1.
    case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    default: return 1;
  }
}

// A piece counts when its origin lies in the rectangle, even if its glyphs run past the edge.
// Pieces are joined by x alone with nothing between them, so the rectangle should cover a single
// line of text.
QString TextCapture::text_in(const QRect& r) const {
  std::vector<DrawnText> in;
  for (const DrawnText& t : engine_->texts)
    if (r.contains(t.at.toPoint())) in.push_back(t);
  std::sort(in.begin(), in.end(), [](const DrawnText& a, const DrawnText& b) { return a.at.x() < b.at.x(); });
  QString joined;
  for (const DrawnText& t : in) joined += t.text;
  return joined;
}

std::unique_ptr<TextCapture> capture_window_texts(shell::MainWindow& w) {
  auto cap = std::make_unique<TextCapture>(w.plane()->size());
  QPainter p(cap.get());
  w.paint_plane(p, QRect(QPoint(0, 0), w.plane()->size()));
  p.end();
  return cap;
}

// An unknown region gives an empty rectangle. QRect counts its right edge inclusively: left 10 and
// width 20 give right() 29.
QRect region_rect(const shell::MainWindow& w, int id) {
  shell::Rect r;
  if (!w.regions().find_rect(id, r)) return {};
  return QRect(r.left, r.top, r.width(), r.height());
}

// --- session ---------------------------------------------------------------------------

Session::Session() {
  options.settings_path = path("config/QUORVELX.SET");
  options.lock_folder = dir.path().toStdString();
  options.program_folder = path("bin");
  options.help_folder = QVX_HELP_SOURCE_DIR;
  // Program time stands still until a test or helper adds to now_ms.
  options.clock_ms = [this] { return now_ms; };
}

Session::~Session() { stop(); }

// After a failed start the program object stays, and stop() still shuts it down.
bool Session::start(const std::string& song) {
  options.start_song = song;
  program = std::make_unique<shell::Program>(options, engine.seam(), ui);
  if (!program->start()) return false;
  program->window()->show();
  return true;
}

void Session::stop() {
  if (program) program->shut_down();
  program.reset();
}

std::string Session::path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

// Returns the path, or an empty string when saving fails.
std::string write_named_song(const std::string& path) {
  TestSong song;
  EngineState& s = song.state();
  set_padded_name(pattern_of(s, 0).name, "Verse");
  set_padded_name(pattern_of(s, 1).name, "Chorus");
  set_row_name(s.arrangement.load()[0], "Intro");
  set_row_name(s.arrangement.load()[1], "Chorus one");
  s.arrangement.load()[1].pattern = 1;
  song.fill_track(0, 0, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60)});
  set_padded_name(song.track(0, 0).name, "Piano");
  SongSettings settings;
  if (!save_song(s, settings, path).ok()) return {};
  return path;
}

bool start_with_song(Session& t, const std::function<void(TestSong&)>& build) {
  t.engine.midi.add_output("Synth A");
  t.engine.midi.add_output("Synth B");
  t.engine.midi.add_input("Keys");
  Settings st;
  // Choice k means device k - 1, so with no earlier outputs the first two ports play on Synth A
  // and Synth B, while 0 leaves the other two without a device.
  st.out_device_choice = {1, 2, 0, 0};
  st.in_device_choice = 1;
  if (!write_settings_file(t.options.settings_path, st).ok) return false;
  TestSong song(2);
  build(song);
  const std::string path = t.path("song.sng");
  if (!save_song(song.state(), SongSettings{}, path).ok()) return false;
  if (!t.start(path)) return false;
  t.window().tick();  // the first tick's checks
  // Cleared after the tick, so that whatever it asked or sent is dropped along with the startup
  // traffic.
  t.ui.clear();
  t.engine.midi.clear_sent();
  return true;
}

// Keeps three-byte note messages and skips the rest, controllers included. A note-on with velocity
// 0 counts as an off; bytes 0x91, 60, 100 become channel 1, note 60, on.
std::vector<NoteSent> notes_sent(const platform::VirtualMidi& midi) {
  std::vector<NoteSent> out;
  for (const platform::SentMessage& m : midi.sent()) {
    if (m.bytes.size() != 3) continue;
    const int kind = m.bytes[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) continue;
    out.push_back({m.device, m.bytes[0] & 0x0F, m.bytes[1], kind == 0x90 && m.bytes[2] != 0, m.time_ms});
  }
  return out;
}

namespace {

using NoteKey = std::tuple<int, int, int>;  // device, channel, note

// The set fixes the order, so equal sets give equal strings, and no notes give an empty one.
std::string note_words(const std::set<NoteKey>& notes) {
  std::string out;
  for (const auto& [device, channel, note] : notes)
    out += std::to_string(device) + "/" + std::to_string(channel) + "/" + std::to_string(note) + " ";
  return out;
}

}  // namespace

std::string notes_left_sounding(const platform::VirtualMidi& midi) {
  std::map<NoteKey, int> sounding;
  for (const NoteSent& n : notes_sent(midi)) {
    int& count = sounding[{n.device, n.channel, n.note}];
    // One off silences the note however often it was struck: on, on, off counts 1, 2, 0.
    count = n.on ? count + 1 : 0;
  }
  std::set<NoteKey> on;
  for (const auto& [key, count] : sounding)
    if (count > 0) on.insert(key);
  return note_words(on);
}

std::string notes_the_engine_holds(const TestEngine& e) {
  const EngineState& s = e.state;
  // The virtual backend has no mapper: device choice k is device k - 1.
  auto device_of = [&](int port) { return s.out_device_choice[port & 3] - 1; };
  std::set<NoteKey> held;
  // The list holds pairs of status byte and note, with one port entry per pair: 6 bytes are 3
  // notes and read ports[0] to ports[2].
  auto add = [&](const std::uint8_t* start, const std::uint8_t* end, const std::uint8_t* ports) {
    if (start == nullptr) return;
    for (int j = 0; start + 2 * j < end; ++j)
      if (device_of(ports[j]) >= 0) held.insert({device_of(ports[j]), start[2 * j] & 0x0F, start[2 * j + 1]});
  };
  for (int set = 0; set < kPlaySets; ++set)
    for (int t = 0; t < kTracks; ++t)
      add(s.hanging_lists[set][t].start, s.hanging_lists[set][t].end, e.engine.run.entry_port[set][t]);
  add(s.thru_notes_start, s.thru_notes_end, e.engine.run.input.thru_port_of);
  return note_words(held);
}

// An empty result means the ledger holds, so a failure without a reason gets a fixed text. The
// undo chains are passed as a further holder beside the state.
std::string ledger_problem(shell::MainWindow& w) {
  std::string why;
  const ChainHolder undo = undo_holder(w.processing().undo);
  if (check_ledger(w.state(), &why, std::span<const ChainHolder>(&undo, 1))) return {};
  return why.empty() ? "the ledger does not hold" : why;
}

// Plays in slices of at most 25 steps, each followed by 50 ms and a tick. 60 steps run as 25, 25
// and 10, which makes three ticks and 150 ms.
void play_on(Session& t, int steps) {
  for (int done = 0; done < steps; done += 25) {
    t.engine.steps(std::min(25, steps - done));
    t.now_ms += 50;
    t.window().tick();
  }
}

void key(Session& t, int k, Qt::KeyboardModifiers mods) {
  QTest::keyClick(t.window().plane(), static_cast<Qt::Key>(k), mods);
}

// Clicks the centre of a region, or a point counted from its right edge when from_right_units is
// not negative: with right() 149 and U 4, 2 units give x 141. The id must be a known region.
void click(Session& t, int id, Qt::MouseButton b, int from_right_units) {
  shell::MainWindow& w = t.window();
  QPoint at = region_rect(w, id).center();
  if (from_right_units >= 0) at.setX(region_rect(w, id).right() - from_right_units * w.units().U);
  QTest::mousePress(w.plane(), b, {}, at);
  // Ticking between press and release lets the window see the button held down.
  w.tick();
  QTest::mouseRelease(w.plane(), b, {}, at);
  t.now_ms += 300;
  w.tick();
}

}  // namespace qvx::test
