// The transport in the real window over a test engine (virtual MIDI, the
// manual clock), driven by its keys, buttons and fields under the
// offscreen platform: what the synths receive, where the position goes
// and what the displays show.

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "gui_support.h"
#include "model/song_tables.h"
#include "shell/paint.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
using qvx::shell::tempo_caption;
namespace tmsg = qvx::shell::tmsg;
namespace region = qvx::shell::region;

namespace {

constexpr std::int32_t kBar = 768;
constexpr std::int32_t kBeat = 192;
constexpr int kStepsPerBeat = 250;  // 120 BPM: a beat in 0.5 s of 2 ms steps

// Four bars: on port A a quarter note on every beat (notes 60, 62, ... on
// channel 1), on port B one note held over all four bars (48, channel 2).
void four_bars(TestSong& song) {
  std::vector<Event> a;
  for (int beat = 0; beat < 16; ++beat) {
    const auto t = static_cast<std::uint32_t>(kSongStart + beat * kBeat);
    a.push_back(note_on(t, static_cast<std::uint8_t>(60 + 2 * (beat % 8))));
    a.push_back(note_off(t + 96, static_cast<std::uint8_t>(60 + 2 * (beat % 8))));
  }
  song.fill_track(0, 0, a);
  song.fill_track(0, 1, {note_on(kSongStart, 48, 90, 1), note_off(kSongStart + 4 * kBar - 1, 48, 1)});
  song.track(0, 1).port = 1;
  song.track(0, 1).channel = 1;
}

// The note ons the synths received, as "device:note" words.
QString note_ons(const platform::VirtualMidi& midi) {
  QStringList out;
  for (const NoteSent& n : notes_sent(midi))
    if (n.on) out << QStringLiteral("%1:%2").arg(n.device).arg(n.note);
  return out.join(' ');
}

QString shown(MainWindow& w, int id) { return capture_window_texts(w)->text_in(region_rect(w, id)); }

}  // namespace

class TransportTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void play_sends_the_song_in_order_on_its_ports_and_stop_releases_every_note();
  void pause_and_play_resume_where_they_stopped();
  void bar_steps_move_by_bars_and_clamp_data();
  void bar_steps_move_by_bars_and_clamp();
  void memories_store_and_recall_positions_and_locators();
  void cycle_plays_between_the_locators();
  void the_position_display_shows_the_engines_position_on_every_tick();
  void song_mode_plays_rows_with_their_transpose_and_mutes_and_stops_at_a_stop_row();
  void tempo_field_steps_by_where_it_is_clicked_data();
  void tempo_field_steps_by_where_it_is_clicked();
  void fields_and_switches_say_why_they_refuse();
  void a_position_chosen_while_playing_is_taken_when_the_button_is_up();
  void signature_and_groove_fields();
  void solo_tempo_and_signature_tracks_switch_what_plays();
  void chase_and_reset_on_stop_follow_their_preferences();
  void the_end_of_the_time_line_stops_with_its_message();
  void a_device_that_goes_away_and_comes_back_is_said_once_each_time();
  void the_sync_source_menu_and_the_tempo_caption_agree_and_follow_asks_the_transport();
  void following_the_bar_step_and_position_memories_locate_the_transport();
};

// A transport that keeps what it was asked.
struct AskedTransport final : platform::TransportLink {
  int starts = 0, stops = 0;
  std::vector<std::uint64_t> locates;
  bool request_start() noexcept override { return ++starts > 0; }
  bool request_stop() noexcept override { return ++stops > 0; }
  bool request_locate(std::uint64_t frame) noexcept override {
    locates.push_back(frame);
    return true;
  }
};

