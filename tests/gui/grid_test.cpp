// The grid editor driven through the window with real presses, moves and
// releases over the drawn notes: one table of gestures and the chain each
// must leave, with the chain checker and the ledger after each; Undo; step
// input from keys played into the virtual input; editing while the song
// plays.

#include <QPushButton>
#include <QtTest>
#include <sstream>

#include "editors/eventlist/list_rows.h"
#include "editors/grid/grid_model.h"
#include "files/song_file.h"
#include "gui_support.h"
#include "model/chain_check.h"
#include "model/chain_edit.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
namespace er = qvx::editors::eregion;

namespace {

// Chain times of the song's notes: A 60 at 100, B 62 and E 60 at 400,
// C 64 at 700, D 90 at 1000. The grid opens at 0 with pitch 48 at its left.
void notes_song(TestSong& song) {
  song.fill_track(0, 0, {note_on(100, 60), note_off(196, 60), note_on(400, 62), note_on(400, 60, 70),
                         note_off(448, 60), note_off(496, 62), note_on(700, 64), note_off(796, 64),
                         note_on(1000, 90), note_off(1048, 90)});
}
const char* const kNotes = "60@100+96 62@400+96 60@400+48 64@700+96 90@1000+48";

// The notes of the track as "pitch@start+length", a star when selected.
std::string chain_notes(EngineState& s) {
  std::string out;
  for (Event* e = track_of(s, 0, 0).first_event; is_event_kind(event_kind(e)); e = next_event(e)) {
    if (!is_note_start(e)) continue;
    const NoteStop ns = note_stop_of(e);
    const bool closed = ns.open == 0 && event_kind(ns.stop) != EV_END;
    if (!out.empty()) out += ' ';
    out += std::to_string(event_data1(e)) + "@" + std::to_string(event_time(e)) + "+" +
           (closed ? std::to_string(event_time(ns.stop) - event_time(e)) : std::string("open"));
    if (closed && note_mark(ns.stop, kMarkSelected)) out += '*';
  }
  return out;
}

// Where (pitch, tick) lies on the window, from the grid's own geometry as
// it opens (view at 0, pitch 48 leftmost).
struct Points {
  editors::GridValues v;
  editors::GridGeometry g;
  explicit Points(MainWindow& w) {
    const QRect r = region_rect(w, er::kRows);
    v.view_start = 0;
    v.lowest_pitch = 48;
    g = editors::grid_layout(v, r.left(), r.top(), r.width(), w.units().F, w.units().V);
  }
  QPoint at(int pitch, int tick) const {
    return {g.left + (pitch - v.lowest_pitch) * g.row_width + g.row_width / 2,
            g.grid_top + (tick - v.view_start) / v.ticks_per_pixel};
  }
  QPoint key(int pitch) const { return {at(pitch, 0).x(), g.keyboard_top + g.keyboard_height - 2}; }
};

bool said(const Session& t, const std::string& text) {
  for (const auto& m : t.ui.messages)
    if (m.text == text) return true;
  for (const auto& m : t.ui.notices)
    if (m.text == text) return true;
  return false;
}

// One gesture: the button, the keys at the press and at the release, and
// where it starts and ends as (pitch, tick) of the grid (dx columns and dy
// pixel rows from the start). Held: the button stays down past the drag's
// delay before the mouse moves.
struct Gesture {
  Qt::MouseButton button = Qt::LeftButton;
  Qt::KeyboardModifiers mods{};
  int pitch = 0, tick = 0;
  int dx = 0, dy = 0;
  Qt::KeyboardModifiers release_mods{};
  bool keyboard = false;  // a press on the keyboard row over `pitch`
};

void perform(Session& t, const Points& p, const Gesture& g) {
  MainWindow& w = t.window();
  const QPoint from = g.keyboard ? p.key(g.pitch) : p.at(g.pitch, g.tick);
  const QPoint to = from + QPoint(g.dx * p.g.row_width, g.dy);
  QTest::mousePress(w.plane(), g.button, g.mods, from);
  t.now_ms += 300;
  if (to != from) QTest::mouseMove(w.plane(), to);
  QTest::mouseRelease(w.plane(), g.button, g.release_mods, to);
  t.now_ms += 50;
  w.tick();
}

constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kAlt = Qt::AltModifier;
constexpr auto kRight = Qt::RightButton;

}  // namespace

Q_DECLARE_METATYPE(std::vector<Gesture>)

class GridTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void gestures_leave_the_chain_data();
  void gestures_leave_the_chain();
  void undo_gives_back_the_track_as_it_was_at_entry();
  void the_song_file_keeps_the_view_values();
  void step_input_puts_chords_at_the_step_position();
  void editing_while_playing_leaves_no_note_hanging();
  void a_drag_in_progress_shows_the_notes_at_their_new_place();
  void select_notes_from_the_menu();
  void dragging_out_of_the_grid_scrolls_it();
  void dragging_past_the_sides_scrolls_the_pitches();
  void a_step_chord_outside_the_view_scrolls_the_grid_to_it();
  void playing_turns_the_pages();
  void the_lane_sets_draws_and_erases_values();
  void labels_and_bar_numbers_stay_readable_at_every_zoom_step();
  void keys_show_their_buttons_down_while_they_run();
};

void GridTest::gestures_leave_the_chain_data() {
  QTest::addColumn<std::vector<Gesture>>("gestures");
  QTest::addColumn<bool>("snap");
  QTest::addColumn<QString>("chain");
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("heard");  // a note the synth must have received (-1: none asked)
  struct Case {
    const char* name;
    std::vector<Gesture> gestures;
    bool snap;
    const char* chain;
    const char* message;
    int heard;
  };
  const Case cases[] = {
      {"left click on a note selects it and plays it", {{Qt::LeftButton, {}, 60, 120}}, false,
       "60@100+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", 60},
      {"shift click adds to the selection", {{Qt::LeftButton, {}, 60, 120}, {Qt::LeftButton, kShift, 64, 720}}, false,
       "60@100+96* 62@400+96 60@400+48 64@700+96* 90@1000+48", "", -1},
      {"shift click on a selected note takes it out", {{Qt::LeftButton, {}, 60, 120}, {Qt::LeftButton, kShift, 60, 120}},
       false, kNotes, "", -1},
      {"right press on empty space draws the remembered length", {{kRight, {}, 70, 200}}, false,
       "60@100+96 70@200+47* 62@400+96 60@400+48 64@700+96 90@1000+48", "", 70},
      {"drawing snaps the start to the grid", {{kRight, {}, 70, 210}}, true,
       "60@100+96 70@192+47* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"a drawn note takes the dragged length as it is", {{kRight, {}, 70, 200, 0, 12}}, false,
       "60@100+96 70@200+104* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"the length of a clicked note is remembered; the selection stays", {{Qt::LeftButton, {}, 90, 1010}, {kRight, {}, 70, 200}},
       false, "60@100+96 70@200+48* 62@400+96 60@400+48 64@700+96 90@1000+48*", "", -1},
      {"ctrl right on a note draws over it: Note Overlaps!", {{kRight, kCtrl, 60, 120}}, false, kNotes,
       "Note Overlaps!", -1},
      {"shift right erases every note it passes", {{kRight, kShift, 62, 420, 2, (720 - 420) / 8}}, false,
       "60@100+96 60@400+48 90@1000+48", "", -1},
      {"the rubber band selects the notes it spans", {{Qt::LeftButton, {}, 50, 40, 16, (750 - 40) / 8}}, false,
       "60@100+96* 62@400+96* 60@400+48* 64@700+96* 90@1000+48", "", -1},
      {"a click on empty space deselects", {{Qt::LeftButton, {}, 60, 120}, {Qt::LeftButton, {}, 80, 40}}, false, kNotes,
       "", -1},
      {"shift band takes notes out of the selection",
       {{Qt::LeftButton, {}, 50, 40, 16, (750 - 40) / 8}, {Qt::LeftButton, kShift, 61, 380, 2, 20}}, false,
       "60@100+96* 62@400+96 60@400+48* 64@700+96* 90@1000+48", "", -1},
      {"a drag that starts downwards shifts in time only", {{Qt::LeftButton, {}, 60, 120, 1, 24}}, false,
       "60@292+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"a drag that starts sideways transposes only", {{Qt::LeftButton, {}, 60, 120, 3, 1}}, false,
       "63@100+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", 63},
      {"ctrl frees both axes", {{Qt::LeftButton, kCtrl, 60, 120, 2, 12}}, false,
       "62@196+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"with snap the moved start lands on the grid", {{Qt::LeftButton, {}, 60, 120, 0, 12}}, true,
       "60@192+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"alt at the release copies", {{Qt::LeftButton, {}, 60, 120, 0, 12, kAlt}}, false,
       "60@100+96 60@196+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"the selection moves together",
       {{Qt::LeftButton, {}, 60, 120}, {Qt::LeftButton, kShift, 64, 720}, {Qt::LeftButton, {}, 64, 720, 0, 6}}, false,
       "60@148+96* 62@400+96 60@400+48 64@748+96* 90@1000+48", "", -1},
      {"a shift past tick 0 stops there", {{Qt::LeftButton, {}, 60, 120, 0, -30}}, false,
       "60@0+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"a transposition past 127 stops there", {{Qt::LeftButton, {}, 90, 1010, 40, 0}}, false,
       "60@100+96 62@400+96 60@400+48 64@700+96 127@1000+48*", "", -1},
      {"a right drag lengthens the note", {{kRight, {}, 60, 120, 0, 17}}, false,
       "60@100+160* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"with snap the length ends one tick before the grid", {{kRight, {}, 60, 120, 0, 17}}, true,
       "60@100+143* 62@400+96 60@400+48 64@700+96 90@1000+48", "", -1},
      {"a shortening right drag", {{kRight, {}, 64, 780, 0, -8}}, false,
       "60@100+96 62@400+96 60@400+48 64@700+16* 90@1000+48", "", -1},
      {"lengthening into the next note of the pitch: Note Overlaps!", {{kRight, {}, 60, 120, 0, 42}}, false,
       "60@100+96* 62@400+96 60@400+48 64@700+96 90@1000+48", "Note Overlaps!", -1},
      {"alt right drag gives every selected note the length",
       {{Qt::LeftButton, {}, 60, 120}, {Qt::LeftButton, kShift, 64, 720}, {kRight, {}, 60, 120, 0, 5, kAlt}}, false,
       "60@100+64* 62@400+96 60@400+48 64@700+64* 90@1000+48", "", -1},
      {"a click on the keyboard plays the key", {{Qt::LeftButton, {}, 67, 0, 0, 0, {}, true}}, false, kNotes, "", 67},
  };
  for (const Case& c : cases)
    QTest::newRow(c.name) << c.gestures << c.snap << QString::fromLatin1(c.chain) << QString::fromLatin1(c.message)
                          << c.heard;
}

