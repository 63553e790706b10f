// The settings dialogs of the Options menu in the real window over a test
// engine, driven through their own widgets: what OK and Cancel keep, for
// now and for the next start.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "gui_support.h"
#include "files/song_file.h"
#include "shell/dialogs/internal_recording_dialog.h"
#include "shell/dialogs/memory_setup_dialog.h"
#include "shell/dialogs/note_pad_dialog.h"
#include "shell/dialogs/overall_settings_dialog.h"
#include "shell/paint.h"

using namespace qvx;
using namespace qvx::test;

// Works the settings dialogs with mouse and key events on their own widgets, then compares the
// engine state, the song settings and the shown texts with what OK or Cancel has to leave behind.
// Each slot starts its own Session and cancels a changed dialog first, to see that nothing moved,
// before it accepts one. The order inside a slot matters, because later steps expect what earlier
// dialogs stored. Two of the slots also save the song and load it again, and one reads the
// settings file after the program has shut down.
class SettingsDialogsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void memory_setup_keeps_memory_and_timer_for_the_next_start();
  void internal_recording_chooses_the_port_and_shows_it_in_the_thru_field();
  void the_note_pad_is_kept_with_the_song_and_counts_as_a_change();
  void overall_settings_reach_the_engine_and_travel_with_the_song();
};

