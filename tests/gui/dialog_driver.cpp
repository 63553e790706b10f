/*
 * Works the track function dialogs with mouse and key events and then reads the engine state to
 * see what they did to the song. run_dialog queues a script and sends the command's keys; the
 * script finds each widget by an object name made from its control number, such as field_257 or
 * combo_48. Value fields are stepped by ticking the field timer by hand while the button is down,
 * so no real time has to pass. The checks that return a string give an empty one when all holds,
 * otherwise the first difference found, ready for a comparison with an empty string.
 */
#include "dialog_driver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "model/chain_check.h"
#include "model/event.h"
#include "shell/help.h"
#include "shell/plane.h"

namespace qvx::test {

using shell::FieldDialog;
using shell::MainWindow;
using shell::ValueField;

// Walks the chain from its first event up to EV_END, which is left out. The kind holds the channel
// in its low digit, so a controller on channel 3 reads "b2". A track without data gives an empty
// list and its chain is not touched.
QStringList events_of(EngineState& s, int pattern, int track) {
  QStringList out;
  const TrackParams& tp = track_of(s, pattern, track);
  if (tp.has_data == 0) return out;
  for (Event* q = tp.first_event; event_kind(q) != EV_END; q = next_event(q))
    out << QStringLiteral("%1 %2 %3 %4")
               .arg(event_time(q))
               .arg(event_kind(q), 2, 16, QLatin1Char('0'))
               .arg(event_data1(q))
               .arg(event_data2(q));
  return out;
}

// Must format exactly as events_of does, because the tests compare the two as text.
QString ev(std::int32_t time, int kind, int d1, int d2) {
  return QStringLiteral("%1 %2 %3 %4").arg(time).arg(kind, 2, 16, QLatin1Char('0')).arg(d1).arg(d2);
}

// Stops at the first bad chain and names it with numbers counted from 1, as the user sees them.
// The ledger is looked at only once every chain has passed.
std::string song_problem(MainWindow& w) {
  EngineState& s = w.state();
  for (int p = 0; p < kPatterns; ++p)
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& tp = track_of(s, p, t);
      if (tp.has_data == 0) continue;
      const ChainReport r = check_chain(s.pool, tp.first_event, tp.block_count);
      if (!r.ok) return "pattern " + std::to_string(p + 1) + " track " + std::to_string(t + 1) + ": " + r.why;
    }
  return ledger_problem(w);
}

// Empty tracks get an empty entry too, so track t of pattern p is at p * kTracks + t and two
// snapshots compare place by place.
std::vector<std::vector<SlotView>> song_slots(EngineState& s) {
  std::vector<std::vector<SlotView>> out;
  for (int p = 0; p < kPatterns; ++p)
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& tp = track_of(s, p, t);
      out.push_back(tp.has_data != 0 ? chain_slots(tp.first_event) : std::vector<SlotView>{});
    }
  return out;
}

// The dialog must derive from FieldDialog, as the result of the cast is used directly.
FieldDialog& field_dialog(QDialog& d) { return *dynamic_cast<FieldDialog*>(&d); }

// A missing field ends the whole run with its number, so callers need no null check.
ValueField* field(QDialog& d, int control) {
  auto* f = d.findChild<ValueField*>(QStringLiteral("field_%1").arg(control));
  if (f == nullptr) qFatal("no field %d", control);
  return f;
}

QString text_of(QDialog& d, int control) { return field(d, control)->text(); }

// The tick has to come between press and release to act on a button that is down. chars_from_right
// counts from 0 at the last character: with text_right 100 and characters 8 wide, 4 gives x = 100
// - 32 - 4 = 64, the middle of the fifth character from the right, which in "1.000" is the units
// digit.
void step(QDialog& d, int control, int times, Qt::MouseButton b, int chars_from_right) {
  ValueField* f = field(d, control);
  QPoint at = f->rect().center();
  if (chars_from_right >= 0) at.setX(f->text_right() - chars_from_right * f->char_width() - f->char_width() / 2);
  for (int k = 0; k < times; ++k) {
    QTest::mousePress(f, b, {}, at);
    field_dialog(d).field_tick();
    QTest::mouseRelease(f, b, {}, at);
  }
}

// The tick comes after both presses so that it finds both buttons down. A single step just before
// decides the direction: after a right click one round takes ten off.
void step_both(QDialog& d, int control, int times) {
  ValueField* f = field(d, control);
  const QPoint at = f->rect().center();
  for (int k = 0; k < times; ++k) {
    QTest::mousePress(f, Qt::LeftButton, {}, at);
    QTest::mousePress(f, Qt::RightButton, {}, at);
    field_dialog(d).field_tick();
    QTest::mouseRelease(f, Qt::RightButton, {}, at);
    QTest::mouseRelease(f, Qt::LeftButton, {}, at);
  }
}

void press(QDialog& d, const char* button) {
  auto* b = d.findChild<QPushButton*>(QString::fromLatin1(button));
  if (b == nullptr) qFatal("no button %s", button);
  QTest::mouseClick(b, Qt::LeftButton);
}

// Sets the index, counted from 0, directly instead of opening the list with the mouse.
void choose(QDialog& d, int combo, int index) {
  auto* c = d.findChild<QComboBox*>(QStringLiteral("combo_%1").arg(combo));
  if (c == nullptr) qFatal("no combo %d", combo);
  c->setCurrentIndex(index);
}

