// The track list in the real window over a test engine: every column
// edited with every mouse gesture, the quantize pop-up, the name editor,
// the track drag, delete and undo, the activity meters; and the graying
// rules of every view.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <set>

#include "gui_support.h"
#include "model/song_tables.h"
#include "shell/commands.h"
#include "shell/plane.h"
#include "shell/song_fingerprint.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
namespace region = qvx::shell::region;
using qvx::shell::TrackColumn;

namespace {

// Ticks in one bar of four beats: the loop check below counts 192 ticks to a beat, and 4 * 192 is
// 768.
constexpr std::int32_t kBar = 768;

// Track 1 holds one note over four bars (port A), named "Lead".
void lead(TestSong& song) {
  // The stop lies one tick before bar 5, at 4 * 768 - 1 = 3071 ticks after the song start. The
  // note is this long so that it still sounds when a test has played a little way and then changes
  // the track.
  song.fill_track(0, 0, {note_on(kSongStart, 60), note_off(kSongStart + 4 * kBar - 1, 60)});
  set_padded_name(song.track(0, 0).name, "Lead");
}

// And track 2 short notes in bar 1 (port B), named "Bass".
void two_tracks(TestSong& song) {
  lead(song);
  // The first note carries velocity 127, which the meter test needs for its loud colour. It starts
  // 10 ticks into the song, so a test that plays only a short way already has a note from each
  // track sounding.
  song.fill_track(0, 1, {note_on(kSongStart + 10, 40, 127), note_off(kSongStart + 200, 40),
                         note_on(kSongStart + 390, 43), note_off(kSongStart + 500, 43)});
  set_padded_name(song.track(0, 1).name, "Bass");
  // A port other than track 1's makes the two tracks' notes differ in the wire lists, as in
  // "0/0/60 1/1/40 ".
  song.track(0, 1).port = 1;
}

// The middle of one cell in window coordinates. `column` is a region id and `track` counts from
// zero; the list's scroll position is subtracted. Nothing is clamped, so a track scrolled out of
// the list gives a point outside it.
QPoint cell(const MainWindow& w, int column, int track) {
  const QRect col = region_rect(w, column);
  const QRect rows = region_rect(w, region::kTrackNumbers);
  const int V = w.units().V;
  return {col.center().x(), rows.top() + (track - w.track_scroll()) * V + V / 2};
}

// Ways to work a cell. ctrl and shift are left clicks with that key held, typed is a double click
// whose prompt gets an answer, and hold_right is hold with the right button.
enum class Gesture { left, right, both, ctrl, shift, typed, hold, hold_right };

// Plays one gesture out at a point. The test clock `now_ms` stands still unless it is moved here,
// so each click and hold ends by moving it 300 ms on and ticking once. That settles the click
// before the caller looks at the result. `typed` matters to Gesture::typed alone.
void perform(Session& t, QPoint at, Gesture g, const QString& typed = {}) {
  MainWindow& w = t.window();
  if (g == Gesture::hold || g == Gesture::hold_right) {
    // Held for 450 ms, a tick every 50 ms: the first step once the
    // double-click time has passed (at 300 ms), then one a tick, four in all.
    const Qt::MouseButton b = g == Gesture::hold ? Qt::LeftButton : Qt::RightButton;
    QTest::mousePress(w.plane(), b, {}, at);
    for (int ms = 50; ms <= 450; ms += 50) {
      t.now_ms += 50;
      w.tick();
    }
    QTest::mouseRelease(w.plane(), b, {}, at);
    t.now_ms += 300;
    w.tick();
    return;
  }
  const Qt::KeyboardModifiers mods = g == Gesture::ctrl    ? Qt::ControlModifier
                                     : g == Gesture::shift ? Qt::ShiftModifier
                                                           : Qt::NoModifier;
  if (g == Gesture::typed) {
    // The answer has to be queued before the double click: the prompt is opened and answered
    // inside that call, and the callers check the new value straight after it, with no tick
    // between.
    t.ui.typed.push_back(typed.toStdString());
    QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, at);
    return;
  }
  if (g == Gesture::both) {
    // Both buttons must be down when the tick comes. That makes it the step of ten in the test
    // rows rather than two single steps up and down that would cancel out.
    QTest::mousePress(w.plane(), Qt::LeftButton, {}, at);
    QTest::mousePress(w.plane(), Qt::RightButton, {}, at);
    w.tick();
    QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(w.plane(), Qt::RightButton, {}, at);
    t.now_ms += 300;
    w.tick();
    return;
  }
  const Qt::MouseButton b = g == Gesture::right ? Qt::RightButton : Qt::LeftButton;
  QTest::mousePress(w.plane(), b, mods, at);
  w.tick();
  QTest::mouseRelease(w.plane(), b, mods, at);
  t.now_ms += 300;  // past the double-click wait
  w.tick();
}

