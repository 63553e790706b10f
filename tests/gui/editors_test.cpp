// The event list, the tempo track editor and the signature track editor
// driven through the window: clicks on the drawn rows, the value box, the
// keys and the buttons, with the chain checker and the ledger after each.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <functional>

#include "editors/dialogs/editor_dialogs.h"
#include "editors/dialogs/sysex_dialog.h"
#include "editors/eventlist/event_edit.h"
#include "editors/eventlist/event_list_view.h"
#include "editors/eventlist/list_rows.h"
#include "files/midi_export.h"
#include "shell/arrangement.h"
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

// Scripted answers for the editors' own boxes.
struct ScriptedDialogs : editors::EditorDialogs {
  std::optional<std::string> edit_text(QWidget*, bool, const std::string& text) override {
    texts_seen.push_back(text);
    return next_text;
  }
  std::optional<std::vector<std::uint8_t>> edit_sysex(QWidget*, const std::vector<std::uint8_t>& bytes) override {
    sysex_seen.push_back(bytes);
    return next_sysex;
  }
  bool process_tempo(QWidget*, const MetaChain&, editors::TempoProcess& p) override {
    if (!next_process) return false;
    p = *next_process;
    return true;
  }
  std::optional<std::string> next_text;
  std::optional<std::vector<std::uint8_t>> next_sysex;
  std::optional<editors::TempoProcess> next_process;
  std::vector<std::string> texts_seen;
  std::vector<std::vector<std::uint8_t>> sysex_seen;
};

constexpr std::uint32_t S = kSongStart;

// One event of every kind on track 1 of pattern 1, in this order in the list:
// note on, its stop, poly pressure, control, program, channel pressure,
// pitch wheel, system exclusive, text, then the end.
void every_kind(TestSong& song) {
  std::vector<Event> ev = {note_on(S, 60, 100), note_off(S + 96, 60), slot(0xA0, 60, 50, S + 128),
                           slot(0xB0, 7, 100, S + 160), slot(0xC0, 5, 0, S + 192), slot(0xD0, 40, 0, S + 224),
                           slot(0xE0, 0, 64, S + 256)};
  for (const Event& e : sysex_slots(S + 288, {0x43, 0x10, 0x4C, 0xF7})) ev.push_back(e);
  for (const Event& e : text_slots(S + 320, "Hello")) ev.push_back(e);
  song.fill_track(0, 0, ev);
  song.set_signature_track({{3072, 4, 4}, {6144, 4, 4}, {9216, 3, 4}});
  EngineState& s = song.state();
  release_meta_chain(s.pool, s.tempo_play);
  std::vector<Event> tempos(2);
  write_tempo_event(&tempos[0], S, 12000);
  write_tempo_event(&tempos[1], S + 3072, 9050);
  std::uint16_t blocks = 0;
  s.tempo_play.first_event = song.fill_chain(tempos, blocks);
  s.tempo_play.block_count = blocks;
}

// The first event of a kind (a status nibble, or a meta kind) in a chain.
const Event* first_of(const Event* e, int kind) {
  for (; is_event_kind(event_kind(e)); e = next_event(e)) {
    const int k = event_kind(e);
    if (kind >= 0xF0 ? k == kind : (k & 0xF0) == kind) {
      if (kind == 0x90 && !is_note_start(e)) continue;
      return e;
    }
  }
  return nullptr;
}

const Event* track_first(EngineState& s) { return track_of(s, 0, 0).first_event; }

QPoint row_point(MainWindow& w, int field, int row, int ch = -1) {
  const QRect rows = region_rect(w, er::kRows);
  const QRect f = region_rect(w, field);
  const int x = ch < 0 ? f.center().x() : rows.left() + (1 + ch) * w.units().F + w.units().F / 2;
  return {x, rows.top() + row * w.units().V + w.units().V / 2};
}

void press_at(Session& t, QPoint at, Qt::MouseButton b) {
  MainWindow& w = t.window();
  QTest::mousePress(w.plane(), b, {}, at);
  w.tick();
  QTest::mouseRelease(w.plane(), b, {}, at);
  t.now_ms += 300;
  w.tick();
}

void both_at(Session& t, QPoint at) {
  MainWindow& w = t.window();
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, at);
  QTest::mousePress(w.plane(), Qt::RightButton, {}, at);
  w.tick();
  QTest::mouseRelease(w.plane(), Qt::RightButton, {}, at);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, at);
  t.now_ms += 300;
  w.tick();
}

enum Gesture { kLeft, kRight, kBoth, kTyped };

