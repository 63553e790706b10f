// MIDI Setup in the real window over a test engine (virtual MIDI, the
// manual clock): the dialog driven through its own widgets, what its OK
// and Cancel do to the ports, the input and the settings file, the notes
// that arrive where, and the devices that bind when they appear.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <fstream>
#include <QTemporaryDir>
#include <iterator>

#include "gui_support.h"
#include "shell/dialogs/midi_setup_dialog.h"
#include "shell/help.h"
#include "shell/paint.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MidiSetupDialog;
namespace region = qvx::shell::region;

namespace {

constexpr std::int32_t kBeat = 192;

// Port A: a quarter note on every beat for four bars (60, 62, ...);
// port B: one note held over the four bars (48, channel 2).
void four_bars(TestSong& song) {
  std::vector<Event> a;
  for (int beat = 0; beat < 16; ++beat) {
    const auto t = static_cast<std::uint32_t>(kSongStart + beat * kBeat);
    a.push_back(note_on(t, static_cast<std::uint8_t>(60 + 2 * (beat % 8))));
    a.push_back(note_off(t + 96, static_cast<std::uint8_t>(60 + 2 * (beat % 8))));
  }
  song.fill_track(0, 0, a);
  song.fill_track(0, 1, {note_on(kSongStart, 48, 90, 1), note_off(kSongStart + 16 * kBeat - 1, 48, 1)});
  song.track(0, 1).port = 1;
  song.track(0, 1).channel = 1;
}

// Opens MIDI Setup through its command and runs `drive` on the open dialog
// (which must close it); false when no dialog opened.
bool in_midi_setup(Session& t, const std::function<void(MidiSetupDialog&)>& drive) {
  return in_dialog<MidiSetupDialog>(t, 3101, drive);
}

// Picks the entry with this text, the way the list's own keys do.
void choose(QComboBox* list, const QString& text) {
  const int i = list->findText(text);
  QVERIFY2(i >= 0, qPrintable("no entry " + text));
  list->setFocus();
  // Home, then Down to the entry: the keys a user would press.
  QTest::keyClick(list, Qt::Key_Home);
  for (int k = 0; k < i; ++k) QTest::keyClick(list, Qt::Key_Down);
  QCOMPARE(list->currentText(), text);
}

void click_item(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Three synths and two keyboards; ports A and B on the first two, input on "Keys".
// Synth C and Keys 2 are plugged in after the start.
bool start_three_synths(Session& t) {
  if (!start_with_song(t, four_bars)) return false;
  t.engine.midi.add_output("Synth C");
  t.engine.midi.add_input("Keys 2");
  return true;
}

}  // namespace

class MidiSetupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void the_lists_show_every_device_with_its_state();
  void cancel_changes_nothing_and_ok_moves_each_port_and_the_input();
  void a_device_that_does_not_open_is_said_and_its_port_shows_no_device();
  void a_change_while_playing_leaves_no_note_sounding_on_the_old_device();
  void the_choice_survives_a_restart_through_the_settings_file();
  void a_chosen_device_that_is_not_here_binds_when_it_appears();
  void the_first_start_warning_offers_the_setup();
  void a_soundfont_is_checked_before_it_is_taken();
  void a_songs_device_that_appears_later_takes_its_port();
  void the_sync_source_chosen_here_is_the_menus();
};