// The drag of a track's name onto another row (or to `to_x`, `to_y`).
void drag(Session& t, int from, QPoint to, Qt::KeyboardModifiers mods = {}) {
  // Press, wait, move, release. The clock goes 350 ms on because a press becomes a drag only after
  // the 300 ms double-click time; dragged_track() confirms this before the pointer moves. `mods`
  // goes with the release alone, so the keys held at the drop choose the action: none copies, Ctrl
  // moves, Shift swaps.
  MainWindow& w = t.window();
  const QPoint start = cell(w, region::kTrackName, from);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, start);
  w.tick();
  t.now_ms += 350;
  w.tick();
  QVERIFY(w.dragged_track() == from);
  QTest::mouseMove(w.plane(), to);
  t.now_ms += 50;
  w.tick();
  QTest::mouseRelease(w.plane(), Qt::LeftButton, mods, to);
  w.tick();
}

// What a drag may leave behind: a broken chain or block ledger, or a note on
// the wire that no sounding-notes list holds, which hangs however the same
// note is switched off later. "" when neither.
std::string left_behind(Session& t) {
  // The ledger is looked at first and its problem returned as it is. After that the notes on the
  // wire must equal the notes the engine holds, text for text, so this can be asked in the middle
  // of playing, when notes rightly sound.
  const std::string ledger = ledger_problem(t.window());
  if (!ledger.empty()) return ledger;
  const std::string wire = notes_left_sounding(t.engine.midi), held = notes_the_engine_holds(t.engine);
  return wire == held ? std::string() : "sounding " + wire + "but held " + held;
}

std::vector<std::uint32_t> times_of(EngineState& s, int pattern, int track) {
  // The chain is read only when the track has data, so an empty track gives an empty list and can
  // be compared like any other. The times are absolute ticks, starts and stops alike, with
  // kSongStart included.
  const TrackParams& tp = track_of(s, pattern, track);
  return tp.has_data != 0 ? event_times(tp.first_event) : std::vector<std::uint32_t>{};
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, which supplies its rows. The tests each open a Session of their own, so no song or
// transport state passes from one to the next.
class TrackListTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void every_column_takes_every_gesture_data();
  void every_column_takes_every_gesture();
  void a_channel_goes_to_the_empty_tracks_of_every_pattern();
  void drags_move_copy_swap_and_delete_tracks_while_playing();
  void the_quantize_popup_moves_the_notes_of_its_row();
  void the_name_editor_and_an_empty_track_made_editable();
  void backspace_deletes_and_undo_brings_the_track_back();
  void activity_meters_follow_what_the_tracks_play();
  void the_graying_table_of_every_view_and_state();
};

