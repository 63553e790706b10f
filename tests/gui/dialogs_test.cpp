// The track function dialogs in the real window over a test engine: their
// fields filled through the drawn value fields, combo boxes and buttons,
// OK running the operation on the song (chains checked, the ledger held),
// Cancel changing nothing, the refusals, the help button, the field
// timer's hold rule, and the functions run while the song plays.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>

#include "dialog_driver.h"
#include "gui_support.h"
#include "model/chain_check.h"
#include "model/event.h"
#include "shell/dialogs/field_dialog.h"
#include "shell/dialogs/quantize_settings_dialog.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::FieldDialog;
using qvx::shell::MainWindow;
using qvx::shell::ValueField;

// QTest runs the private slots, and a slot ending in _data supplies the rows for the one it is
// named after. Each test builds its own Session, so none relies on what another left behind. The
// scripts address widgets by control number, and a number can mean different things in different
// dialogs. A QVERIFY or QCOMPARE that fails inside a script leaves only the script; the test body
// after run_dialog still runs.
class DialogsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void quantize_settings_take_effect_at_once_and_keep_their_limits();
  void the_next_quantize_follows_the_method_chosen();
  void a_held_button_steps_once_then_every_tick_after_150_ms();
  void without_a_field_timer_the_user_may_retry_or_go_on_with_inert_fields();
  void user_defined_speed_steps_by_the_digit_clicked();
  void copy_track_whole_and_part_through_the_fields();
  void copy_track_onto_itself_is_refused_and_the_destination_goes_back();
  void in_song_mode_positions_count_bars_of_the_row_in_its_signature();
  void copy_pattern_into_an_empty_pattern();
  void copy_track_segment_three_times_mixed_in();
  void copy_pattern_segment_shows_every_track_and_asks();
  void a_segment_copied_from_the_open_event_list_leaves_its_track_current();
  void delete_keep_and_transform_events_data();
  void delete_keep_and_transform_events();
  void do_it_runs_and_stays_open_and_the_condition_is_remembered();
  void cancel_changes_nothing_data();
  void cancel_changes_nothing();
  void refused_before_the_dialog_opens();
  void help_opens_over_the_dialog_and_leaves_it_open();
  void while_playing_no_note_is_left_hanging_data();
  void while_playing_no_note_is_left_hanging();
};

