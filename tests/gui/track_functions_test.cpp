// The track functions without a dialog in the real window over a test
// engine: Half and Double Speed, Check Track, Freeze Quantize and Freeze
// Track Parameters reached by their keys and menu items, on the current
// track, with their question, their refusals, the undo copy, and the
// engine playing the track while it changes.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <functional>

#include "gui_support.h"
#include "model/chain_edit.h"
#include "model/event.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
namespace region = qvx::shell::region;
using UiIcon = qvx::shell::Icon;
using UiButtons = qvx::shell::Buttons;

namespace {

constexpr std::int32_t kBar = 768;
constexpr const char* kChangeSpeedQuestion = "Do you want to change\nthe speed on this track?";

// The events of a track as "time kind data1 data2" (kind in hex), the
// quantize shift bits of the data bytes left out.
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

QString ev(std::int32_t time, int kind, int d1, int d2) {
  return QStringLiteral("%1 %2 %3 %4").arg(time).arg(kind, 2, 16, QLatin1Char('0')).arg(d1).arg(d2);
}

// The playback parameters a track function may change or leave alone.
QString params_of(const TrackParams& tp) {
  return QStringLiteral("quantize %1 transpose %2 velocity %3 compress %4 delay %5 channel %6")
      .arg(tp.quantize.load())
      .arg(tp.transpose.load())
      .arg(tp.velocity.load())
      .arg(tp.compress.load())
      .arg(tp.delay.load())
      .arg(tp.channel.load());
}

// Track 1 holds a note none of the functions may touch: they work on the
// current track, which the tests make track 2.
void other_track(TestSong& song) { song.fill_track(0, 0, {note_on(kSongStart, 48), note_off(kSongStart + 50, 48)}); }

bool start_on_track_two(Session& t, const std::function<void(TestSong&)>& track_two) {
  if (!start_with_song(t, [&](TestSong& song) {
        other_track(song);
        track_two(song);
      }))
    return false;
  MainWindow& w = t.window();
  w.activateWindow();
  if (!QTest::qWaitForWindowActive(&w)) return false;
  QTest::keyClick(w.plane(), Qt::Key_Down);
  return t.s().current_track == 1;
}

void keys(Session& t, const char* sequence) { QTest::keySequence(&t.window(), QKeySequence(QString::fromUtf8(sequence))); }

// The quantize pop-up opened on track 2's row and a value chosen in it.
void quantize_track_two(Session& t, int menu_index) {
  MainWindow& w = t.window();
  const QRect col = region_rect(w, region::kQuantize);
  const QRect rows = region_rect(w, region::kTrackNumbers);
  const int V = w.units().V;
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, {col.center().x(), rows.top() + (1 - w.track_scroll()) * V + V / 2});
  QMenu* menu = w.popup_menu("QUANT_MENU");
  menu->actions()[menu_index]->trigger();
  menu->close();
}