void GridTest::gestures_leave_the_chain() {
  QFETCH(std::vector<Gesture>, gestures);
  QFETCH(bool, snap);
  QFETCH(QString, chain);
  QFETCH(QString, message);
  QFETCH(int, heard);
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3214));
  QCOMPARE(int(w.editor_kind()), int(shell::EditorKind::grid));
  QCOMPARE(QString::fromStdString(chain_notes(s)), QString::fromLatin1(kNotes));
  if (snap) QVERIFY(w.dispatch(5268));
  QVERIFY(w.button_for(5268)->isChecked() == snap);
  const Points p(w);
  for (const Gesture& g : gestures) perform(t, p, g);
  QCOMPARE(QString::fromStdString(chain_notes(s)), chain);
  if (!message.isEmpty()) QVERIFY2(said(t, message.toStdString()), qPrintable(message));
  if (message.isEmpty()) QCOMPARE(int(t.ui.messages.size() + t.ui.notices.size()), 0);
  if (heard >= 0) {
    bool found = false;
    for (const NoteSent& n : notes_sent(t.engine.midi)) found = found || (n.on && n.note == heard);
    QVERIFY2(found, qPrintable(QStringLiteral("note %1 was not heard").arg(heard)));
  }
  const TrackParams& tp = track_of(s, 0, 0);
  const ChainReport r = check_chain(s.pool, tp.first_event, tp.block_count);
  QVERIFY2(r.ok, r.why.c_str());
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void GridTest::undo_gives_back_the_track_as_it_was_at_entry() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(5201));
  const Points p(w);
  perform(t, p, {Qt::LeftButton, {}, 60, 120, 0, 24});
  perform(t, p, {kRight, {}, 75, 600});
  QVERIFY(QString::fromStdString(chain_notes(t.s())) != QString::fromLatin1(kNotes));
  QVERIFY(w.dispatch(5208));
  // The copy was taken before the move, with the note already selected.
  QCOMPARE(QString::fromStdString(chain_notes(t.s())),
           QStringLiteral("60@100+96* 62@400+96 60@400+48 64@700+96 90@1000+48"));
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // Leaving from the grid clears every selection mark.
  perform(t, p, {Qt::LeftButton, {}, 60, 120});
  QVERIFY(w.dispatch(5250));
  QVERIFY(w.work_view() == nullptr);
  QCOMPARE(QString::fromStdString(chain_notes(t.s())), QString::fromLatin1(kNotes));
}