void MidiSetupTest::the_lists_show_every_device_with_its_state() {
  const std::vector<platform::DeviceInfo> outputs = {{"Quorvel Synth", "no SoundFont at /nowhere.sf2"}, {"Synth A", ""}};
  const shell::SetupLists lists = shell::setup_lists(outputs, {{"Keys", ""}}, {"Synth A", "Gone Synth", ""}, {"Far Keys"});
  shell::MidiSetupValues v;
  v.out = {"Synth A", "Gone Synth", "", "Quorvel Synth"};
  v.in = "Far Keys";
  MidiSetupDialog d(nullptr, lists, v);
  QComboBox* a = d.port_list(0);
  QStringList texts;
  for (int i = 0; i < a->count(); ++i) texts << a->itemText(i);
  QCOMPARE(texts, QStringList({"No device", "Quorvel Synth (unavailable: no SoundFont at /nowhere.sf2)", "Synth A",
                               "Gone Synth (missing)"}));
  // The synth without its SoundFont is shown but cannot be chosen: the keys pass over it.
  const auto* model = qobject_cast<QStandardItemModel*>(a->model());
  QVERIFY(!(model->item(1)->flags() & Qt::ItemIsEnabled));
  QVERIFY(model->item(3)->flags() & Qt::ItemIsEnabled);
  QCOMPARE(a->currentText(), QString("Synth A"));
  QCOMPARE(d.port_list(1)->currentText(), QString("Gone Synth (missing)"));
  QCOMPARE(d.port_list(2)->currentText(), QString("No device"));
  a->setFocus();
  QTest::keyClick(a, Qt::Key_Home);
  QTest::keyClick(a, Qt::Key_Down);
  QCOMPARE(a->currentText(), QString("Synth A"));
  QCOMPARE(d.input_list()->currentText(), QString("Far Keys (missing)"));
  // The texts of the other lists, at their ends.
  QCOMPARE(d.delay_list()->count(), 15);
  QCOMPARE(d.delay_list()->itemText(0), QString("-7 Ticks"));
  QCOMPARE(d.delay_list()->itemText(14), QString("+7 Ticks"));
  QCOMPARE(d.offset_list()->itemText(0), QString("6 MIDI Clocks"));
  QCOMPARE(d.offset_list()->itemText(7), QString("48 MIDI Clocks"));
  QCOMPARE(d.patch_names(3)->item(15)->text(), QString("MIDI Channel 16"));
  QCOMPARE(d.sync_ports()->item(1)->text(), QString("Port B"));
  QStringList sources;
  for (int i = 0; i < d.sync_source_list()->count(); ++i) sources << d.sync_source_list()->itemText(i);
  QCOMPARE(sources, QStringList({"Internal", "MIDI clock", "JACK follow", "JACK lead"}));
  const auto* sync_model = qobject_cast<QStandardItemModel*>(d.sync_source_list()->model());
  for (int i = 0; i < kSyncSources; ++i) QVERIFY(sync_model->item(i)->flags() & Qt::ItemIsEnabled);
}

// The source chosen in the dialog is the one the Synchronization pop-up
// checks, and the dialog opens on the one the menu chose.
void MidiSetupTest::the_sync_source_chosen_here_is_the_menus() {
  Session t;
  QVERIFY(start_three_synths(t));
  EngineState& s = t.s();
  shell::MainWindow& w = t.window();
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    QCOMPARE(d.sync_source_list()->currentText(), QString("Internal"));
    choose(d.sync_source_list(), "JACK follow");
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(sync_source(s), SyncSource::jack_follow);
  QVERIFY(w.action_for(3238)->isChecked() && !w.action_for(3211)->isChecked());
  QVERIFY(w.dispatch(3212));
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    QCOMPARE(d.sync_source_list()->currentText(), QString("MIDI clock"));
    choose(d.sync_source_list(), "Internal");
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(sync_source(s), SyncSource::internal);
  QCOMPARE(s.ext_sync.load(), 0);
  QVERIFY(w.action_for(3211)->isChecked() && !w.action_for(3212)->isChecked());
}

