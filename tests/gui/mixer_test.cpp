// The mixer driven through the window with real presses, drags and clicks:
// what each gesture sends to the port (once), groups, solo and mute, the
// snapshots through the song file, the values the song sends shown back,
// the value box, Define... and the recording rule.

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "files/song_file.h"
#include "model/song_tables.h"
#include "gui_support.h"
#include "mixer/define_control_dialog.h"
#include "mixer/mixer_core.h"
#include "mixer/mixer_layout.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::mixer::Part;
using qvx::shell::MainWindow;

namespace {

constexpr std::uint32_t S = kSongStart;

mixer::MixerGeometry geometry(MainWindow& w) { return mixer::mixer_geometry(w.units()); }

QPoint centre(const shell::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

QPoint part_point(MainWindow& w, int c, Part p) {
  return centre(geometry(w).strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)]);
}

// The point of channel c's fader that stands for value v.
QPoint fader_point(MainWindow& w, int c, int v) {
  const mixer::MixerGeometry g = geometry(w);
  const shell::Rect& r = g.strip[static_cast<std::size_t>(c)][static_cast<int>(Part::fader)];
  for (int y = r.bottom; y >= r.top - 4 * g.unit; --y)
    if (mixer::fader_value_at(g.fader_bottom(c), g.unit, y) == v) return {centre(r).x(), y};
  return {};
}

// The values of one controller that went to port A on a channel, in order.
std::vector<int> controller_sent(Session& t, int cc, int channel) {
  std::vector<int> out;
  for (const platform::SentMessage& m : t.engine.midi.sent())
    if (m.device == 0 && m.bytes.size() == 3 && m.bytes[0] == 0xB0 + channel && m.bytes[1] == cc) out.push_back(m.bytes[2]);
  return out;
}
std::vector<int> programs_sent(Session& t, int channel) {
  std::vector<int> out;
  for (const platform::SentMessage& m : t.engine.midi.sent())
    if (m.device == 0 && m.bytes.size() >= 2 && m.bytes[0] == 0xC0 + channel) out.push_back(m.bytes[1]);
  return out;
}

// Two housekeeping passes of the engine, the window ticking.
void serve(Session& t) {
  t.engine.steps(12);
  t.now_ms += 50;
  t.window().tick();
  t.engine.steps(12);
}

void press(Session& t, QPoint at, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
  QTest::mousePress(t.window().plane(), b, mods, at);
  QTest::mouseRelease(t.window().plane(), b, mods, at);
}

void drag(Session& t, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
  MainWindow& w = t.window();
  QTest::mousePress(w.plane(), Qt::LeftButton, mods, from);
  serve(t);
  // A move with the button held, as the pointer sends it.
  QMouseEvent move(QEvent::MouseMove, to, w.plane()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, mods);
  QApplication::sendEvent(w.plane(), &move);
  serve(t);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, mods, to);
}

bool open_mixer(Session& t, const std::function<void(TestSong&)>& song = [](TestSong&) {}) {
  if (!start_with_song(t, song)) return false;
  QTest::mouseClick(t.window().button_for(5209), Qt::LeftButton);
  t.engine.midi.clear_sent();
  return t.window().work_view() != nullptr;
}

MixerMemory& port_a(Session& t) { return t.s().mixer_memory[0]; }

}  // namespace

class MixerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void each_gesture_reaches_the_port_once();
  void grouped_faders_move_together_and_keep_their_offsets();
  void solo_and_mute_silence_channels_and_leave_no_note_hanging();
  void store_and_recall_round_trip_also_through_the_song_file();
  void values_the_song_sends_show_within_a_refresh();
  void typed_values_and_the_define_dialog();
  void opening_closing_and_the_recording_rule();
  void closing_hands_an_armed_recording_back_to_the_window();
  void a_gm_patch_file_gives_the_family_menus();
  void program_menus_follow_the_patch_name_flags();
  void drop_in_from_the_mixer_keeps_the_port_rule();
  void record_from_the_mixer_asks_replace_or_overdub();
  void song_mode_transport_in_the_mixer_keeps_the_row_it_was_opened_at();
  void the_new_track_is_named_where_the_recording_started();
  void the_transport_keys_work_with_the_mixer_shown();
};