// What a case reads back from the song.
using Reading = std::function<int(EngineState&)>;
const std::vector<Reading>& readings() {
  static const std::vector<Reading> r = {
      /*0 note time*/ [](EngineState& s) { return int(event_time(first_of(track_first(s), 0x90))) - int(S); },
      /*1 note channel and its stop's*/
      [](EngineState& s) {
        const Event* n = first_of(track_first(s), 0x90);
        const Event* off = first_of(track_first(s), 0x80);
        return (event_kind(n) & 0x0F) * 100 + (event_kind(off) & 0x0F);
      },
      /*2 note pitch and its stop's*/
      [](EngineState& s) {
        return event_data1(first_of(track_first(s), 0x90)) * 1000 + event_data1(first_of(track_first(s), 0x80));
      },
      /*3 velocity*/ [](EngineState& s) { return int(event_data2(first_of(track_first(s), 0x90))); },
      /*4 note length*/
      [](EngineState& s) {
        return int(event_time(first_of(track_first(s), 0x80))) - int(event_time(first_of(track_first(s), 0x90)));
      },
      /*5 poly pressure value*/ [](EngineState& s) { return int(event_data2(first_of(track_first(s), 0xA0))); },
      /*6 poly pressure channel*/ [](EngineState& s) { return event_kind(first_of(track_first(s), 0xA0)) & 0x0F; },
      /*7 controller number*/ [](EngineState& s) { return int(event_data1(first_of(track_first(s), 0xB0))); },
      /*8 program*/ [](EngineState& s) { return int(event_data1(first_of(track_first(s), 0xC0))); },
      /*9 program byte 2*/ [](EngineState& s) { return int(event_data2(first_of(track_first(s), 0xC0))); },
      /*10 channel pressure*/ [](EngineState& s) { return int(event_data1(first_of(track_first(s), 0xD0))); },
      /*11 pitch wheel msb*/ [](EngineState& s) { return int(event_data2(first_of(track_first(s), 0xE0))); },
      /*12 sysex time*/ [](EngineState& s) { return int(event_time(first_of(track_first(s), EV_SYSEX))) - int(S); },
      /*13 text time*/ [](EngineState& s) { return int(event_time(first_of(track_first(s), EV_TEXT))) - int(S); },
      /*14 the stop's time*/ [](EngineState& s) { return int(event_time(first_of(track_first(s), 0x80))) - int(S); },
      /*15 first tempo*/ [](EngineState& s) { return tempo_value(s.tempo_play.first_event); },
      /*16 second tempo's time*/
      [](EngineState& s) { return int(event_time(next_event(s.tempo_play.first_event.load()))) - int(S); },
      /*17 first signature*/
      [](EngineState& s) {
        const Event* g = s.signature_chain_b.first_event;
        return signature_numerator(g) * 100 + signature_denominator(g);
      },
      /*18 second and third signature times*/
      [](EngineState& s) {
        const Event* g = next_event(s.signature_chain_b.first_event.load());
        return int(event_time(g)) * 100000 + int(event_time(next_event(g)));
      },
      /*19 control value*/ [](EngineState& s) { return int(event_data2(first_of(track_first(s), 0xB0))); },
  };
  return r;
}

int editor_command(const QString& chain) { return chain == "tempo" ? 3203 : chain == "signature" ? 3204 : 3213; }

}  // namespace

class EditorsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void every_field_takes_every_gesture_data();
  void every_field_takes_every_gesture();
  void entering_leaving_and_switching();
  void filters_hide_kinds_and_move_the_cursor_back();
  void insert_and_delete_at_the_start_middle_and_end();
  void change_event_steps_through_the_kinds();
  void undo_restores_the_track_as_it_was_at_entry();
  void commands_do_nothing_while_following();
  void a_track_function_from_the_menu_leaves_the_cursor_in_the_chain();
  void sysex_and_text_boxes_store_what_they_return();
  void the_sysex_box_refuses_a_malformed_dump();
  void process_ramps_the_tempo_of_a_range();
  void actual_position_shows_song_bars_in_song_mode();
  void rows_keep_their_columns_at_every_zoom_step();
  void row_inks_read_on_light_and_dark_lists();
  void step_input_goes_in_at_the_step_position_and_the_list_follows();
  void the_delete_key_shows_its_button_down_while_it_runs();
};