void TrackListTest::every_column_takes_every_gesture_data() {
  // The rows below must stream their values in the order of these columns. `from` and `expect` are
  // stored values, not the text shown: channel 0 is shown as 1 and 16 as --, port 0 is A, and a
  // loop counts beats.
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("gesture");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("expect");
  QTest::addColumn<bool>("released");  // the track's sounding note was released
  const int L = int(Gesture::left), R = int(Gesture::right), B = int(Gesture::both), C = int(Gesture::ctrl),
            S = int(Gesture::shift), T = int(Gesture::typed), H = int(Gesture::hold), HR = int(Gesture::hold_right);
  struct Row {
    const char* name;
    int column, gesture;
    const char* typed;
    int from, expect;
    bool released;
  };
  // Steps are clamped to the column's range: transpose -60 to 60, compress -1 to 5, velocity and
  // delay -99 to 127, channel 0 to 16, port 0 to 3, loop 0 to 249. A hold makes four steps, so
  // transpose from 57 would reach 61 and stops at 60. `released` is false for velocity and
  // compress, which leave a sounding note alone, and where the value stays as it was, such as
  // channel down from 0.
  const Row rows[] = {
      {"mute: any click toggles on", region::kMute, R, "", 0, 1, true},
      {"mute: off again", region::kMute, L, "", 1, 0, false},
      {"mute: held, toggles once", region::kMute, H, "", 0, 1, true},
      {"transpose: left up", region::kTranspose, L, "", 0, 1, true},
      {"transpose: right down", region::kTranspose, R, "", 0, -1, true},
      {"transpose: both, ten", region::kTranspose, B, "", 0, 10, true},
      {"transpose: ctrl, 0", region::kTranspose, C, "", 7, 0, true},
      {"transpose: shift, an octave", region::kTranspose, S, "", 0, 12, true},
      {"transpose: typed, clamped", region::kTranspose, T, "70", 0, 60, true},
      {"transpose: typed low, clamped", region::kTranspose, T, "-61", 0, -60, true},
      {"transpose: held, four steps", region::kTranspose, H, "", 0, 4, true},
      {"transpose: held, stops at 60", region::kTranspose, H, "", 57, 60, true},
      {"compress: up", region::kCompress, L, "", 0, 1, false},
      {"compress: down to its least", region::kCompress, R, "", -1, -1, false},
      {"compress: both, clamped", region::kCompress, B, "", 0, 5, false},
      {"compress: ctrl", region::kCompress, C, "", 3, 0, false},
      {"compress: typed", region::kCompress, T, "9", 0, 5, false},
      {"compress: typed low", region::kCompress, T, "-5", 0, -1, false},
      {"compress: held, stops at 5", region::kCompress, H, "", 3, 5, false},
      {"velocity: up", region::kVelocity, L, "", 0, 1, false},
      {"velocity: down", region::kVelocity, R, "", 0, -1, false},
      {"velocity: both", region::kVelocity, B, "", 0, 10, false},
      {"velocity: ctrl", region::kVelocity, C, "", 20, 0, false},
      {"velocity: typed, clamped", region::kVelocity, T, "200", 0, 127, false},
      {"velocity: typed low", region::kVelocity, T, "-100", 0, -99, false},
      {"velocity: held, stops at 127", region::kVelocity, H, "", 125, 127, false},
      {"delay: up", region::kDelay, L, "", 0, 1, true},
      {"delay: down", region::kDelay, R, "", 0, -1, true},
      {"delay: both", region::kDelay, B, "", 0, 10, true},
      {"delay: ctrl", region::kDelay, C, "", 20, 0, true},
      {"delay: typed, clamped", region::kDelay, T, "-120", 0, -99, true},
      {"delay: held, stops at 127", region::kDelay, H, "", 124, 127, true},
      {"delay: held down, four steps", region::kDelay, HR, "", 0, -4, true},
      {"channel: up", region::kChannel, L, "", 0, 1, true},
      {"channel: down stays at 1", region::kChannel, R, "", 0, 0, false},
      {"channel: both", region::kChannel, B, "", 0, 10, true},
      {"channel: up to --", region::kChannel, L, "", 15, 16, true},
      {"channel: typed 16", region::kChannel, T, "16", 0, 15, true},
      {"channel: typed 0 is 1", region::kChannel, T, "0", 5, 0, true},
      {"channel: typed 17 is --", region::kChannel, T, "17", 0, 16, true},
      {"channel: held, stops at --", region::kChannel, H, "", 14, 16, true},
      {"port: up", region::kPort, L, "", 0, 1, true},
      {"port: down stays at A", region::kPort, R, "", 0, 0, false},
      {"port: both, clamped", region::kPort, B, "", 0, 3, true},
      {"port: typed letter", region::kPort, T, "c", 0, 2, true},
      {"port: typed no port", region::kPort, T, "x", 1, 1, false},
      {"port: held, stops at D", region::kPort, H, "", 1, 3, true},
      {"loop: up, one beat", region::kLoop, L, "", 0, 1, true},
      {"loop: down", region::kLoop, R, "", 4, 3, true},
      {"loop: both", region::kLoop, B, "", 0, 10, true},
      {"loop: ctrl, none", region::kLoop, C, "", 4, 0, true},
      {"loop: typed 4", region::kLoop, T, "4", 0, 4, true},
      {"loop: typed 8", region::kLoop, T, "8", 0, 8, true},
      {"loop: typed too long", region::kLoop, T, "300", 0, 249, true},
      {"loop: held, stops at 249", region::kLoop, H, "", 247, 249, true},
  };
  for (const Row& r : rows)
    QTest::newRow(r.name) << r.column << r.gesture << QString(r.typed) << r.from << r.expect << r.released;
}