void MixerTest::each_gesture_reaches_the_port_once() {
  struct Case {
    const char* name;
    std::function<void(Session&)> gesture;
    int status, number, value;  // number -1: a program change
  };
  const Case cases[] = {
      {"fader drag", [](Session& t) { drag(t, fader_point(t.window(), 2, 80), fader_point(t.window(), 2, 40)); }, 0xB2, 7,
       40},
      {"fader with the reset modifier",
       [](Session& t) {
         drag(t, fader_point(t.window(), 4, 20), fader_point(t.window(), 4, 20));  // to 20 first
         press(t, fader_point(t.window(), 4, 60), Qt::ControlModifier);
       },
       0xB4, 7, 100},
      {"pan knob to the right", [](Session& t) {
         const QPoint c = part_point(t.window(), 5, Part::pan);
         drag(t, c + QPoint(0, -5), c + QPoint(5, 0));
       }, 0xB5, 10, 102},
      {"reverb left click", [](Session& t) { click(t, mixer::strip_region(6, Part::reverb)); }, 0xB6, 91, 1},
      {"chorus with the reset modifier",
       [](Session& t) {
         MainWindow& w = t.window();
         const QPoint at = part_point(w, 7, Part::chorus);
         QTest::mousePress(w.plane(), Qt::LeftButton, Qt::ControlModifier, at);
         w.tick();
         QTest::mouseRelease(w.plane(), Qt::LeftButton, Qt::ControlModifier, at);
         t.now_ms += 300;
         w.tick();
       },
       0xB7, 93, 64},
      {"program step on a channel without patch names", [](Session& t) {
         t.program->settings().channel_selected[0][8] = 0;
         click(t, mixer::strip_region(8, Part::program));
       }, 0xC8, -1, 1},
      {"bank step by one MSB", [](Session& t) {
         MainWindow& w = t.window();
         const QPoint at = part_point(w, 10, Part::bank);
         QTest::mousePress(w.plane(), Qt::LeftButton, Qt::ShiftModifier, at);
         w.tick();
         QTest::mouseRelease(w.plane(), Qt::LeftButton, Qt::ShiftModifier, at);
         t.now_ms += 300;
         w.tick();
       }, 0xBA, 0, 1},
  };
  for (const Case& k : cases) {
    Session t;
    QVERIFY(open_mixer(t));
    const int c = k.status & 0x0F;
    k.gesture(t);
    serve(t);
    if (k.number < 0) {
      QCOMPARE(programs_sent(t, c), std::vector<int>{k.value});
    } else {
      const std::vector<int> sent = controller_sent(t, k.number, c);
      QVERIFY2(!sent.empty() && sent.back() == k.value, k.name);
      // Each value went out once.
      for (std::size_t i = 1; i < sent.size(); ++i) QVERIFY2(sent[i] != sent[i - 1], k.name);
    }
    if (k.number == 0) {
      // The bank goes out as MSB and LSB, then the program again.
      QCOMPARE(controller_sent(t, 32, c), std::vector<int>{0});
      QCOMPARE(programs_sent(t, c), std::vector<int>{0});
      QCOMPARE(int(port_a(t).bank.shown[c]), 128);
    }
    // No other channel got anything.
    for (const platform::SentMessage& m : t.engine.midi.sent())
      QVERIFY2(m.bytes.empty() || (m.bytes[0] & 0x0F) == c, k.name);
    QCOMPARE(t.s().mixer_pending_port.load(), std::int16_t(-1));
  }
}

void MixerTest::grouped_faders_move_together_and_keep_their_offsets() {
  Session t;
  QVERIFY(open_mixer(t));
  MainWindow& w = t.window();
  // Channel 1 to 120 on its own, then both in the group.
  drag(t, fader_point(w, 1, 100), fader_point(w, 1, 120));
  press(t, part_point(w, 0, Part::group));
  press(t, part_point(w, 1, Part::group));
  t.engine.midi.clear_sent();
  drag(t, fader_point(w, 0, 100), fader_point(w, 0, 120));
  serve(t);
  QCOMPARE(int(port_a(t).fader.shown[0]), 120);
  QCOMPARE(int(port_a(t).fader.shown[1]), 127);
  QCOMPARE(int(port_a(t).group_offset[1]), 13);
  QCOMPARE(controller_sent(t, 7, 1).back(), 127);
  drag(t, fader_point(w, 0, 120), fader_point(w, 0, 100));
  serve(t);
  QCOMPARE(int(port_a(t).fader.shown[1]), 120);
  QCOMPARE(controller_sent(t, 7, 1).back(), 120);
  // Shift moves the grabbed fader alone; Ctrl+Shift all sixteen.
  drag(t, fader_point(w, 0, 100), fader_point(w, 0, 90), Qt::ShiftModifier);
  QCOMPARE(int(port_a(t).fader.shown[1]), 120);
  drag(t, fader_point(w, 5, 100), fader_point(w, 5, 80), Qt::ControlModifier | Qt::ShiftModifier);
  serve(t);
  QCOMPARE(int(port_a(t).fader.shown[15]), 80);
  QCOMPARE(int(port_a(t).fader.shown[0]), 70);
  QCOMPARE(controller_sent(t, 7, 15).back(), 80);
}