void EditorsTest::every_field_takes_every_gesture_data() {
  QTest::addColumn<QString>("chain");
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("field");
  QTest::addColumn<int>("gesture");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("ch");  // the character clicked in the row (-1: the field's middle)
  QTest::addColumn<int>("reading");
  QTest::addColumn<int>("expect");
  struct Case {
    const char* name;
    const char* chain;
    int row, field, gesture;
    const char* typed;
    int ch, reading, expect;
  };
  const Case cases[] = {
      {"note position: left, a tick on", "track", 0, er::kPosition, kLeft, "", 11, 0, 1},
      {"note position: right, before bar 1", "track", 0, er::kPosition, kRight, "", 11, 0, -1},
      {"note position: left on the beat digits", "track", 0, er::kPosition, kLeft, "", 5, 0, 192},
      {"note position: typed", "track", 0, er::kPosition, kTyped, "1 3 1 1", -1, 0, 384},
      {"note position: the stop moves along", "track", 0, er::kPosition, kLeft, "", 11, 14, 97},
      {"note stop position: not movable", "track", 1, er::kPosition, kLeft, "", 11, 14, 96},
      {"note channel: up, the stop too", "track", 0, er::kChannel, kLeft, "", -1, 1, 101},
      {"note channel: typed 16", "track", 0, er::kChannel, kTyped, "16", -1, 1, 1515},
      {"note channel: typed 20 clamps", "track", 0, er::kChannel, kTyped, "20", -1, 1, 1515},
      {"note stop channel: not editable", "track", 1, er::kChannel, kLeft, "", -1, 1, 0},
      {"note pitch: up, the stop too", "track", 0, er::kData1, kLeft, "", -1, 2, 61061},
      {"note pitch: one up, then both: ten more", "track", 0, er::kData1, kBoth, "", -1, 2, 71071},
      {"note pitch: typed", "track", 0, er::kData1, kTyped, "36", -1, 2, 36036},
      {"velocity: down", "track", 0, er::kData2, kRight, "", -1, 3, 99},
      {"velocity: typed 0 gives 1", "track", 0, er::kData2, kTyped, "0", -1, 3, 1},
      {"velocity: typed -5 gives 1", "track", 0, er::kData2, kTyped, "-5", -1, 3, 1},
      {"velocity: typed 5a refused", "track", 0, er::kData2, kTyped, "5a", -1, 3, 100},
      {"length: left on the ticks", "track", 0, er::kInfo, kLeft, "", 47, 4, 97},
      {"length: typed", "track", 0, er::kInfo, kTyped, "48", -1, 4, 48},
      {"length: typed 0", "track", 0, er::kInfo, kTyped, "0", -1, 4, 0},
      {"poly pressure value: up", "track", 2, er::kData2, kLeft, "", -1, 5, 51},
      {"poly pressure channel: typed", "track", 2, er::kChannel, kTyped, "16", -1, 6, 15},
      {"poly pressure position: right", "track", 2, er::kPosition, kRight, "", 11, -1, 0},
      {"controller: info steps the number", "track", 3, er::kInfo, kLeft, "", -1, 7, 8},
      {"controller value: one up, then both", "track", 3, er::kData2, kBoth, "", -1, 19, 111},
      {"controller value: typed 300 clamps", "track", 3, er::kData2, kTyped, "300", -1, 19, 127},
      {"program: down", "track", 4, er::kData1, kRight, "", -1, 8, 4},
      {"program: no second byte", "track", 4, er::kData2, kLeft, "", -1, 9, 0},
      {"program: info steps the number", "track", 4, er::kInfo, kRight, "", -1, 8, 4},
      {"channel pressure: typed", "track", 5, er::kData1, kTyped, "127", -1, 10, 127},
      {"pitch wheel msb: up", "track", 6, er::kData2, kLeft, "", -1, 11, 65},
      {"sysex position: left", "track", 7, er::kPosition, kLeft, "", 11, 12, 289},
      {"text position: right", "track", 8, er::kPosition, kRight, "", 11, 13, 319},
      {"tempo whole: up", "tempo", 0, er::kData1, kLeft, "", -1, 15, 12100},
      {"tempo whole: typed 300 clamps", "tempo", 0, er::kData1, kTyped, "300", -1, 15, 25000},
      {"tempo hundredths: down carries", "tempo", 0, er::kData2, kRight, "", -1, 15, 11999},
      {"tempo hundredths: typed", "tempo", 0, er::kData2, kTyped, "99", -1, 15, 12099},
      {"tempo position: right", "tempo", 1, er::kPosition, kRight, "", 11, 16, 3071},
      {"signature numerator: 4/4 to 3/4 moves the next", "signature", 0, er::kData1, kRight, "", -1, 18,
       5376 * 100000 + 8448},
      {"signature numerator: typed", "signature", 0, er::kData1, kTyped, "3", -1, 17, 304},
      {"signature denominator: up halves the beat", "signature", 0, er::kData2, kLeft, "", -1, 17, 408},
      {"signature denominator: typed 5 gives 4", "signature", 0, er::kData2, kTyped, "5", -1, 17, 404},
      {"signature position: a bar on, the later too", "signature", 1, er::kPosition, kLeft, "", 3, 18,
       6912 * 100000 + 9984},
      {"first signature: does not move", "signature", 0, er::kPosition, kLeft, "", 3, 17, 404},
  };
  for (const Case& c : cases)
    QTest::newRow(c.name) << QString(c.chain) << c.row << c.field << c.gesture << QString(c.typed) << c.ch << c.reading
                          << c.expect;
}