// Each item of the Synchronization pop-up chooses its source, checked alone;
// the tempo field's caption names it. Following the JACK transport, Play,
// Pause and Stop ask the transport and play nothing by themselves, the
// position field moves it, and without a transport Play says so. Leading
// without a JACK server says why and leaves the source as it was.
void TransportTest::the_sync_source_menu_and_the_tempo_caption_agree_and_follow_asks_the_transport() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  struct Case {
    int id;
    SyncSource source;
    const char* caption;
  };
  for (const Case& c : {Case{3212, SyncSource::midi_clock, "Tempo  MIDI clock"},
                        Case{3238, SyncSource::jack_follow, "No JACK transport"}, Case{3211, SyncSource::internal, "Tempo"}}) {
    QVERIFY(w.dispatch(c.id));
    QCOMPARE(sync_source(s), c.source);
    QCOMPARE(s.ext_sync.load(), c.source == SyncSource::midi_clock ? 1 : 0);
    for (int id : {3211, 3212, 3238, 3239}) QCOMPARE(w.action_for(id)->isChecked(), id == c.id);
    QCOMPARE(tempo_caption(s), std::string(c.caption));
  }
  QVERIFY(w.action_for(3239)->isEnabled());
  QVERIFY(w.dispatch(3239));
  bool refused = false;
  for (const auto& m : t.ui.messages) refused = refused || m.text.rfind("Quorvel can't lead the JACK transport:\n", 0) == 0;
  if (refused) {
    QCOMPARE(sync_source(s), SyncSource::internal);
    QVERIFY(w.action_for(3211)->isChecked());
  } else {
    // A JACK server runs beside the test: the window leads its transport.
    QVERIFY(w.transport().jack_leading());
    QVERIFY(w.action_for(3239)->isChecked());
    QVERIFY(w.dispatch(3211));
  }
  QVERIFY(w.dispatch(3238));
  QVERIFY(s.transport_link == nullptr);  // the virtual MIDI system has none
  key(t, Qt::Key_0, Qt::KeypadModifier);
  QVERIFY(t.ui.asked(tmsg::kNoJackTransport.text));
  QCOMPARE(s.stopped.load(), 1);
  AskedTransport transport;
  s.transport_link = &transport;
  QCOMPARE(tempo_caption(s), std::string("JACK stopped"));
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 50);
  QCOMPARE(transport.starts, 1);
  QCOMPARE(s.stopped.load(), 1);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(transport.stops, 1);
  // Recording does not follow yet: refused, nothing runs.
  QVERIFY(w.transport().record(false, shell::TransportPrefs{}).status == ProcResult::Status::refused);
  QCOMPARE(s.stopped.load(), 1);
  s.follow_state = kFollowRolling;
  w.tick();
  QCOMPARE(tempo_caption(s), std::string("JACK rolling"));
  if (const char* dir = std::getenv("QVX_TRANSPORT_PICTURES"))
    w.grab().save(QString::fromLocal8Bit(dir) + "/follow_rolling.png");
  // The caption stands above the tempo field.
  const QRect field = region_rect(w, region::kTempo);
  const QString tempo = capture_window_texts(w)->text_in(field.adjusted(0, -field.height(), 0, 0));
  QVERIFY2(tempo.contains("JACK rolling"), qPrintable(tempo));
  s.transport_link = nullptr;
  QVERIFY(w.dispatch(3211));
}

// Following the JACK transport, the bar step keys and the position memories
// ask the transport to locate (bar 1 at its frame 0, 2 s a bar at 120 and
// 48 kHz), standing or rolling, and leave Quorvel's position to the
// transport; a locator memory only sets the locators.
void TransportTest::following_the_bar_step_and_position_memories_locate_the_transport() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.transport().set_position(kSongStart + 2 * kBar, {}) == nullptr);
  key(t, Qt::Key_F1, Qt::ShiftModifier);
  QVERIFY(w.transport().set_position(kSongStart + kBar, {}) == nullptr);
  s.left_locator = kSongStart + 3 * kBar;
  s.right_locator = kSongStart + 4 * kBar;
  key(t, Qt::Key_F5, Qt::ShiftModifier);
  s.left_locator = kSongStart;
  QVERIFY(w.dispatch(3238));
  AskedTransport transport;
  platform::TransportSnapshot standing;
  standing.sample_rate = 48000;
  transport.publish(standing);
  s.transport_link = &transport;
  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    std::uint64_t frame;
  };
  const Case cases[] = {{"F1: bar 3", Qt::Key_F1, Qt::NoModifier, 4 * 48000},
                        {"+: bar 3", Qt::Key_Plus, Qt::KeypadModifier, 4 * 48000},
                        {"-: bar 1", Qt::Key_Minus, Qt::KeypadModifier, 0}};
  for (const bool rolling : {false, true}) {
    // Rolling: the engine follows the transport from bar 2 (the manual
    // clock keeps it there).
    s.follow_state = rolling ? kFollowRolling : kFollowStands;
    s.stopped.store_seq_cst(rolling ? 0 : 1);
    for (const Case& c : cases) {
      transport.locates.clear();
      key(t, c.key, c.mods);
      QVERIFY2(transport.locates == std::vector<std::uint64_t>{c.frame}, c.what);
      QVERIFY2(s.song_position.load() == kSongStart + kBar, c.what);
      QVERIFY2(transport.starts == 0 && transport.stops == 0, c.what);
    }
  }
  s.cycle_on = 1;
  key(t, Qt::Key_F5);
  QCOMPARE(s.left_locator.load(), kSongStart + 3 * kBar);
  QCOMPARE(s.song_position.load(), kSongStart + kBar);
  s.cycle_on = 0;
  s.stopped.store_seq_cst(1);
  s.follow_state = kFollowStands;
  QVERIFY(transport.locates.size() == 1);
  s.transport_link = nullptr;
  QVERIFY(w.dispatch(3211));
}