void MidiSetupTest::cancel_changes_nothing_and_ok_moves_each_port_and_the_input() {
  Session t;
  QVERIFY(start_three_synths(t));
  EngineState& s = t.s();
  const Settings before = t.program->settings();
  const std::uint16_t a_handle = s.out_handle[0];
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    QTest::mouseClick(d.help_button(), Qt::LeftButton);
    choose(d.port_list(0), "Synth C");
    choose(d.input_list(), "No device");
    click_item(d.sync_ports(), 2);
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  QCOMPARE(s.out_handle[0].load(), a_handle);
  QCOMPARE(std::string(s.out_device_name[0]), std::string("Synth A"));
  QCOMPARE(std::string(s.in_device_name), std::string("Keys"));
  QCOMPARE(s.clock_out_port[2].load(), std::uint8_t{0});
  QVERIFY(t.program->settings() == before);
  QVERIFY(t.window().help_viewer() != nullptr);
  QCOMPARE(t.window().help_viewer()->current_page(), std::string("midi_setup.html#c10"));

  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    QCOMPARE(d.port_list(0)->currentText(), QString("Synth A"));
    QCOMPARE(d.input_list()->currentText(), QString("Keys"));
    choose(d.port_list(0), "Synth C");
    choose(d.port_list(1), "No device");
    choose(d.port_list(2), "Synth A");
    choose(d.input_list(), "Keys 2");
    click_item(d.sync_ports(), 2);
    choose(d.delay_list(), "+3 Ticks");
    choose(d.offset_list(), "24 MIDI Clocks");
    click_item(d.patch_names(1), 9);  // port B, channel 10 (off by default): on
    click_item(d.patch_names(1), 0);  // channel 1: off
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QVERIFY(t.ui.messages.empty());
  QCOMPARE(std::string(s.out_device_name[0]), std::string("Synth C"));
  QCOMPARE(std::string(s.out_device_name[1]), std::string(""));
  QCOMPARE(s.out_handle[1].load(), std::uint16_t{0});
  QCOMPARE(std::string(s.out_device_name[2]), std::string("Synth A"));
  QCOMPARE(std::string(s.in_device_name), std::string("Keys 2"));
  QCOMPARE(t.engine.midi.open_input_device(), 1);
  QCOMPARE(s.clock_out_port[2].load(), std::uint8_t{1});
  const Settings& st = t.program->settings();
  QCOMPARE(int(st.clock_out_shift), 3);
  QCOMPARE(int(st.spp_offset), 4);
  QCOMPARE(int(st.channel_selected[1][9]), 1);
  QCOMPARE(int(st.channel_selected[1][0]), 0);
  QCOMPARE(*settings_extension(st, "midi.out.A"), std::string("Synth C"));
  QCOMPARE(*settings_extension(st, "midi.out.B"), std::string(""));
  QCOMPARE(*settings_extension(st, "midi.in"), std::string("Keys 2"));

  // The next notes arrive where the ports now are: port A's on Synth C
  // (device 2), port B's nowhere.
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 600);
  int on_c = 0;
  for (const NoteSent& n : notes_sent(t.engine.midi)) {
    QVERIFY2(n.device == 2, qPrintable(QString("a note went to device %1").arg(n.device)));
    if (n.on) ++on_c;
  }
  QVERIFY(on_c >= 2);
}

void MidiSetupTest::a_device_that_does_not_open_is_said_and_its_port_shows_no_device() {
  Session t;
  QVERIFY(start_three_synths(t));
  EngineState& s = t.s();
  t.engine.midi.set_output_refuses("Synth C", true);
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    choose(d.port_list(1), "Synth C");
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.messages[0].text, std::string("Can't open the requested device for port B!"));
  QCOMPARE(s.out_handle[1].load(), std::uint16_t{0});
  QCOMPARE(std::string(s.out_device_name[1]), std::string(""));
  QCOMPARE(std::string(s.out_device_name[0]), std::string("Synth A"));  // the others stay
  QCOMPARE(*settings_extension(t.program->settings(), "midi.out.B"), std::string(""));
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    QCOMPARE(d.port_list(1)->currentText(), QString("No device"));
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
}

void MidiSetupTest::a_change_while_playing_leaves_no_note_sounding_on_the_old_device() {
  Session t;
  QVERIFY(start_three_synths(t));
  EngineState& s = t.s();
  key(t, Qt::Key_0, Qt::KeypadModifier);
  // Into the second beat: port A's note and port B's held note sound.
  play_on(t, 300);
  QVERIFY(notes_left_sounding(t.engine.midi).find("0/0/") != std::string::npos);
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    choose(d.port_list(0), "Synth C");
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(s.stopped.load(), 0);  // playing on
  // Nothing sounds on Synth A (device 0) any more; what sounds is what the
  // engine's lists hold, so a stop will switch it off.
  const std::string left = notes_left_sounding(t.engine.midi);
  QVERIFY2((" " + left).find(" 0/") == std::string::npos, left.c_str());
  QCOMPARE(left, notes_the_engine_holds(t.engine));
  // Every channel of the old device was reset (all notes off on channel 1).
  bool reset = false;
  for (const platform::SentMessage& m : t.engine.midi.sent())
    reset = reset || (m.device == 0 && m.bytes == std::vector<std::uint8_t>{0xB0, 123, 0});
  QVERIFY(reset);
  t.engine.midi.clear_sent();
  play_on(t, 300);
  int on_c = 0, elsewhere = 0;
  for (const NoteSent& n : notes_sent(t.engine.midi)) {
    if (n.on && n.device == 2) ++on_c;
    if (n.device == 0) ++elsewhere;
  }
  QVERIFY(on_c >= 1);
  QCOMPARE(elsewhere, 0);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  play_on(t, 20);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
}