void GridTest::the_song_file_keeps_the_view_values() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3214));
  // Zoom up twice (8 -> 12 -> 16), the width down once (8 -> 6), the lane
  // header stepped once to the polyphonic pressure, Hide Groove and Snap on.
  click(t, er::kGridZoom, Qt::LeftButton);
  click(t, er::kGridZoom, Qt::LeftButton);
  click(t, er::kGridWidth, Qt::RightButton);
  const Points p(w);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, QPoint(p.g.lane_left() + p.g.lane_width() / 2, p.g.keyboard_top + 2));
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, QPoint(p.g.lane_left() + p.g.lane_width() / 2, p.g.keyboard_top + 2));
  QVERIFY(w.dispatch(5267));
  QVERIFY(w.dispatch(5268));
  // The splitter dragged 40 pixels to the left.
  const int split = p.g.lane_left();
  const QPoint on_split(split, p.g.grid_top + 20);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, on_split);
  QTest::mouseMove(w.plane(), on_split - QPoint(40, 0));
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, on_split - QPoint(40, 0));
  const SongSettings& st = w.song_settings();
  QCOMPARE(int(st.editor_view[2]), p.g.note_area_width - 40);
  editors::GridValues v;
  editors::grid_values_from_song(st, v);
  QCOMPARE(v.ticks_per_pixel, 16);
  QCOMPARE(v.row_width_factor, 6);
  QCOMPARE(v.lane_type, editors::kLanePolyPressure);
  QVERIFY(v.hide_groove && v.snap_on);
  // Saved and read back.
  const std::string path = t.path("VIEW.SNG");
  QVERIFY(save_song(t.s(), st, path).ok());
  SongSettings back;
  QVERIFY(load_song(t.s(), back, path).ok());
  editors::GridValues r;
  editors::grid_values_from_song(back, r);
  QCOMPARE(r.ticks_per_pixel, 16);
  QCOMPARE(r.row_width_factor, 6);
  QCOMPARE(r.lane_type, editors::kLanePolyPressure);
  QVERIFY(r.hide_groove && r.snap_on);
  QCOMPARE(int(back.grid_zoom_percent), int(st.grid_zoom_percent));
  QVERIFY(back.grid_zoom_percent >= 50);
  // Typed values go down onto the series: 20 gives 16 ticks per row, 7 a width of 6.
  t.ui.typed.push_back("20");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, er::kGridZoom).center());
  t.ui.typed.push_back("7");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, er::kGridWidth).center());
  editors::GridValues typed;
  editors::grid_values_from_song(w.song_settings(), typed);
  QCOMPARE(typed.ticks_per_pixel, 16);
  QCOMPARE(typed.row_width_factor, 6);
}

// A note dragged below the grid scrolls the view on while the button is
// held, and lands past the bottom; above the grid the view goes back, not
// before 0.
void GridTest::dragging_out_of_the_grid_scrolls_it() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3214));
  const Points p(w);
  const QPoint from = p.at(60, 120);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, from);
  t.now_ms += 300;
  const QPoint below(from.x(), p.g.grid_bottom() + 5);
  QTest::mouseMove(w.plane(), below);
  for (int i = 0; i < 5; ++i) {
    t.now_ms += 400;
    w.tick();
  }
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, below);
  const std::string after = chain_notes(t.s());
  const std::int32_t pixel_shift = (below.y() - from.y()) * p.v.ticks_per_pixel;
  // The dragged note is the selected one.
  int moved_to = -1;
  std::istringstream notes(after);
  for (std::string n; notes >> n;)
    if (n.back() == '*') moved_to = std::stoi(n.substr(n.find('@') + 1));
  QVERIFY2(moved_to > 100 + pixel_shift, after.c_str());
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

// A note dragged sideways past the note area's edge scrolls the columns on
// while the button is held (the keyboard's labels follow) and lands past
// what the view showed at the press; to the left the columns stop at pitch 0.
void GridTest::dragging_past_the_sides_scrolls_the_pitches() {
  struct Case {
    const char* name;
    bool right;
  };
  for (const Case& k : {Case{"past the right edge", true}, Case{"past the left edge", false}}) {
    Session t;
    QVERIFY(start_with_song(t, notes_song));
    MainWindow& w = t.window();
    QVERIFY(w.dispatch(3214));
    const Points p(w);
    const QRect keys(p.g.left, p.g.keyboard_top, p.g.note_area_width, p.g.keyboard_height);
    const QString labels_at_open = capture_window_texts(w)->text_in(keys);
    const QPoint from = p.at(60, 120);
    QTest::mousePress(w.plane(), Qt::LeftButton, {}, from);
    t.now_ms += 300;
    // Sideways first, so the drag only transposes.
    QTest::mouseMove(w.plane(), from + QPoint(k.right ? 3 * p.g.row_width : -3 * p.g.row_width, 1));
    const QPoint out(k.right ? p.g.note_right() + 4 : p.g.left - 4, from.y() + 1);
    QTest::mouseMove(w.plane(), out);
    for (int i = 0; i < 8; ++i) {
      t.now_ms += 50;
      w.tick();
    }
    QVERIFY2(capture_window_texts(w)->text_in(keys) != labels_at_open, k.name);
    QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, out);
    // The dragged note is the selected one; its start stayed.
    int pitch = -1;
    std::istringstream notes(chain_notes(t.s()));
    for (std::string n; notes >> n;)
      if (n.back() == '*') {
        QCOMPARE(QString::fromStdString(n.substr(n.find('@'))), QStringLiteral("@100+96*"));
        pitch = std::stoi(n);
      }
    // Where the release point lay on the columns as they were at the press.
    const int at_open = p.v.lowest_pitch + (out.x() - p.g.left) / p.g.row_width;
    if (k.right)
      QVERIFY2(pitch > at_open, qPrintable(QStringLiteral("%1: %2").arg(k.name).arg(pitch)));
    else
      QVERIFY2(pitch >= 0 && pitch < at_open - 1, qPrintable(QStringLiteral("%1: %2").arg(k.name).arg(pitch)));
    QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  }
}