bool start_on_track_two(Session& t, const std::function<void(TestSong&)>& track_two) {
  if (!start_with_song(t, [&](TestSong& song) {
        song.fill_track(0, 0, {note_on(kSongStart, 48), note_off(kSongStart + 50, 48)});
        track_two(song);
      }))
    return false;
  MainWindow& w = t.window();
  // The window must be active before the Down key is sent; the final test of current_track then
  // shows that the key really moved to track 2.
  w.activateWindow();
  if (!QTest::qWaitForWindowActive(&w)) return false;
  QTest::keyClick(w.plane(), Qt::Key_Down);
  return t.s().current_track == 1;
}

void two_notes(TestSong& song) {
  song.fill_track(0, 1, {note_on(kSongStart, 60, 90), note_off(kSongStart + 100, 60), note_on(kSongStart + kBar, 64, 110),
                         note_off(kSongStart + kBar + 100, 64)});
}

// Take this after start_on_track_two: the current track is part of the snapshot, and moving to
// track 2 later would count as a change.
SongBefore::SongBefore(Session& t)
    : slots_(song_slots(t.s())),
      free_blocks_(t.s().pool.free_block_count),
      pattern_(t.s().current_pattern),
      track_(t.s().current_track) {}

std::string SongBefore::changed(Session& t) const {
  EngineState& s = t.s();
  if (song_slots(s) != slots_) return "the song changed";
  // Equal slots do not prove that nothing was lost: blocks taken from the pool and not given back
  // show only in this count.
  if (s.pool.free_block_count != free_blocks_)
    return "free blocks " + std::to_string(s.pool.free_block_count) + ", were " + std::to_string(free_blocks_);
  if (s.current_pattern != pattern_ || s.current_track != track_)
    return "now on pattern " + std::to_string(s.current_pattern + 1) + " track " + std::to_string(s.current_track + 1);
  if (t.window().processing().undo.present) return "an undo copy was kept";
  return song_problem(t.window());
}

// Looks at pattern 1, track 2 only, so before must hold that chain as it was ahead of the
// function.
std::string undo_problem(Session& t, const std::vector<SlotView>& before) {
  keys(t, "Alt+Backspace");
  if (chain_slots(track_of(t.s(), 0, 1).first_event) != before) return "Undo did not give track 2 back";
  return song_problem(t.window());
}

void help_shows_over_the_dialog(Session& t, const char* sequence, const char* page) {
  // Checks that fail inside the script return from the script alone, and a dialog that never opens
  // never runs it; the flag turns both into a failure of the test.
  bool shown = false;
  run_dialog(t, sequence, [&](QDialog& d) {
    press(d, "help");
    QVERIFY2(d.isVisible(), sequence);
    auto* viewer = d.findChild<shell::HelpViewer*>();
    QVERIFY2(viewer != nullptr, sequence);
    QCOMPARE(QString::fromStdString(viewer->current_page()), QString::fromLatin1(page));
    QVERIFY2(!viewer->browser()->toPlainText().isEmpty(), page);
    QTest::keyClick(&d, Qt::Key_Escape);
    QVERIFY2(!d.isVisible(), sequence);
    shown = true;
  });
  QVERIFY2(shown, sequence);
}

void refused_with(Session& t, const std::vector<const char*>& sequences, const std::string& message) {
  for (const char* k : sequences) {
    // Cleared for each command, so that the count of one message below belongs to this command
    // alone.
    t.ui.clear();
    keys(t, k);
    QVERIFY2(t.ui.dialogs_run.empty(), k);
    QVERIFY2(t.ui.messages.size() == 1 && t.ui.asked(message), k);
  }
}

std::string hanging_problem(Session& t) {
  const std::string sounding = notes_left_sounding(t.engine.midi);
  const std::string held = notes_the_engine_holds(t.engine);
  if (sounding != held) return "sounding \"" + sounding + "\", the engine holds \"" + held + "\"";
  // Playing on lets the notes still held reach their ends; a note that has lost its stop is still
  // sounding afterwards.
  play_on(t, 6 * 1000);
  if (const std::string left = notes_left_sounding(t.engine.midi); !left.empty()) return "left sounding: " + left;
  if (t.s().stopped.load() != 0) return "the song stopped";
  return song_problem(t.window());
}

// A click toggles the box, so it is sent only when the state differs from the one wanted.
void check(QDialog& d, int box, bool on) {
  auto* b = d.findChild<QCheckBox*>(QStringLiteral("check_%1").arg(box));
  if (b == nullptr) qFatal("no check box %d", box);
  // The box's mark sits at its left end.
  if (b->isChecked() != on) QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
}

void keys(Session& t, const char* sequence) { QTest::keySequence(&t.window(), QKeySequence(QString::fromUtf8(sequence))); }

// The script must be queued before the keys are sent, because the dialog opens and the script runs
// before keys returns. Callers can therefore read what the script set on the very next line.
void run_dialog(Session& t, const char* sequence, std::function<void(QDialog&)> script) {
  t.ui.dialog_scripts.push_back(std::move(script));
  keys(t, sequence);
}

}  // namespace qvx::test