void MidiSetupTest::the_choice_survives_a_restart_through_the_settings_file() {
  QTemporaryDir kept;  // the settings outlive both sessions
  const std::string settings_path = kept.path().toStdString() + "/QUORVELX.SET";
  std::string first;
  {
    Session t;
    t.options.settings_path = settings_path;
    QVERIFY(start_three_synths(t));
    QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
      choose(d.port_list(0), "Synth C");
      choose(d.port_list(3), "Synth B");
      choose(d.input_list(), "Keys 2");
      click_item(d.sync_ports(), 3);
      choose(d.delay_list(), "-2 Ticks");
      choose(d.offset_list(), "48 MIDI Clocks");
      click_item(d.patch_names(2), 4);
      QTest::mouseClick(d.ok_button(), Qt::LeftButton);
    }));
    t.window().close();
    QVERIFY(t.program->shut_down());
    first = file_bytes(settings_path);
  }
  Session t;
  t.options.settings_path = settings_path;
  for (const char* name : {"Synth A", "Synth B", "Synth C"}) t.engine.midi.add_output(name);
  t.engine.midi.add_input("Keys");
  t.engine.midi.add_input("Keys 2");
  QVERIFY(t.start());
  EngineState& s = t.s();
  QCOMPARE(std::string(s.out_device_name[0]), std::string("Synth C"));
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Synth B"));
  QCOMPARE(std::string(s.out_device_name[3]), std::string("Synth B"));
  QCOMPARE(std::string(s.in_device_name), std::string("Keys 2"));
  QCOMPARE(s.clock_out_port[3].load(), std::uint8_t{1});
  QVERIFY(in_midi_setup(t, [](MidiSetupDialog& d) {
    QCOMPARE(d.port_list(0)->currentText(), QString("Synth C"));
    QCOMPARE(d.delay_list()->currentText(), QString("-2 Ticks"));
    QCOMPARE(d.offset_list()->currentText(), QString("48 MIDI Clocks"));
    QVERIFY(!d.patch_names(2)->item(4)->isSelected());  // on by default, clicked off
    QVERIFY(d.sync_ports()->item(3)->isSelected());
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);  // OK with nothing changed
  }));
  t.window().close();
  QVERIFY(t.program->shut_down());
  QVERIFY(!first.empty());
  QVERIFY(file_bytes(settings_path) == first);
}

void MidiSetupTest::a_chosen_device_that_is_not_here_binds_when_it_appears() {
  Session t;
  t.engine.midi.add_output("Synth A");
  Settings st;
  st.out_device_choice = {1, 0, 0, 0};
  QVERIFY(set_settings_extension(st, "midi.out.B", "Late Synth"));
  QVERIFY(set_settings_extension(st, "midi.in", "Late Keys"));
  QVERIFY(write_settings_file(t.options.settings_path, st).ok);
  // Port B: a note on every beat.
  TestSong song(2);
  std::vector<Event> b;
  for (int beat = 0; beat < 16; ++beat) {
    const auto at = static_cast<std::uint32_t>(kSongStart + beat * kBeat);
    b.push_back(note_on(at, 50));
    b.push_back(note_off(at + 96, 50));
  }
  song.fill_track(0, 1, b);
  song.track(0, 1).port = 1;
  QVERIFY(save_song(song.state(), SongSettings{}, t.path("song.sng")).ok());
  QVERIFY(t.start(t.path("song.sng")));
  shell::MainWindow& w = t.window();
  w.tick();
  t.ui.clear();
  EngineState& s = t.s();
  QCOMPARE(s.out_handle[1].load(), std::uint16_t{0});
  QCOMPARE(w.pending_devices().out[1], std::string("Late Synth"));
  QCOMPARE(int(w.missing_devices()), 0b10 | kInputMissingBit);
  // The track on port B says its device is missing; those on port A do
  // not; MIDI Thru says its input is.
  auto shown = [&](int id) { return capture_window_texts(w)->text_in(region_rect(w, id)).simplified(); };
  const QString ports = shown(region::kPort);
  QVERIFY2(ports.contains("B!") && !ports.contains("A!"), qPrintable(ports));
  s.thru_on = 1;
  QCOMPARE(shown(region::kMidiThru), QString("IN!"));
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 100);
  t.engine.midi.add_output("Late Synth");
  t.engine.midi.add_input("Late Keys");
  // Within a few ticks of the window (50 ms each) the port is on it.
  play_on(t, 150);
  QCOMPARE(std::string(s.in_device_name), std::string("Late Keys"));
  QCOMPARE(shown(region::kMidiThru), QString());
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Late Synth"));
  QVERIFY(s.out_handle[1] != 0);
  QCOMPARE(int(w.missing_devices()), 0);
  QVERIFY(w.pending_devices().out[1].empty());
  QVERIFY(t.ui.messages.empty());
  // The next beats' notes arrive on it.
  t.engine.midi.clear_sent();
  play_on(t, 300);
  int on_late = 0;
  for (const NoteSent& n : notes_sent(t.engine.midi)) on_late += n.on && n.device == 1 && n.note == 50 ? 1 : 0;
  QVERIFY(on_late >= 1);
}