// Strength is kept in percent and stops at 100. Swing is kept in tens of percent, so its field
// shows ten times the stored value and a stored -9 reads "-90".
void DialogsTest::quantize_settings_take_effect_at_once_and_keep_their_limits() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  MainWindow& w = t.window();
  // Set at the end of the script, so a check that failed halfway or a dialog that never opened is
  // noticed after run_dialog.
  bool checked = false;
  run_dialog(t, "Shift+U", [&](QDialog& d) {
    QCOMPARE(d.windowTitle(), QStringLiteral("Quantize Settings"));
    QVERIFY(d.findChild<QRadioButton*>("radio_512")->isChecked());
    QCOMPARE(text_of(d, 510), QStringLiteral("100"));
    QCOMPARE(text_of(d, 511), QStringLiteral("0"));
    // No Cancel: the choices count at once.
    QCOMPARE(d.findChild<QPushButton*>("cancel"), nullptr);
    QTest::mouseClick(d.findChild<QRadioButton*>("radio_513"), Qt::LeftButton);
    // Read while the dialog is still open: the click on the radio button alone must have changed
    // the window's setting, before OK.
    QCOMPARE(w.processing().quantize.method, QuantizeMethod::smart);
    step(d, 510, 2);  // up at 100 stays 100
    QCOMPARE(text_of(d, 510), QStringLiteral("100"));
    // Three single steps take 100 to 97 and leave the direction downward, so the step with both
    // buttons takes off ten more and gives 87.
    step(d, 510, 3, Qt::RightButton);
    step_both(d, 510, 1);
    QCOMPARE(text_of(d, 510), QStringLiteral("87"));
    step(d, 511, 2);
    QCOMPARE(text_of(d, 511), QStringLiteral("20"));
    step_both(d, 511, 2);  // 2 + 20 stops at 10, shown 100 %
    QCOMPARE(text_of(d, 511), QStringLiteral("100"));
    // From 10, 25 steps down would reach -15; the field stops at -9, which shows as "-90".
    step(d, 511, 25, Qt::RightButton);
    QCOMPARE(text_of(d, 511), QStringLiteral("-90"));
    press(d, "ok");
    QVERIFY(!d.isVisible());
    checked = true;
  });
  QVERIFY(checked);
  QCOMPARE(w.processing().quantize.strength, 87);
  QCOMPARE(w.processing().quantize.swing, -9);
  QCOMPARE(w.processing().quantize.method, QuantizeMethod::smart);
  // Changing the quantize settings marks the song as modified, although no event was touched.
  QVERIFY(w.song_modified());
  // The next opening shows them.
  run_dialog(t, "Shift+U", [&](QDialog& d) {
    QVERIFY(d.findChild<QRadioButton*>("radio_513")->isChecked());
    QCOMPARE(text_of(d, 510), QStringLiteral("87"));
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  QCOMPARE(w.processing().quantize.strength, 87);
}

void DialogsTest::the_next_quantize_follows_the_method_chosen() {
  Session t;
  // A note on beat 2: the quarter-note triplet grid (6) snaps it to the
  // triplet after it, Smart keeps it on the beat.
  QVERIFY(start_on_track_two(t, [](TestSong& song) {
    // The grid of 6 has a line every 768 / 6 = 128 ticks. A note at 192 lies midway between 128
    // and 256, 64 ticks from each, and the plain method takes it to 256. On the quarter-note beat,
    // 192 is a line of its own, which is where the Smart method leaves it.
    song.fill_track(0, 1, {note_on(kSongStart + 192, 60), note_off(kSongStart + 250, 60)});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // Quantizes track 2 the way a user does, by pressing in its row of the Quantize column and
  // picking from the popup menu.
  const auto quantize_six = [&] {
    const QRect col = region_rect(w, shell::region::kQuantize);
    const QRect rows = region_rect(w, shell::region::kTrackNumbers);
    const int V = w.units().V;
    // Track 2 has index 1, so its row starts (1 - scroll) rows below the top, and V / 2 aims at
    // the middle. With rows 16 high and no scrolling that is 24 below the top.
    QTest::mousePress(w.plane(), Qt::LeftButton, {}, {col.center().x(), rows.top() + (1 - w.track_scroll()) * V + V / 2});
    QMenu* menu = w.popup_menu("QUANT_MENU");
    menu->actions()[7]->trigger();  // "  6"
    menu->close();
  };
  // Chooses a method in the settings dialog and closes it with OK, so that the next quantize_six
  // runs under it.
  const auto method = [&](const char* radio) {
    run_dialog(t, "Shift+U", [radio](QDialog& d) {
      QTest::mouseClick(d.findChild<QRadioButton*>(QString::fromLatin1(radio)), Qt::LeftButton);
      press(d, "ok");
    });
  };
  quantize_six();
  QCOMPARE(events_of(s, 0, 1).first(), ev(kSongStart + 256, 0x90, 60, 100));
  // The same menu entry is used before and after, so only the method can account for the different
  // result. The note returns from 256 to 192 here and goes to 256 again below, so a quantize is
  // not stuck with the outcome of the one before.
  method("radio_513");
  quantize_six();
  QCOMPARE(events_of(s, 0, 1).first(), ev(kSongStart + 192, 0x90, 60, 100));
  method("radio_512");
  quantize_six();
  QCOMPARE(events_of(s, 0, 1).first(), ev(kSongStart + 256, 0x90, 60, 100));
  QCOMPARE(song_problem(w), std::string());
}

// Time is the Session's own now_ms and ticks are sent by hand, so the hold delay is tested
// exactly, without waiting. The first tick after the press takes one step; further ticks count
// only once the button has been down for 150 ms.
void DialogsTest::a_held_button_steps_once_then_every_tick_after_150_ms() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  run_dialog(t, "Shift+U", [&](QDialog& d) {
    FieldDialog& f = field_dialog(d);
    QVERIFY(f.fields_live());
    ValueField* strength = field(d, 510);
    const QPoint at = strength->rect().center();
    QTest::mousePress(strength, Qt::RightButton, {}, at);
    f.field_tick();
    QCOMPARE(text_of(d, 510), QStringLiteral("99"));
    // At 100 ms the delay has not passed, so five ticks leave the value at 99.
    t.now_ms += 100;
    for (int k = 0; k < 5; ++k) f.field_tick();
    QCOMPARE(text_of(d, 510), QStringLiteral("99"));
    // Now 160 ms have gone by since the press, and each of the five ticks takes one step: 99 down
    // to 94.
    t.now_ms += 60;
    for (int k = 0; k < 5; ++k) f.field_tick();
    QCOMPARE(text_of(d, 510), QStringLiteral("94"));
    // The pointer off the field: the hold goes on but nothing changes.
    QTest::mouseMove(strength, QPoint(-20, -20));
    f.field_tick();
    QCOMPARE(text_of(d, 510), QStringLiteral("94"));
    // Back on the field before the release, so the three ticks that follow test the end of the
    // hold and not the pointer's position.
    QTest::mouseMove(strength, at);
    QTest::mouseRelease(strength, Qt::RightButton, {}, at);
    for (int k = 0; k < 3; ++k) f.field_tick();
    QCOMPARE(text_of(d, 510), QStringLiteral("94"));
    // A click over before the timer ticked still counts once.
    QTest::mouseClick(strength, Qt::LeftButton, {}, at);
    // The first tick takes the step of the finished click and the second must add nothing: 94 goes
    // to 95, not 96.
    f.field_tick();
    f.field_tick();
    QCOMPARE(text_of(d, 510), QStringLiteral("95"));
    press(d, "ok");
  });
}

// Builds the dialog directly with an environment of its own instead of going through a command,
// since the test has to decide when a timer can be had.
void DialogsTest::without_a_field_timer_the_user_may_retry_or_go_on_with_inert_fields() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  for (const bool comes_back : {true, false}) {
    t.ui.clear();
    int tries = 0;
    shell::FieldEnv env;
    env.s = &t.s();
    env.ui = &t.ui;
    // No timer for the first two tries, or none at all.
    env.start_timer = [&](QObject& d, int ms) { return ++tries > 2 && comes_back ? d.startTimer(ms) : 0; };
    // Both passes show two messages. With retry twice, the third try gets a timer; with retry and
    // then cancel, the dialog gives up after two tries and opens without one.
    t.ui.answers = {Answer::retry, comes_back ? Answer::retry : Answer::cancel};
    QuantizeSettings q;
    shell::QuantizeSettingsDialog d(&t.window(), env, q);
    d.show();
    QCOMPARE(t.ui.messages.size(), std::size_t{2});
    QCOMPARE(t.ui.messages[0].text, std::string("Too many clocks or timers!"));
    QCOMPARE(t.ui.messages[0].icon, shell::Icon::warning);
    QCOMPARE(t.ui.messages[0].buttons, shell::Buttons::retry_cancel);
    QCOMPARE(tries, comes_back ? 3 : 2);
    QCOMPARE(d.fields_live(), comes_back);
    step(d, 510, 1, Qt::RightButton);
    // The dialog writes into q as its field steps, so an untouched 100 shows that a field without
    // a timer ignores the click.
    QCOMPARE(q.strength, comes_back ? 99 : 100);
    press(d, "ok");
    QVERIFY(!d.isVisible());
  }
}

// Characters of "1.000" counted from the right are 0 for thousandths, 1 for hundredths, 2 for
// tenths, 3 for the point and 4 for units. Each click changes the value by the weight of its
// digit, and the result is kept within 0.200 and 4.000.
void DialogsTest::user_defined_speed_steps_by_the_digit_clicked() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const auto before = chain_slots(track_of(s, 0, 1).first_event);
  const QStringList other = events_of(s, 0, 0);
  run_dialog(t, "Shift+O", [&](QDialog& d) {
    QCOMPARE(text_of(d, 100), QStringLiteral("1.000"));
    step(d, 100, 1, Qt::RightButton, 4);  // the units digit: 0.000 stops at 0.200
    QCOMPARE(text_of(d, 100), QStringLiteral("0.200"));
    // From 0.200: one unit gives 1.200, two tenths 1.400, three hundredths 1.430, and one
    // thousandth back 1.429.
    step(d, 100, 1, Qt::LeftButton, 4);
    step(d, 100, 2, Qt::LeftButton, 2);  // tenths
    step(d, 100, 3, Qt::LeftButton, 1);  // hundredths
    step(d, 100, 1, Qt::RightButton, 0);  // thousandths
    QCOMPARE(text_of(d, 100), QStringLiteral("1.429"));
    // Four units more would be 5.429, so the value stops at 4.000. It does not keep the old
    // fraction, and the next steps count from 4.000.
    step(d, 100, 4, Qt::LeftButton, 4);
    QCOMPARE(text_of(d, 100), QStringLiteral("4.000"));
    step(d, 100, 2, Qt::RightButton, 4);
    step(d, 100, 5, Qt::LeftButton, 2);
    QCOMPARE(text_of(d, 100), QStringLiteral("2.500"));
    press(d, "ok");
  });
  // Every distance from the song start divided by 2.5, truncated.
  QCOMPARE(events_of(s, 0, 1), (QStringList{ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 40, 0x80, 60, 0),
                                            ev(kSongStart + 307, 0x90, 64, 110), ev(kSongStart + 347, 0x80, 64, 0)}));
  // In ticks after the start, 100 becomes 40, 768 becomes 307 from 307.2, and 868 becomes 347 from
  // 347.2. Track 1 must not be scaled along with track 2.
  QCOMPARE(events_of(s, 0, 0), other);
  QCOMPARE(song_problem(w), std::string());
  // Override cursors form a stack in Qt, so one left behind by the function would stay over the
  // whole application.
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  // The factor is remembered; Undo gives the track back.
  run_dialog(t, "Shift+O", [&](QDialog& d) {
    QCOMPARE(text_of(d, 100), QStringLiteral("2.500"));
    press(d, "cancel");
  });
  // Undo is used only after a second dialog was opened and cancelled, which shows that cancelling
  // keeps the undo copy of the earlier run.
  QCOMPARE(undo_problem(t, before), std::string());
}