void TransportTest::play_sends_the_song_in_order_on_its_ports_and_stop_releases_every_note() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  key(t, Qt::Key_0, Qt::KeypadModifier);
  QCOMPARE(s.stopped.load(), 0);
  play_on(t, 4 * kStepsPerBeat + 10);
  // Bar 1 in order: the held note on port B with the first beat, then a
  // note on every beat on port A, each switched off before the next.
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:60 1:48 0:62 0:64 0:66 0:68"));
  const auto notes = notes_sent(t.engine.midi);
  QCOMPARE(notes[1].channel, 1);
  QVERIFY(std::is_sorted(notes.begin(), notes.end(),
                         [](const NoteSent& a, const NoteSent& b) { return a.time_ms < b.time_ms; }));
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/68 1/1/48 "));
  // Stop in the middle of both notes: nothing is left sounding, and the
  // position stays where it stopped.
  click(t, region::kStop);
  QCOMPARE(s.stopped.load(), 1);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  const std::int32_t at = s.song_position;
  QVERIFY(at > kSongStart + kBar);
  play_on(t, 100);
  QCOMPARE(s.song_position.load(), at);
  // Stop again: back to the start.
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(s.song_position.load(), kSongStart);
  QCOMPARE(shown(w, region::kPosition), QStringLiteral("   1  1  1  1"));
}

void TransportTest::pause_and_play_resume_where_they_stopped() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  EngineState& s = t.s();
  click(t, region::kPlay);
  play_on(t, 2 * kStepsPerBeat + 50);
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  QCOMPARE(s.stopped.load(), 1);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  const std::int32_t paused = s.song_position;
  play_on(t, 200);
  QCOMPARE(s.song_position.load(), paused);
  t.engine.midi.clear_sent();
  // Pause again goes on from there: the next beat's note, not the first.
  click(t, region::kPause);
  QCOMPARE(s.stopped.load(), 0);
  play_on(t, kStepsPerBeat);
  QVERIFY(s.song_position > paused);
  QCOMPARE(note_ons(t.engine.midi).section(' ', 0, 0), QStringLiteral("0:66"));
  // Play starts from the start, whatever the position.
  t.engine.midi.clear_sent();
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 10);
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:60 1:48"));
}