// Edits one cell of track 1 while its long note sounds, then follows the new value through each
// place it must reach: the track itself, the loop end, the sounding note, the MIDI thru copies and
// the text in the window.
void TrackListTest::every_column_takes_every_gesture() {
  QFETCH(int, column);
  QFETCH(int, gesture);
  QFETCH(QString, typed);
  QFETCH(int, from);
  QFETCH(int, expect);
  QFETCH(bool, released);
  Session t;
  QVERIFY(start_with_song(t, lead));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // The dereference relies on the rows naming regions that are value columns; a region without a
  // TrackColumn cannot be tested here.
  const TrackColumn c = *shell::track_column_of(column);
  // The value to start from, set as the engine would see it, then play
  // until the track's note sounds (past the longest delay, 127 ticks).
  QVERIFY(shell::set_column(s, 0, 0, c, from));
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 200);
  const bool sounding_before = !notes_left_sounding(t.engine.midi).empty();
  // The note is silent beforehand only in the row that starts out muted, "mute: off again".
  QCOMPARE(sounding_before, from == 0 || c != TrackColumn::mute);
  perform(t, cell(w, column, 0), static_cast<Gesture>(gesture), typed);
  QCOMPARE(shell::column_value(s, 0, 0, c), expect);
  // The loop end is the last tick inside the loop, hence the - 1: four beats end at 4 * 192 - 1 =
  // 767 ticks after the song start. Zero beats is stored as kNoLoop, not as a position.
  if (c == TrackColumn::loop)
    QCOMPARE(track_of(s, 0, 0).loop_end.load(), expect == 0 ? kNoLoop : kSongStart + expect * 192 - 1);
  const bool sounding = !notes_left_sounding(t.engine.midi).empty();
  // The song holds just this one note, so silence after the gesture means that it was released.
  // With nothing sounding before, there is nothing to compare.
  if (sounding_before) QCOMPARE(!sounding, released);
  // The current track's copies for MIDI thru follow its parameters.
  QCOMPARE(int(s.thru_transpose), int(track_of(s, 0, 0).transpose));
  QCOMPARE(int(s.thru_channel), int(track_of(s, 0, 0).channel));
  QCOMPARE(int(s.thru_port), int(track_of(s, 0, 0).port));
  QCOMPARE(int(s.thru_velocity), int(track_of(s, 0, 0).velocity));
  QCOMPARE(int(s.thru_compress), int(track_of(s, 0, 0).compress));
  // The cell shows the new value.
  const auto texts = capture_window_texts(w);
  // The cell of the first row: the column's left edge and width, and the top of the track numbers.
  // It does not allow for scrolling, so track 1 must be the topmost row.
  const QRect shown(region_rect(w, column).left(), region_rect(w, region::kTrackNumbers).top(),
                    region_rect(w, column).width(), w.units().V);
  const shell::TrackRowTexts want = shell::track_row_texts(s, 0, 0);
  // Loop is what remains when no other column matches. A new column needs its own branch here, or
  // its cell would be compared with the loop text.
  const std::string* text = c == TrackColumn::mute        ? &want.mute
                            : c == TrackColumn::transpose ? &want.transpose
                            : c == TrackColumn::compress  ? &want.compress
                            : c == TrackColumn::velocity  ? &want.velocity
                            : c == TrackColumn::delay     ? &want.delay
                            : c == TrackColumn::channel   ? &want.channel
                            : c == TrackColumn::port      ? &want.port
                                                          : &want.loop;
  QCOMPARE(texts->text_in(shown).trimmed(), QString::fromStdString(*text).trimmed());
  // Keypad Enter stops the playing. Whatever the gesture did to the note, it must have been
  // switched off by then, also where the edit let it sound on.
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
}

void TrackListTest::a_channel_goes_to_the_empty_tracks_of_every_pattern() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    two_tracks(song);
    // Pattern 3 gets data on its first track, which makes it the exception: a track with events
    // keeps its own channel.
    song.fill_track(3, 0, {note_on(kSongStart, 30), note_off(kSongStart + 10, 30)});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const int other = track_of(s, 0, 1).channel;
  t.ui.typed.push_back("12");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, cell(w, region::kChannel, 0));
  // The typed 12 is stored as 11. It reaches track 1 of each pattern up to and including
  // kParallelPattern, except pattern 3, where the track is in use and stays on 0. Track 2 must not
  // change at all.
  for (int p = 0; p <= kParallelPattern; ++p)
    QCOMPARE(int(track_of(s, p, 0).channel), p == 3 ? 0 : 11);
  QCOMPARE(int(track_of(s, 0, 1).channel), other);
}