struct Case {
  const char* name;
  int id;
  const char* keys;
  const char* question;
  std::function<void(TestSong&)> song;   // fills track 2 (pattern 1)
  std::function<void(Session&)> before;  // window steps before the command, or null
  QStringList after;                     // track 2's events afterwards
  QString params_after;                  // "" when the parameters stay
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"half speed", 2115, "Shift+J", kChangeSpeedQuestion,
       [](TestSong& song) {
         song.fill_track(0, 1, {slot(0xB0, 7, 90, kSongStart - 1000), note_on(kSongStart + 1, 60),
                                note_off(kSongStart + kBar, 60)});
       },
       nullptr,
       // Every distance from the song start doubles, also before it.
       {ev(kSongStart - 2000, 0xB0, 7, 90), ev(kSongStart + 2, 0x90, 60, 100), ev(kSongStart + 2 * kBar, 0x80, 60, 0)},
       {}},
      {"double speed", 2114, "Shift+K", kChangeSpeedQuestion,
       [](TestSong& song) {
         song.fill_track(0, 1, {slot(0xB0, 7, 90, kSongStart - 1000), note_on(kSongStart + 1, 60),
                                note_off(kSongStart + kBar, 60)});
       },
       nullptr,
       // Halved and truncated: one tick after the start lands on it.
       {ev(kSongStart - 500, 0xB0, 7, 90), ev(kSongStart, 0x90, 60, 100), ev(kSongStart + kBar / 2, 0x80, 60, 0)},
       {}},
      {"check track", 3102, "X", "Check track?",
       [](TestSong& song) {
         song.fill_track(0, 1, {note_on(kSongStart, 60), note_off(kSongStart + 100, 62),
                                slot(0xB0, 7, 100, kSongStart + 200), slot(0xB0, 7, 100, kSongStart + 200)});
       },
       nullptr,
       // The open note gets a stop at its tick, the lone stop and the second controller go.
       {ev(kSongStart, 0x90, 60, 100), ev(kSongStart, 0x80, 60, 64), ev(kSongStart + 200, 0xB0, 7, 100)},
       {}},
      {"freeze quantize", 3105, "F", "Freeze quantize?",
       [](TestSong& song) {
         song.fill_track(0, 1, {note_on(kSongStart + 5, 60), note_off(kSongStart + 40, 60),
                                note_on(kSongStart + 100, 62), note_off(kSongStart + 130, 62)});
       },
       [](Session& t) { quantize_track_two(t, 4); },  // 16
       {ev(kSongStart, 0x90, 60, 100), ev(kSongStart + 35, 0x80, 60, 0), ev(kSongStart + 96, 0x90, 62, 100),
        ev(kSongStart + 126, 0x80, 62, 0)},
       "quantize 0 transpose 0 velocity 0 compress 0 delay 0 channel 1"},
      {"freeze track parameters", 3106, "Shift+F", "Freeze track parameters?",
       [](TestSong& song) {
         song.fill_track(0, 1, {note_on(kSongStart + 100, 60, 100), slot(0xB0, 7, 90, kSongStart + 150),
                                note_off(kSongStart + 200, 60)});
         TrackParams& tp = song.track(0, 1);
         tp.transpose = 5;
         tp.velocity = 10;
         tp.delay = 20;
         tp.channel = 3;
       },
       nullptr,
       // The channel goes into every channel message and stays set.
       {ev(kSongStart + 120, 0x93, 65, 110), ev(kSongStart + 170, 0xB3, 7, 90), ev(kSongStart + 220, 0x83, 65, 0)},
       "quantize 0 transpose 0 velocity 0 compress 0 delay 0 channel 3"},
  };
  return all;
}

}  // namespace

class TrackFunctionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void each_changes_the_current_track_and_undo_restores_it_data();
  void each_changes_the_current_track_and_undo_restores_it();
  void refusals_and_cancel_change_nothing_data();
  void refusals_and_cancel_change_nothing();
  void frozen_quantize_outlasts_no_and_undo_brings_the_grid_back();
  void while_playing_no_note_is_left_sounding_data();
  void while_playing_no_note_is_left_sounding();
};