void EditorsTest::every_field_takes_every_gesture() {
  QFETCH(QString, chain);
  QFETCH(int, row);
  QFETCH(int, field);
  QFETCH(int, gesture);
  QFETCH(QString, typed);
  QFETCH(int, ch);
  QFETCH(int, reading);
  QFETCH(int, expect);
  Session t;
  ScriptedDialogs dialogs;
  t.options.editor_dialogs = &dialogs;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(editor_command(chain)));
  QVERIFY(w.work_view() != nullptr);
  const QPoint at = row_point(w, field, row, ch);
  // The first click selects the cell, the second edits it.
  press_at(t, at, Qt::LeftButton);
  if (gesture == kTyped) {
    t.ui.typed.push_back(typed.toStdString());
    QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, at);
  } else if (gesture == kBoth) {
    press_at(t, at, Qt::LeftButton);  // the direction of the last single press
    both_at(t, at);
  } else {
    press_at(t, at, gesture == kLeft ? Qt::LeftButton : Qt::RightButton);
  }
  if (reading >= 0) {
    QCOMPARE(readings()[static_cast<std::size_t>(reading)](s), expect);
  } else {
    QCOMPARE(int(event_time(first_of(track_first(s), 0xA0))) - int(S), 127);
  }
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void EditorsTest::entering_leaving_and_switching() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  // The Event button opens the event list; its menu item is renamed and the
  // file commands are greyed.
  QVERIFY(w.dispatch(5202));
  QCOMPARE(int(w.editor_kind()), int(shell::EditorKind::event));
  QVERIFY(w.button_for(5202)->isChecked());
  QCOMPARE(w.action_for(3213)->text(), QStringLiteral("Leave &Event Editor\tE"));
  QVERIFY(!w.command_enabled(1101));
  QVERIFY(w.button_for(5264)->isVisible() && w.button_for(5264)->isEnabled());
  QCOMPARE(w.button_for(5265)->text(), QStringLiteral("Insert Other"));
  // The grid's command and button switch over to it; the list has step
  // input as the grid has.
  QVERIFY(w.command_enabled(3214) && w.button_for(5201)->isEnabled());
  QVERIFY(w.button_for(5263)->isVisible());
  // The transport panel plays on while the list is open.
  click(t, shell::region::kPlay);
  QVERIFY(t.s().stopped == 0);
  click(t, shell::region::kStop);
  QVERIFY(t.s().stopped != 0);
  QVERIFY(w.work_view() != nullptr);
  // The tempo track editor takes over from the event list.
  QVERIFY(w.dispatch(3203));
  QCOMPARE(int(w.editor_kind()), int(shell::EditorKind::tempo_track));
  QCOMPARE(w.button_for(5265)->text(), QStringLiteral("Insert Tempo"));
  QVERIFY(w.button_for(5269)->isVisible() && !w.button_for(5264)->isVisible());
  QVERIFY(!w.button_for(5263)->isVisible());
  QVERIFY(!w.command_enabled(2115));  // the track functions are greyed here
  QCOMPARE(w.action_for(3213)->text(), QStringLiteral("&Event Editor\tE"));
  // Event while the tempo track editor is open switches to the event list.
  QVERIFY(w.dispatch(5202));
  QCOMPARE(int(w.editor_kind()), int(shell::EditorKind::event));
  // Enter leaves; the arrange layout is back.
  key(t, Qt::Key_Return);
  QVERIFY(w.work_view() == nullptr);
  QVERIFY(w.regions().find(shell::region::kTrackList) != nullptr);
  QVERIFY(!w.button_for(5250)->isVisible());
  QVERIFY(w.command_enabled(1101));
  // The signature track editor by its key, and OK.
  QVERIFY(w.dispatch(3204));
  QCOMPARE(int(w.editor_kind()), int(shell::EditorKind::signature_track));
  QCOMPARE(w.button_for(5265)->text(), QStringLiteral("Insert Sign"));
  QTest::mouseClick(w.button_for(5250), Qt::LeftButton);
  QVERIFY(w.work_view() == nullptr);
  // An empty track is refused.
  shell::select_track(t.s(), 5);
  t.ui.clear();
  QVERIFY(w.dispatch(3213));
  QVERIFY(w.work_view() == nullptr);
  QVERIFY(t.ui.asked("No data on this track!"));
  // And so is every editor while recording.
  shell::select_track(t.s(), 0);
  t.s().record_armed = 1;
  t.ui.clear();
  QVERIFY(w.dispatch(3203));
  QVERIFY(w.work_view() == nullptr && t.ui.asked("Can't do this while recording!"));
  t.s().record_armed = 0;
}

// The L key sets the part range's start to the cursor event's time: the test
// reads the cursor through it.
static int cursor_time(Session& t) {
  key(t, Qt::Key_L);
  return t.window().processing().part.left - int(S);
}

void EditorsTest::filters_hide_kinds_and_move_the_cursor_back() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3213));
  key(t, Qt::Key_Down);  // the note's stop
  QCOMPARE(cursor_time(t), 96);
  // "off" hides the stops: the cursor goes back to the note.
  QTest::mouseClick(w.button_for(5256), Qt::LeftButton);
  QVERIFY(!w.button_for(5256)->isChecked());
  QCOMPARE(cursor_time(t), 0);
  key(t, Qt::Key_Down);
  QCOMPARE(cursor_time(t), 128);  // past the hidden stop
  // Every channel filter off: only the system events are left.
  for (int id : {5255, 5257, 5258, 5259, 5260}) QVERIFY(w.dispatch(id));
  QCOMPARE(cursor_time(t), 288);  // back from the hidden pressure: the start has nothing listed, so on to the sysex
  key(t, Qt::Key_Up);
  QCOMPARE(cursor_time(t), 288);
  key(t, Qt::Key_Down);
  QCOMPARE(cursor_time(t), 320);
  const auto texts = capture_window_texts(w);
  QRect first = region_rect(w, er::kRows);
  first.setHeight(w.units().V);
  QVERIFY2(texts->text_in(first).contains(QStringLiteral("Sys Ex")), qPrintable(texts->text_in(first)));
  const QString rows = texts->text_in(region_rect(w, er::kRows));
  QVERIFY2(!rows.contains(QStringLiteral("Note")) && rows.contains(QStringLiteral("Text")), qPrintable(rows));
  // The stops still move with their notes while hidden.
  for (int id : {5255, 5256, 5257, 5258, 5259, 5260}) QVERIFY(w.dispatch(id));
  QVERIFY(w.button_for(5256)->isChecked());
}