// Control 254 is the source track, 257 the destination track, 256 the destination pattern and 252
// the right locator. Source and destination both start at the current track, so a plain OK would
// name the same track twice.
void DialogsTest::copy_track_whole_and_part_through_the_fields() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const QStringList source = events_of(s, 0, 1);
  run_dialog(t, "Shift+C", [&](QDialog& d) {
    QCOMPARE(d.windowTitle(), QStringLiteral("Copy Track / Part Copy / Extract"));
    QCOMPARE(text_of(d, 254), QStringLiteral("2"));
    QCOMPARE(text_of(d, 257), QStringLiteral("2"));
    step(d, 257, 2);
    QCOMPARE(text_of(d, 257), QStringLiteral("4"));
    press(d, "ok");
    QVERIFY(!d.isVisible());
  });
  QCOMPARE(events_of(s, 0, 3), source);
  QCOMPARE(events_of(s, 0, 1), source);
  // A copy makes its destination current. Index 3 is track 4, which is why two Up keys are needed
  // below to get back to track 2.
  QCOMPARE(int(s.current_track), 3);
  QCOMPARE(song_problem(w), std::string());
  // Track 4 was empty before, so this copy leaves no undo copy behind.
  QVERIFY(!w.processing().undo.present);

  // Part Copy of track 2 into pattern 2, the right locator one bar earlier:
  // only the first bar's note goes.
  QTest::keyClick(w.plane(), Qt::Key_Up);
  QTest::keyClick(w.plane(), Qt::Key_Up);
  QCOMPARE(int(s.current_track), 1);
  run_dialog(t, "Shift+C", [&](QDialog& d) {
    const QString right = text_of(d, 252);
    // A position such as "   5  1  1  1" has 13 characters, so the one 12 from the right is the
    // first of the bar column and a click there moves a whole bar.
    step(d, 252, 3, Qt::RightButton, 12);  // the bar part: three bars back
    QVERIFY(text_of(d, 252) != right);
    step(d, 256, 1);
    choose(d, 48, 1);
    press(d, "ok");
  });
  // 6144 - 2304 = 3840, which is one bar after the start and exactly where the E4 of bar 2 begins.
  // An event on the right locator is no longer part of the range, so only C4 is copied.
  QCOMPARE(w.processing().part.right, 6144 - 3 * kBar);
  QCOMPARE(events_of(s, 1, 1), (QStringList{ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 100, 0x80, 60, 0)}));
  QCOMPARE(int(s.current_pattern), 1);
  QCOMPARE(w.dialog_memory().copy_mode, CopyMode::part);
  QCOMPARE(song_problem(w), std::string());
  // The mode is remembered, the destination starts at the current track again.
  run_dialog(t, "Shift+C", [&](QDialog& d) {
    QCOMPARE(d.findChild<QComboBox*>("combo_48")->currentText(), QStringLiteral("Part Copy"));
    QCOMPARE(text_of(d, 256), QStringLiteral("2"));
    press(d, "cancel");
  });
}