// OK stores the units and the timer interval for the next start while the running engine keeps its
// own. The test therefore looks at both sides: the live state must stay as it was, and the
// reopened dialog and the settings file must have the new values.
void SettingsDialogsTest::memory_setup_keeps_memory_and_timer_for_the_next_start() {
  using shell::MemorySetupDialog;
  Session t;
  t.engine.midi.add_output("Synth");
  QVERIFY(t.start());
  EngineState& s = t.s();
  // Taken before the first dialog: the units give the list text expected below, and the block
  // count shows later that the pool was not resized during this run.
  const int units = s.pool.segments_requested;
  const std::int32_t blocks = s.pool.total_blocks;
  QCOMPARE(int(s.timer_interval), 6);
  // Cancel keeps everything.
  QVERIFY(in_dialog<MemorySetupDialog>(t, 3112, [&](MemorySetupDialog& d) {
    // One unit is 10.000 events and the list starts at one unit, so the entry at index 19 is 20
    // units and reads 200.000 events.
    QCOMPARE(d.units_list()->currentText(), QString("%1.000 events").arg(units * 10));
    QCOMPARE(d.timer_field()->value(), 6);
    d.timer_field()->setValue(2);
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  // A cancelled dialog asks nothing and announces nothing, although its timer field was changed.
  QVERIFY(t.ui.messages.empty());
  // 20 units: asked first; No keeps the dialog open, Yes takes it.
  t.ui.answers = {shell::Answer::no, shell::Answer::yes};
  // Set by the script between its two OK clicks, because the state after the No can only be seen
  // while the script runs.
  bool open_after_no = false;
  QVERIFY(in_dialog<MemorySetupDialog>(t, 3112, [&](MemorySetupDialog& d) {
    d.units_list()->setCurrentIndex(19);
    QCOMPARE(d.units_list()->currentText(), QString("200.000 events"));
    d.timer_field()->setFocus();
    // The old number has to be selected, or the typed 3 would join the 6 instead of replacing it.
    d.timer_field()->selectAll();
    QTest::keyClicks(d.timer_field(), "3");
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
    open_after_no = d.isVisible();
    // The first click met the queued No and left the dialog open; this one takes the queued Yes.
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QVERIFY(open_after_no);
  // The question comes once for each OK click, followed by the restart notice and the timer
  // notice, so those two are at index 2 and 3.
  QCOMPARE(t.ui.messages.size(), std::size_t{4});
  QCOMPARE(t.ui.messages[0].text, std::string("Do you really need that many events?"));
  QCOMPARE(t.ui.messages[2].text, std::string("You must quit and restart QUORVEL\nto get the requested amount of events!"));
  QCOMPARE(t.ui.messages[3].text, std::string("The timer interval of 3 ms takes effect at the next start of Quorvel."));
  // Nothing changes while this run goes on.
  QCOMPARE(int(s.timer_interval), 6);
  QCOMPARE(s.pool.total_blocks, blocks);
  // The dialog opens with the next start's values.
  QVERIFY(in_dialog<MemorySetupDialog>(t, 3112, [&](MemorySetupDialog& d) {
    QCOMPARE(d.units_list()->currentIndex(), 19);
    QCOMPARE(d.timer_field()->value(), 3);
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  t.window().close();
  // The file is read only after the shutdown has succeeded, so the check covers the whole way to
  // the disk.
  QVERIFY(t.program->shut_down());
  Settings st;
  QCOMPARE(read_settings_file(t.options.settings_path, st).status, SettingsRead::ok);
  // The file holds the number of units, not the list index: index 19 is stored as 20.
  QCOMPARE(int(st.segments_requested), 20);
  QCOMPARE(int(st.timer_interval), 3);
}

// Accepting choice 2 sets the record port and switches thru off in one step, and the thru field of
// the main window has to show it.
void SettingsDialogsTest::internal_recording_chooses_the_port_and_shows_it_in_the_thru_field() {
  using shell::InternalRecordingDialog;
  Session t;
  t.engine.midi.add_output("Synth");
  QVERIFY(t.start());
  EngineState& s = t.s();
  // Thru starts on, so the 1 after Cancel shows that it was left alone and the 0 after OK can only
  // come from the dialog.
  s.thru_on = 1;
  // Captures the window's texts anew at each call, so it shows the state after the latest dialog.
  // Runs of white space are folded, which keeps the comparison independent of the field's spacing.
  auto thru_field = [&] {
    return capture_window_texts(t.window())->text_in(region_rect(t.window(), shell::region::kMidiThru)).simplified();
  };
  QVERIFY(in_dialog<InternalRecordingDialog>(t, 3205, [](InternalRecordingDialog& d) {
    // A check that fails inside a script leaves the script only; run_scripted then cancels the
    // dialog that is still open.
    QVERIFY(d.choice(0)->isChecked());
    QTest::mouseClick(d.choice(2), Qt::LeftButton);
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  QCOMPARE(int(s.internal_record_port), 0);
  QCOMPARE(int(s.thru_on), 1);
  QVERIFY(in_dialog<InternalRecordingDialog>(t, 3205, [](InternalRecordingDialog& d) {
    QTest::mouseClick(d.choice(2), Qt::LeftButton);
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(int(s.internal_record_port), 2);  // port B
  QCOMPARE(int(s.thru_on), 0);
  QVERIFY2(thru_field().contains("INT B"), qPrintable(thru_field()));
  // And off again: the input is heard.
  QVERIFY(in_dialog<InternalRecordingDialog>(t, 3205, [](InternalRecordingDialog& d) {
    // The dialog opens on the stored port: the index of the checked choice is the value of
    // internal_record_port.
    QVERIFY(d.choice(2)->isChecked());
    QTest::mouseClick(d.choice(0), Qt::LeftButton);
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(int(s.internal_record_port), 0);
  // Going back to choice 0 does not bring back the earlier thru state: it was on at the start, and
  // the field now reads OFF.
  QVERIFY2(thru_field().contains("OFF"), qPrintable(thru_field()));
}

void SettingsDialogsTest::the_note_pad_is_kept_with_the_song_and_counts_as_a_change() {
  using shell::NotePadDialog;
  Session t;
  t.engine.midi.add_output("Synth");
  QVERIFY(t.start());
  shell::MainWindow& w = t.window();
  QVERIFY(!w.song_modified());
  // Cancel keeps nothing.
  QVERIFY(in_dialog<NotePadDialog>(t, 3207, [](NotePadDialog& d) {
    QTest::keyClicks(d.editor(), "scratch");
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  QVERIFY(!w.song_modified());
  QCOMPARE(note_pad_text(w.song_settings()), std::string());
  // Typed and kept: the song has changed.
  QVERIFY(in_dialog<NotePadDialog>(t, 3207, [](NotePadDialog& d) {
    QTest::keyClicks(d.editor(), "Intro: Am F C G");
    // Return starts a new line in the editor, which note_pad_text has to give back as a single
    // newline.
    QTest::keyClick(d.editor(), Qt::Key_Return);
    QTest::keyClicks(d.editor(), "Strings on port B, patch 49");
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  const std::string text = "Intro: Am F C G\nStrings on port B, patch 49";
  QCOMPARE(note_pad_text(w.song_settings()), text);
  QVERIFY(w.song_modified());
  // Saved and loaded again, it comes back; OK without a change is no change.
  t.ui.files = {t.path("noted.sng")};
  // Saving clears the modified state. The file name comes from the queued list, which is filled
  // again before the load.
  QVERIFY(w.dispatch(1102));
  QVERIFY(!w.song_modified());
  t.ui.answers = {shell::Answer::ok};
  QVERIFY(w.dispatch(1201));  // Clear Song
  // The pad must be empty here, so that the text found after the load comes from the file and is
  // not left over in memory.
  QCOMPARE(note_pad_text(w.song_settings()), std::string());
  t.ui.files = {t.path("noted.sng")};
  QVERIFY(w.dispatch(1101));
  QCOMPARE(note_pad_text(w.song_settings()), text);
  QVERIFY(in_dialog<NotePadDialog>(t, 3207, [&](NotePadDialog& d) {
    QCOMPARE(d.editor()->toPlainText().toStdString(), text);
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QVERIFY(!w.song_modified());
}

// The dialog's values live in two places, the engine state and the song settings, which is why the
// functions that set and read them take both.
void SettingsDialogsTest::overall_settings_reach_the_engine_and_travel_with_the_song() {
  using shell::OverallSettingsDialog;
  Session t;
  QVERIFY(start_with_song(t, [](TestSong&) {}));
  shell::MainWindow& w = t.window();
  EngineState& s = t.s();
  // Types a value as a user would: the old text is selected so the digits replace it, and the box
  // is compared at once, so a value it does not take shows here and not in a later check.
  auto set = [](QSpinBox* box, int v) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(v));
    QCOMPARE(box->value(), v);
  };
  QVERIFY(in_dialog<OverallSettingsDialog>(t, 3201, [&](OverallSettingsDialog& d) {
    QCOMPARE(d.filter_controller(0)->text(), QString("None"));
    QCOMPARE(d.click_note()->value(), 37);
    QTest::mouseClick(d.filter(OverallSettingsDialog::kNotes), Qt::LeftButton);
    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
  }));
  QCOMPARE(int(s.filter_notes), 0);
  QVERIFY(!w.song_modified());
  QVERIFY(in_dialog<OverallSettingsDialog>(t, 3201, [&](OverallSettingsDialog& d) {
    QTest::mouseClick(d.filter(OverallSettingsDialog::kPitchBend), Qt::LeftButton);
    QTest::mouseClick(d.filter(OverallSettingsDialog::kSysex), Qt::LeftButton);
    set(d.filter_controller(1), 64);
    QTest::mouseClick(d.remap_on(), Qt::LeftButton);
    set(d.remap_from(), 1);
    set(d.remap_to(), 11);
    d.thru_off()->setCurrentIndex(3);  // channel 3
    d.click_port()->setCurrentIndex(1);
    set(d.click_channel(), 10);
    set(d.click_note(), 42);
    set(d.click_velocity(), 100);
    QTest::mouseClick(d.right_increases(), Qt::LeftButton);
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  }));
  QCOMPARE(int(s.filter_pitch_bend), 1);
  QCOMPARE(int(s.filter_sysex), 1);
  QCOMPARE(int(s.filter_notes), 0);
  // The first slot was not touched: 255 is the value for no controller, shown as "None" in the
  // dialog.
  QCOMPARE(int(s.filter_controller[0]), 255);
  QCOMPARE(int(s.filter_controller[1]), 64);
  QCOMPARE(int(s.remap_on), 1);
  // Channels are stored from zero: list entry 3 becomes 2 here, and the typed click channel 10
  // becomes 9.
  QCOMPARE(int(s.thru_off_channel), 2);
  QCOMPARE(int(s.click_port), 1);
  QCOMPARE(int(s.click_channel), 9);
  QCOMPARE(int(s.click_note), 42);
  QCOMPARE(int(s.click_velocity), 100);
  // The button choice is kept in the song settings, not in the engine state.
  QCOMPARE(int(w.song_settings().value_button_up), 1);
  QVERIFY(w.song_modified());
  // The engine follows them at once: modulation played thru goes out as
  // expression, sustain is dropped.
  s.thru_on = 1;
  // Controller 1 with value 90 must leave as controller 11 with the same value, by the remap from
  // 1 to 11. Controller 64 is the one entered in the second filter slot.
  t.engine.midi.inject_short(0xB0, 1, 90);
  t.engine.midi.inject_short(0xB0, 64, 127);
  play_on(t, 20);
  bool expression = false, sustain = false;
  for (const platform::SentMessage& m : t.engine.midi.sent()) {
    // The mask drops the channel, so the message counts on any channel. Expression needs the exact
    // value 90, while a controller 64 of any value counts as sustain let through.
    if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == 11 && m.bytes[2] == 90) expression = true;
    if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == 64) sustain = true;
  }
  QVERIFY(expression);
  QVERIFY(!sustain);
  // Saved with the song and back after a load.
  t.ui.files = {t.path("set.sng")};
  QVERIFY(w.dispatch(1102));
  (void)shell::set_overall_settings(s, w.song_settings(), shell::OverallSettings{});
  // The defaults are back, click note 37 among them, so the 42 read after the load must come from
  // the file.
  QCOMPARE(int(s.click_note), 37);
  t.ui.files = {t.path("set.sng")};
  QVERIFY(w.dispatch(1101));
  const shell::OverallSettings back = shell::overall_settings(s, w.song_settings());
  QCOMPARE(back.click_note, 42);
  QCOMPARE(back.thru_off_channel, 2);
  QCOMPARE(back.filter_controller[1], 64);
  QVERIFY(back.right_button_increases);
}

int main(int argc, char** argv) {
  // Qt needs the application object before the first widget, so it is made ahead of the tests.
  QApplication app(argc, argv);
  SettingsDialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "settings_dialogs_test.moc"