// A chord that goes in outside the view scrolls the grid so that it shows
// (the header names the view's first position); one inside leaves the view
// where it is. Either way the note is drawn at its place.
void GridTest::a_step_chord_outside_the_view_scrolls_the_grid_to_it() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3214));
  key(t, Qt::Key_5);  // the step: 48 ticks
  QVERIFY(w.dispatch(5263));
  const Points p(w);
  const QRect header(p.g.left, p.g.top, p.g.note_area_width, p.g.char_height);
  editors::EditorState ed;
  auto view_start = [&] {
    QString text = capture_window_texts(w)->text_in(header).simplified();
    text.remove(0, text.indexOf(' ') + 1);
    editors::RowFormat f{s, ed};
    return editors::typed_list_position(f, text.toStdString()).value_or(-1);
  };
  QCOMPARE(view_start(), 0);
  const std::int32_t page = p.g.grid_height * p.v.ticks_per_pixel;
  struct Case {
    const char* name;
    std::int32_t position;
    bool scrolls;
  };
  const Case cases[] = {{"inside the view", 600, false},
                        {"below the view", 20000, true},
                        {"inside again", 20000 + page / 2, false},
                        {"back above the view", 300, true}};
  for (const Case& k : cases) {
    const std::int32_t before = view_start();
    s.step_position = k.position;
    t.engine.midi.inject_short(0x90, 57, 100);
    t.engine.midi.inject_short(0x80, 57, 0);
    play_on(t, 30);
    const std::int32_t after = view_start();
    QVERIFY2((after != before) == k.scrolls, k.name);
    QVERIFY2(after <= k.position && k.position < after + page, k.name);
    // The note's bar, grey (not selected), two pixel rows into the note at
    // its left edge, one pixel into the column (the velocity line runs down
    // its middle).
    const QImage shot = w.plane()->grab().toImage();
    const qreal r = shot.devicePixelRatio();
    const int x = p.g.left + (57 - p.v.lowest_pitch) * p.g.row_width + 1;
    const int y = p.g.grid_top + (k.position - after) / p.v.ticks_per_pixel + 2;
    QVERIFY2(shot.pixelColor(int(x * r), int(y * r)) == QColor(128, 128, 128), k.name);
  }
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void GridTest::step_input_puts_chords_at_the_step_position() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3214));
  QVERIFY(w.button_for(5263)->isVisible());
  QVERIFY(w.dispatch(5263));
  QVERIFY(s.step_input != 0 && w.button_for(5263)->isChecked());
  s.step_position = 3072;
  std::string want = kNotes;
  std::int32_t at = 3072;
  // Single notes and chords of 3 and 10 keys, each a step (48 ticks) on.
  for (int size : {1, 3, 10}) {
    for (int i = 0; i < size; ++i) t.engine.midi.inject_short(0x90, static_cast<std::uint8_t>(40 + i), 90);
    for (int i = 0; i < size; ++i) t.engine.midi.inject_short(0x80, static_cast<std::uint8_t>(40 + i), 0);
    play_on(t, 10);
    for (int i = size - 1; i >= 0; --i) want += " " + std::to_string(40 + i) + "@" + std::to_string(at) + "+47";
    at += 48;
    QCOMPARE(s.step_position, at);
  }
  QCOMPARE(QString::fromStdString(chain_notes(s)), QString::fromStdString(want));
  // Tab without a key held is a rest.
  key(t, Qt::Key_Tab);
  QCOMPARE(s.step_position, at + 48);
  // Tab while a chord is held makes it a step longer.
  at += 48;
  for (std::uint8_t n : {50, 54}) t.engine.midi.inject_short(0x90, n, 80);
  play_on(t, 5);
  key(t, Qt::Key_Tab);
  for (std::uint8_t n : {50, 54}) t.engine.midi.inject_short(0x80, n, 0);
  play_on(t, 10);
  want += " 54@" + std::to_string(at) + "+95 50@" + std::to_string(at) + "+95";
  QCOMPARE(QString::fromStdString(chain_notes(s)), QString::fromStdString(want));
  QCOMPARE(s.step_position, at + 2 * 48);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // The switch off: keys go nowhere.
  QVERIFY(w.dispatch(5263));
  t.engine.midi.inject_short(0x90, 70, 80);
  t.engine.midi.inject_short(0x80, 70, 0);
  play_on(t, 10);
  QCOMPARE(QString::fromStdString(chain_notes(s)), QString::fromStdString(want));
}