void DialogsTest::copy_track_onto_itself_is_refused_and_the_destination_goes_back() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const auto before = song_slots(s);
  run_dialog(t, "Shift+C", [&](QDialog& d) {
    // Source and destination are both track 2 at this point, so OK has to refuse and leave the
    // dialog open.
    press(d, "ok");
    QVERIFY(t.ui.asked("Can't copy to source track!"));
    QVERIFY(d.isVisible());
    // An empty source: refused, and the destination goes back to the current track.
    step(d, 254, 5);
    step(d, 257, 7);
    // Drops the message of the first refusal, so that the next check can only be met by the second
    // one.
    t.ui.clear();
    press(d, "ok");
    QVERIFY(t.ui.asked("No data on this track!"));
    QCOMPARE(text_of(d, 257), QStringLiteral("2"));
    QVERIFY(d.isVisible());
    press(d, "cancel");
  });
  QVERIFY(song_slots(s) == before);
  QCOMPARE(song_problem(w), std::string());
}

// Row 1 plays in 3/4, so one of its bars is 3 * 192 = 576 ticks. The fields must count in that
// signature from the row's start, not in 4/4 from the start of the song.
void DialogsTest::in_song_mode_positions_count_bars_of_the_row_in_its_signature() {
  Session t;
  // Two bars of 4/4, then 3/4 from the second row's start on.
  const std::int32_t row_start = kSongStart + 2 * kBar;
  QVERIFY(start_on_track_two(t, [&](TestSong& song) {
    two_notes(song);
    song.set_signature_track({{kSongStart, 4, 4}, {row_start, 3, 4}});
  }));
  EngineState& s = t.s();
  // The command toggles the signature track, so it is sent only when the track is off; the 3/4
  // entry has no effect on the count otherwise.
  if (s.signature_track_on == 0) QVERIFY(t.window().dispatch(5205));  // Sign T
  ArrangementRow* rows = s.arrangement.load();
  // Row 0 ends where the 3/4 entry starts and row 1 lasts eight bars of 3/4, so the row made
  // current below lies wholly in 3/4.
  rows[0].end = row_start;
  rows[1].end = row_start + 8 * 576;
  s.song_mode = 1;
  s.song_row_index = 1;
  run_dialog(t, "Shift+C", [&](QDialog& d) {
    QCOMPARE(text_of(d, 251), QStringLiteral("   1  1  1  1"));
    // 6144 is 3072 ticks into the row: five bars of 3/4 and a beat.
    QCOMPARE(text_of(d, 252), QStringLiteral("   6  2  1  1"));
    step(d, 252, 1, Qt::LeftButton, 12);  // a bar of 3/4
    QCOMPARE(text_of(d, 252), QStringLiteral("   7  2  1  1"));
    step(d, 252, 1, Qt::RightButton, 8);  // a beat back
    QCOMPARE(text_of(d, 252), QStringLiteral("   7  1  1  1"));
    press(d, "cancel");
  });
  // One bar on and one beat back: 6144 + 576 - 192 = 6528. The locator keeps the edits although
  // the dialog was closed with Cancel.
  QCOMPARE(t.window().processing().part.right, 6144 + 576 - 192);
  QVERIFY(t.ui.messages.empty());
  // With Actual Position the fields may show song positions instead.
  QVERIFY(t.window().dispatch(3306));
  // Queued beforehand, because the question comes up while the command is opening its dialog.
  t.ui.answers = {Answer::yes};
  run_dialog(t, "Shift+C", [&](QDialog& d) {
    QCOMPARE(text_of(d, 251), QStringLiteral("   3  1  1  1"));
    press(d, "cancel");
  });
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.messages[0].text, std::string("Actual position?"));
  // The same command switches Actual Position off again, so the openings below show positions
  // within the row without asking.
  QVERIFY(t.window().dispatch(3306));
  // In an editor the fields count from the row it was opened at, not from a
  // row the mixer was once opened at, and the dialog leaves the window's
  // "mixer shown" flag alone (a later punch-in in the arrange view reads it).
  s.mixer_row_index = 0;
  QVERIFY(t.window().dispatch(3213));
  QVERIFY(t.window().work_view() != nullptr);
  s.song_row_index = 0;  // the song moves on; the editor's row stays
  // The locator is 6528 - 3072 = 3456 ticks into the row, which is six bars of 576, hence bar 7.
  // Counted from row 0, two bars of 4/4 take 1536 and the other 1920 are three bars of 3/4 and a
  // beat, hence bar 6, beat 2.
  run_dialog(t, "Shift+X", [&](QDialog& d) {
    // The right locator set above, counted in 3/4 from row 1 (from row 0
    // it would read "   6  2  1  1").
    QCOMPARE(text_of(d, 252), QStringLiteral("   7  1  1  1"));
    press(d, "cancel");
  });
  QCOMPARE(int(s.arrange_view), 1);
  QVERIFY(t.window().dispatch(3213));  // leave the editor
  QVERIFY(t.window().work_view() == nullptr);
  QCOMPARE(int(s.arrange_view), 1);
}