void TransportTest::bar_steps_move_by_bars_and_clamp_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<bool>("playing");
  QTest::addColumn<int>("direction");
  QTest::addColumn<bool>("both_buttons");
  QTest::addColumn<int>("expect");
  QTest::newRow("back inside a bar: its start") << kSongStart + 100 << false << -1 << false << kSongStart;
  QTest::newRow("back on a bar line: a bar") << kSongStart << false << -1 << false << kSongStart - kBar;
  QTest::newRow("back into the pre-start, clamped at 0") << 300 << false << -1 << false << 0;
  QTest::newRow("at 0 stays") << 0 << false << -1 << false << 0;
  QTest::newRow("forward inside a bar: the next line") << kSongStart + 100 << false << 1 << false << kSongStart + kBar;
  QTest::newRow("forward on a line: a bar") << kSongStart + kBar << false << 1 << false << kSongStart + 2 * kBar;
  QTest::newRow("both buttons: ten bars") << kSongStart << false << 1 << true << kSongStart + 10 * kBar;
  QTest::newRow("ten back clamps at 0") << kSongStart + kBar << false << -1 << true << 0;
  QTest::newRow("forward clamps at the end") << kEndOfTimeline - 10 << false << 1 << false << kEndOfTimeline;
  // Playing, back inside a bar goes one bar further, so that steps get anywhere.
  QTest::newRow("playing, back") << kSongStart + kBar + 100 << true << -1 << false << kSongStart;
  QTest::newRow("playing, forward") << kSongStart + 100 << true << 1 << false << kSongStart + kBar;
}

void TransportTest::bar_steps_move_by_bars_and_clamp() {
  QFETCH(int, from);
  QFETCH(bool, playing);
  QFETCH(int, direction);
  QFETCH(bool, both_buttons);
  QFETCH(int, expect);
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.transport().set_position(from, {}) == nullptr);
  if (playing) {
    QVERIFY(w.transport().pause({}) == nullptr);  // resumes from the position
    t.engine.steps(5);
    w.tick();
  }
  const int id = direction > 0 ? region::kForward : region::kRewind;
  if (both_buttons) {
    const QPoint at = region_rect(w, id).center();
    QTest::mousePress(w.plane(), Qt::LeftButton, {}, at);
    QTest::mousePress(w.plane(), Qt::RightButton, {}, at);
    w.tick();
    QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(w.plane(), Qt::RightButton, {}, at);
  } else {
    key(t, direction > 0 ? Qt::Key_Plus : Qt::Key_Minus, Qt::KeypadModifier);
  }
  // While playing the step is taken on the next tick without a held button.
  w.tick();
  if (playing) {
    QVERIFY(s.song_position >= expect && s.song_position < expect + 20);
    QCOMPARE(s.stopped.load(), 0);
  } else {
    QCOMPARE(s.song_position.load(), expect);
  }
}

void TransportTest::memories_store_and_recall_positions_and_locators() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // A memory never stored recalls nothing.
  key(t, Qt::Key_F2);
  key(t, Qt::Key_F6);
  QCOMPARE(s.song_position.load(), kSongStart);
  QCOMPARE(s.left_locator.load(), kSongStart);
  QVERIFY(w.transport().set_position(kSongStart + 2 * kBar, {}) == nullptr);
  key(t, Qt::Key_F2, Qt::ShiftModifier);
  s.left_locator = kSongStart + kBar;
  s.right_locator = kSongStart + 3 * kBar;
  key(t, Qt::Key_F6, Qt::ShiftModifier);
  QVERIFY(w.transport().set_position(kSongStart, {}) == nullptr);
  s.left_locator = 0;
  s.right_locator = 100;
  key(t, Qt::Key_F2);
  QCOMPARE(s.song_position.load(), kSongStart + 2 * kBar);
  key(t, Qt::Key_F6);
  QCOMPARE(s.left_locator.load(), kSongStart + kBar);
  QCOMPARE(s.right_locator.load(), kSongStart + 3 * kBar);
  QCOMPARE(shown(w, region::kLeftLocator), QStringLiteral("   2  1  1  1"));
  // Recalled while playing, the song goes on from the memory.
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 100);
  t.engine.midi.clear_sent();
  key(t, Qt::Key_F2);
  QCOMPARE(s.stopped.load(), 0);
  play_on(t, 10);
  QVERIFY(s.song_position >= kSongStart + 2 * kBar && s.song_position < kSongStart + 2 * kBar + 20);
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:60"));
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/60 "));
}