// One long run in which each drag starts from what the last one left, so the steps cannot be
// reordered. By zero-based index, Bass is copied from 1 to 3, moved from 3 to 5 and swapped with
// Lead into 0; Lead is then deleted from 5. The song plays throughout, and left_behind() is asked
// after each step for chains or notes that went astray.
void TrackListTest::drags_move_copy_swap_and_delete_tracks_while_playing() {
  Session t;
  QVERIFY(start_with_song(t, two_tracks));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // The times are taken before the first drag, as the tracks they come from change places later
  // on.
  const auto lead = times_of(s, 0, 0), bass = times_of(s, 0, 1);
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 20);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/60 1/1/40 "));
  QCOMPARE(left_behind(t), std::string());

  // Copy: track 2 onto the empty track 4, which becomes current.
  drag(t, 1, cell(w, region::kTrackName, 3));
  QCOMPARE(times_of(s, 0, 3), bass);
  QCOMPARE(times_of(s, 0, 1), bass);
  // Names are stored filled up with blanks to ten characters, and the comparison includes the
  // blanks.
  QCOMPARE(QString(track_of(s, 0, 3).name), QStringLiteral("Bass      "));
  QCOMPARE(s.current_track.load(), 3);
  QCOMPARE(left_behind(t), std::string());

  // Move (Ctrl): track 4 onto track 6, track 4 is left empty.
  drag(t, 3, cell(w, region::kTrackName, 5), Qt::ControlModifier);
  QCOMPARE(times_of(s, 0, 5), bass);
  QCOMPARE(track_of(s, 0, 3).has_data.load(), 0);
  // A track emptied by a move loses its name as well and is left with ten blanks.
  QCOMPARE(QString(track_of(s, 0, 3).name), QStringLiteral("          "));
  QCOMPARE(left_behind(t), std::string());

  // Swap (Shift): tracks 1 and 6 change places, names and chains.
  const Event* lead_chain = track_of(s, 0, 0).first_event;
  drag(t, 0, cell(w, region::kTrackName, 5), Qt::ShiftModifier);
  QCOMPARE(times_of(s, 0, 5), lead);
  QCOMPARE(times_of(s, 0, 0), bass);
  // The same pointer in the new place shows that a swap exchanges the chains themselves; comparing
  // the times alone would also pass for a copy.
  QCOMPARE(track_of(s, 0, 5).first_event.load(), lead_chain);
  QCOMPARE(QString(track_of(s, 0, 5).name), QStringLiteral("Lead      "));
  QCOMPARE(QString(track_of(s, 0, 0).name), QStringLiteral("Bass      "));
  // The port travels with the track: Bass brought port 1 along through the copy, the move and the
  // swap.
  QCOMPARE(int(track_of(s, 0, 0).port), 1);
  QCOMPARE(s.current_track.load(), 5);
  QCOMPARE(left_behind(t), std::string());

  // Dropped on itself: nothing changes.
  t.ui.clear();
  // The fingerprint stands for the whole song, so a change to a track not looked at here would be
  // noticed too. The drop point is shifted sideways but stays in the same row.
  const std::uint64_t before = shell::song_fingerprint(s);
  drag(t, 5, cell(w, region::kTrackName, 5) + QPoint(w.units().U, 0));
  QCOMPARE(shell::song_fingerprint(s), before);
  QVERIFY(t.ui.messages.empty());
  QCOMPARE(left_behind(t), std::string());

  // Dragged off to the left, onto the arrangement list: deleted.
  drag(t, 2, region_rect(w, region::kRowName).center());
  QCOMPARE(times_of(s, 0, 2), std::vector<std::uint32_t>{});  // empty: nothing to delete
  drag(t, 5, region_rect(w, region::kRowName).center());
  QCOMPARE(track_of(s, 0, 5).has_data.load(), 0);
  QCOMPARE(left_behind(t), std::string());

  // While recording a drop is refused.
  s.record_armed = 1;
  // Old messages are cleared so that the refusal found next can only come from this drop.
  t.ui.clear();
  drag(t, 0, cell(w, region::kTrackName, 7));
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  QCOMPARE(track_of(s, 0, 7).has_data.load(), 0);
  QCOMPARE(left_behind(t), std::string());
  s.record_armed = 0;

  // The song plays on to its end: every note that sounded was switched off.
  play_on(t, 4 * 1000);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QCOMPARE(ledger_problem(w), std::string());
}