void EditorsTest::insert_and_delete_at_the_start_middle_and_end() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3213));
  const std::int32_t before = chain_slot_count(track_first(s));
  // Start: a second note like the first, with the same length.
  key(t, Qt::Key_Insert);
  QCOMPARE(chain_slot_count(track_first(s)), before + 2);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  int notes = 0;
  for (const Event* e = track_first(s); is_event_kind(event_kind(e)); e = next_event(e))
    if (is_note_start(e)) {
      ++notes;
      QCOMPARE(int(event_time(note_stop_of(const_cast<Event*>(e)).stop)), int(S) + 96);
    }
  QCOMPARE(notes, 2);
  // Middle: Insert Other after the poly pressure copies it.
  for (int i = 0; i < 4; ++i) key(t, Qt::Key_Down);
  QCOMPARE(cursor_time(t), 128);
  key(t, Qt::Key_Insert, Qt::ShiftModifier);
  QCOMPARE(cursor_time(t), 128);
  int poly = 0;
  for (const Event* e = track_first(s); is_event_kind(event_kind(e)); e = next_event(e)) poly += (event_kind(e) & 0xF0) == 0xA0;
  QCOMPARE(poly, 2);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // Delete it again, then the whole sysex message with its slots.
  key(t, Qt::Key_Delete);
  QCOMPARE(chain_slot_count(track_first(s)), before + 2);
  while (cursor_time(t) != 288) key(t, Qt::Key_Down);
  key(t, Qt::Key_Delete);
  QCOMPARE(chain_slot_count(track_first(s)), before + 2 - 2);
  QCOMPARE(cursor_time(t), 320);  // the text that followed
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // End: Insert Other on the end marker puts the template's event at bar 1.
  key(t, Qt::Key_Down);
  key(t, Qt::Key_Insert, Qt::ShiftModifier);
  QCOMPARE(cursor_time(t), 0);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // Deleting a note stop alone asks first; No keeps it.
  while (cursor_time(t) != 96) key(t, Qt::Key_Down);
  const std::int32_t now = chain_slot_count(track_first(s));
  t.ui.answers.push_back(Answer::no);
  key(t, Qt::Key_Delete);
  QVERIFY(t.ui.asked("Delete single note off?"));
  QCOMPARE(chain_slot_count(track_first(s)), now);
  // A note start takes its stop with it; the last event deleted leaves the
  // cursor on the one before.
  key(t, Qt::Key_Up);
  key(t, Qt::Key_Delete);
  QCOMPARE(chain_slot_count(track_first(s)), now - 2);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // The signature track: the first signature is never deleted; deleting the
  // 4/4 at 6144 keeps the 3/4's bar, moved by 4 x 768 - 3072 = 0.
  QVERIFY(w.dispatch(3204));
  key(t, Qt::Key_Delete);
  QCOMPARE(chain_slot_count(s.signature_chain_b.first_event), 3);
  // Insert Sign copies the 4/4 a bar later: the 3/4 lies four bars on.
  key(t, Qt::Key_Insert, Qt::ShiftModifier);
  QCOMPARE(chain_slot_count(s.signature_chain_b.first_event), 4);
  QCOMPARE(int(event_time(next_event(s.signature_chain_b.first_event.load()))), int(S) + 768);
  key(t, Qt::Key_Delete);  // the copy goes again
  QCOMPARE(chain_slot_count(s.signature_chain_b.first_event), 3);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // The tempo track: Insert Tempo copies the tempo at the cursor; the last
  // tempo is never deleted.
  QVERIFY(w.dispatch(3203));
  key(t, Qt::Key_Insert);
  QCOMPARE(chain_slot_count(s.tempo_play.first_event), 3);
  key(t, Qt::Key_Delete);
  key(t, Qt::Key_Delete);
  key(t, Qt::Key_Delete);
  QCOMPARE(chain_slot_count(s.tempo_play.first_event), 1);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void EditorsTest::change_event_steps_through_the_kinds() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3213));
  while (cursor_time(t) != 128) key(t, Qt::Key_Down);
  // Poly pressure, then controller, program, channel pressure, pitch wheel,
  // a minimal sysex, an empty text, an empty lyric, poly pressure again.
  const int kinds[] = {0xB0, 0xC0, 0xD0, 0xE0, EV_SYSEX, EV_TEXT, EV_TEXT, 0xA0};
  for (int k : kinds) {
    QTest::mouseClick(w.button_for(5266), Qt::LeftButton);
    const Event* e = find_at_or_after(const_cast<Event*>(track_first(s)), S + 128);
    const int got = event_kind(e) >= 0xF0 ? event_kind(e) : event_kind(e) & 0xF0;
    QCOMPARE(got, k);
    QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  }
  // The sysex of four bytes is too long to change.
  while (cursor_time(t) != 288) key(t, Qt::Key_Down);
  t.ui.clear();
  QTest::mouseClick(w.button_for(5266), Qt::LeftButton);
  QVERIFY(t.ui.asked("Can't change that long sysex messages!"));
}

void EditorsTest::undo_restores_the_track_as_it_was_at_entry() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  const auto at_entry = chain_slots(track_first(s));
  QVERIFY(w.dispatch(3213));
  key(t, Qt::Key_Insert);  // a second note in front of the first
  press_at(t, row_point(w, er::kData1, 1), Qt::LeftButton);
  press_at(t, row_point(w, er::kData1, 1), Qt::LeftButton);  // the old note a semitone up
  key(t, Qt::Key_Delete);  // and gone
  QVERIFY(chain_slots(track_first(s)) != at_entry);
  QVERIFY(w.dispatch(2108));  // Alt+Backspace
  QVERIFY(chain_slots(track_first(s)) == at_entry);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // The tempo track as well, by the Undo button.
  const auto tempo_at_entry = chain_slots(s.tempo_play.first_event);
  QVERIFY(w.dispatch(3203));
  press_at(t, row_point(w, er::kData1, 0), Qt::LeftButton);
  press_at(t, row_point(w, er::kData1, 0), Qt::LeftButton);
  key(t, Qt::Key_Insert);
  QVERIFY(chain_slots(s.tempo_play.first_event) != tempo_at_entry);
  QTest::mouseClick(w.button_for(5208), Qt::LeftButton);
  QVERIFY(chain_slots(s.tempo_play.first_event) == tempo_at_entry);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void EditorsTest::commands_do_nothing_while_following() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3213));
  const auto before = chain_slots(track_first(s));
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);  // Play: following
  play_on(t, 600);
  for (int k : {int(Qt::Key_Delete), int(Qt::Key_Insert)}) key(t, k);
  QTest::mouseClick(w.button_for(5266), Qt::LeftButton);
  QVERIFY(chain_slots(track_first(s)) == before);
  // The list followed the song: the cursor is on the last event passed.
  const int passed = s.song_position - int(S);
  QVERIFY(cursor_time(t) <= passed && cursor_time(t) > 0);
  // A click in the rows stops following; Insert works again.
  press_at(t, row_point(w, er::kEvent, 0), Qt::LeftButton);
  key(t, Qt::Key_Insert);
  QVERIFY(chain_slots(track_first(s)) != before);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  // The inserted note was heard for a moment, and nothing stays on.
  play_on(t, 150);
  QCOMPARE(QString::fromStdString(notes_left_sounding(t.engine.midi)), QString());
}