void TransportTest::cycle_plays_between_the_locators() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.left_locator = kSongStart + kBar;
  s.right_locator = kSongStart + 2 * kBar;
  key(t, Qt::Key_C);
  QCOMPARE(s.cycle_on.load(), 1);
  QVERIFY(w.button_for(5206)->isChecked());
  // Play with cycle on starts at the left locator and loops over bar 2.
  key(t, Qt::Key_0, Qt::KeypadModifier);
  QCOMPARE(s.song_position.load(), kSongStart + kBar);
  std::int32_t lowest = s.song_position, highest = s.song_position;
  for (int i = 0; i < 100; ++i) {
    play_on(t, 25);
    lowest = std::min<std::int32_t>(lowest, s.song_position);
    highest = std::max<std::int32_t>(highest, s.song_position);
  }
  QVERIFY(lowest >= kSongStart + kBar && highest <= kSongStart + 2 * kBar);
  // 2500 steps are two and a half passes of bar 2's four notes.
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:68 0:70 0:72 0:74 0:68 0:70 0:72 0:74 0:68 0:70"));
  // Moving the left locator while playing: the next jump goes there.
  s.left_locator = kSongStart + kBar + 2 * kBeat;
  w.tick();
  t.engine.midi.clear_sent();
  play_on(t, 4 * kStepsPerBeat);
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:72 0:74 0:72 0:74"));
  // Stop twice with cycle on still goes to the start, not the locator.
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(s.song_position.load(), kSongStart);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  key(t, Qt::Key_C);
  QCOMPARE(s.cycle_on.load(), 0);
  QVERIFY(!w.button_for(5206)->isChecked());
}

void TransportTest::the_position_display_shows_the_engines_position_on_every_tick() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QVERIFY(w.dispatch(3310));  // the real-time clock shown
  key(t, Qt::Key_0, Qt::KeypadModifier);
  for (int i = 0; i < 60; ++i) {
    t.engine.steps(25 + i % 7);
    w.tick();
    const std::string want = shell::position_text(s, s.song_position, 48, false);
    QCOMPARE(shown(w, region::kPosition), QString::fromStdString(want));
  }
  // 1674 steps of 2 ms: three seconds in.
  QCOMPARE(shown(w, region::kClock), QStringLiteral("  0:03"));
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
}

void TransportTest::song_mode_plays_rows_with_their_transpose_and_mutes_and_stops_at_a_stop_row() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    EngineState& s = song.state();
    song.fill_track(0, 0, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60)});
    song.fill_track(1, 0, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60)});
    song.fill_track(1, 1, {note_on(kSongStart + kBeat, 50), note_off(kSongStart + kBeat + 96, 50)});
    ArrangementRow* rows = s.arrangement.load();
    rows[0].end = kSongStart + kBar;
    rows[1].pattern = 1;
    rows[1].end = kSongStart + 2 * kBar;
    rows[1].transpose = 12;
    rows[1].muted_tracks = 1u << 1;
    rows[2].end = kSongStart + 3 * kBar;
    set_row_name(rows[2], "STOP");
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  key(t, Qt::Key_A);
  QCOMPARE(s.song_mode.load(), 1);
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 4 * kStepsPerBeat + 50);
  QCOMPARE(s.song_row_index.load(), 1);
  QCOMPARE(s.current_pattern.load(), 1);  // the track list follows the row
  play_on(t, 4 * kStepsPerBeat);
  // Row 1 transposes by 12 and mutes track 2; row 2 stops the song.
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:60 0:72"));
  QCOMPARE(s.stopped.load(), 1);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  // Stop twice in the arrange view goes back to row 0.
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(s.song_row_index.load(), 0);
  QCOMPARE(s.song_position.load(), kSongStart);
  // Back to pattern mode: refused while recording.
  s.record_armed = 1;
  key(t, Qt::Key_A);
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  QCOMPARE(s.song_mode.load(), 1);
  s.record_armed = 0;
  click(t, region::kSongMode);
  QCOMPARE(s.song_mode.load(), 0);
  QVERIFY(ledger_problem(w).empty());
}

void TransportTest::tempo_field_steps_by_where_it_is_clicked_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("from_right");  // column units from the field's right edge
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("expect");
  const int L = Qt::LeftButton, R = Qt::RightButton;
  QTest::newRow("near the right edge: 0.01") << 12000 << 0 << L << 12001;
  QTest::newRow("the middle: 0.10") << 12000 << 2 << L << 12010;
  QTest::newRow("far left: 1.00") << 12000 << 5 << L << 12100;
  QTest::newRow("right button: down") << 12000 << 5 << R << 11900;
  QTest::newRow("clamped at the top") << 24950 << 5 << L << 25000;
  QTest::newRow("clamped at 1.00") << 150 << 5 << R << 100;
}

