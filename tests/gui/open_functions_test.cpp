// Modify Track, Push Track, Mirror and Reverse Pitches, Check Note
// Overlap, Change Note Length, Insert and Delete Measures, Mixdown and
// Remix in the real window: their dialogs filled through the widgets (or
// their question answered), the song afterwards with every chain checked
// and the ledger held, Undo, Cancel, the refusals, the help, and the
// functions run while the song plays.

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <algorithm>
#include <functional>

#include "dialog_driver.h"
#include "gui_support.h"
#include "shell/plane.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;

namespace {

constexpr const char* kCantBeUndone = "This operation can't be undone!\nContinue?";

// Sorting both sides lets events at the same tick come in any order. A missing or doubled event
// still shows, because the lists must match entry for entry.
QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

// One row of the table that drives both the result test and the playing test. `song` prepares the
// tracks, `keys` starts the function, and then either `fill` works the dialog or `answers` alone
// settles it. The name matters beyond the test log: play_cases() finds its rows by it, so a
// renamed row has to be renamed there too.
struct Case {
  const char* name;
  const char* keys;
  std::function<void(TestSong&)> song;  // track 2 (track 1 holds a note of its own)
  std::function<void(QDialog&)> fill;   // null: no dialog, the question is answered
  // Queued before the keys are sent. The tests compare the number of messages with the number of
  // answers, so a row needs exactly one answer for each message the function shows.
  std::vector<Answer> answers;
  // Tracks 1-4 of pattern 1 afterwards (in any order of equal times).
  std::vector<QStringList> after;
  bool undo;  // the track function keeps an undo copy of track 2
};

// Built on the first call and kept for the whole run, so the references the tests take stay valid
// and an index always means the same row.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"modify velocities", "M", two_notes,
       [](QDialog& d) {
         // A failing QCOMPARE in a fill lambda returns from the lambda alone. The row is still
         // recorded as failed, but the rest of the lambda, including the button press, is skipped.
         QCOMPARE(d.windowTitle(), QStringLiteral("Modify Track"));
         QCOMPARE(text_of(d, 61), QStringLiteral(" - "));  // no controller for velocities
         // Single steps move the value by 1 and step_both by 10, so 100 - 1 - 4 * 10 - 9 gives the
         // 50 checked below.
         step(d, 62, 1, Qt::RightButton);
         step_both(d, 62, 4);
         step(d, 62, 9, Qt::RightButton);
         QCOMPARE(text_of(d, 62), QStringLiteral("50"));
         // Adds 10 after the scaling: velocity 90 becomes 45 + 10 = 55, and 110 becomes 55 + 10 =
         // 65.
         step(d, 64, 10);
         press(d, "ok");
       },
       {},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 60, 55), ev(kSongStart + 100, 0x80, 60, 0), ev(kSongStart + kBar, 0x90, 64, 65),
         ev(kSongStart + kBar + 100, 0x80, 64, 0)}},
       true},
      {"modify a controller in a fade-in", "M",
       [](TestSong& song) {
         // The pan event shares its tick with the middle volume event, so the row shows that
         // events are picked by controller number and not by position.
         song.fill_track(0, 1, {slot(0xB0, 7, 100, kSongStart), slot(0xB0, 10, 64, kSongStart + 384),
                                slot(0xB0, 7, 100, kSongStart + 384), slot(0xB0, 7, 100, kSongStart + kBar)});
       },
       [](QDialog& d) {
         choose(d, 60, 1);  // Controller
         QCOMPARE(text_of(d, 61), QStringLiteral("7"));
         QCOMPARE(text_of(d, 63), QStringLiteral(" - "));
         // Turns on the second percentage: field 63 goes from a dash to 100, and the scaling then
         // runs from field 62 to field 63 across the events.
         check(d, 67, true);
         QCOMPARE(text_of(d, 63), QStringLiteral("100"));
         // Down to zero: 100 - 1 - 9 * 10 - 9. The middle event lies at 384 of 768 ticks, halfway
         // between 0 % and 100 %, so its value of 100 becomes 50.
         step(d, 62, 1, Qt::RightButton);
         step_both(d, 62, 9);
         step(d, 62, 9, Qt::RightButton);
         QCOMPARE(text_of(d, 62), QStringLiteral("0"));
         press(d, "ok");
       },
       {},
       // From 0 % at the first event to 100 % at the last; the pan stays.
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0xB0, 7, 0), ev(kSongStart + 384, 0xB0, 10, 64), ev(kSongStart + 384, 0xB0, 7, 50),
         ev(kSongStart + kBar, 0xB0, 7, 100)}},
       true},
      {"push earlier", "Shift+P", two_notes,
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Push Track"));
         choose(d, 70, 1);  // Earlier by
         // The dialog already holds one beat, 192 ticks, and the eight steps on the tick part make
         // it 200. Starts and stops both move by that amount, so the lengths stay at 100.
         step(d, 71, 8, Qt::LeftButton, 0);  // a beat and 8 ticks
         press(d, "ok");
       },
       {},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart - 200, 0x90, 60, 90), ev(kSongStart - 100, 0x80, 60, 0), ev(kSongStart + kBar - 200, 0x90, 64, 110),
         ev(kSongStart + kBar - 100, 0x80, 64, 0)}},
       true},
      {"mirror around D4", "Shift+V", two_notes,
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Mirror Pitches"));
         QCOMPARE(text_of(d, 80), QStringLiteral("  C4"));
         // Two semitones up from C4 (60) puts the axis on 62. A pitch p becomes 2 * 62 - p, so 60
         // and 64 change places while times and velocities stay with their events.
         step(d, 80, 2);
         QCOMPARE(text_of(d, 80), QStringLiteral("  D4"));
         press(d, "ok");
       },
       {},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 64, 90), ev(kSongStart + 100, 0x80, 64, 0), ev(kSongStart + kBar, 0x90, 60, 110),
         ev(kSongStart + kBar + 100, 0x80, 60, 0)}},
       true},
      {"note lengths halved", "Shift+L", two_notes,
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Change Note Length"));
         choose(d, 90, 1);  // Percent
         QCOMPARE(text_of(d, 91), QStringLiteral("100 %"));
         // The same walk down to 50 as for the velocities. Only the stops move: a length of 100
         // ticks becomes 50 and the starts stay.
         step(d, 91, 1, Qt::RightButton);
         step_both(d, 91, 4);
         step(d, 91, 9, Qt::RightButton);
         press(d, "ok");
       },
       {},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 50, 0x80, 60, 0), ev(kSongStart + kBar, 0x90, 64, 110),
         ev(kSongStart + kBar + 50, 0x80, 64, 0)}},
       true},
      {"reverse pitches", "Shift+Z", two_notes, nullptr, {Answer::ok},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 64, 90), ev(kSongStart + 100, 0x80, 64, 0), ev(kSongStart + kBar, 0x90, 60, 110),
         ev(kSongStart + kBar + 100, 0x80, 60, 0)}},
       true},
      {"check note overlap", "O",
       [](TestSong& song) {
         // Two nested notes of one pitch. Afterwards the first lasts 200 ticks and the second 100,
         // and the stop at 500 is gone because the outer note's stop is now at 200.
         song.fill_track(0, 1, {note_on(kSongStart, 60), note_on(kSongStart + 200, 60), note_off(kSongStart + 300, 60),
                                note_off(kSongStart + 500, 60)});
       },
       nullptr, {Answer::ok},
       // The outer note (to the last stop) ends where the inner one starts.
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 60, 100), ev(kSongStart + 200, 0x80, 60, 0), ev(kSongStart + 200, 0x90, 60, 100),
         ev(kSongStart + 300, 0x80, 60, 0)}},
       true},
      {"insert two measures at bar 2", "Shift+I", two_notes,
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Insert Measures"));
         // Both fields start at 1, so one step each means two bars inserted at bar 2. The note in
         // bar 1 stays, and the one a bar after the start moves to 1 + 2 = 3 bars after it.
         step(d, 110, 1);
         step(d, 111, 1);
         press(d, "ok");
       },
       {Answer::yes},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 100, 0x80, 60, 0), ev(kSongStart + 3 * kBar, 0x90, 64, 110),
         ev(kSongStart + 3 * kBar + 100, 0x80, 64, 0)}},
       false},
      {"delete the first measure", "Shift+D", two_notes,
       [](QDialog& d) {
         QCOMPARE(d.windowTitle(), QStringLiteral("Delete Measures"));
         press(d, "ok");
       },
       {Answer::yes},
       {{}, {ev(kSongStart, 0x90, 64, 110), ev(kSongStart + 100, 0x80, 64, 0)}},
       false},
      {"mixdown", "Shift+M", two_notes, nullptr, {Answer::yes, Answer::ok},
       // Each track's channel goes into its events: they play on as they did.
       {{},
        {ev(kSongStart, 0x90, 48, 100), ev(kSongStart, 0x91, 60, 90), ev(kSongStart + 50, 0x80, 48, 0),
         ev(kSongStart + 100, 0x81, 60, 0), ev(kSongStart + kBar, 0x91, 64, 110), ev(kSongStart + kBar + 100, 0x81, 64, 0)}},
       false},
      {"remix by channel", "Shift+R",
       [](TestSong& song) {
         // Both notes have the same times and velocity, so the channel is all that can separate
         // them. Channel 0 stays on track 2 and channel 2 moves to track 3.
         song.fill_track(0, 1, {note_on(kSongStart, 60, 90, 0), note_on(kSongStart, 67, 90, 2),
                                note_off(kSongStart + 100, 60, 0), note_off(kSongStart + 100, 67, 2)});
       },
       nullptr, {Answer::yes},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 100, 0x80, 60, 0)},
        {ev(kSongStart, 0x92, 67, 90), ev(kSongStart + 100, 0x82, 67, 0)}},
       false},
      {"remix by note number", "Ctrl+Shift+R", two_notes, nullptr, {Answer::yes},
       {{ev(kSongStart, 0x90, 48, 100), ev(kSongStart + 50, 0x80, 48, 0)},
        {ev(kSongStart, 0x90, 60, 90), ev(kSongStart + 100, 0x80, 60, 0)},
        {ev(kSongStart + kBar, 0x90, 64, 110), ev(kSongStart + kBar + 100, 0x80, 64, 0)}},
       false},
  };
  return all;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row.
class OpenFunctionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void each_changes_the_song_as_chosen_data();
  void each_changes_the_song_as_chosen();
  void insert_then_delete_measures_gives_the_song_back();
  void cancel_changes_nothing_data();
  void cancel_changes_nothing();
  void refused_before_anything_opens();
  void a_push_off_the_time_line_is_refused_and_the_dialog_stays();
  void help_opens_over_the_dialog();
  void while_playing_no_note_is_left_hanging_data();
  void while_playing_no_note_is_left_hanging();
};

// The table carries an index, since a plain int needs no metatype registration as a Case would.
static void add_rows() {
  QTest::addColumn<int>("index");
  for (std::size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

void OpenFunctionsTest::each_changes_the_song_as_chosen_data() { add_rows(); }

// Runs one row from a fresh session: queue the answers, send the keys, then compare dialogs,
// messages, tracks and undo state with the row.
void OpenFunctionsTest::each_changes_the_song_as_chosen() {
  QFETCH(int, index);
  const Case& c = cases()[static_cast<std::size_t>(index)];
  Session t;
  QVERIFY(start_on_track_two(t, c.song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // Has to be read before the function runs, as it is what Undo must bring back on track 2.
  const auto before = chain_slots(track_of(s, 0, 1).first_event);
  for (Answer a : c.answers) t.ui.answers.push_back(a);
  if (c.fill)
    run_dialog(t, c.keys, c.fill);
  else
    keys(t, c.keys);
  QCOMPARE(t.ui.dialogs_run.size(), std::size_t{c.fill ? 1u : 0u});
  QCOMPARE(t.ui.messages.size(), c.answers.size());
  for (std::size_t k = 0; k < c.after.size(); ++k)
    QVERIFY2(sorted(events_of(s, 0, static_cast<int>(k))) == sorted(c.after[k]),
             qPrintable(events_of(s, 0, static_cast<int>(k)).join(QStringLiteral(", "))));
  QCOMPARE(song_problem(w), std::string());
  // No wait cursor may be left behind once the function has finished.
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  // Checked both ways: functions without a track undo must not leave a copy either, and for them
  // the test ends here.
  QCOMPARE(w.processing().undo.present, c.undo);
  if (!c.undo) return;
  QCOMPARE(undo_problem(t, before), std::string());
}

// Inserts three bars at bar 2 and deletes them again, which must restore the events and the
// signature chain exactly.
void OpenFunctionsTest::insert_then_delete_measures_gives_the_song_back() {
  Session t;
  QVERIFY(start_on_track_two(t, [](TestSong& song) {
    two_notes(song);
    song.set_signature_track({{kSongStart, 4, 4}, {kSongStart + 2 * kBar, 3, 4}});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // The command is a toggle, so it is sent only when the signature track is off. Sending it
  // regardless could switch the track off.
  if (s.signature_track_on == 0) QVERIFY(w.dispatch(5205));  // Sign T: the song's signatures play
  const auto before = song_slots(s);
  const auto signatures = chain_slots(s.signature_play.first_event.load());
  t.ui.answers = {Answer::yes, Answer::yes};
  run_dialog(t, "Shift+I", [](QDialog& d) {
    step(d, 110, 1);
    step(d, 111, 2);
    press(d, "ok");
  });
  // Without this check the final comparison would also pass if neither function did anything.
  QVERIFY(song_slots(s) != before);
  // The 3/4 change moved with the bars after it.
  QCOMPARE(event_time(next_event(s.signature_play.first_event.load())), std::uint32_t(kSongStart + 5 * kBar));
  run_dialog(t, "Shift+D", [](QDialog& d) {
    // The delete dialog opens with the bar and count just used for the insert, so OK alone removes
    // the same bars.
    QCOMPARE(text_of(d, 110), QStringLiteral("2"));
    QCOMPARE(text_of(d, 111), QStringLiteral("3"));
    press(d, "ok");
  });
  QVERIFY(song_slots(s) == before);
  QVERIFY(chain_slots(s.signature_play.first_event.load()) == signatures);
  QCOMPARE(song_problem(w), std::string());
}

namespace {

// Each `fill` changes a value first, so that Cancel has something to discard.
struct CancelCase {
  const char* name;
  const char* keys;
  std::function<void(QDialog&)> fill;  // null: the question is answered Cancel / No
};

const std::vector<CancelCase>& cancel_cases() {
  static const std::vector<CancelCase> all = {
      {"modify track", "M", [](QDialog& d) { step(d, 62, 3); }},
      {"push track", "Shift+P", [](QDialog& d) { step(d, 71, 3); }},
      {"mirror pitches", "Shift+V", [](QDialog& d) { step(d, 80, 3); }},
      {"change note length", "Shift+L", [](QDialog& d) { step(d, 91, 3); }},
      {"insert measures", "Shift+I", [](QDialog& d) { step(d, 111, 3); }},
      {"delete measures", "Shift+D", [](QDialog& d) { step(d, 111, 3); }},
      {"reverse pitches", "Shift+Z", nullptr},
      {"check note overlap", "O", nullptr},
      {"mixdown", "Shift+M", nullptr},
      {"remix by note number", "Ctrl+Shift+R", nullptr},
  };
  return all;
}

}  // namespace

void OpenFunctionsTest::cancel_changes_nothing_data() {
  QTest::addColumn<int>("index");
  for (std::size_t i = 0; i < cancel_cases().size(); ++i)
    QTest::newRow(cancel_cases()[i].name) << static_cast<int>(i);
}

void OpenFunctionsTest::cancel_changes_nothing() {
  QFETCH(int, index);
  const CancelCase& c = cancel_cases()[static_cast<std::size_t>(index)];
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  const SongBefore before(t);
  if (c.fill) {
    run_dialog(t, c.keys, [&](QDialog& d) {
      c.fill(d);
      press(d, "cancel");
    });
    // Cancelling the dialog must also skip the question that Insert and Delete Measures ask after
    // OK.
    QVERIFY(t.ui.messages.empty());
  } else {
    t.ui.answers = {Answer::cancel};
    keys(t, c.keys);
    // Exactly one message: after the refusal, Mixdown must not go on to its closing message.
    QCOMPARE(t.ui.messages.size(), std::size_t{1});
    QCOMPARE(t.ui.messages[0].icon, shell::Icon::question);
  }
  QCOMPARE(before.changed(t), std::string());
}

void OpenFunctionsTest::refused_before_anything_opens() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  EngineState& s = t.s();
  // Moves from track 2 to track 3, which two_notes leaves empty.
  QTest::keyClick(t.window().plane(), Qt::Key_Down);  // an empty track
  refused_with(t, {"M", "Shift+P", "Shift+V", "Shift+L", "Shift+Z", "O"}, "No data on this track!");
  // The flag is set directly, without a real recording. The current track is still empty, so the
  // first six keys also show that the recording refusal comes before the one for missing data.
  s.record_armed = 1;
  refused_with(t,
               {"M", "Shift+P", "Shift+V", "Shift+L", "Shift+Z", "O", "Shift+I", "Shift+D", "Shift+M", "Shift+R",
                "Ctrl+Shift+R"},
               "Can't do this while recording!");
  s.record_armed = 0;
}

void OpenFunctionsTest::a_push_off_the_time_line_is_refused_and_the_dialog_stays() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  EngineState& s = t.s();
  const auto before = song_slots(s);
  run_dialog(t, "Shift+P", [&](QDialog& d) {
    choose(d, 70, 1);
    step(d, 71, 5, Qt::LeftButton, 12);  // five bars before the song start: before tick 0
    press(d, "ok");
    // The refusal appears while OK is being pressed. The dialog must survive it, so the test
    // closes it with Cancel before comparing the song.
    QVERIFY(t.ui.asked("That's to much!"));
    QVERIFY(d.isVisible());
    press(d, "cancel");
  });
  QVERIFY(song_slots(s) == before);
  QCOMPARE(song_problem(t.window()), std::string());
}

void OpenFunctionsTest::help_opens_over_the_dialog() {
  Session t;
  QVERIFY(start_on_track_two(t, two_notes));
  const std::pair<const char*, const char*> pages[] = {
      {"M", "functions.html#c53"},       {"Shift+P", "functions.html#c50"}, {"Shift+V", "functions.html#c57"},
      {"Shift+L", "extra.html#c61"},     {"Shift+I", "extra.html#c67"},     {"Shift+D", "extra.html#c67"},
  };
  for (const auto& [k, page] : pages) help_shows_over_the_dialog(t, k, page);
}

namespace {

// One of each kind: a track changed in place, the bars of a pattern, a
// merge of tracks, a split into tracks.
const std::vector<int>& play_cases() {
  // Looks the rows up by name, so reordering cases() does no harm. A name that matches nothing
  // adds no row, which the size check in the data slot below catches.
  static const std::vector<int> all = [] {
    std::vector<int> out;
    for (const char* name : {"push earlier", "insert two measures at bar 2", "mixdown", "remix by note number"})
      for (std::size_t i = 0; i < cases().size(); ++i)
        if (QLatin1String(cases()[i].name) == QLatin1String(name)) out.push_back(static_cast<int>(i));
    return out;
  }();
  return all;
}

}  // namespace

void OpenFunctionsTest::while_playing_no_note_is_left_hanging_data() {
  QTest::addColumn<int>("index");
  QCOMPARE(play_cases().size(), std::size_t{4});
  for (int i : play_cases()) QTest::newRow(cases()[static_cast<std::size_t>(i)].name) << i;
}

// Reuses a row's keys, fill and answers but plays a song of its own, so the row's expected tracks
// are not compared here.
void OpenFunctionsTest::while_playing_no_note_is_left_hanging() {
  QFETCH(int, index);
  const Case& c = cases()[static_cast<std::size_t>(index)];
  Session t;
  // Track 2 also sounds a long note from the start.
  QVERIFY(start_on_track_two(t, [](TestSong& song) {
    // Note 72 lasts three bars, so it is still sounding when the function changes the events that
    // would have stopped it.
    song.fill_track(0, 1, {note_on(kSongStart, 72), note_on(kSongStart + kBar, 64, 110),
                           note_off(kSongStart + kBar + 100, 64), note_off(kSongStart + 3 * kBar, 72)});
  }));
  QTest::keyClick(t.window().plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 50);
  // Proves that the long note is sounding at this moment. Otherwise the final check could pass
  // with nothing to release.
  QVERIFY(notes_left_sounding(t.engine.midi).find("/72 ") != std::string::npos);
  for (Answer a : c.answers) t.ui.answers.push_back(a);
  if (c.fill)
    run_dialog(t, c.keys, c.fill);
  else
    keys(t, c.keys);
  QCOMPARE(t.ui.messages.size(), c.answers.size());
  QCOMPARE(hanging_problem(t), std::string());
}

// The QApplication must exist before any widget is made. The exit code is the result of qExec,
// which is nonzero when a test fails.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  OpenFunctionsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "open_functions_test.moc"