void GridTest::editing_while_playing_leaves_no_note_hanging() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    // Long notes that sound while they are moved, lengthened and erased.
    std::vector<Event> ev;
    for (int i = 0; i < 8; ++i) {
      ev.push_back(note_on(static_cast<std::uint32_t>(100 + 100 * i), static_cast<std::uint8_t>(60 + i)));
      ev.push_back(note_off(static_cast<std::uint32_t>(100 + 100 * i + 90), static_cast<std::uint8_t>(60 + i)));
    }
    song.fill_track(0, 0, ev);
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.song_position = 0;
  QVERIFY(w.dispatch(3214));
  const Points p(w);
  click(t, shell::region::kPlay);
  QVERIFY(s.stopped == 0);
  const Gesture edits[] = {{Qt::LeftButton, {}, 60, 120, 0, 12}, {kRight, {}, 61, 210, 0, 20},
                           {kRight, kShift, 62, 310}, {kRight, {}, 80, 50}, {Qt::LeftButton, {}, 63, 410, 2, 1}};
  for (const Gesture& g : edits) {
    play_on(t, 30);
    perform(t, p, g);
  }
  play_on(t, 200);
  click(t, shell::region::kStop);
  play_on(t, 25);
  QCOMPARE(QString::fromStdString(notes_left_sounding(t.engine.midi)), QString());
  QCOMPARE(QString::fromStdString(notes_the_engine_holds(t.engine)), QString());
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

// While a move is dragged, the header says what the release will do and
// each selected note's outline is drawn where it will land; the lengths and
// the header follow a length drag. QVX_GRID_PICTURES=DIR keeps the
// pictures for looking at.
void GridTest::a_drag_in_progress_shows_the_notes_at_their_new_place() {
  Session t;
  // QVX_GRID_ZOOM_STEP=0-7 takes the pictures at another zoom step.
  if (const char* z = std::getenv("QVX_GRID_ZOOM_STEP")) t.options.zoom_step = std::atoi(z);
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3214));
  const Points p(w);
  perform(t, p, {Qt::LeftButton, {}, 60, 120});
  perform(t, p, {Qt::LeftButton, kShift, 64, 720});
  const QPoint from = p.at(60, 120);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, from);
  t.now_ms += 300;
  QTest::mouseMove(w.plane(), from + QPoint(0, 24));  // 192 ticks: a beat later
  const QRect header(p.g.left, p.g.top, p.g.note_area_width, p.g.char_height);
  QCOMPARE(capture_window_texts(w)->text_in(header), QStringLiteral("Transp +0  Move  +0.1.0"));
  const QImage shot = w.plane()->grab().toImage();
  const QColor outline = w.plane()->palette().color(QPalette::Highlight);
  // The outlines' left edges, at each note's column from its new start down.
  int seen = 0;
  for (const auto& [pitch, tick] : {std::pair{60, 100 + 192}, std::pair{64, 700 + 192}}) {
    const QPoint at = p.at(pitch, tick + 40);
    if (at.y() >= p.g.grid_bottom()) continue;  // below a small window's grid
    ++seen;
    const int x = p.g.left + (pitch - p.v.lowest_pitch) * p.g.row_width;
    const qreal r = shot.devicePixelRatio();
    QCOMPARE(shot.pixelColor(int(x * r), int(at.y() * r)).rgb(), outline.rgb());
  }
  QVERIFY(seen > 0);
  if (const char* dir = std::getenv("QVX_GRID_PICTURES")) shot.save(QString::fromLocal8Bit(dir) + "/grid_move_drag.png");
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, from + QPoint(0, 24));
  QCOMPARE(QString::fromStdString(chain_notes(t.s())),
           QStringLiteral("60@292+96* 62@400+96 60@400+48 64@892+96* 90@1000+48"));
  // A length drag: its header.
  const QPoint c = p.at(60, 300);
  QTest::mousePress(w.plane(), Qt::RightButton, {}, c);
  t.now_ms += 300;
  QTest::mouseMove(w.plane(), c + QPoint(0, 20));
  QVERIFY(capture_window_texts(w)->text_in(header).startsWith(QStringLiteral("New Note Length ")));
  if (const char* dir = std::getenv("QVX_GRID_PICTURES"))
    w.plane()->grab().save(QString::fromLocal8Bit(dir) + "/grid_length_drag.png");
  QTest::mouseRelease(w.plane(), Qt::RightButton, {}, c + QPoint(0, 20));
}