void EditorsTest::a_track_function_from_the_menu_leaves_the_cursor_in_the_chain() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3213));
  while (cursor_time(t) != 288) key(t, Qt::Key_Down);
  // Double Speed rebuilds the chain under the open list: the cursor goes to
  // the event at its old time (the sysex is now at 144).
  t.ui.answers.push_back(Answer::ok);
  QVERIFY(w.dispatch(2114));
  QCOMPARE(int(event_time(first_of(track_first(t.s()), EV_SYSEX))) - int(S), 144);
  QCOMPARE(cursor_time(t), 144);
  key(t, Qt::Key_Delete);
  QVERIFY(first_of(track_first(t.s()), EV_SYSEX) == nullptr);
  key(t, Qt::Key_Up);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void EditorsTest::sysex_and_text_boxes_store_what_they_return() {
  Session t;
  ScriptedDialogs dialogs;
  t.options.editor_dialogs = &dialogs;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3213));
  // A right click on the sysex's Event field opens its box with the dump.
  const std::vector<std::uint8_t> dump = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  dialogs.next_sysex = dump;
  QTest::mouseClick(w.plane(), Qt::RightButton, {}, row_point(w, er::kEvent, 7));
  QCOMPARE(dialogs.sysex_seen.size(), std::size_t{1});
  QVERIFY((dialogs.sysex_seen[0] == std::vector<std::uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0xF7}));
  const Event* e = first_of(track_first(s), EV_SYSEX);
  QVERIFY(editors::sysex_bytes(e) == dump);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // The text box, by a double click on the text's Event field.
  dialogs.next_text = "A longer line of lyrics, more than twenty-seven characters";
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, row_point(w, er::kEvent, 8));
  QCOMPARE(dialogs.texts_seen.back(), std::string("Hello"));
  QCOMPARE(editors::event_text(first_of(track_first(s), EV_TEXT)), *dialogs.next_text);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // The stored dump is what a MIDI file gets, byte for byte.
  const std::string path = t.path("out.mid");
  QVERIFY(save_midi_file(s, 0, path, [](const FileMessage&) { return true; }).saved);
  QFile f(QString::fromStdString(path));
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // F0, the length of the rest, then the rest with its F7.
  QByteArray want;
  want.append(char(0xF0));
  want.append(char(dump.size() - 1));
  for (std::size_t i = 1; i < dump.size(); ++i) want.append(char(dump[i]));
  QVERIFY2(bytes.contains(want), "the dump in the file");
}

void EditorsTest::the_sysex_box_refuses_a_malformed_dump() {
  // The box itself: a malformed dump is refused with a reason, OK keeps it open.
  editors::SysexDialog d(nullptr, {0xF0, 0x43, 0xF7});
  QVERIFY(d.manufacturer()->text().contains(QStringLiteral("Yamaha")));
  d.editor()->setPlainText(QStringLiteral("F0 43 90 F7"));
  QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  QVERIFY(d.result() != QDialog::Accepted);
  QVERIFY(!d.problem()->text().isEmpty());
  QVERIFY((d.bytes() == std::vector<std::uint8_t>{0xF0, 0x43, 0xF7}));
  d.editor()->setPlainText(QStringLiteral("f0 7e 7f 09 01 f7"));
  QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  QCOMPARE(d.result(), int(QDialog::Accepted));
  QVERIFY((d.bytes() == std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
}

void EditorsTest::process_ramps_the_tempo_of_a_range() {
  Session t;
  ScriptedDialogs dialogs;
  t.options.editor_dialogs = &dialogs;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3203));
  editors::TempoProcess p;
  p.mode = editors::TempoProcessMode::ramp;
  p.from = S;
  p.to = S + 768;
  p.ramp_from = 10000;
  p.ramp_to = 14000;
  dialogs.next_process = p;
  QTest::mouseClick(w.button_for(5269), Qt::LeftButton);
  // 100, 110, 120, 130 on the beats of bar 1, the tempo before the range's
  // end (120) again at bar 2, and the 90.50 at bar 5.
  std::vector<int> tempos, times;
  for (const Event* e = s.tempo_play.first_event; event_kind(e) == EV_TEMPO; e = next_event(e)) {
    tempos.push_back(tempo_value(e));
    times.push_back(int(event_time(e)) - int(S));
  }
  QCOMPARE(tempos, (std::vector<int>{10000, 11000, 12000, 13000, 12000, 9050}));
  QCOMPARE(times, (std::vector<int>{0, 192, 384, 576, 768, 3072}));
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  // Scale by half, the whole song; clamped at 1.00.
  p.mode = editors::TempoProcessMode::scale;
  p.percent = 50;
  p.to = kEndOfTimeline;
  dialogs.next_process = p;
  QTest::mouseClick(w.button_for(5269), Qt::LeftButton);
  QCOMPARE(tempo_value(s.tempo_play.first_event), 5000);
  // Undo gives the tempo track back as it was when the editor opened.
  QVERIFY(w.dispatch(5208));
  QCOMPARE(tempo_value(s.tempo_play.first_event), 12000);
  QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
}