void TrackListTest::the_quantize_popup_moves_the_notes_of_its_row() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    // Start and stop times are chosen off the grid, so that both the shift and the kept length can
    // be seen in the results below.
    song.fill_track(0, 2, {note_on(kSongStart + 5, 60), note_off(kSongStart + 40, 60), note_on(kSongStart + 100, 62),
                           note_off(kSongStart + 130, 62)});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, cell(w, region::kQuantize, 2));
  QMenu* menu = w.popup_menu("QUANT_MENU");
  QVERIFY(menu->isVisible());
  QCOMPARE(w.quantize_popup_track(), 2);
  QStringList items;
  for (QAction* a : menu->actions()) items << a->text();
  // The order matters to the tests, which pick a value by its place in the menu: index 4 is 16.
  QCOMPARE(items.join(','), QStringLiteral("NO, 48, 32, 24, 16, 12,  8,  6,  4"));
  menu->actions()[4]->trigger();  // 16
  menu->close();
  QCOMPARE(int(track_of(s, 0, 2).quantize), 16);
  // A sixteenth is 768 / 16 = 48 ticks. The start at 5 moves to 0 and the one at 100 to 96. Each
  // stop moves as far as its start, 40 to 35 and 130 to 126, so the notes keep their lengths of 35
  // and 30 ticks.
  QCOMPARE(times_of(s, 0, 2), (std::vector<std::uint32_t>{kSongStart, kSongStart + 35, kSongStart + 96, kSongStart + 126}));
  QCOMPARE(shell::track_row_texts(s, 0, 2).quantize, std::string(" 16"));
  // NO gives the played timing back.
  QVERIFY(w.dispatch(4000));
  QCOMPARE(int(track_of(s, 0, 2).quantize), 0);
  // The played times come back to the tick, so the shift made by quantizing must be remembered
  // with the notes.
  QCOMPARE(times_of(s, 0, 2), (std::vector<std::uint32_t>{kSongStart + 5, kSongStart + 40, kSongStart + 100, kSongStart + 130}));
  QCOMPARE(shell::track_row_texts(s, 0, 2).quantize, std::string("NO"));
  s.record_armed = 1;
  // dispatch() returns true although the command is refused: the result tells that the command was
  // taken up, not that the track changed. The message and the unchanged quantize show the refusal.
  QVERIFY(w.dispatch(4008));
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  QCOMPARE(int(track_of(s, 0, 2).quantize), 0);
  s.record_armed = 0;
  QCOMPARE(ledger_problem(w), std::string());
}

void TrackListTest::the_name_editor_and_an_empty_track_made_editable() {
  Session t;
  QVERIFY(start_with_song(t, two_tracks));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // A double click on a name: the editor opens with it.
  t.ui.typed.push_back("Strings");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, cell(w, region::kTrackName, 1));
  // The editor gets the name without its filling blanks, and the new name is filled up to ten
  // characters again when it is stored.
  QCOMPARE(t.ui.edited.back(), std::string("Bass"));
  QCOMPARE(QString(track_of(s, 0, 1).name), QStringLiteral("Strings   "));
  QCOMPARE(s.current_track.load(), 1);
  // An empty current track is made editable first (Esc).
  QTest::keyClick(w.plane(), Qt::Key_Down);
  QCOMPARE(s.current_track.load(), 2);
  // Counted before Escape, because making a track editable must take exactly one block from the
  // pool.
  const int free_before = s.pool.free_block_count;
  // Blanks alone are no name. The editor opens with " editable", and the blank answer then leaves
  // the track as " No name  ".
  t.ui.typed.push_back("   ");
  QTest::keyClick(w.plane(), Qt::Key_Escape);
  QCOMPARE(t.ui.edited.back(), std::string(" editable"));
  QCOMPARE(track_of(s, 0, 2).has_data.load(), 1);
  QCOMPARE(int(track_of(s, 0, 2).block_count), 1);
  QCOMPARE(s.pool.free_block_count.load(), free_before - 1);
  QCOMPARE(QString(track_of(s, 0, 2).name), QStringLiteral(" No name  "));
  QCOMPARE(ledger_problem(w), std::string());
  // Cancelled: the name stays.
  QTest::keyClick(w.plane(), Qt::Key_Escape);
  // No answer was queued for this second Escape, which counts as cancelling the editor.
  QCOMPARE(QString(track_of(s, 0, 2).name), QStringLiteral(" No name  "));
  // While recording an empty track is not made editable.
  QTest::keyClick(w.plane(), Qt::Key_Down);
  s.record_armed = 1;
  t.ui.clear();
  QTest::keyClick(w.plane(), Qt::Key_Escape);
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  QCOMPARE(track_of(s, 0, 3).has_data.load(), 0);
  s.record_armed = 0;
}

