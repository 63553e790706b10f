// Recording, MIDI thru, the clock output and external sync as the window
// drives them, over a test engine with a keyboard on its input: what is
// played goes into the track where it was played, and the clock output's
// followers and the window follow the transport.

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "gui_support.h"
#include "model/chain_edit.h"
#include "model/song_tables.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
namespace region = qvx::shell::region;

namespace {

constexpr std::int32_t kBar = 768;
constexpr int kStepsPerBeat = 250;  // 120 BPM

// A note played on the keyboard, `steps` long.
void play_note(Session& t, std::uint8_t note, int steps) {
  t.engine.midi.inject_short(0x90, note, 100);
  play_on(t, steps);
  t.engine.midi.inject_short(0x80, note, 0);
  play_on(t, 2);
}

// The note starts of a track as (tick, note).
std::vector<std::pair<std::int32_t, int>> starts(EngineState& s, int pattern, int track) {
  std::vector<std::pair<std::int32_t, int>> out;
  const TrackParams& tp = track_of(s, pattern, track);
  if (tp.has_data == 0) return out;
  for (const Event* e = tp.first_event; event_kind(e) != EV_END; e = next_event(e))
    if (is_note_start(e)) out.push_back({static_cast<std::int32_t>(event_time(e)), event_data1(e)});
  return out;
}

bool near(std::int32_t got, std::int32_t want, std::int32_t within = 6) { return std::abs(got - want) <= within; }

int count_sent(const platform::VirtualMidi& midi, std::uint8_t status, int device = 0) {
  int n = 0;
  for (const auto& m : midi.sent()) n += !m.bytes.empty() && m.bytes[0] == status && m.device == device ? 1 : 0;
  return n;
}

void no_song(TestSong&) {}

}  // namespace

class RecordingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void record_counts_in_clicks_captures_and_commits_at_stop_then_overdubs();
  void drop_in_and_out_while_playing_and_from_a_pause();
  void drop_in_with_shift_replaces_the_track_from_there_to_the_drop_out();
  void punch_records_between_the_locators_only();
  void cycle_recording_keeps_its_takes_and_b_mutes_the_latest();
  void an_overdub_the_memory_cannot_merge_is_kept_on_the_next_empty_track();
  void midi_thru_plays_through_the_current_track_until_switched_off();
  void clock_output_follows_every_transport_change();
  void external_sync_follows_the_masters_start_clock_and_stop();
};