void GridTest::select_notes_from_the_menu() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  QVERIFY(!w.command_enabled(3217));
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QTest::keySequence(&w, QKeySequence(QStringLiteral("G")));  // the Grid Editor's key
  QCOMPARE(int(w.editor_kind()), int(shell::EditorKind::grid));
  const Points p(w);
  // The cursor note: B (62 at 400).
  perform(t, p, {Qt::LeftButton, {}, 62, 420});
  struct Step {
    int command;
    const char* chain;
  };
  const Step steps[] = {
      {3218, "60@100+96* 62@400+96 60@400+48* 64@700+96* 90@1000+48*"},  // Toggle
      {3218, "60@100+96 62@400+96* 60@400+48 64@700+96 90@1000+48"},
      {3221, "60@100+96* 62@400+96* 60@400+48* 64@700+96 90@1000+48"},  // Lower/Same Pitch
      {3219, "60@100+96* 62@400+96* 60@400+48* 64@700+96* 90@1000+48*"},  // Following
  };
  for (const Step& k : steps) {
    QVERIFY(w.dispatch(k.command));
    QCOMPARE(QString::fromStdString(chain_notes(t.s())), QString::fromLatin1(k.chain));
  }
  perform(t, p, {Qt::LeftButton, {}, 80, 40});  // empty space: nothing selected
  perform(t, p, {Qt::LeftButton, {}, 60, 120});
  QVERIFY(w.dispatch(3220));  // Equal Pitch
  QCOMPARE(QString::fromStdString(chain_notes(t.s())),
           QStringLiteral("60@100+96* 62@400+96 60@400+48* 64@700+96 90@1000+48"));
  QVERIFY(w.dispatch(3217));  // All
  QCOMPARE(QString::fromStdString(chain_notes(t.s())),
           QStringLiteral("60@100+96* 62@400+96* 60@400+48* 64@700+96* 90@1000+48*"));
}

// While the song plays the grid follows page by page: the view's first
// position (the header) moves on when the song passes the bottom.
void GridTest::playing_turns_the_pages() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    std::vector<Event> ev;
    for (int k = 0; k < 64; ++k) {
      ev.push_back(note_on(static_cast<std::uint32_t>(kSongStart + 96 * k), static_cast<std::uint8_t>(60 + k % 12)));
      ev.push_back(note_off(static_cast<std::uint32_t>(kSongStart + 96 * k + 80), static_cast<std::uint8_t>(60 + k % 12)));
    }
    song.fill_track(0, 0, ev);
  }));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3214));
  const Points p(w);
  const QRect header(p.g.left, p.g.top, p.g.note_area_width, p.g.char_height);
  const QString at_start = capture_window_texts(w)->text_in(header);
  QCOMPARE(at_start.simplified(), QStringLiteral("Grid 1 1 1 1"));
  click(t, shell::region::kPlay);
  QVERIFY(t.s().stopped == 0);
  // Past one page (13 character rows of 8 ticks each) of the song.
  const std::int32_t page = p.g.grid_height * p.v.ticks_per_pixel;
  while (t.s().song_position < kSongStart + page + 200) play_on(t, 50);
  const QString later = capture_window_texts(w)->text_in(header).simplified();
  QVERIFY2(later.startsWith(QStringLiteral("Grid ")) && later != at_start.simplified(), qPrintable(later));
  click(t, shell::region::kStop);
}

// The controller lane with the mouse: the finger sets the velocities it
// passes from where the mouse is across the lane, the pencil draws a
// controller where there is none, the eraser takes it away again.
void GridTest::the_lane_sets_draws_and_erases_values() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3214));
  const Points p(w);
  auto lane_x = [&](int value) {  // the x that gives a value
    return p.g.note_right() + (128 - value) * p.g.lane_width() / 128;
  };
  const QPoint a(lane_x(110), p.at(60, 100).y());
  QTest::mousePress(w.plane(), Qt::LeftButton, kShift, a);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, kShift, a);
  const Event* first = track_of(s, 0, 0).first_event;
  QVERIFY(std::abs(event_data2(first) - 110) <= 1);
  // Controller 7: the header stepped up 12 times from velocity.
  const QPoint head(p.g.lane_left() + p.g.lane_width() / 2, p.g.keyboard_top + 2);
  for (int i = 0; i < 12; ++i) {
    QTest::mousePress(w.plane(), Qt::LeftButton, {}, head);
    QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, head);
  }
  QVERIFY(capture_window_texts(w)->text_in(QRect(p.g.lane_left(), p.g.keyboard_top, p.g.lane_width(), p.g.keyboard_height))
              .contains(QStringLiteral("Volume")));
  const QPoint at(lane_x(90), p.at(60, 600).y());
  QTest::mousePress(w.plane(), Qt::RightButton, {}, at);
  QTest::mouseRelease(w.plane(), Qt::RightButton, {}, at);
  auto controllers = [&] {
    std::vector<std::pair<int, int>> out;
    for (const Event* e = track_of(s, 0, 0).first_event; is_event_kind(event_kind(e)); e = next_event(e))
      if ((event_kind(e) & 0xF0) == 0xB0) out.push_back({event_data1(e), event_data2(e)});
    return out;
  };
  QCOMPARE(int(controllers().size()), 1);
  QCOMPARE(controllers()[0].first, 7);
  QVERIFY(std::abs(controllers()[0].second - 90) <= 1);
  QTest::mousePress(w.plane(), Qt::RightButton, kShift, at);
  QTest::mouseRelease(w.plane(), Qt::RightButton, kShift, at);
  QVERIFY(controllers().empty());
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