// One data row per command of the table, named after it.
static void add_case_rows() {
  QTest::addColumn<int>("index");
  for (std::size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

void TrackFunctionsTest::each_changes_the_current_track_and_undo_restores_it_data() {
  add_case_rows();
}

void TrackFunctionsTest::each_changes_the_current_track_and_undo_restores_it() {
  QFETCH(int, index);
  const Case& c = cases()[static_cast<std::size_t>(index)];
  Session t;
  QVERIFY(start_on_track_two(t, c.song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  if (c.before) c.before(t);
  const TrackParams& tp = track_of(s, 0, 1);
  const auto slots_before = chain_slots(tp.first_event);
  const QString params_before = params_of(tp);
  const QStringList other_before = events_of(s, 0, 0);
  t.ui.clear();

  keys(t, c.keys);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.messages[0].text, std::string(c.question));
  QCOMPARE(t.ui.messages[0].icon, UiIcon::question);
  QCOMPARE(t.ui.messages[0].buttons, UiButtons::ok_cancel);
  QCOMPARE(events_of(s, 0, 1), c.after);
  QCOMPARE(params_of(tp), c.params_after.isEmpty() ? params_before : c.params_after);
  QCOMPARE(events_of(s, 0, 0), other_before);
  // MIDI thru plays with the current track's parameters.
  QCOMPARE(int(s.thru_transpose), int(tp.transpose));
  QCOMPARE(int(s.thru_velocity), int(tp.velocity));
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  QCOMPARE(ledger_problem(w), std::string());

  // Undo gives the track back as it was, quantize shifts and parameters too.
  t.ui.clear();
  keys(t, "Alt+Backspace");
  QVERIFY(t.ui.messages.empty());
  QVERIFY(chain_slots(tp.first_event) == slots_before);
  QCOMPARE(params_of(tp), params_before);
  QCOMPARE(tp.name[9], '!');
  QCOMPARE(int(s.thru_transpose), int(tp.transpose));
  QCOMPARE(ledger_problem(w), std::string());
  QVERIFY(w.action_for(c.id)->isEnabled());
}

void TrackFunctionsTest::refusals_and_cancel_change_nothing_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("situation");
  QTest::addColumn<QString>("told");
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    const int n = static_cast<int>(i);
    QTest::addRow("%s while recording", c.name) << n << "recording" << "Can't do this while recording!";
    QTest::addRow("%s on an empty track", c.name) << n << "empty" << "No data on this track!";
    QTest::addRow("%s cancelled", c.name) << n << "cancel" << QString::fromUtf8(c.question);
  }
}

void TrackFunctionsTest::refusals_and_cancel_change_nothing() {
  QFETCH(int, index);
  QFETCH(QString, situation);
  QFETCH(QString, told);
  const Case& c = cases()[static_cast<std::size_t>(index)];
  Session t;
  QVERIFY(start_on_track_two(t, c.song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  if (c.before) c.before(t);
  if (situation == "empty") QTest::keyClick(w.plane(), Qt::Key_Down);
  const int track = s.current_track;
  const auto slots_before = chain_slots(track_of(s, 0, 1).first_event);
  const QString params_before = params_of(track_of(s, 0, track));
  if (situation == "recording") s.record_armed = 1;
  if (situation == "cancel") t.ui.answers.push_back(Answer::cancel);
  t.ui.clear();

  w.action_for(c.id)->trigger();
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(t.ui.messages[0].text), told);
  const UiIcon icon = situation == "recording" ? UiIcon::error : situation == "empty" ? UiIcon::warning : UiIcon::question;
  QCOMPARE(t.ui.messages[0].icon, icon);
  QVERIFY(chain_slots(track_of(s, 0, 1).first_event) == slots_before);
  QCOMPARE(params_of(track_of(s, 0, track)), params_before);
  QCOMPARE(track_of(s, 0, 2).has_data.load(), 0);
  QVERIFY(!w.processing().undo.present);
  s.record_armed = 0;
  QCOMPARE(ledger_problem(w), std::string());
}

void TrackFunctionsTest::frozen_quantize_outlasts_no_and_undo_brings_the_grid_back() {
  Session t;
  QVERIFY(start_on_track_two(t, cases()[3].song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const QStringList played = events_of(s, 0, 1);
  quantize_track_two(t, 4);
  const QStringList on_grid = events_of(s, 0, 1);
  QVERIFY(on_grid != played);
  keys(t, "F");
  QCOMPARE(int(track_of(s, 0, 1).quantize), 0);
  // "NO" now has no played timing to go back to: the notes stay on the grid.
  QVERIFY(w.dispatch(4000));
  QCOMPARE(events_of(s, 0, 1), on_grid);
  // The undo copy kept the quantize and what it remembered of the playing.
  QVERIFY(w.dispatch(2108));
  QCOMPARE(int(track_of(s, 0, 1).quantize), 16);
  QCOMPARE(events_of(s, 0, 1), on_grid);
  QVERIFY(w.dispatch(4000));
  QCOMPARE(events_of(s, 0, 1), played);
  QCOMPARE(ledger_problem(w), std::string());
}

void TrackFunctionsTest::while_playing_no_note_is_left_sounding_data() {
  add_case_rows();
}

void TrackFunctionsTest::while_playing_no_note_is_left_sounding() {
  QFETCH(int, index);
  const Case& c = cases()[static_cast<std::size_t>(index)];
  const bool check = c.id == 3102;
  Session t;
  // Track 2 plays transposed: a note from the start, one in bar 2 and,
  // for Check Track, a note that is never switched off.
  QVERIFY(start_on_track_two(t, [&](TestSong& song) {
    std::vector<Event> slots = {note_on(kSongStart, 60)};
    if (check) slots.push_back(note_on(kSongStart, 64));
    for (const Event& e : {note_off(kSongStart + kBar - 1, 60), note_on(kSongStart + kBar, 67),
                           note_off(kSongStart + 2 * kBar - 1, 67)})
      slots.push_back(e);
    song.fill_track(0, 1, slots);
    song.track(0, 1).transpose = 5;
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  if (c.before) c.before(t);
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 50);
  const std::string sounding = notes_left_sounding(t.engine.midi);
  QVERIFY2(sounding.find("/65 ") != std::string::npos, sounding.c_str());
  QCOMPARE(sounding.find("/69 ") != std::string::npos, check);

  keys(t, c.keys);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  // The track's notes went off with the change, track 1's plays on; the
  // notes after the change play at their new times and end.
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/48 "));
  const auto started = [&] {
    int n = 0;
    for (const NoteSent& m : notes_sent(t.engine.midi)) n += m.on && m.note == 72 ? 1 : 0;
    return n;
  };
  QCOMPARE(started(), 0);
  play_on(t, 6 * 1000);
  QCOMPARE(started(), 1);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QCOMPARE(s.stopped.load(), 0);
  QCOMPARE(ledger_problem(w), std::string());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TrackFunctionsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "track_functions_test.moc"