void EditorsTest::actual_position_shows_song_bars_in_song_mode() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    every_kind(song);
    // Row 1 plays pattern 1 from bar 5.
    ArrangementRow* rows = song.state().arrangement;
    rows[0].end = S + 4 * 768;
    rows[1].end = S + 8 * 768;
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.transport().toggle_song_mode() == nullptr);
  s.song_row_index = 1;
  QVERIFY(w.dispatch(3213));
  auto first_row = [&] {
    const auto texts = capture_window_texts(w);
    QRect r = region_rect(w, er::kPosition);
    r.setHeight(w.units().V);
    return texts->text_in(r).simplified();
  };
  QCOMPARE(first_row(), QStringLiteral("1 1 1 1"));
  QVERIFY(w.dispatch(3306));  // Actual Position: the editor opens again
  QVERIFY(w.work_view() != nullptr);
  QCOMPARE(first_row(), QStringLiteral("5 1 1 1"));
  // Cue starts playback at the note's song position.
  key(t, Qt::Key_P);
  QCOMPARE(int(s.song_position), int(S) + 4 * 768);
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
}

// Each field of a row is drawn as a run of its own from the field's first
// cell; a run whose characters were wider than the cells would run into the
// next field, and a word that spans two fields ("Signature", a text) would
// show a seam.
void EditorsTest::rows_keep_their_columns_at_every_zoom_step() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  for (int step = 0; step < 8; ++step) {
    if (w.zoom_step() != step) QVERIFY(w.dispatch(3228 + step));
    for (int command : {3213, 3204}) {
      QVERIFY(w.dispatch(command));
      const int F = w.units().F;
      const QRect rows = region_rect(w, er::kRows);
      const auto texts = capture_window_texts(w);
      int runs = 0;
      for (const DrawnText& d : texts->texts()) {
        if (!rows.contains(d.at.toPoint())) continue;
        ++runs;
        const qreal width = QFontMetricsF(d.font).horizontalAdvance(d.text);
        QVERIFY2(std::abs(width - d.text.size() * F) < 0.5,
                 qPrintable(QString("zoom %1, cell %2: \"%3\" is %4 wide").arg(step).arg(F).arg(d.text).arg(width)));
      }
      QVERIFY(runs > 0);
      QTest::keyClick(w.plane(), Qt::Key_Return);
      QVERIFY(w.work_view() == nullptr);
    }
  }
}

// The contrast of two colours as the readability guidelines measure it
// (1 to 21); 4.5 is the least for text.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void EditorsTest::row_inks_read_on_light_and_dark_lists() {
  using editors::RowColour;
  const RowColour colours[] = {RowColour::black, RowColour::blue,   RowColour::red,     RowColour::magenta,
                               RowColour::green, RowColour::purple, RowColour::dark_red};
  const std::pair<QColor, QColor> lists[] = {
      {QColor(0xFF, 0xFF, 0xFF), QColor(0x00, 0x00, 0x00)}, {QColor(0xF0, 0xF0, 0xF0), QColor(0x20, 0x20, 0x20)},
      {QColor(0x1E, 0x1E, 0x1E), QColor(0xE0, 0xE0, 0xE0)}, {QColor(0x3C, 0x3F, 0x41), QColor(0xDD, 0xDD, 0xDD)}};
  for (const auto& [base, text] : lists) {
    QPalette pal;
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::Text, text);
    std::vector<QRgb> seen;
    for (RowColour c : colours) {
      const QColor ink = editors::row_ink(c, pal);
      QVERIFY2(contrast(ink, base) >= 4.5, qPrintable(QString("%1 on %2: %3").arg(ink.name(), base.name()).arg(contrast(ink, base))));
      QVERIFY2(std::find(seen.begin(), seen.end(), ink.rgb()) == seen.end(), qPrintable(ink.name()));
      seen.push_back(ink.rgb());
    }
  }
}

namespace {

// The notes that start at chain time t, in chain order, as
// "pitch/velocity+length".
std::string notes_at(EngineState& s, std::int32_t t) {
  std::string out;
  for (Event* e = track_of(s, 0, 0).first_event; is_event_kind(event_kind(e)); e = next_event(e)) {
    if (!is_note_start(e) || std::int32_t(event_time(e)) != t) continue;
    const NoteStop ns = note_stop_of(e);
    if (!out.empty()) out += ' ';
    out += std::to_string(event_data1(e)) + "/" + std::to_string(event_data2(e)) + "+" +
           (ns.open == 0 && event_kind(ns.stop) != EV_END ? std::to_string(event_time(ns.stop) - event_time(e))
                                                           : std::string("open"));
  }
  return out;
}

}  // namespace