void RecordingTest::record_counts_in_clicks_captures_and_commits_at_stop_then_overdubs() {
  Session t;
  QVERIFY(start_with_song(t, no_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  key(t, Qt::Key_Asterisk, Qt::KeypadModifier);
  QCOMPARE(s.record_armed.load(), 1);
  QCOMPARE(s.stopped.load(), 0);
  // A bar of count-in before bar 1, with the click on port A (channel 10, note 37).
  QVERIFY(s.song_position < kSongStart - kBar + 10);
  play_on(t, 4 * kStepsPerBeat);
  int clicks = 0;
  for (const NoteSent& n : notes_sent(t.engine.midi)) clicks += n.on && n.channel == 9 && n.note == 37 ? 1 : 0;
  QCOMPARE(clicks, 4);
  QVERIFY(near(s.song_position, kSongStart, 12));
  play_on(t, kStepsPerBeat - (s.song_position - kSongStart) * 250 / 192);
  const std::int32_t first = s.song_position;
  play_note(t, 64, 100);
  play_on(t, 150);
  const std::int32_t second = s.song_position;
  play_note(t, 67, 50);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(s.record_armed.load(), 0);
  const auto got = starts(s, 0, 0);
  QCOMPARE(got.size(), std::size_t{2});
  QVERIFY(near(got[0].first, first));
  QCOMPARE(got[0].second, 64);
  QVERIFY(near(got[1].first, second));
  QCOMPARE(QString(track_of(s, 0, 0).name), QStringLiteral(" recorded "));
  QCOMPARE(ledger_problem(w), std::string());
  QVERIFY(t.ui.messages.empty());

  // Overdub (Numpad /) keeps them and adds the new note; the two-bar count-in.
  QVERIFY(w.dispatch(3307));
  key(t, Qt::Key_Slash, Qt::KeypadModifier);
  QVERIFY(s.song_position < kSongStart - 2 * kBar + 10);
  play_on(t, 8 * kStepsPerBeat + 2 * kStepsPerBeat);
  play_note(t, 72, 50);
  click(t, region::kStop);
  const auto again = starts(s, 0, 0);
  QCOMPARE(again.size(), std::size_t{3});
  std::vector<int> pitches;
  for (const auto& n : again) pitches.push_back(n.second);
  std::sort(pitches.begin(), pitches.end());
  QCOMPARE(pitches, (std::vector<int>{64, 67, 72}));
  // Record with the left button replaces what the track held.
  QVERIFY(w.dispatch(3307));
  click(t, region::kRecord);
  QCOMPARE(s.record_armed.load(), 1);
  play_on(t, 5 * kStepsPerBeat);
  play_note(t, 50, 30);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(starts(s, 0, 0).size(), std::size_t{1});
  QCOMPARE(starts(s, 0, 0)[0].second, 50);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QCOMPARE(ledger_problem(w), std::string());
}

void RecordingTest::drop_in_and_out_while_playing_and_from_a_pause() {
  Session t;
  QVERIFY(start_with_song(t, no_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  QVERIFY(w.transport().set_position(kSongStart + 2 * kBar, {}) == nullptr);
  key(t, Qt::Key_F1, Qt::ShiftModifier);
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 2 * kStepsPerBeat);
  play_note(t, 40, 50);  // before the drop in: not recorded
  key(t, Qt::Key_Space);
  QCOMPARE(s.record_armed.load(), 1);
  QCOMPARE(s.capture_on.load(), 1);
  const std::int32_t in = s.song_position;
  play_note(t, 60, 50);
  // A position memory recalled while recording: the recording goes on from there.
  key(t, Qt::Key_F1);
  QCOMPARE(s.record_armed.load(), 1);
  QCOMPARE(s.capture_on.load(), 1);
  const std::int32_t jumped = s.song_position;
  QVERIFY(near(jumped, kSongStart + 2 * kBar));
  play_note(t, 61, 50);
  click(t, region::kDropIn);  // Drop Out: the playing goes on
  QCOMPARE(s.record_armed.load(), 0);
  QCOMPARE(s.stopped.load(), 0);
  play_note(t, 41, 50);  // after the drop out: not recorded
  auto got = starts(s, 0, 0);
  QCOMPARE(got.size(), std::size_t{2});
  QCOMPARE(got[0].second, 60);
  QVERIFY(near(got[0].first, in));
  QCOMPARE(got[1].second, 61);
  QVERIFY(near(got[1].first, jumped));

  // From a pause: Drop In waits for the transport, Pause runs it and pauses
  // it again keeping the recording, Space ends it.
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  QCOMPARE(s.stopped.load(), 1);
  key(t, Qt::Key_Space);
  QCOMPARE(s.capture_on_clock.load(), 1);
  QCOMPARE(s.capture_on.load(), 0);
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  QCOMPARE(s.stopped.load(), 0);
  QCOMPARE(s.capture_on.load(), 1);
  play_note(t, 62, 40);
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  QCOMPARE(s.stopped.load(), 1);
  QCOMPARE(s.record_armed.load(), 1);
  QCOMPARE(s.capture_on_clock.load(), 1);
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  play_note(t, 64, 40);
  key(t, Qt::Key_Space);
  QCOMPARE(s.record_armed.load(), 0);
  got = starts(s, 0, 0);
  std::vector<int> pitches;
  for (const auto& n : got) pitches.push_back(n.second);
  std::sort(pitches.begin(), pitches.end());
  QCOMPARE(pitches, (std::vector<int>{60, 61, 62, 64}));
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QCOMPARE(ledger_problem(w), std::string());
}

void RecordingTest::drop_in_with_shift_replaces_the_track_from_there_to_the_drop_out() {
  // One note a beat, 50 on beat 0 to 57 on beat 7, each a sixteenth long.
  constexpr std::int32_t kBeat = 192;
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    std::vector<Event> notes;
    for (int i = 0; i < 8; ++i) {
      const auto at = static_cast<std::uint32_t>(kSongStart + i * kBeat);
      notes.push_back(note_on(at, static_cast<std::uint8_t>(50 + i)));
      notes.push_back(note_off(at + 48, static_cast<std::uint8_t>(50 + i)));
    }
    song.fill_track(0, 0, notes);
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  auto heard = [&](int note) {
    int n = 0;
    for (const NoteSent& m : notes_sent(t.engine.midi)) n += m.on && m.note == note ? 1 : 0;
    return n;
  };
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 2 * kStepsPerBeat + kStepsPerBeat / 2);
  QCOMPARE(heard(52), 1);
  key(t, Qt::Key_Space, Qt::ShiftModifier);
  QCOMPARE(s.record_armed.load(), 1);
  const std::int32_t in = s.song_position;
  QVERIFY(in > kSongStart + 2 * kBeat + 48 && in < kSongStart + 3 * kBeat);
  // The old material is silent while the new is played.
  QCOMPARE(int(track_of(s, 0, 0).mute), 1);
  play_on(t, kStepsPerBeat);
  const std::int32_t played = s.song_position;
  play_note(t, 70, 50);
  play_on(t, 2 * kStepsPerBeat);
  QCOMPARE(heard(53) + heard(54) + heard(55), 0);
  key(t, Qt::Key_Space, Qt::ShiftModifier);  // Drop Out, Shift or not
  QCOMPARE(s.record_armed.load(), 0);
  const std::int32_t out = s.song_position;
  QVERIFY(out > kSongStart + 5 * kBeat + 48 && out < kSongStart + 6 * kBeat);
  QCOMPARE(int(track_of(s, 0, 0).mute), 0);
  // Before the Drop In and after the Drop Out the track is as it was.
  play_on(t, 2 * kStepsPerBeat);
  QCOMPARE(heard(56), 1);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  std::vector<int> pitches;
  for (const auto& n : starts(s, 0, 0)) {
    pitches.push_back(n.second);
    if (n.second == 70) QVERIFY(near(n.first, played));
  }
  QCOMPARE(pitches, (std::vector<int>{50, 51, 52, 70, 56, 57}));
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QCOMPARE(ledger_problem(w), std::string());
  // Undo gives the track back what the replace took.
  QVERIFY(w.dispatch(2108));
  pitches.clear();
  for (const auto& n : starts(s, 0, 0)) pitches.push_back(n.second);
  QCOMPARE(pitches, (std::vector<int>{50, 51, 52, 53, 54, 55, 56, 57}));
}

void RecordingTest::punch_records_between_the_locators_only() {
  Session t;
  QVERIFY(start_with_song(t, no_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  s.left_locator = kSongStart + kBar;
  s.right_locator = kSongStart + 2 * kBar;
  key(t, Qt::Key_P);
  QCOMPARE(s.auto_punch.load(), 1);
  QVERIFY(w.button_for(5207)->isChecked());
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 2 * kStepsPerBeat);
  play_note(t, 40, 40);  // before the left locator
  play_on(t, 2 * kStepsPerBeat);
  QCOMPARE(s.record_armed.load(), 1);  // punched in
  play_note(t, 60, 40);
  play_on(t, 4 * kStepsPerBeat);
  // Punched out at the right locator: committed, still playing.
  QCOMPARE(s.record_armed.load(), 0);
  QCOMPARE(s.stopped.load(), 0);
  play_note(t, 41, 40);
  const auto got = starts(s, 0, 0);
  QCOMPARE(got.size(), std::size_t{1});
  QCOMPARE(got[0].second, 60);
  QVERIFY(got[0].first >= kSongStart + kBar && got[0].first < kSongStart + 2 * kBar);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(ledger_problem(w), std::string());
}

void RecordingTest::cycle_recording_keeps_its_takes_and_b_mutes_the_latest() {
  Session t;
  QVERIFY(start_with_song(t, no_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  s.left_locator = kSongStart;
  s.right_locator = kSongStart + kBar;
  key(t, Qt::Key_C);
  key(t, Qt::Key_Asterisk, Qt::KeypadModifier);
  QCOMPARE(s.takes_play.load(), 1);
  play_on(t, 4 * kStepsPerBeat + 100);  // the count-in, then into pass 1
  play_note(t, 60, 40);
  play_on(t, 4 * kStepsPerBeat - 142 + 300);
  play_note(t, 62, 40);  // in the middle of pass 2
  play_on(t, 4 * kStepsPerBeat - 342 + 50);  // into pass 3
  QCOMPARE(s.take_index.load(), 2);
  QCOMPARE(int(s.takes_mask.load()), 0);  // the window's ticks took each filed take
  // B mutes the latest take that still sounds: the pass with 62.
  key(t, Qt::Key_B);
  QCOMPARE(int(track_of(s, kTakesPattern, 1).mute), 1);
  QCOMPARE(int(track_of(s, kTakesPattern, 0).mute), 0);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  const auto got = starts(s, 0, 0);
  QCOMPARE(got.size(), std::size_t{1});
  QCOMPARE(got[0].second, 60);
  QCOMPARE(s.takes_play.load(), 0);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QCOMPARE(ledger_problem(w), std::string());
}

// 12 blocks free: the capture takes one and the undo copy one, and the
// merge of the one new block wants 11. The new note goes whole onto the
// next empty track, and the window says where and how to merge it.
void RecordingTest::an_overdub_the_memory_cannot_merge_is_kept_on_the_next_empty_track() {
  Session t;
  QVERIFY(start_with_song(
      t, [](TestSong& song) { song.fill_track(0, 0, {note_on(kSongStart + 384, 40), note_off(kSongStart + 480, 40)}); }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  const int used = s.pool.free_block_count - 12;
  const std::vector<Event> filler(static_cast<std::size_t>((used - 1) * kEventsPerBlock), slot(0xB0, 7, 100, 4000));
  TrackParams& f = track_of(s, kParallelPattern, kTracks - 1);
  std::uint16_t blocks = 0;
  f.first_event = write_new_chain(s.pool, filler.data(), filler.size(), blocks);
  QVERIFY(f.first_event.load() != nullptr);
  f.current_event = f.first_event.load();
  f.block_count = blocks;
  end_track_rebuild(f);
  QCOMPARE(s.pool.free_block_count, 12);

  key(t, Qt::Key_Slash, Qt::KeypadModifier);
  play_on(t, 4 * kStepsPerBeat + 100);
  play_note(t, 72, 50);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(s.record_armed.load(), 0);
  QCOMPARE(starts(s, 0, 0), (std::vector<std::pair<std::int32_t, int>>{{kSongStart + 384, 40}}));
  const auto kept = starts(s, 0, 1);
  QCOMPARE(kept.size(), std::size_t{1});
  QCOMPARE(kept[0].second, 72);
  QCOMPARE(QString(track_of(s, 0, 1).name), QStringLiteral(" recorded "));
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.messages[0].text,
           std::string("No memory left to merge the recording!\nIt is kept on tracks of its own.\nPattern 1, track "
                       "2.\nFree memory (delete tracks, or increase the requested\nmemory amount with MIDI/Memory "
                       "Setup), then merge\neach into track 1 of pattern 1 with Copy Track."));
  QCOMPARE(ledger_problem(w), std::string());
}

void RecordingTest::midi_thru_plays_through_the_current_track_until_switched_off() {
  Session t;
  QVERIFY(start_with_song(t, no_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  QCOMPARE(s.thru_on.load(), 1);
  // The current track 2 plays on port B, transposed by 5.
  key(t, Qt::Key_Down);
  QVERIFY(shell::set_column(s, 0, 1, shell::TrackColumn::port, 1));
  QVERIFY(shell::set_column(s, 0, 1, shell::TrackColumn::transpose, 5));
  t.engine.midi.inject_short(0x90, 60, 90);
  play_on(t, 5);
  auto notes = notes_sent(t.engine.midi);
  QCOMPARE(notes.size(), std::size_t{1});
  QCOMPARE(notes[0].device, 1);
  QCOMPARE(notes[0].note, 65);
  // The input meter in the Thru field shows the note.
  QVERIFY(w.input_meter().length > 0);
  // Off: the held note is released and nothing goes through any more.
  click(t, region::kMidiThru);
  QCOMPARE(s.thru_on.load(), 0);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  t.engine.midi.clear_sent();
  t.engine.midi.inject_short(0x90, 62, 90);
  play_on(t, 5);
  QVERIFY(notes_sent(t.engine.midi).empty());
  QCOMPARE(capture_window_texts(w)->text_in(region_rect(w, region::kMidiThru)), QStringLiteral("OFF"));
  click(t, region::kMidiThru);
  QCOMPARE(s.thru_on.load(), 1);
  // Refused during internal recording.
  s.internal_record_port = 1;
  click(t, region::kMidiThru);
  QVERIFY(t.ui.asked("Can't do this while\nInternal Record is active!"));
  QCOMPARE(s.thru_on.load(), 1);
  s.internal_record_port = 0;
}

void RecordingTest::clock_output_follows_every_transport_change() {
  Session t;
  QVERIFY(start_with_song(t, no_song));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.clock_out_port[0] = 1;
  QVERIFY(w.dispatch(3303));
  QCOMPARE(s.clock_out_on.load(), 1);
  QVERIFY(w.action_for(3303)->isChecked());
  key(t, Qt::Key_0, Qt::KeypadModifier);
  QCOMPARE(count_sent(t.engine.midi, 0xFA), 1);
  play_on(t, kStepsPerBeat);
  // 24 clocks a beat.
  QVERIFY(std::abs(count_sent(t.engine.midi, 0xF8) - 24) <= 1);
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  QCOMPARE(count_sent(t.engine.midi, 0xFC), 1);
  key(t, Qt::Key_Period, Qt::KeypadModifier);
  QCOMPARE(count_sent(t.engine.midi, 0xFB), 1);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(count_sent(t.engine.midi, 0xFC), 2);
  // Standing, the followers learn the position once.
  t.engine.midi.clear_sent();
  w.tick();
  w.tick();
  QCOMPARE(count_sent(t.engine.midi, 0xF2), 1);
  // Play from the left locator in bar 2: song position pointer, then Continue.
  t.engine.midi.clear_sent();
  s.left_locator = kSongStart + kBar;
  s.right_locator = kSongStart + 2 * kBar;
  key(t, Qt::Key_C);
  key(t, Qt::Key_0, Qt::KeypadModifier);
  const auto sent = t.engine.midi.sent();
  auto spp = std::find_if(sent.begin(), sent.end(), [](const auto& m) { return m.bytes[0] == 0xF2; });
  QVERIFY(spp != sent.end());
  QCOMPARE(spp->bytes[1] | (spp->bytes[2] << 7), 768 / 48 + 1);  // sixteenths, one ahead
  QCOMPARE(count_sent(t.engine.midi, 0xFA), 0);
  QCOMPARE(count_sent(t.engine.midi, 0xFB), 1);
  key(t, Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(w.dispatch(3303));
  QCOMPARE(s.clock_out_on.load(), 0);
}

void RecordingTest::external_sync_follows_the_masters_start_clock_and_stop() {
  Session t;
  QVERIFY(start_with_song(t, [](TestSong& song) {
    song.fill_track(0, 0, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60)});
  }));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  s.thru_on = 0;
  s.tempo_track_on = 1;
  QVERIFY(w.dispatch(3212));
  QCOMPARE(s.ext_sync.load(), 1);
  QCOMPARE(s.tempo_track_on.load(), 0);  // switched off first
  QVERIFY(!w.button_for(5204)->isChecked());
  QVERIFY(w.action_for(3212)->isChecked() && !w.action_for(3211)->isChecked());
  // The master starts and sends clocks at 100 BPM (every 25 ms).
  t.engine.midi.inject_short(0xFA, 0, 0);
  play_on(t, 2);
  for (int k = 0; k < 96; ++k) {
    t.engine.midi.inject_short(0xF8, 0, 0);
    t.engine.steps(12);
    if (k % 2 == 1) {
      t.now_ms += 25;
      w.tick();
    } else {
      t.engine.steps(1);
    }
  }
  QCOMPARE(s.stopped.load(), 0);
  QVERIFY(s.song_position > kSongStart + 3 * 192);
  int ons = 0;
  for (const NoteSent& n : notes_sent(t.engine.midi)) ons += n.on ? 1 : 0;
  QCOMPARE(ons, 1);  // the song's note, on the master's time
  const QString tempo = capture_window_texts(w)->text_in(region_rect(w, region::kTempo));
  QVERIFY2(tempo.trimmed().startsWith("99.") || tempo.trimmed().startsWith("100.") ||
               tempo.trimmed().startsWith("101."),
           qPrintable(tempo));
  // The master stops: so does the window's transport.
  t.engine.midi.inject_short(0xFC, 0, 0);
  play_on(t, 5);
  QCOMPARE(s.stopped.load(), 1);
  QCOMPARE(notes_left_sounding(t.engine.midi), std::string());
  QVERIFY(w.dispatch(3211));
  QCOMPARE(s.ext_sync.load(), 0);
  QCOMPARE(s.tick_increment.load(), tick_increment_for(s.tempo));
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  RecordingTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "recording_test.moc"