// At every zoom step: each octave label's red ink keeps a pixel clear of
// every black line of the keyboard (outlines and black keys), and a note in
// the leftmost column, across a bar line, leaves the bar's number showing.
void GridTest::labels_and_bar_numbers_stay_readable_at_every_zoom_step() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    // The view opens at 0 with pitch 48 leftmost; bar -3 starts at 0.
    song.fill_track(0, 0, {note_on(0, 60), note_on(0, 48), note_off(96, 60), note_off(700, 48)});
  }));
  MainWindow& w = t.window();
  auto red = [](const QColor& c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
  auto black = [](const QColor& c) { return c.red() < 70 && c.green() < 70 && c.blue() < 70; };
  int wide_steps = 0;
  for (int step = 0; step < 8; ++step) {
    if (w.zoom_step() != step) QVERIFY(w.dispatch(3228 + step));
    QVERIFY(w.dispatch(3214));
    const Points p(w);
    const QImage shot = w.plane()->grab().toImage();
    const qreal r = shot.devicePixelRatio();
    auto px = [&](int x, int y) { return shot.pixelColor(x, y); };
    const int kt = p.g.keyboard_top, kh = p.g.keyboard_height, rw = p.g.row_width;
    const QString where = QStringLiteral("zoom step %1").arg(step);
    // The labels: some red on every C key shown whole (a small window shows
    // less than the grid's width), none of it beside black.
    for (int c = 48; c < p.v.lowest_pitch + p.g.visible_pitches(); c += 12) {
      const int cx = p.g.left + (c - p.v.lowest_pitch) * rw;
      if (cx + 3 * rw / 2 > p.g.note_right() || (cx + 3 * rw / 2) * r >= shot.width()) break;
      int inked = 0;
      for (int y = int(kt * r); y < int((kt + kh) * r); ++y)
        for (int x = int(cx * r); x < int(std::min(cx + 7 * rw / 2, p.g.note_right()) * r); ++x) {
          if (!red(px(x, y))) continue;
          ++inked;
          for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
            QVERIFY2(!black(px(x + d.x(), y + d.y())),
                     qPrintable(QStringLiteral("%1: the label of %2 touches a line at %3,%4").arg(where).arg(c).arg(x).arg(y)));
        }
      QVERIFY2(inked > 0, qPrintable(QStringLiteral("%1: no label on %2").arg(where).arg(c)));
    }
    // The number of bar -3, over the note that runs down the first column
    // (where the column is wide enough for the digits to meet the note).
    const int note_left = p.g.left + 1, note_right = p.g.left + 1 + rw - 3;
    if (rw - 3 >= 4) {
      ++wide_steps;
      int number = 0;
      for (int y = int(p.g.grid_top * r); y < int((p.g.grid_top + p.g.char_height) * r); ++y)
        for (int x = int(note_left * r); x < int(note_right * r); ++x) number += red(px(x, y)) ? 1 : 0;
      QVERIFY2(number > 0, qPrintable(where + ": the note hides the bar number"));
    }
    key(t, Qt::Key_Return);
    QVERIFY(w.work_view() == nullptr);
  }
  QVERIFY(wide_steps >= 4);
}

// Q and Shift+Q run Qua and Deq with their buttons shown down: with nothing
// selected the refusal comes while the button is down, and it is up again
// after.
void GridTest::keys_show_their_buttons_down_while_they_run() {
  Session t;
  QVERIFY(start_with_song(t, notes_song));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3214));
  struct Case {
    const char* name;
    Qt::KeyboardModifiers mods;
    int button;
  };
  for (const Case& k : {Case{"Q: Qua", {}, 5261}, Case{"Shift+Q: Deq", kShift, 5262}}) {
    std::vector<std::pair<std::string, bool>> seen;
    t.ui.on_message = [&](const std::string& text) { seen.push_back({text, w.button_for(k.button)->isDown()}); };
    key(t, Qt::Key_Q, k.mods);
    t.ui.on_message = nullptr;
    QVERIFY2(seen.size() == 1, k.name);
    QCOMPARE(QString::fromStdString(seen[0].first), QStringLiteral("No events selected!"));
    QVERIFY2(seen[0].second, k.name);
    QVERIFY2(!w.button_for(k.button)->isDown(), k.name);
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  GridTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "grid_test.moc"