void MixerTest::solo_and_mute_silence_channels_and_leave_no_note_hanging() {
  Session t;
  QVERIFY(open_mixer(t, [](TestSong& song) {
    std::vector<Event> ev;
    // In time order: both channels' notes, then both stops.
    for (int k = 0; k < 8; ++k) {
      const auto t0 = S + static_cast<std::uint32_t>(k * 96);
      for (std::uint8_t ch : {0, 1}) ev.push_back(note_on(t0, static_cast<std::uint8_t>(60 + ch), 100, ch));
      for (std::uint8_t ch : {0, 1}) ev.push_back(note_off(t0 + 90, static_cast<std::uint8_t>(60 + ch), ch));
    }
    song.fill_track(0, 0, ev);
    song.track(0, 0).channel = 16;  // the events' own channels
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);  // play
  play_on(t, 40);  // into a note of each channel
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/60 0/1/61 "));
  // The solo ends the note it silences; the soloed channel's sounds on.
  press(t, part_point(w, 0, Part::solo));
  QCOMPARE(int(port_a(t).solo_active), 1);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/60 "));
  QCOMPARE(notes_the_engine_holds(t.engine), std::string("0/0/60 "));
  t.engine.midi.clear_sent();
  play_on(t, 200);
  for (const NoteSent& n : notes_sent(t.engine.midi)) QCOMPARE(n.channel, 0);
  // A second solo is exclusive; with Shift they add up.
  press(t, part_point(w, 1, Part::solo));
  QCOMPARE(int(port_a(t).solo[0]), 0);
  press(t, part_point(w, 0, Part::solo), Qt::ShiftModifier);
  QCOMPARE(int(port_a(t).solo[0]) + int(port_a(t).solo[1]), 2);
  press(t, part_point(w, 0, Part::solo));
  press(t, part_point(w, 1, Part::solo));
  QCOMPARE(int(port_a(t).solo_active), 0);
  // Mute while a note sounds: released, and silent from then on.
  play_on(t, 30);
  press(t, part_point(w, 1, Part::mute));
  const std::string left = notes_left_sounding(t.engine.midi);
  QVERIFY2(left.find("/1/") == std::string::npos, left.c_str());
  QCOMPARE(left, notes_the_engine_holds(t.engine));
  t.engine.midi.clear_sent();
  play_on(t, 200);
  bool zero = false;
  for (const NoteSent& n : notes_sent(t.engine.midi)) {
    QCOMPARE(n.channel, 0);
    zero = true;
  }
  QVERIFY(zero);
  QVERIFY(s.stopped.load() == 0);
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
}

void MixerTest::store_and_recall_round_trip_also_through_the_song_file() {
  const std::string path = [] {
    Session t;
    if (!open_mixer(t)) return std::string();
    MainWindow& w = t.window();
    const mixer::MixerGeometry g = geometry(w);
    // Slot 2 (shown "2") holds fader 3 at 50, a group, a mute and a solo.
    click(t, mixer::field_region(mixer::Field::snapshot));
    drag(t, fader_point(w, 3, 100), fader_point(w, 3, 50));
    press(t, part_point(w, 4, Part::group));
    press(t, part_point(w, 5, Part::mute));
    press(t, part_point(w, 6, Part::solo));
    press(t, centre(g.field[static_cast<int>(mixer::Field::store)]));
    // Changed after the store, then recalled.
    drag(t, fader_point(w, 3, 50), fader_point(w, 3, 110));
    press(t, part_point(w, 5, Part::mute));
    t.engine.midi.clear_sent();
    press(t, centre(g.field[static_cast<int>(mixer::Field::recall)]));
    serve(t);
    if (port_a(t).fader.shown[3] != 50 || port_a(t).mute[5] != 1 || port_a(t).group[4] != 1 ||
        port_a(t).solo_active != 1)
      return std::string("recall");
    // Every value of every channel goes out again.
    for (int c = 0; c < kChannels; ++c)
      if (controller_sent(t, 7, c).size() != 1 || controller_sent(t, 10, c).size() != 1 || programs_sent(t, c).size() != 2)
        return std::string("sent");
    const std::string saved = t.path("mix.sng");
    if (!save_song(t.s(), w.song_settings(), saved).ok()) return std::string("save");
    const std::string copy = QDir::tempPath().toStdString() + "/qvx_mixer_test_" +
                             std::to_string(QCoreApplication::applicationPid()) + ".sng";
    QFile::remove(QString::fromStdString(copy));
    QFile::copy(QString::fromStdString(saved), QString::fromStdString(copy));
    return copy;
  }();
  QVERIFY2(path.size() > 8, path.c_str());
  Session t;
  t.engine.midi.add_output("Synth A");
  QVERIFY(t.start(path));
  QTest::mouseClick(t.window().button_for(5209), Qt::LeftButton);
  const mixer::MixerGeometry g = geometry(t.window());
  QCOMPARE(int(port_a(t).fader.shown[3]), 100);  // a loaded song leaves the mixer alone
  click(t, mixer::field_region(mixer::Field::snapshot));
  press(t, centre(g.field[static_cast<int>(mixer::Field::recall)]));
  QCOMPARE(int(port_a(t).fader.shown[3]), 50);
  QCOMPARE(int(port_a(t).mute[5]), 1);
  QCOMPARE(int(port_a(t).solo[6]), 1);
  // Slot 1 was never stored: the starting values.
  click(t, mixer::field_region(mixer::Field::snapshot), Qt::RightButton);
  press(t, centre(g.field[static_cast<int>(mixer::Field::recall)]));
  QCOMPARE(int(port_a(t).fader.shown[3]), 100);
  QCOMPARE(int(port_a(t).solo_active), 0);
  QFile::remove(QString::fromStdString(path));
}

void MixerTest::values_the_song_sends_show_within_a_refresh() {
  Session t;
  QVERIFY(open_mixer(t, [](TestSong& song) {
    song.fill_track(0, 0, {slot(0xB3, 10, 30, S), slot(0xB3, 91, 45, S + 1), slot(0xC3, 9, 0, S + 2),
                           slot(0xB3, 7, 77, S + 3)});
    song.track(0, 0).channel = 16;
  }));
  MainWindow& w = t.window();
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  t.engine.steps(25);  // 50 ms of playing
  w.tick();
  QCOMPARE(int(port_a(t).pan.shown[3]), 30);
  QCOMPARE(int(port_a(t).fader.shown[3]), 77);
  t.program->settings().channel_selected[0][3] = 0;
  const auto texts = capture_window_texts(w);
  auto shown = [&](Part p) {
    const shell::Rect r = geometry(w).strip[3][static_cast<std::size_t>(p)];
    return texts->text_in(QRect(r.left, r.top, r.width(), r.height())).simplified();
  };
  QCOMPARE(shown(Part::reverb), QStringLiteral("45"));
  QCOMPARE(shown(Part::program), QStringLiteral("9"));
  QCOMPARE(shown(Part::fader), QStringLiteral("77"));
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
}

void MixerTest::typed_values_and_the_define_dialog() {
  Session t;
  QVERIFY(open_mixer(t));
  MainWindow& w = t.window();
  struct Typed {
    Part part;
    const char* text;
    int expect;
  } const typed[] = {{Part::reverb, "100", 100}, {Part::reverb, "5a", 100}, {Part::chorus, "200", 127},
                     {Part::bank, "20000", 16383}, {Part::bank, "-5", 0}, {Part::bank, "300", 300}};
  for (const Typed& k : typed) {
    t.ui.typed.push_back(std::string(k.text));
    QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, part_point(w, 2, k.part));
    const mixer::Control kind = k.part == Part::reverb ? mixer::Control::reverb
                                : k.part == Part::chorus ? mixer::Control::chorus
                                                         : mixer::Control::bank;
    QCOMPARE(int(mixer::triple(port_a(t), kind).shown[2]), k.expect);
  }
  serve(t);
  QCOMPARE(controller_sent(t, 91, 2), std::vector<int>{100});
  QCOMPARE(controller_sent(t, 0, 2).back(), 2);  // 300 = MSB 2, LSB 44
  QCOMPARE(controller_sent(t, 32, 2).back(), 44);
  // The port letter and the snapshot number.
  t.ui.typed.push_back(std::string("c"));
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, centre(geometry(w).field[static_cast<int>(mixer::Field::port)]));
  QCOMPARE(w.mixer_port(), 2);
  t.ui.typed.push_back(std::string("E"));
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, centre(geometry(w).field[static_cast<int>(mixer::Field::port)]));
  QCOMPARE(w.mixer_port(), 2);
  t.ui.typed.push_back(std::string("A"));
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, centre(geometry(w).field[static_cast<int>(mixer::Field::port)]));

  // Define...: four steps up, one down, OK: the faders send controller 10+...
  t.s().mixer_cc_numbers[5] = 7;
  QString seen;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<mixer::DefineControlDialog*>(QApplication::activeModalWidget());
    if (d == nullptr) return;
    seen = d->field()->text();
    for (int i = 0; i < 5; ++i) QTest::mouseClick(d->field(), Qt::LeftButton);
    QTest::mouseClick(d->field(), Qt::RightButton);
    d->accept();
  });
  press(t, centre(geometry(w).field[static_cast<int>(mixer::Field::define)]));
  QCOMPARE(seen, QString::fromStdString(mixer::fader_control_text(7)));
  QCOMPARE(int(t.s().mixer_cc_numbers[5]), 11);
  QCOMPARE(mixer::fader_control_text(3), std::string(" Control -- 3"));
  t.engine.midi.clear_sent();
  drag(t, fader_point(w, 0, 100), fader_point(w, 0, 90));
  serve(t);
  QCOMPARE(controller_sent(t, 11, 0).back(), 90);
  QVERIFY(controller_sent(t, 7, 0).empty());
}