void TransportTest::tempo_field_steps_by_where_it_is_clicked() {
  QFETCH(int, from);
  QFETCH(int, from_right);
  QFETCH(int, button);
  QFETCH(int, expect);
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  EngineState& s = t.s();
  s.tempo = static_cast<std::int16_t>(from);
  click(t, region::kTempo, static_cast<Qt::MouseButton>(button), from_right);
  QCOMPARE(int(s.tempo), expect);
  QCOMPARE(s.tick_increment.load(), tick_increment_for(expect));
  QCOMPARE(shown(t.window(), region::kTempo), QString::fromStdString(shell::tempo_text(expect)));
}

void TransportTest::fields_and_switches_say_why_they_refuse() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  EngineState& s = t.s();
  s.tempo_track_on = 1;
  click(t, region::kTempo);
  QVERIFY(t.ui.asked("The Tempo Track is active!\nChange value in the Tempo Editor."));
  QCOMPARE(int(s.tempo), 12000);
  s.tempo_track_on = 0;
  s.signature_track_on = 1;
  t.ui.clear();
  click(t, region::kSignatureNumerator);
  QVERIFY(t.ui.asked("The Time Signature Track is active!\nChange value in the Time Signature Editor."));
  s.signature_track_on = 0;
  // External sync: the tempo field and Tempo T ignore clicks.
  s.ext_sync = 1;
  t.ui.clear();
  click(t, region::kTempo);
  key(t, Qt::Key_T);
  QVERIFY(t.ui.messages.empty());
  QCOMPARE(int(s.tempo), 12000);
  QCOMPARE(s.tempo_track_on.load(), 0);
  s.ext_sync = 0;
  // Cycle is refused while recording and during internal recording.
  s.record_armed = 1;
  key(t, Qt::Key_C);
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  s.record_armed = 0;
  s.internal_record_port = 1;
  t.ui.clear();
  QVERIFY(t.window().dispatch(5206));
  QVERIFY(t.ui.asked("Can't do this while\nInternal Record is active!"));
  QCOMPARE(s.cycle_on.load(), 0);
  s.internal_record_port = 0;
  // A refusal reached by a held button is said once.
  s.record_armed = 1;
  t.ui.clear();
  const QPoint at = region_rect(t.window(), region::kSongMode).center();
  QTest::mousePress(t.window().plane(), Qt::LeftButton, {}, at);
  for (int i = 0; i < 6; ++i) {
    t.now_ms += 50;
    t.window().tick();
  }
  QTest::mouseRelease(t.window().plane(), Qt::LeftButton, {}, at);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  s.record_armed = 0;
}

void TransportTest::a_position_chosen_while_playing_is_taken_when_the_button_is_up() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 100);
  // A click on the bar digits of the position field while playing: the
  // field shows the new bar at once, the engine goes there on release.
  const QRect field = region_rect(w, region::kPosition);
  const QPoint bar_digits(field.right() - 11 * w.units().U, field.center().y());
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, bar_digits);
  t.now_ms += 300;  // past the double-click wait
  w.tick();
  t.engine.steps(25);
  QVERIFY(w.transport().position_pending());
  QCOMPARE(shown(w, region::kPosition).trimmed().left(1), QStringLiteral("2"));
  // Held, it steps on every tick; the engine plays on meanwhile.
  t.now_ms += 50;
  w.tick();
  QVERIFY(s.song_position < kSongStart + kBar);
  QCOMPARE(shown(w, region::kPosition).trimmed().left(1), QStringLiteral("3"));
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, bar_digits);
  t.now_ms += 50;
  w.tick();
  QVERIFY(!w.transport().position_pending());
  QVERIFY(s.song_position >= kSongStart + 2 * kBar);
  QCOMPARE(s.stopped.load(), 0);
  // Typed positions go through the value box (bar beat step tick).
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  t.ui.typed.push_back("3 2 1 5");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, field.center());
  QCOMPARE(s.song_position.load(), kSongStart + 2 * kBar + kBeat + 4);
  t.ui.typed.push_back("  4.3");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, region::kLeftLocator).center());
  QCOMPARE(s.left_locator.load(), kSongStart + 3 * kBar + 2 * kBeat);
  t.ui.typed.push_back("bar 2");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, region::kRightLocator).center());
  QCOMPARE(s.right_locator.load(), 6144);
}