// Keys played into the virtual input while the list is open: each chord
// goes in at the step position with the step length (48 ticks here), the
// position moves on a step, and the list's cursor goes to the chord, far
// below the rows shown at entry. The pedal and Tab tie a held chord a step
// longer; Tab with nothing held is a rest. Leaving switches step input off.
void EditorsTest::step_input_goes_in_at_the_step_position_and_the_list_follows() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    // Forty notes a beat apart from bar 1, all of pitch 60 or 62.
    std::vector<Event> ev;
    for (int i = 0; i < 40; ++i) {
      const auto at = static_cast<std::uint32_t>(S + 192 * i);
      ev.push_back(note_on(at, static_cast<std::uint8_t>(60 + 2 * (i % 2))));
      ev.push_back(note_off(at + 96, static_cast<std::uint8_t>(60 + 2 * (i % 2))));
    }
    song.fill_track(0, 0, ev);
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3213));
  key(t, Qt::Key_5);  // the step: 48 ticks
  QPushButton* button = w.button_for(5263);
  QVERIFY(button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(s.step_input != 0 && button->isChecked());
  const std::int32_t start = std::int32_t(S) + 6 * 768 + 20;  // off the beat, among the notes of bar 7
  s.step_position = start;
  auto rows_text = [&] { return capture_window_texts(w)->text_in(region_rect(w, er::kRows)); };
  QVERIFY(!rows_text().contains(QStringLiteral("E2")));
  struct Step {
    const char* what;
    std::vector<std::uint8_t> keys;  // pressed together, released together
    int pedals, tabs;                // while the keys are held
    const char* notes;               // what lands at the step position
    int steps;                       // how far the position moves
  };
  const Step steps[] = {
      {"a single note", {40}, 0, 0, "40/90+47", 1},
      {"a chord of three", {40, 44, 47}, 0, 0, "47/92+47 44/91+47 40/90+47", 1},
      {"the pedal twice while held: three steps long", {52, 55}, 2, 0, "55/91+143 52/90+143", 3},
      {"Tab while held: two steps long", {64}, 0, 1, "64/90+95", 2},
      {"Tab with nothing held: a rest", {}, 0, 1, "", 1},
  };
  for (const Step& k : steps) {
    const std::int32_t at = s.step_position;
    std::uint8_t vel = 90;
    for (std::uint8_t n : k.keys) t.engine.midi.inject_short(0x90, n, vel++);
    play_on(t, 30);
    for (int i = 0; i < k.pedals; ++i) {
      t.engine.midi.inject_short(0xB0, 64, 127);
      t.engine.midi.inject_short(0xB0, 64, 0);
      play_on(t, 30);
    }
    for (int i = 0; i < k.tabs; ++i) key(t, Qt::Key_Tab);
    for (std::uint8_t n : k.keys) t.engine.midi.inject_short(0x80, n, 0);
    play_on(t, 30);
    QVERIFY2(QString::fromStdString(notes_at(s, at)) == QLatin1String(k.notes),
             qPrintable(QStringLiteral("%1: %2").arg(k.what, QString::fromStdString(notes_at(s, at)))));
    QVERIFY2(s.step_position == at + 48 * k.steps, k.what);
    if (!k.keys.empty()) {
      // The cursor on the chord's first note in the chain, shown in the rows.
      QVERIFY2(cursor_time(t) == at - int(S), k.what);
      const QString shown = QString::fromStdString(editors::note_name(k.keys.back())).trimmed();
      QVERIFY2(rows_text().contains(shown), qPrintable(rows_text()));
    }
    const TrackParams& tp = track_of(s, 0, 0);
    QVERIFY2(check_chain(s.pool, tp.first_event, tp.block_count).ok, k.what);
    QCOMPARE(QString::fromStdString(ledger_problem(w)), QString());
  }
  // The step field shows where the next chord goes, as the rows show a position.
  editors::EditorState ed;
  editors::RowFormat f{s, ed};
  std::string shown = editors::list_position_text(f, s.step_position);
  shown.erase(0, shown.find_first_not_of(' '));
  QCOMPARE(capture_window_texts(w)->text_in(region_rect(w, er::kStepPosition)),
           QStringLiteral("Step") + QString::fromStdString(shown));
  // A click steps the field by the part under the pointer, a tick at its
  // right end, a bar further left; a double click takes a typed position.
  const std::int32_t before = s.step_position;
  click(t, er::kStepPosition, Qt::LeftButton, 1);
  QCOMPARE(s.step_position, before + 1);
  click(t, er::kStepPosition, Qt::RightButton, 10);
  QCOMPARE(s.step_position, before + 1 - 768);
  t.ui.typed.push_back("5 1 1 1");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, er::kStepPosition).center());
  QCOMPARE(s.step_position, std::int32_t(S) + 4 * 768);
  // Leaving switches step input off: keys played then go nowhere.
  key(t, Qt::Key_Return);
  QVERIFY(w.work_view() == nullptr);
  QCOMPARE(int(s.step_input), 0);
  const std::int32_t now = s.step_position;
  const std::string there = notes_at(s, now);
  t.engine.midi.inject_short(0x90, 70, 80);
  t.engine.midi.inject_short(0x80, 70, 0);
  play_on(t, 30);
  QCOMPARE(QString::fromStdString(notes_at(s, now)), QString::fromStdString(there));
}

// The Delete key runs Delete with its button shown down: the question about
// a lone note off comes while the button is down, and it is up again after.
void EditorsTest::the_delete_key_shows_its_button_down_while_it_runs() {
  Session t;
  QVERIFY(start_with_song(t, every_kind));
  MainWindow& w = t.window();
  QVERIFY(w.dispatch(3213));
  key(t, Qt::Key_Down);  // the note's stop
  QCOMPARE(cursor_time(t), 96);
  std::vector<std::pair<std::string, bool>> seen;
  t.ui.on_message = [&](const std::string& text) { seen.push_back({text, w.button_for(5253)->isDown()}); };
  t.ui.answers.push_back(Answer::no);
  key(t, Qt::Key_Delete);
  t.ui.on_message = nullptr;
  QCOMPARE(int(seen.size()), 1);
  QCOMPARE(QString::fromStdString(seen[0].first), QStringLiteral("Delete single note off?"));
  QVERIFY(seen[0].second);
  QVERIFY(!w.button_for(5253)->isDown());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  EditorsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "editors_test.moc"