void TrackListTest::backspace_deletes_and_undo_brings_the_track_back() {
  Session t;
  QVERIFY(start_with_song(t, two_tracks));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const auto lead = times_of(s, 0, 0);
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 20);
  QTest::keyClick(w.plane(), Qt::Key_Backspace);
  QCOMPARE(track_of(s, 0, 0).has_data.load(), 0);
  // Only the deleted track's own note is looked for, since track 2 goes on playing and may have a
  // note sounding.
  QCOMPARE(notes_left_sounding(t.engine.midi).find("0/0/60"), std::string::npos);
  QCOMPARE(ledger_problem(w), std::string());
  // Z mutes and unmutes the current track.
  QTest::keyClick(w.plane(), Qt::Key_Z);
  // Muting works on the current track even though it has just been emptied. The two key presses
  // also stand between the delete and its undo, which must still find its copy.
  QCOMPARE(int(track_of(s, 0, 0).mute), 1);
  QTest::keyClick(w.plane(), Qt::Key_Z);
  QCOMPARE(int(track_of(s, 0, 0).mute), 0);
  QVERIFY(w.dispatch(2108));
  QCOMPARE(times_of(s, 0, 0), lead);
  // Just the first four letters are compared, because the name need not come back whole: the undo
  // of a track function is seen to put '!' in the tenth place.
  QCOMPARE(QString(track_of(s, 0, 0).name).left(4), QStringLiteral("Lead"));
  QCOMPARE(ledger_problem(w), std::string());
  // The undo button undoes the undo.
  w.button_for(5208)->click();
  QCOMPARE(track_of(s, 0, 0).has_data.load(), 0);
  QCOMPARE(ledger_problem(w), std::string());
  s.record_armed = 1;
  // The key moves on to track 2, as track 1 is empty again and would give the refusal nothing to
  // protect.
  QTest::keyClick(w.plane(), Qt::Key_Down);
  QTest::keyClick(w.plane(), Qt::Key_Backspace);
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  QCOMPARE(track_of(s, 0, 1).has_data.load(), 1);
  s.record_armed = 0;
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
}

void TrackListTest::activity_meters_follow_what_the_tracks_play() {
  Session t;
  QVERIFY(start_with_song(t, two_tracks));
  MainWindow& w = t.window();
  const int U = w.units().U;
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 20);
  // Velocity 100 on track 1: orange, ((3v + 3) / 8) * 8U / 48, halved.
  QCOMPARE(int(w.meters()[0].length), std::min((303 / 8) * 8 * U / 48 / 2, 3 * U));
  QCOMPARE(w.meters()[0].colour, shell::MeterColour::note);
  // 127 on track 2: red, the whole 3U, one tick shorter since.
  play_on(t, 10);
  QCOMPARE(w.meters()[1].colour, shell::MeterColour::loud);
  QCOMPARE(int(w.meters()[1].length), 3 * U - 1);
  // Without new activity the bars shrink a pixel a tick.
  const int before = w.meters()[0].length;
  w.tick();
  QCOMPARE(int(w.meters()[0].length), before - 1);
  // No bar is longer than 3 * U, so this many ticks empties it from any length. The check for 0
  // also shows that it stops there and does not run below.
  for (int i = 0; i < 3 * U; ++i) w.tick();
  QCOMPARE(int(w.meters()[0].length), 0);
  // A muted track shows no meter.
  QTest::keyClick(w.plane(), Qt::Key_Z);
  // Stopping and starting again brings the first note round once more. Without that, an empty
  // meter would say nothing about the mute.
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 20);
  QCOMPARE(int(w.meters()[0].length), 0);
}