void TransportTest::signature_and_groove_fields() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  auto fixed = [&] {
    const Event* e = signature_at(s.signature_play, kSongStart);
    return QStringLiteral("%1/%2").arg(signature_numerator(e)).arg(signature_denominator(e));
  };
  click(t, region::kSignatureNumerator);
  QCOMPARE(fixed(), QStringLiteral("5/4"));
  click(t, region::kSignatureDenominator);
  QCOMPARE(fixed(), QStringLiteral("5/8"));
  click(t, region::kSignatureDenominator, Qt::RightButton);
  click(t, region::kSignatureDenominator, Qt::RightButton);
  QCOMPARE(fixed(), QStringLiteral("5/2"));
  t.ui.typed.push_back("3/4");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, region::kSignatureNumerator).center());
  QCOMPARE(fixed(), QStringLiteral("3/4"));
  // Bars are 576 ticks now: the bar step and the display follow.
  key(t, Qt::Key_Plus, Qt::KeypadModifier);
  QCOMPARE(s.song_position.load(), kSongStart + 576);
  QCOMPARE(shown(w, region::kPosition), QStringLiteral("   2  1  1  1"));
  // The groove: left makes the step smaller, right larger, within 16-192.
  const std::pair<Qt::MouseButton, int> steps[] = {{Qt::LeftButton, 32}, {Qt::LeftButton, 24},
                                                   {Qt::LeftButton, 16}, {Qt::LeftButton, 16},
                                                   {Qt::RightButton, 24}, {Qt::RightButton, 32},
                                                   {Qt::RightButton, 48}, {Qt::RightButton, 64},
                                                   {Qt::RightButton, 96}, {Qt::RightButton, 128},
                                                   {Qt::RightButton, 192}, {Qt::RightButton, 192}};
  for (auto [button, expect] : steps) {
    click(t, region::kGroove, button);
    QCOMPARE(int(w.song_settings().sub_beat_ticks), expect);
  }
  for (auto [typed, expect] : {std::pair{"5", 192}, std::pair{"7", 128}, std::pair{"16", 48}, std::pair{"47", 24},
                                 std::pair{"48", 16}, std::pair{"99", 16}}) {
    t.ui.typed.push_back(typed);
    QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, region_rect(w, region::kGroove).center());
    QCOMPARE(int(w.song_settings().sub_beat_ticks), expect);
  }
  QVERIFY(w.song_modified());
}

void TransportTest::solo_tempo_and_signature_tracks_switch_what_plays() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 50);
  // Solo the current track (1): the held note on port B stops at once, the
  // soloed track's note sounds on.
  key(t, Qt::Key_S);
  QVERIFY(w.button_for(5203)->isChecked());
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string("0/0/60 "));
  play_on(t, kStepsPerBeat);
  QCOMPARE(note_ons(t.engine.midi), QStringLiteral("0:60 1:48 0:62"));
  // Another current track takes the solo.
  key(t, Qt::Key_Down);
  QCOMPARE(s.track_enable[0][1].load(), 1);
  QCOMPARE(s.track_enable[0][0].load(), 0);
  click(t, region::kStop);
  key(t, Qt::Key_S);
  QCOMPARE(s.track_enable[0][0].load(), 1);
  QVERIFY(!w.button_for(5203)->isChecked());

  // The tempo track drives the engine while on; off, the song tempo is back.
  s.tempo = 9000;
  w.transport().set_tempo(9000);
  {
    Event* tempo = s.tempo_play.first_event;
    write_tempo_event(tempo, 0, 6000);
  }
  key(t, Qt::Key_T);
  QVERIFY(w.button_for(5204)->isChecked());
  key(t, Qt::Key_0, Qt::KeypadModifier);
  QCOMPARE(s.tick_increment.load(), tick_increment_for(6000));
  QCOMPARE(shown(w, region::kTempo), QStringLiteral(" 60.00"));
  key(t, Qt::Key_T);
  QCOMPARE(s.tick_increment.load(), tick_increment_for(9000));
  QCOMPARE(int(s.tempo), 9000);
  QCOMPARE(shown(w, region::kTempo), QStringLiteral(" 90.00"));

  // The signature track: what plays and shows switches between the two chains.
  key(t, Qt::Key_W);
  QCOMPARE(s.signature_play.first_event.load(), s.signature_chain_b.first_event.load());
  QVERIFY(w.button_for(5205)->isChecked());
  key(t, Qt::Key_W);
  QCOMPARE(s.signature_play.first_event.load(), s.signature_chain_a.first_event.load());
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QVERIFY(ledger_problem(w).empty());
}