// Control 300 is the source pattern and 301 the destination. Both start at the current pattern, so
// the first OK is refused and the dialog has to stay open for the correction.
void DialogsTest::copy_pattern_into_an_empty_pattern() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  run_dialog(t, "Shift+Y", [&](QDialog& d) {
    QCOMPARE(text_of(d, 300), QStringLiteral("1"));
    press(d, "ok");
    QVERIFY(t.ui.asked("Can't copy to source pattern!"));
    step(d, 301, 2);
    QCOMPARE(text_of(d, 301), QStringLiteral("3"));
    press(d, "ok");
    QVERIFY(!d.isVisible());
  });
  // Track 1 was never selected, yet it must arrive too: a pattern copy takes every track.
  for (int track : {0, 1}) QCOMPARE(events_of(s, 2, track), events_of(s, 0, track));
  QCOMPARE(int(s.current_pattern), 2);
  QCOMPARE(song_problem(w), std::string());
  // A destination that holds data is refused.
  run_dialog(t, "Shift+Y", [&](QDialog& d) {
    // The first copy made pattern 3 current, so the source starts there. Two steps back name
    // pattern 1, while the destination stays at pattern 3, which is now filled.
    step(d, 300, 2, Qt::RightButton);
    t.ui.clear();
    press(d, "ok");
    QVERIFY(t.ui.asked("Destination pattern must be empty!"));
    press(d, "cancel");
  });
}