void MidiSetupTest::the_first_start_warning_offers_the_setup() {
  Session t;
  t.engine.midi.add_output("Synth");
  t.engine.midi.add_output("Other Synth");
  QVERIFY(t.start());
  QCOMPARE(t.s().device_warning.load(), 1);
  // Yes opens MIDI Setup, where the port is chosen.
  t.ui.answers.push_back(shell::Answer::yes);
  bool opened = false;
  t.ui.dialog_scripts.push_back(script_for<MidiSetupDialog>(
      [](MidiSetupDialog& d) {
        choose(d.port_list(0), "Other Synth");
        QTest::mouseClick(d.ok_button(), Qt::LeftButton);
      },
      opened));
  t.window().tick();
  QVERIFY(opened);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QVERIFY(t.ui.messages[0].text.rfind("You must configure your MIDI interface!", 0) == 0);
  QVERIFY(t.ui.messages[0].buttons == shell::Buttons::yes_no);
  QCOMPARE(std::string(t.s().out_device_name[0]), std::string("Other Synth"));
  QVERIFY(t.s().out_handle[0] != 0);
  QVERIFY(t.window().command_enabled(3101));
}

void MidiSetupTest::a_soundfont_is_checked_before_it_is_taken() {
  Session t;
  QVERIFY(start_three_synths(t));
  const std::string text = t.path("notes.sf2");
  std::ofstream(text) << "not a SoundFont at all";
  const std::string font = t.path("piano.sf2");
  {
    std::ofstream f(font, std::ios::binary);
    f.write("RIFF\x04\0\0\0sfbk", 12);
  }
  // The first file chosen is refused with why; the second is taken.
  t.ui.files = {text, font};
  QString shown_after_refusal;
  QVERIFY(in_midi_setup(t, [&](MidiSetupDialog& d) {
    QVERIFY(d.soundfont_button() != nullptr);
    QTest::mouseClick(d.soundfont_button(), Qt::LeftButton);
    shown_after_refusal = d.soundfont_label()->text();
    QTest::mouseClick(d.soundfont_button(), Qt::LeftButton);
    QCOMPARE(d.soundfont_label()->text(), QString::fromStdString(font));
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(shown_after_refusal, QString("(the system's General MIDI SoundFont)"));
  QVERIFY(t.ui.messages.size() >= 2);
  QCOMPARE(t.ui.messages[0].text, "This SoundFont cannot be used: " + text + " is not a SoundFont (.sf2 or .sf3).");
  QVERIFY(t.ui.messages[1].text.find("from the next start") != std::string::npos);
  QCOMPARE(*settings_extension(t.program->settings(), kSettingsSoundFontKey), font);
  // The dialog opens with the SoundFont taken.
  QVERIFY(in_midi_setup(t, [&](MidiSetupDialog& d) {
    QCOMPARE(d.soundfont_label()->text(), QString::fromStdString(font));
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  QCOMPARE(*settings_extension(t.program->settings(), kSettingsSoundFontKey), font);
}

void MidiSetupTest::a_songs_device_that_appears_later_takes_its_port() {
  Session t;
  QVERIFY(start_three_synths(t));
  EngineState& s = t.s();
  // A song made on a sound module that is switched off now, on port B.
  TestSong song(2);
  four_bars(song);
  SongSettings named;
  named.out_device_names = {"", "Module", "", ""};
  QVERIFY(save_song(song.state(), named, t.path("module.sng")).ok());
  t.ui.files = {t.path("module.sng")};
  QVERIFY(t.window().dispatch(1101));
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Synth B"));
  QCOMPARE(int(t.window().missing_devices()), 0b10);
  t.engine.midi.add_output("Module");
  play_on(t, 150);
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Module"));
  QCOMPARE(int(t.window().missing_devices()), 0);
  // The settings keep the devices of the start.
  QCOMPARE(*settings_extension(t.program->settings(), "midi.out.B"), std::string("Synth B"));
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MidiSetupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "midi_setup_test.moc"