void TransportTest::chase_and_reset_on_stop_follow_their_preferences() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    song.fill_track(0, 0, {slot(0xC0, 17, 0, kSongStart), note_on(kSongStart + kBar, 60),
                           note_off(kSongStart + kBar + 96, 60)});
  }));
  MainWindow& w = t.window();
  auto sent_program = [&] {
    for (const auto& m : t.engine.midi.sent())
      if (m.bytes.size() >= 2 && m.bytes[0] == 0xC0 && m.bytes[1] == 17) return true;
    return false;
  };
  // Without Chase Events, starting after the program change sends none.
  key(t, Qt::Key_Plus, Qt::KeypadModifier);
  click(t, region::kPause);
  play_on(t, 10);
  QVERIFY(!sent_program());
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(w.dispatch(3308));
  QVERIFY(w.action_for(3308)->isChecked());
  t.engine.midi.clear_sent();
  click(t, region::kPause);
  play_on(t, 10);
  QVERIFY(sent_program());
  // Reset On Stop: the controllers are reset after the notes are released.
  auto sent_reset = [&] {
    for (const auto& m : t.engine.midi.sent())
      if (m.bytes.size() == 3 && m.bytes[0] == 0xB0 && m.bytes[1] == 1 && m.bytes[2] == 0) return true;
    return false;
  };
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(!sent_reset());
  QVERIFY(w.dispatch(3305));
  click(t, region::kPause);
  play_on(t, 10);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(sent_reset());
  // F12 does the same at any time.
  t.engine.midi.clear_sent();
  key(t, Qt::Key_F12);
  QVERIFY(sent_reset());
}

void TransportTest::the_end_of_the_time_line_stops_with_its_message() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  EngineState& s = t.s();
  QVERIFY(t.window().transport().set_position(kEndOfTimeline - 20, {}) == nullptr);
  click(t, region::kPause);
  QCOMPARE(s.stopped.load(), 0);
  play_on(t, 50);
  QCOMPARE(s.stopped.load(), 1);
  QVERIFY(t.ui.asked("You have reached max bar length!"));
  QCOMPARE(s.position_overflow.load(), 0);
  QVERIFY(s.song_position <= kEndOfTimeline);
  // Stopped where it ended, not back at the start.
  QVERIFY(s.song_position > kEndOfTimeline - 20);
}

void TransportTest::a_device_that_goes_away_and_comes_back_is_said_once_each_time() {
  Session t;
  QVERIFY(start_with_song(t, four_bars));
  key(t, Qt::Key_0, Qt::KeypadModifier);
  t.engine.midi.remove_output("Synth B");
  play_on(t, 200);
  QCOMPARE(t.ui.notices.size(), std::size_t{1});
  QCOMPARE(t.ui.notices[0].text, std::string("MIDI output 'Synth B' on port B is missing."));
  QVERIFY(t.ui.messages.empty());  // said without stopping anything
  QCOMPARE(t.s().stopped.load(), 0);
  t.engine.midi.restore_output("Synth B");
  play_on(t, 200);
  QCOMPARE(t.ui.notices.size(), std::size_t{2});
  QCOMPARE(t.ui.notices[1].text, std::string("MIDI output 'Synth B' on port B is back."));
  play_on(t, 200);
  QCOMPARE(t.ui.notices.size(), std::size_t{2});
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TransportTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "transport_test.moc"