// The locators span 3072 ticks, four bars, and the target starts at the right one. Copies are
// therefore 3072 apart, and each takes the silence after its note along.
void DialogsTest::copy_track_segment_three_times_mixed_in() {
  Session t;
  QVERIFY(start_on_track_two(t, [](TestSong& song) {
    song.fill_track(0, 1, {note_on(kSongStart, 60), note_off(kSongStart + 100, 60)});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  run_dialog(t, "Shift+X", [&](QDialog& d) {
    QCOMPARE(d.windowTitle(), QStringLiteral("Copy Track Segment"));
    QCOMPARE(text_of(d, 50), QStringLiteral("1"));
    step(d, 50, 2);
    QCheckBox* replace = d.findChild<QCheckBox*>("check_54");
    QVERIFY(replace->isChecked());
    // The click goes to the left end of the box, where its mark is; the message of the next check
    // reports the size in case the click missed.
    QTest::mouseClick(replace, Qt::LeftButton, {}, QPoint(4, replace->height() / 2));
    QVERIFY2(!replace->isChecked(), qPrintable(QStringLiteral("%1x%2").arg(replace->width()).arg(replace->height())));
    step(d, 257, 2);
    press(d, "ok");
    QVERIFY(!d.isVisible());
  });
  QStringList want;
  // The three copies start at 6144, 9216 and 12288, each with the note's stop 100 ticks later.
  for (int k = 0; k < 3; ++k) want << ev(6144 + k * 3072, 0x90, 60, 100) << ev(6144 + k * 3072 + 100, 0x80, 60, 0);
  QCOMPARE(events_of(s, 0, 3), want);
  // The name is a field of 10 characters, so the length is passed and the padding blanks are part
  // of the comparison.
  QCOMPARE(QString::fromLatin1(track_of(s, 0, 3).name, 10), QStringLiteral(" Segment  "));
  QCOMPARE(int(s.current_track), 3);
  QCOMPARE(song_problem(w), std::string());
  // Copies, target and Replace are remembered.
  QTest::keyClick(w.plane(), Qt::Key_Up);
  run_dialog(t, "Shift+X", [&](QDialog& d) {
    QCOMPARE(text_of(d, 50), QStringLiteral("3"));
    QVERIFY(!d.findChild<QCheckBox*>("check_54")->isChecked());
    press(d, "cancel");
  });
}

// While an editor is open, the functions must not change the track it shows, and a function that
// rebuilds this track's chain must leave the editor working on the new one.
void DialogsTest::a_segment_copied_from_the_open_event_list_leaves_its_track_current() {
  Session t;
  QVERIFY(start_on_track_two(t, [](TestSong& song) {
    song.fill_track(0, 1, {note_on(kSongStart, 60), note_off(kSongStart + 100, 60)});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3213));  // the event list of track 2
  QVERIFY(w.work_view() != nullptr);
  run_dialog(t, "Shift+X", [&](QDialog& d) {
    step(d, 257, 2);
    press(d, "ok");
  });
  QCOMPARE(events_of(s, 0, 3), (QStringList{ev(6144, 0x90, 60, 100), ev(6144 + 100, 0x80, 60, 0)}));
  // With no editor open the same copy would make track 4 current, as the test with three copies
  // shows.
  QCOMPARE(int(s.current_track), 1);
  QVERIFY(w.work_view() != nullptr);
  QCOMPARE(song_problem(w), std::string());
  // Delete Events under the open list: the list goes on over the new chain.
  run_dialog(t, "D", [&](QDialog& d) {
    choose(d, 2500, 3);
    press(d, "ok");
  });
  // Both the start and the stop of the note are gone, so the open list now stands over a track
  // without events. Repainting, ticking and a Down key make it read the chain again.
  QCOMPARE(events_of(s, 0, 1), QStringList());
  w.plane()->repaint();
  w.tick();
  key(t, Qt::Key_Down);
  QVERIFY(w.work_view() != nullptr);
  QCOMPARE(song_problem(w), std::string());
}

void DialogsTest::copy_pattern_segment_shows_every_track_and_asks() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // Must be queued before the dialog runs, since pressing OK in the script brings up the question.
  t.ui.answers.push_back(Answer::yes);
  run_dialog(t, "Shift+H", [&](QDialog& d) {
    QCOMPARE(d.windowTitle(), QStringLiteral("Copy Pattern Segment"));
    QCOMPARE(text_of(d, 254), QStringLiteral("1-24 "));
    // The source covers all tracks and each goes to its own number, so there is no single
    // destination track to set and its field must not react.
    QVERIFY(!field(d, 257)->live());
    step(d, 256, 1);
    press(d, "ok");
  });
  QVERIFY(t.ui.asked("This operation can't be undone!\nContinue?"));
  // The first bar of each track, at bar 5 of pattern 2.
  QCOMPARE(events_of(s, 1, 0), (QStringList{ev(6144, 0x90, 48, 100), ev(6144 + 50, 0x80, 48, 0)}));
  // The segment is the four bars between the locators, so the E4 of bar 2 comes along as well and
  // lands at 6144 + 768.
  QCOMPARE(events_of(s, 1, 1), (QStringList{ev(6144, 0x90, 60, 90), ev(6144 + 100, 0x80, 60, 0),
                                           ev(6144 + kBar, 0x90, 64, 110), ev(6144 + kBar + 100, 0x80, 64, 0)}));
  QCOMPARE(int(s.current_pattern), 1);
  QCOMPARE(song_problem(w), std::string());
}

namespace {

// One row of the event filter test: the keys open the dialog, fill sets the condition and must
// press OK itself, and after lists what track 2 then holds. The whole list is compared, so events
// that should survive belong in it too.
struct FilterCase {
  const char* name;
  const char* keys;
  std::function<void(QDialog&)> fill;
  QStringList after;
};

// Track 2 for the event filter: a soft and a loud note, a controller, a
// program change.
void filter_song(TestSong& song) {
  // The second group begins four bars in, exactly on the right locator at 6144, and so lies
  // outside the part. Each group also holds one event that is not a note, to show that a filter
  // for notes passes it by.
  song.fill_track(0, 1, {note_on(kSongStart, 60, 90), slot(0xB0, 7, 80, kSongStart + 10), note_off(kSongStart + 100, 60),
                         note_on(kSongStart + 4 * kBar, 64, 110), slot(0xC0, 5, 0, kSongStart + 4 * kBar + 10),
                         note_off(kSongStart + 4 * kBar + 100, 64)});
}

// Built once on first use and kept, so the index handed out by the _data slot means the same case
// in the test.
const std::vector<FilterCase>& filter_cases() {
  static const std::vector<FilterCase> all = {
      {"delete loud notes", "D",
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Delete Events"));
         choose(d, 2500, 3);  // Note
         QCOMPARE(text_of(d, 2503), QStringLiteral(" C-1"));
         QCOMPARE(text_of(d, 2505), QStringLiteral("Off"));
         // No single step came before, and the steps go upward: ten rounds of ten take the low
         // limit from Off to 100. The note with velocity 90 then fails the condition and stays,
         // while the one with 110 goes together with its stop.
         step_both(d, 2505, 10);  // velocity from 100 up
         QCOMPARE(text_of(d, 2505), QStringLiteral("100"));
         press(d, "ok");
       },
       {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 10, 0xB0, 7, 80), ev(kSongStart + 100, 0x80, 60, 0),
        ev(kSongStart + 4 * kBar + 10, 0xC0, 5, 0)}},
      {"delete notes C4 to E4", "D",
       [](QDialog& d) {
         choose(d, 2500, 3);
         // Six rounds of ten from C-1, note 0, reach note 60, which is C4.
         step_both(d, 2503, 6);
         QCOMPARE(text_of(d, 2503), QStringLiteral("  C4"));
         // The single right click turns the direction downward for the rounds that follow. From
         // 127 the high end goes to 126, then 66, then 64, which is E4.
         step(d, 2504, 1, Qt::RightButton);
         step_both(d, 2504, 6);
         step(d, 2504, 2, Qt::RightButton);
         QCOMPARE(text_of(d, 2504), QStringLiteral("  E4"));
         // The low end never passes the high one.
         step(d, 2503, 6);
         QCOMPARE(text_of(d, 2503), QStringLiteral("  E4"));
         // The low end was stopped at 64 by the high one; four steps back put it at 60 again, so
         // that C4 is inside the range as well.
         step(d, 2503, 4, Qt::RightButton);
         press(d, "ok");
       },
       {ev(kSongStart + 10, 0xB0, 7, 80), ev(kSongStart + 4 * kBar + 10, 0xC0, 5, 0)}},
      {"part keep", "K",
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Keep Events"));
         choose(d, 2500, 1);  // All Chan Events
         QCOMPARE(text_of(d, 2503), QStringLiteral("  - "));
         QVERIFY(!d.findChild<QComboBox*>("combo_2520"));
         // Every event here meets the condition, so only the part makes a difference: the note and
         // the program change from 6144 on are dropped, the first four bars stay.
         choose(d, 48, 1);
         QCOMPARE(d.findChild<QComboBox*>("combo_48")->currentText(), QStringLiteral("Part Keep"));
         press(d, "ok");
       },
       {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 10, 0xB0, 7, 80), ev(kSongStart + 100, 0x80, 60, 0)}},
      {"keep notes longer than a tick", "K",
       [](QDialog& d) {
         choose(d, 2500, 3);
         // Both notes last 100 ticks and pass. The controller and the program change go, because
         // the condition names notes and Keep removes whatever does not meet it.
         choose(d, 2531, 2);  // Longer than
         step(d, 2530, 99, Qt::LeftButton, 0);
         press(d, "ok");
       },
       {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 100, 0x80, 60, 0), ev(kSongStart + 4 * kBar, 0x90, 64, 110),
        ev(kSongStart + 4 * kBar + 100, 0x80, 64, 0)}},
      {"transform notes into controllers", "H",
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Transform Events"));
         QCOMPARE(d.findChild<QComboBox*>("combo_2500")->currentText(), QStringLiteral("Note"));
         QCOMPARE(d.findChild<QComboBox*>("combo_2531"), nullptr);
         // A start at channel 1 becomes kind 0xB2, the controller kind with channel 3 counted from
         // 0. Adding 1 to data 1 turns 60 into 61 and 64 into 65, while data 2 carries the old
         // velocities 90 and 110 over.
         choose(d, 2520, 4);  // Control
         QCOMPARE(text_of(d, 2522), QStringLiteral("-1-"));
         step(d, 2521, 3);  // channel 3
         QCOMPARE(text_of(d, 2521), QStringLiteral("3"));
         step(d, 2526, 1);
         step(d, 2526, 1);  // data 1 + 1
         QCOMPARE(text_of(d, 2526), QStringLiteral("1"));
         press(d, "ok");
       },
       // The starts become controllers on channel 3; their stops, left
       // without a start, go with the track check that ends the transform.
       {ev(kSongStart, 0xB2, 61, 90), ev(kSongStart + 10, 0xB0, 7, 80), ev(kSongStart + 4 * kBar, 0xB2, 65, 110),
        ev(kSongStart + 4 * kBar + 10, 0xC0, 5, 0)}},
  };
  return all;
}

}  // namespace