void MixerTest::opening_closing_and_the_recording_rule() {
  Session t;
  QVERIFY(open_mixer(t, [](TestSong& song) {
    song.fill_track(0, 0, {note_on(S, 60), note_off(S + 96, 60)});
    song.track(0, 0).port = 1;
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QCOMPARE(int(s.arrange_view), 0);
  QVERIFY(w.button_for(5209)->isChecked());
  click(t, shell::region::kRecord);
  QVERIFY(t.ui.asked("Mixer and current track\nmust have the same\nport setting!"));
  QCOMPARE(int(s.record_armed), 0);
  // On port B the track records; its data first asks replace or overdub.
  t.ui.clear();
  click(t, mixer::field_region(mixer::Field::port));
  QCOMPARE(w.mixer_port(), 1);
  t.ui.answers.push_back(Answer::cancel);
  click(t, shell::region::kRecord);
  QVERIFY(t.ui.asked("Record will delete old track! Use overdub instead?"));
  QCOMPARE(int(s.record_armed), 0);
  // J closes it, Enter too; the port stays for the next opening.
  QTest::keyClick(w.plane(), Qt::Key_J);
  QVERIFY(w.work_view() == nullptr);
  QCOMPARE(int(s.arrange_view), 1);
  QTest::keyClick(w.plane(), Qt::Key_J);
  QVERIFY(w.work_view() != nullptr);
  QCOMPARE(w.mixer_port(), 1);
  QTest::keyClick(w.plane(), Qt::Key_Return);
  QVERIFY(w.work_view() == nullptr);
  // From an editor the Mixer button switches over.
  QVERIFY(w.dispatch(3213));
  QTest::mouseClick(w.button_for(5209), Qt::LeftButton);
  QVERIFY(w.work_view() != nullptr);
  QVERIFY(w.editor_kind() == shell::EditorKind::none);
  press(t, centre(geometry(w).field[static_cast<int>(mixer::Field::ok)]));
  QVERIFY(w.work_view() == nullptr);
}

// The notes a track of pattern 1 starts.
std::vector<int> track_notes(EngineState& s, int track) {
  std::vector<int> out;
  for (const Event* e = track_of(s, 0, track).first_event; e != nullptr && is_event_kind(event_kind(e));
       e = next_event(const_cast<Event*>(e)))
    if ((event_kind(e) & 0xF0) == 0x90 && event_data2(e) != 0) out.push_back(event_data1(e));
  return out;
}

void MixerTest::closing_hands_an_armed_recording_back_to_the_window() {
  // Drop In while stopped (the capture waits for the start) and while
  // playing (it captures): the mixer closes and the recording goes on, shown.
  for (const bool playing : {false, true}) {
    Session t;
    QVERIFY(open_mixer(t, [](TestSong& song) {
      song.fill_track(0, 0, {note_on(S, 60), note_off(S + 96, 60)});
      song.track(0, 0).transpose = 2;
    }));
    MainWindow& w = t.window();
    EngineState& s = t.s();
    if (playing) {
      QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
      play_on(t, 20);
    }
    click(t, shell::region::kDropIn);
    QCOMPARE(int(s.record_armed), 1);
    QCOMPARE(int(s.capture_on_clock), playing ? 0 : 1);
    // Whatever the thru copies hold now, the close takes the current track's.
    s.thru_transpose = 0;
    press(t, centre(geometry(w).field[static_cast<int>(mixer::Field::ok)]));
    QVERIFY(w.work_view() == nullptr);
    QCOMPARE(int(s.arrange_view), 1);
    QCOMPARE(int(s.record_armed), 1);
    QCOMPARE(int(s.capture_on_clock), playing ? 0 : 1);
    QCOMPARE(int(s.thru_transpose), 2);  // thru echoes with the current track again
    const auto texts = capture_window_texts(w);
    const QString drop = texts->text_in(region_rect(w, shell::region::kDropIn));
    QVERIFY2(drop.contains(QStringLiteral("Drop Out")), qPrintable(drop));
    // The recording goes on: a key played now lands in the track.
    if (!playing) {
      click(t, shell::region::kPause);  // the waiting capture starts with the transport
      play_on(t, 20);
    }
    QCOMPARE(int(s.capture_on), 1);
    t.engine.midi.inject_short(0x90, 72, 90);
    play_on(t, 10);
    t.engine.midi.inject_short(0x80, 72, 0);
    play_on(t, 10);
    key(t, Qt::Key_Space);  // Drop Out
    QCOMPARE(int(s.record_armed), 0);
    const std::vector<int> notes = track_notes(s, 0);
    QVERIFY2(std::find(notes.begin(), notes.end(), 72) != notes.end(), playing ? "playing" : "stopped");
    QCOMPARE(notes_left_sounding(t.engine.midi), notes_the_engine_holds(t.engine));
  }
}

namespace {

constexpr std::int32_t kBarTicks = 768;
constexpr int kStepsPerBar = 1000;  // 120 BPM, 4/4: a bar in 2 s of 2 ms steps

// The last value of controller cc on `status`'s channel that track 0 of
// pattern 1 holds, or -1.
int last_controller_in_track(EngineState& s, int status, int cc) {
  int v = -1;
  for (const Event* e = track_of(s, 0, 0).first_event; e != nullptr && is_event_kind(event_kind(e));
       e = next_event(const_cast<Event*>(e)))
    if (event_kind(e) == status && event_data1(e) == cc) v = event_data2(e);
  return v;
}

// The time of the first start of `note` in track 0 of pattern 1, or 0.
std::uint32_t note_time_in_track(EngineState& s, int note) {
  for (const Event* e = track_of(s, 0, 0).first_event; e != nullptr && is_event_kind(event_kind(e));
       e = next_event(const_cast<Event*>(e)))
    if ((event_kind(e) & 0xF0) == 0x90 && event_data1(e) == note && event_data2(e) != 0) return event_time(e);
  return 0;
}

// A key played on the input while the song plays on.
void play_key(Session& t, int note) {
  t.engine.midi.inject_short(0x90, static_cast<std::uint8_t>(note), 90);
  play_on(t, 10);
  t.engine.midi.inject_short(0x80, static_cast<std::uint8_t>(note), 0);
  play_on(t, 10);
}

}  // namespace

// The 128 General MIDI program names, in program order.
constexpr const char* kGmNames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

void MixerTest::a_gm_patch_file_gives_the_family_menus() {
  Session t;
  // Port A's patch-name file says General MIDI and names every program.
  std::filesystem::create_directories(t.path("config/patches"));
  {
    std::ofstream f(t.path("config/patches/port_a.txt"), std::ios::binary);
    f << "[Soundset]\r\nGM\r\n\r\n[Patches]\r\n";
    for (int p = 0; p < 128; ++p) f << p + 1 << ' ' << kGmNames[p] << "\r\n";
  }
  QVERIFY(open_mixer(t));
  MainWindow& w = t.window();
  t.program->settings().channel_selected[0][3] = 1;  // Show Patch Names on channel 4
  t.program->settings().channel_selected[0][4] = 0;
  // The program field names the program from the file.
  const auto shown = [&](int c) {
    const auto texts = capture_window_texts(w);
    const shell::Rect r = geometry(w).strip[static_cast<std::size_t>(c)][static_cast<int>(Part::program)];
    return texts->text_in(QRect(r.left, r.top, r.width(), r.height())).simplified();
  };
  // The field shows the name, cut short with an ellipsis where it is narrow.
  const auto names = [](const QString& text, const char* full) {
    QString head = text;
    if (head.endsWith(QChar(0x2026))) head.chop(1);
    return head.size() >= 3 && QString::fromLatin1(full).startsWith(head);
  };
  QVERIFY2(names(shown(3), kGmNames[0]), qPrintable(shown(3)));
  // The pop-up: the sixteen families, each with its eight programs by name;
  // Brass, then Muted Trumpet, with the mouse.
  QStringList families, brass;
  QTimer::singleShot(50, [&] {
    auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (top == nullptr) return;
    QAction* family = nullptr;
    for (QAction* a : top->actions()) {
      families << a->text();
      if (a->text() == QStringLiteral("Brass")) family = a;
    }
    if (family == nullptr || family->menu() == nullptr) {
      top->close();
      return;
    }
    QMenu* sub = family->menu();
    top->setActiveAction(family);
    QTest::keyClick(top, Qt::Key_Right);
    QTimer::singleShot(50, [&, sub, top] {
      if (!sub->isVisible()) {
        top->close();
        return;
      }
      for (QAction* a : sub->actions()) brass << a->text();
      QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(sub->actions().at(3)).center());
    });
  });
  press(t, part_point(w, 3, Part::program));
  QCOMPARE(families.size(), 16);
  QCOMPARE(families.front(), QStringLiteral("Piano"));
  QCOMPARE(families.back(), QStringLiteral("Sound Effects"));
  QStringList want;
  for (int p = 56; p < 64; ++p) want << QString::fromLatin1(kGmNames[p]);
  QCOMPARE(brass, want);
  QCOMPARE(int(port_a(t).program.shown[3]), 59);
  serve(t);
  QCOMPARE(programs_sent(t, 3), std::vector<int>{59});  // once, on channel 4
  QVERIFY2(names(shown(3), "Muted Trumpet"), qPrintable(shown(3)));
  // A channel without the flag steps its number and shows it.
  QCOMPARE(shown(4), QStringLiteral("0"));
}

void MixerTest::program_menus_follow_the_patch_name_flags() {
  Session t;
  QVERIFY(open_mixer(t));
  MainWindow& w = t.window();
  // A flagged channel without a patch file: the programs by sixteen.
  QStringList groups;
  QTimer::singleShot(50, [&] {
    auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (m == nullptr) return;
    for (QAction* a : m->actions()) groups << a->text();
    m->close();
  });
  press(t, part_point(w, 0, Part::program));
  QCOMPARE(groups.size(), 8);
  QCOMPARE(groups.front(), QStringLiteral("0-15"));
  QCOMPARE(int(port_a(t).program.shown[0]), 0);  // closed without a choice
  // A drum channel: the kits; the one chosen is sent and named.
  t.s().no_transpose[0][9] = 1;
  t.program->settings().channel_selected[0][9] = 1;
  QStringList kits;
  QTimer::singleShot(50, [&] {
    auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (m == nullptr) return;
    for (QAction* a : m->actions()) kits << a->text();
    QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(m->actions().at(5)).center());
  });
  press(t, part_point(w, 9, Part::program));
  QCOMPARE(kits.size(), 10);
  QCOMPARE(kits.at(5), QStringLiteral("Jazz"));
  QCOMPARE(int(port_a(t).program.shown[9]), 32);
  serve(t);
  QCOMPARE(programs_sent(t, 9), std::vector<int>{32});
  const auto texts = capture_window_texts(w);
  const shell::Rect r = geometry(w).strip[9][static_cast<int>(Part::program)];
  QCOMPARE(texts->text_in(QRect(r.left, r.top, r.width(), r.height())).simplified(), QStringLiteral("Jazz"));
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MixerTest test;
  return QTest::qExec(&test, argc, argv);
}

void MixerTest::drop_in_from_the_mixer_keeps_the_port_rule() {
  // Drop In by its button and by Space while the song plays: with the
  // current track on another port than the mixer's nothing is armed; on the
  // same port an empty track records the mixer's moves with their channels.
  struct Case {
    const char* name;
    bool space;
    int track_port;
  };
  const Case cases[] = {
      {"button, track on port B", false, 1},
      {"Space, track on port B", true, 1},
      {"button, same port", false, 0},
      {"Space, same port", true, 0},
  };
  for (const Case& k : cases) {
    Session t;
    QVERIFY(open_mixer(t));
    MainWindow& w = t.window();
    EngineState& s = t.s();
    // An empty track as the track list leaves it.
    track_of(s, 0, 0).port = static_cast<std::uint8_t>(k.track_port);
    track_of(s, 0, 0).channel = 5;
    // Punch on, its locators far ahead: it must not punch in here.
    s.left_locator = S + 64 * kBarTicks;
    s.right_locator = S + 65 * kBarTicks;
    s.auto_punch = 1;
    key(t, Qt::Key_0, Qt::KeypadModifier);
    play_on(t, 20);
    t.ui.clear();
    if (k.space)
      key(t, Qt::Key_Space);
    else
      click(t, shell::region::kDropIn);
    const bool refused = k.track_port != 0;
    QVERIFY2(t.ui.asked("Mixer and current track\nmust have the same\nport setting!") == refused, k.name);
    if (refused) {
      QVERIFY2(t.ui.messages.back().icon == shell::Icon::error, k.name);
      // Nothing happened: no capture, Punch and the channel as they were.
      QVERIFY2(s.record_armed == 0 && s.capture_on == 0 && s.capture_on_clock == 0, k.name);
      QVERIFY2(s.auto_punch == 1, k.name);
      QVERIFY2(track_of(s, 0, 0).channel == 5, k.name);
      QVERIFY2(s.stopped == 0, k.name);  // the song plays on
      continue;
    }
    QVERIFY2(s.record_armed == 1 && s.capture_on == 1, k.name);
    QVERIFY2(s.auto_punch == 0, k.name);
    QVERIFY2(track_of(s, 0, 0).channel == kKeepChannel && s.thru_channel == kKeepChannel, k.name);
    drag(t, fader_point(w, 2, 100), fader_point(w, 2, 60));
    play_on(t, 20);
    key(t, Qt::Key_Space);  // Drop Out
    QVERIFY2(s.record_armed == 0, k.name);
    QVERIFY2(last_controller_in_track(s, 0xB2, 7) == 60, k.name);
    QCOMPARE(QString(track_of(s, 0, 0).name), QStringLiteral("mixer data"));
    QVERIFY2(ledger_problem(w).empty(), k.name);
  }
}

void MixerTest::record_from_the_mixer_asks_replace_or_overdub() {
  // The current track holds data. Left click on Record and Numpad * ask;
  // Yes overdubs (the data stays), No replaces (the track is emptied);
  // the right button and Numpad / overdub without asking.
  enum class Gesture { left, right, star, slash };
  struct Case {
    const char* name;
    Gesture gesture;
    std::optional<Answer> answer;  // the question's answer; none: not asked
    bool armed, data_kept;
  };
  const Case cases[] = {
      {"left click, Yes", Gesture::left, Answer::yes, true, true},
      {"left click, No", Gesture::left, Answer::no, true, false},
      {"left click, Cancel", Gesture::left, Answer::cancel, false, true},
      {"right click", Gesture::right, std::nullopt, true, true},
      {"Numpad *, Yes", Gesture::star, Answer::yes, true, true},
      {"Numpad *, No", Gesture::star, Answer::no, true, false},
      {"Numpad *, Cancel", Gesture::star, Answer::cancel, false, true},
      {"Numpad /", Gesture::slash, std::nullopt, true, true},
  };
  for (const Case& k : cases) {
    Session t;
    QVERIFY(open_mixer(t, [](TestSong& song) { song.fill_track(0, 0, {note_on(S, 60), note_off(S + 96, 60)}); }));
    EngineState& s = t.s();
    t.ui.clear();
    if (k.answer) t.ui.answers.push_back(*k.answer);
    switch (k.gesture) {
      case Gesture::left: click(t, shell::region::kRecord); break;
      case Gesture::right: click(t, shell::region::kRecord, Qt::RightButton); break;
      case Gesture::star: key(t, Qt::Key_Asterisk, Qt::KeypadModifier); break;
      case Gesture::slash: key(t, Qt::Key_Slash, Qt::KeypadModifier); break;
    }
    QVERIFY2(t.ui.asked("Record will delete old track! Use overdub instead?") == k.answer.has_value(), k.name);
    QVERIFY2((s.record_armed == 1) == k.armed, k.name);
    QVERIFY2((track_of(s, 0, 0).has_data == 1) == k.data_kept, k.name);
    if (k.armed) key(t, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY2(s.record_armed == 0, k.name);
    QVERIFY2(ledger_problem(t.window()).empty(), k.name);
  }
}

void MixerTest::song_mode_transport_in_the_mixer_keeps_the_row_it_was_opened_at() {
  // The mixer opens at row 1 and the song plays on into row 2: Play and
  // the double Stop go back to row 1, and a Drop In files its take against
  // row 1, as a punch-in from the mixer does.
  struct Case {
    const char* name;
    std::function<void(Session&)> gesture;
  };
  const Case cases[] = {
      {"Play by Numpad 0", [](Session& t) { key(t, Qt::Key_0, Qt::KeypadModifier); }},
      {"Play by its button", [](Session& t) { click(t, shell::region::kPlay); }},
      {"Stop twice by Numpad Enter",
       [](Session& t) {
         key(t, Qt::Key_Enter, Qt::KeypadModifier);
         key(t, Qt::Key_Enter, Qt::KeypadModifier);
       }},
      {"Stop twice by its button",
       [](Session& t) {
         click(t, shell::region::kStop);
         click(t, shell::region::kStop);
       }},
      {"Drop In by Space", [](Session& t) { key(t, Qt::Key_Space); }},
  };
  for (const Case& k : cases) {
    Session t;
    QVERIFY(start_with_song(t, [](TestSong& song) {
      ArrangementRow* rows = song.state().arrangement.load();
      for (int r = 0; r < 4; ++r) rows[r].end = S + (r + 1) * kBarTicks;
      set_row_name(rows[4], "STOP");
      rows[4].end = S + 5 * kBarTicks;
    }));
    MainWindow& w = t.window();
    EngineState& s = t.s();
    key(t, Qt::Key_A);  // song mode
    key(t, Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(s.song_row_index.load(), std::uint8_t(1));
    QTest::mouseClick(w.button_for(5209), Qt::LeftButton);
    QVERIFY(w.work_view() != nullptr);
    key(t, Qt::Key_0, Qt::KeypadModifier);
    play_on(t, kStepsPerBar + kStepsPerBar / 4);
    QCOMPARE(s.song_row_index.load(), std::uint8_t(2));
    k.gesture(t);
    const bool drop_in = s.record_armed != 0;
    if (!drop_in) {
      QVERIFY2(s.song_row_index == 1, k.name);
      QVERIFY2(s.song_position == S + kBarTicks, k.name);
      continue;
    }
    QCOMPARE(s.record_offset.load(), kBarTicks);
    play_key(t, 72);
    const std::int32_t played_at = s.song_position;
    key(t, Qt::Key_Space);  // Drop Out
    // Stored in the time of row 1's pattern: a bar and a beat into it, not
    // a beat into the row the song had reached.
    const auto at = static_cast<std::int32_t>(note_time_in_track(s, 72));
    QVERIFY2(at > static_cast<std::int32_t>(S) + kBarTicks && at < played_at - kBarTicks + 1, qPrintable(QString::number(at)));
    QVERIFY(ledger_problem(w).empty());
  }
}

void MixerTest::the_new_track_is_named_where_the_recording_started() {
  // A recording into an empty track started with the mixer shown is the
  // mixer's, even when it ends after the mixer closed; one started in the
  // arrange view is not, even when it ends in the mixer.
  struct Case {
    const char* name;
    bool record;         // Record (Numpad /) and Stop; else Drop In and Drop Out
    bool in_mixer;       // started with the mixer shown, ended in the arrange view; else the other way
    const char* expected;
  };
  const Case cases[] = {
      {"Drop In in the mixer, Drop Out in the arrange view", false, true, "mixer data"},
      {"Drop In in the arrange view, Drop Out in the mixer", false, false, " recorded "},
      {"Record in the mixer, Stop in the arrange view", true, true, "mixer data"},
      {"Record in the arrange view, Stop in the mixer", true, false, " recorded "},
  };
  for (const Case& k : cases) {
    Session t;
    QVERIFY(start_with_song(t, [](TestSong&) {}));
    MainWindow& w = t.window();
    EngineState& s = t.s();
    const auto toggle_mixer = [&] { QTest::mouseClick(w.button_for(5209), Qt::LeftButton); };
    if (k.in_mixer) toggle_mixer();
    if (k.record) {
      key(t, Qt::Key_Slash, Qt::KeypadModifier);
      play_on(t, kStepsPerBar + 50);  // past the count-in
    } else {
      key(t, Qt::Key_0, Qt::KeypadModifier);
      play_on(t, 20);
      key(t, Qt::Key_Space);
    }
    QVERIFY2(s.record_armed == 1 && s.capture_on == 1, k.name);
    play_key(t, 64);
    toggle_mixer();
    QVERIFY2((w.work_view() != nullptr) == !k.in_mixer, k.name);
    key(t, k.record ? Qt::Key_Enter : Qt::Key_Space, k.record ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY2(s.record_armed == 0, k.name);
    QVERIFY2(note_time_in_track(s, 64) != 0, k.name);
    QCOMPARE(QString(track_of(s, 0, 0).name), QString::fromLatin1(k.expected));
  }
}

void MixerTest::the_transport_keys_work_with_the_mixer_shown() {
  // The transport's keys reach the transport while the mixer is shown (the
  // numeric pad's Enter stops; it does not close the mixer).
  struct Case {
    const char* name;
    std::function<void(Session&)> keys;
    std::function<bool(Session&)> holds;
  };
  const auto pad = [](Session& t, int k) { key(t, k, Qt::KeypadModifier); };
  const Case cases[] = {
      {"Numpad 0 plays", [&](Session& t) { pad(t, Qt::Key_0); },
       [](Session& t) { return t.s().stopped == 0; }},
      {"Numpad . pauses where it is",
       [&](Session& t) {
         pad(t, Qt::Key_0);
         play_on(t, 100);
         pad(t, Qt::Key_Period);
       },
       [](Session& t) { return t.s().stopped == 1 && t.s().song_position > static_cast<std::int32_t>(S); }},
      {"Numpad Enter stops",
       [&](Session& t) {
         pad(t, Qt::Key_0);
         play_on(t, 100);
         pad(t, Qt::Key_Enter);
       },
       [](Session& t) { return t.s().stopped == 1; }},
      {"Numpad + and - step bars",
       [&](Session& t) {
         pad(t, Qt::Key_Plus);
         pad(t, Qt::Key_Plus);
         pad(t, Qt::Key_Minus);
       },
       [](Session& t) { return t.s().song_position == static_cast<std::int32_t>(S) + kBarTicks; }},
      {"Shift+F1 stores the position, F1 recalls it",
       [&](Session& t) {
         pad(t, Qt::Key_Plus);
         key(t, Qt::Key_F1, Qt::ShiftModifier);
         pad(t, Qt::Key_Minus);
         key(t, Qt::Key_F1);
       },
       [](Session& t) { return t.s().song_position == static_cast<std::int32_t>(S) + kBarTicks; }},
      {"Shift+F5 stores the locators, F5 recalls them",
       [](Session& t) {
         t.s().left_locator = S + kBarTicks;
         t.s().right_locator = S + 3 * kBarTicks;
         key(t, Qt::Key_F5, Qt::ShiftModifier);
         t.s().left_locator = S;
         t.s().right_locator = S + kBarTicks;
         key(t, Qt::Key_F5);
       },
       [](Session& t) {
         return t.s().left_locator == static_cast<std::int32_t>(S) + kBarTicks &&
                t.s().right_locator == static_cast<std::int32_t>(S) + 3 * kBarTicks;
       }},
      {"C switches cycle on", [](Session& t) { key(t, Qt::Key_C); }, [](Session& t) { return t.s().cycle_on == 1; }},
      {"P switches punch on", [](Session& t) { key(t, Qt::Key_P); }, [](Session& t) { return t.s().auto_punch == 1; }},
      {"S switches solo on", [](Session& t) { key(t, Qt::Key_S); },
       [](Session& t) { return t.window().button_for(5203)->isChecked(); }},
      {"T switches the tempo track on", [](Session& t) { key(t, Qt::Key_T); },
       [](Session& t) { return t.s().tempo_track_on == 1; }},
      {"W switches the signature track on", [](Session& t) { key(t, Qt::Key_W); },
       [](Session& t) { return t.s().signature_track_on == 1; }},
  };
  for (const Case& k : cases) {
    Session t;
    QVERIFY(open_mixer(t, [](TestSong& song) { song.fill_track(0, 0, {note_on(S, 60), note_off(S + 96, 60)}); }));
    k.keys(t);
    QVERIFY2(k.holds(t), k.name);
    QVERIFY2(t.window().work_view() != nullptr, k.name);
    QVERIFY2(t.ui.messages.empty(), k.name);
  }
}

#include "mixer_test.moc"