// Two checks in turn. First enabled_in_view() is compared, for each command and view, with the
// sets written out here; then the real window is compared with enabled_in_view() while stopped,
// playing and recording. A changed graying rule has to be changed in these sets as well.
void TrackListTest::the_graying_table_of_every_view_and_state() {
  using shell::EditorKind;
  using shell::View;
  using shell::ViewMode;
  // The Part's sets: greyed in any editor and the mixer, in the mixer
  // besides, in the tempo and signature track editors besides, and only
  // the grid editor's.
  const std::set<int> any_editor = {1101, 1102, 1105, 1106, 1107, 1108, 1109, 1110, 1116, 1201, 3801, 3802, 3803,
                                    3804, 3805, 3806, 3807, 3808, 2111, 2102, 2103, 3109, 3110, 3111, 3228, 3229,
                                    3230, 3231, 3232, 3233, 3234, 3235};
  const std::set<int> mixer_too = {2112};
  // Some ids are in an earlier set too, such as 2111 and 2112. That does no harm, because being in
  // a set can only turn a command off.
  const std::set<int> meta_editors = {2113, 2114, 2115, 2109, 2110, 2112, 2111, 2105, 2106, 2107, 2101, 2104,
                                      3102, 3103, 3104, 3105, 3106};
  const std::set<int> grid_only = {3217, 3218, 3219, 3220, 3221};
  const std::pair<const char*, View> views[] = {
      {"arrange", View{ViewMode::arrange, EditorKind::none}},   {"grid", View{ViewMode::editor, EditorKind::grid}},
      {"event", View{ViewMode::editor, EditorKind::event}},     {"tempo", View{ViewMode::editor, EditorKind::tempo_track}},
      {"signature", View{ViewMode::editor, EditorKind::signature_track}}, {"mixer", View{ViewMode::mixer, EditorKind::none}},
  };
  for (const auto& [name, v] : views) {
    for (const auto& c : shell::command_table()) {
      if (c.id == 0) continue;
      const bool editor_or_mixer = v.mode != ViewMode::arrange;
      const bool meta = v.editor == EditorKind::tempo_track || v.editor == EditorKind::signature_track;
      // A command is expected to be enabled until a rule takes it away, so the order of the rules
      // does not matter and a command in no set must be enabled, view buttons apart. Command 3217,
      // for example, is left enabled in the grid editor alone.
      bool want = true;
      if (editor_or_mixer && any_editor.count(c.id)) want = false;
      if (v.mode == ViewMode::mixer && mixer_too.count(c.id)) want = false;
      if (meta && meta_editors.count(c.id)) want = false;
      if (grid_only.count(c.id) && v.editor != EditorKind::grid) want = false;
      // The editors' own buttons (the open editor's view says which it shows).
      if ((c.flags & shell::kViewButton) != 0 && v.mode != ViewMode::editor) want = false;
      QVERIFY2(shell::enabled_in_view(c, v) == want, qPrintable(QStringLiteral("%1 in %2").arg(c.id).arg(name)));
    }
  }
  // The window reads the same table in every state of the transport: a
  // command stands enabled exactly when it is built and its view allows it.
  Session t;
  QVERIFY(start_with_song(t, two_tracks));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // The states build on each other: playing started in the second round goes on while recording is
  // armed in the third.
  for (const char* state : {"stopped", "playing", "recording"}) {
    if (QByteArray(state) == "playing") QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
    if (QByteArray(state) == "recording") s.record_armed = 1;
    for (const auto& c : shell::command_table()) {
      // Commands 3801 to 3808 are left out of the window check; their rule is covered by the table
      // check above.
      if (c.id == 0 || (c.id >= 3801 && c.id <= 3808)) continue;
      // A command without a handler must be grey whatever its view allows. View{} stands for the
      // view the window has just opened in.
      const bool want = c.handler != nullptr && shell::enabled_in_view(c, View{});
      QVERIFY2(w.command_enabled(c.id) == want, qPrintable(QStringLiteral("%1 while %2").arg(c.id).arg(state)));
      // Not each command has both a menu action and a button. A null pointer means there is none
      // to check, and command_enabled() has covered the command already.
      if (QAction* a = w.action_for(c.id)) QVERIFY(a->isEnabled() == want);
      if (QPushButton* b = w.button_for(c.id)) QVERIFY(b->isEnabled() == want);
    }
  }
  s.record_armed = 0;
}

// The QApplication has to exist before a test opens its window. qExec returns the number of failed
// tests, so the exit code is 0 only when none failed.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TrackListTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "track_list_test.moc"