void DialogsTest::delete_keep_and_transform_events_data() {
  QTest::addColumn<int>("index");
  // The rows carry only an index, because a column type must be known to Qt's type system and an
  // int already is.
  for (std::size_t i = 0; i < filter_cases().size(); ++i)
    QTest::newRow(filter_cases()[i].name) << static_cast<int>(i);
}

void DialogsTest::delete_keep_and_transform_events() {
  QFETCH(int, index);
  const FilterCase& c = filter_cases()[static_cast<std::size_t>(index)];
  Session t;
  QVERIFY(start_on_track_two(t, filter_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const auto before = chain_slots(track_of(s, 0, 1).first_event);
  const QStringList other = events_of(s, 0, 0);
  run_dialog(t, c.keys, c.fill);
  // Shows that the command opened its dialog exactly once; a refused command would leave the track
  // as it was and run no script.
  QCOMPARE(t.ui.dialogs_run.size(), std::size_t{1});
  QCOMPARE(events_of(s, 0, 1), c.after);
  QCOMPARE(events_of(s, 0, 0), other);
  QCOMPARE(song_problem(w), std::string());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  // Comes last, because it changes the track back and would spoil the comparisons above.
  QCOMPARE(undo_problem(t, before), std::string());
}

void DialogsTest::do_it_runs_and_stays_open_and_the_condition_is_remembered() {
  Session t;
  QVERIFY(start_on_track_two(t, filter_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  run_dialog(t, "D", [&](QDialog& d) {
    choose(d, 2500, 3);
    step_both(d, 2505, 10);
    press(d, "do_it");
    QVERIFY(d.isVisible());
    // Six events less the start and stop of the loud note leave four, read while the dialog is
    // still open.
    QCOMPARE(events_of(s, 0, 1).size(), 4);
    // Again, now for the soft note too.
    step(d, 2505, 1, Qt::RightButton);
    // The limit was 100; one step down gives 99 and turns the direction, two rounds of ten give
    // 79, and the last step 78. A velocity of 90 now meets the condition.
    step_both(d, 2505, 2);
    step(d, 2505, 1, Qt::RightButton);
    QCOMPARE(text_of(d, 2505), QStringLiteral("78"));
    press(d, "do_it");
    QCOMPARE(events_of(s, 0, 1), (QStringList{ev(kSongStart + 10, 0xB0, 7, 80), ev(kSongStart + 4 * kBar + 10, 0xC0, 5, 0)}));
    press(d, "cancel");
  });
  QCOMPARE(song_problem(w), std::string());
  // Keep opens with the same condition.
  run_dialog(t, "K", [&](QDialog& d) {
    // Delete was closed with Cancel, yet its condition is here: Do It had already stored it, and
    // Keep shares it.
    QCOMPARE(d.findChild<QComboBox*>("combo_2500")->currentText(), QStringLiteral("Note"));
    QCOMPARE(text_of(d, 2505), QStringLiteral("78"));
    press(d, "cancel");
  });
}

namespace {

// Like FilterCase, but fill must leave the dialog open, since the test itself closes it.
struct CancelCase {
  const char* name;
  const char* keys;
  std::function<void(QDialog&)> fill;  // changes fields before Cancel
};

const std::vector<CancelCase>& cancel_cases() {
  static const std::vector<CancelCase> all = {
      {"user defined speed", "Shift+O", [](QDialog& d) { step(d, 100, 1, Qt::LeftButton, 4); }},
      {"copy track", "Shift+C", [](QDialog& d) { step(d, 257, 3); }},
      {"copy pattern", "Shift+Y", [](QDialog& d) { step(d, 301, 3); }},
      {"copy track segment", "Shift+X", [](QDialog& d) { step(d, 50, 3); }},
      {"copy pattern segment", "Shift+H", [](QDialog& d) { step(d, 256, 1); }},
      {"delete events", "D", [](QDialog& d) { choose(d, 2500, 0); }},
      {"keep events", "K", [](QDialog& d) { choose(d, 2500, 3); }},
      {"transform events", "H", [](QDialog& d) { step(d, 2521, 2); }},
  };
  return all;
}

}  // namespace

void DialogsTest::cancel_changes_nothing_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<bool>("escape");
  // Each case gives two rows, one closed by the Cancel button and one by Escape, as both have to
  // drop the edits.
  for (std::size_t i = 0; i < cancel_cases().size(); ++i) {
    QTest::addRow("%s, Cancel", cancel_cases()[i].name) << static_cast<int>(i) << false;
    QTest::addRow("%s, Escape", cancel_cases()[i].name) << static_cast<int>(i) << true;
  }
}

void DialogsTest::cancel_changes_nothing() {
  QFETCH(int, index);
  QFETCH(bool, escape);
  const CancelCase& c = cancel_cases()[static_cast<std::size_t>(index)];
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  // Taken once track 2 is current and before the command runs, so it covers whatever opening the
  // dialog might change as well.
  const SongBefore before(t);
  run_dialog(t, c.keys, [&](QDialog& d) {
    c.fill(d);
    if (escape)
      QTest::keyClick(&d, Qt::Key_Escape);
    else
      press(d, "cancel");
    QVERIFY(!d.isVisible());
  });
  QCOMPARE(t.ui.dialogs_run.size(), std::size_t{1});
  // Cancelling must neither ask nor warn, even after fields were changed.
  QVERIFY(t.ui.messages.empty());
  QCOMPARE(before.changed(t), std::string());
}

void DialogsTest::refused_before_the_dialog_opens() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  EngineState& s = t.s();
  // On an empty track the functions that need its data refuse.
  QTest::keyClick(t.window().plane(), Qt::Key_Down);
  // The copy functions are not in this list: their source can be chosen in the dialog, so an empty
  // current track is no reason to refuse them.
  refused_with(t, {"Shift+O", "D", "K", "H"}, "No data on this track!");
  // Set directly in the state, without a real recording. Track 3 is still current and empty, so
  // the message expected next also shows that recording is tested before missing data.
  s.record_armed = 1;
  refused_with(t, {"Shift+O", "Shift+C", "Shift+Y", "Shift+X", "Shift+H", "D", "K", "H"},
               "Can't do this while recording!");
  s.record_armed = 0;
}

void DialogsTest::help_opens_over_the_dialog_and_leaves_it_open() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  const std::pair<const char*, const char*> pages[] = {
      {"Shift+U", "options.html#c12"}, {"Shift+O", "functions.html#c31"}, {"Shift+C", "functions.html#c48"},
      {"Shift+Y", "functions.html#c49"}, {"Shift+X", "functions.html#c51"}, {"Shift+H", "functions.html#c52"},
      {"D", "functions.html#c54"},       {"K", "functions.html#c55"},       {"H", "functions.html#c56"},
  };
  // Each command must open the help at its own page and anchor, not merely open it.
  for (const auto& [k, page] : pages) help_shows_over_the_dialog(t, k, page);
}

namespace {

// One function to run during playback. There must be exactly as many answers as questions, since
// the test compares their number with the messages shown.
struct PlayCase {
  const char* name;
  const char* keys;
  std::function<void(QDialog&)> fill;
  std::vector<Answer> answers;  // to the questions on the way
};

// One function of each kind: a speed change, a copy into the playing track,
// a segment paste into it, a rebuilt chain.
const std::vector<PlayCase>& play_cases() {
  static const std::vector<PlayCase> all = {
      {"user defined speed", "Shift+O",
       [](QDialog& d) {
         // One unit more makes the factor 2.000, so the sounding note's stop moves to half its
         // distance while the song plays.
         step(d, 100, 1, Qt::LeftButton, 4);
         press(d, "ok");
       },
       {}},
      {"merge by copy track", "Shift+C",
       [](QDialog& d) {
         // The source goes from track 2 to track 1 and the destination stays at track 2, the one
         // being played, which already holds data.
         step(d, 254, 1, Qt::RightButton);
         press(d, "ok");
       },
       {Answer::ok}},
      {"copy track segment replacing", "Shift+X",
       [](QDialog& d) {
         // In this dialog 48 is a value field, not the combo box of the other dialogs. The target
         // goes from bar 5 to bar 1, and the segment then runs from bar 2 up to bar 5, so the two
         // ranges overlap and the question comes up.
         step(d, 48, 4, Qt::RightButton, 12);  // target: bar 1
         step(d, 251, 1, Qt::LeftButton, 12);  // from bar 2
         press(d, "ok");
       },
       {Answer::yes}},  // "Segment overlaps! Do you want this?"
      {"delete events", "D",
       [](QDialog& d) {
         choose(d, 2500, 3);
         press(d, "ok");
       },
       {}},
  };
  return all;
}

}  // namespace

void DialogsTest::while_playing_no_note_is_left_hanging_data() {
  QTest::addColumn<int>("index");
  for (std::size_t i = 0; i < play_cases().size(); ++i) QTest::newRow(play_cases()[i].name) << static_cast<int>(i);
}

void DialogsTest::while_playing_no_note_is_left_hanging() {
  QFETCH(int, index);
  const PlayCase& c = play_cases()[static_cast<std::size_t>(index)];
  Session t;
  // Track 2 sounds a long note from the start, and notes in bars 2 and 3.
  QVERIFY(start_on_track_two(t, [](TestSong& song) {
    // The long note ends one tick before bar 4, so it is held throughout the function, and shorter
    // notes start and stop while it sounds.
    song.fill_track(0, 1, {note_on(kSongStart, 60), note_on(kSongStart + kBar, 67), note_off(kSongStart + kBar + 300, 67),
                           note_on(kSongStart + 2 * kBar, 69), note_off(kSongStart + 2 * kBar + 300, 69),
                           note_off(kSongStart + 3 * kBar - 1, 60)});
  }));
  for (Answer a : c.answers) t.ui.answers.push_back(a);
  // The 0 of the keypad starts playback; the modifier tells it from the 0 in the main row.
  QTest::keyClick(t.window().plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 50);
  // Makes sure that note 60 is sounding when the function runs. Without it the test could pass
  // with nothing to leave hanging.
  QVERIFY(notes_left_sounding(t.engine.midi).find("/60 ") != std::string::npos);

  run_dialog(t, c.keys, c.fill);
  QCOMPARE(t.ui.dialogs_run.size(), std::size_t{1});
  QCOMPARE(t.ui.messages.size(), c.answers.size());
  // The function has to silence the held note at once and not leave it to a later stop, since the
  // chain that held this stop may have been replaced.
  QVERIFY(notes_left_sounding(t.engine.midi).find("/60 ") == std::string::npos);
  QCOMPARE(hanging_problem(t), std::string());
}

// Widgets need a QApplication, so it comes before the test object. qExec returns the number of
// failed tests, which makes the exit code 0 only when none failed.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  DialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
