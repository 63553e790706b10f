// The editors' changes while a real engine thread plays the song: every
// field edit and event command at random on a looping track, the tempo and
// the signature track, with no note left sounding, every block accounted
// for, and the edit heard on the next pass. The sanitizer stage runs it
// under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "editors/eventlist/event_edit.h"
#include "editors/eventlist/tempo_process.h"
#include "editors/step_input.h"
#include "engine/halt.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "processing/undo.h"
#include "shell/transport.h"
#include "support/engine_harness.h"

namespace qvx::editors {
namespace {

constexpr std::uint32_t S = kSongStart;

std::vector<Event> bar_of_notes() {
  std::vector<Event> out;
  for (int k = 0; k < 8; ++k) {
    const auto t = S + static_cast<std::uint32_t>(k * 96);
    out.push_back({{static_cast<std::uint8_t>(48 + k), 90, 0, 0, 0, 0x90}});
    set_event_time(&out.back(), t);
    out.push_back({{static_cast<std::uint8_t>(48 + k), 0, 0, 0, 0, 0x80}});
    set_event_time(&out.back(), t + 60);
  }
  return out;
}

bool ledger_whole(EngineState& s, const ProcessingState& state, std::string& why) {
  const Halt paused = halt_engine(s);
  const ChainHolder held = undo_holder(state.undo);
  const bool whole = check_ledger(s, &why, std::span<const ChainHolder>(&held, 1));
  resume_engine(s, paused.was_running);
  return whole;
}

struct Playing {
  test::EngineHarness h{{"Synth A"}, {"Keys"}, {1, 0, 0, 0}, 1, 4};
  ProcessingState state;
  ProcessContext pc{h.s(), state, [](const Message&) { return true; }};
  EditorMemory memory;
  shell::TransportPrefs prefs;
  shell::Transport transport{h.s()};
  std::atomic<bool> done{false};
  std::thread engine_thread;

  Playing() {
    h.start_stepping();
    h.s().wait_pump = nullptr;  // the engine thread serves every wait
    h.fill_track(0, 0, bar_of_notes());
    track_of(h.s(), 0, 0).loop_end = S + 768 - 1;
    transport.set_processing(&state, pc.ask);
    engine_thread = h.run_engine_thread(done);
  }
  void stop() {
    if (engine_thread.joinable()) {
      EXPECT_EQ(transport.stop(prefs, true), nullptr);
      done.store(true, std::memory_order_release);
      engine_thread.join();
    }
  }
  ~Playing() { stop(); }
  // Waits until the song has played on by `ticks`, bounded by the wall
  // clock rather than a count of turns: under ThreadSanitizer on a loaded
  // machine the engine thread gets far fewer steps per turn.
  bool play_on(std::int32_t ticks) {
    const std::int32_t from = h.s().song_position;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.s().song_position - from < ticks && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return h.s().song_position - from >= ticks;
  }
};

TEST(EditorsConcurrency, every_edit_at_random_while_the_song_plays) {
  Playing p;
  EngineState& s = p.h.s();
  ASSERT_EQ(p.transport.toggle_tempo_track(), nullptr);
  ASSERT_EQ(p.transport.toggle_signature_track(), nullptr);
  ASSERT_EQ(p.transport.play(p.prefs), nullptr);
  std::mt19937 rng(77);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const ChainKind kinds[] = {ChainKind::track, ChainKind::track, ChainKind::track, ChainKind::tempo,
                             ChainKind::signature};
  for (int round = 0; round < 400; ++round) {
    EditorState ed;
    const ChainKind kind = kinds[pick(0, 4)];
    ASSERT_EQ(enter_editor(p.pc, kind, false, ed), nullptr);
    EditorContext c{p.pc, p.memory, ed};
    // The cursor somewhere in the chain.
    for (int n = pick(0, 12); n > 0 && event_kind(ed.edit_cursor) != EV_END; --n) ed.edit_cursor = next_event(ed.edit_cursor);
    const int op = pick(0, 9);
    switch (op) {
      case 0: case 1: case 2:
        (void)step_field(c, static_cast<Field>(pick(0, 4)), pick(0, 1) * 2 - 1, pick(0, 1) != 0 ? 1 : 48);
        break;
      case 3: (void)set_field(c, static_cast<Field>(pick(1, 4)), pick(0, 127)); break;
      case 4: (void)insert_note(c); break;
      case 5: (void)insert_other(c); break;
      case 6: (void)delete_current(c); break;
      case 7: (void)change_event(c); break;
      case 8: (void)quantize_current(c, pick(0, 1) != 0, 48); break;
      default:
        if (kind == ChainKind::tempo) {
          TempoProcess t;
          t.mode = static_cast<TempoProcessMode>(pick(0, 2));
          t.from = S + pick(0, 3) * 768;
          t.to = t.from + pick(1, 3) * 768;
          t.percent = pick(50, 150);
          t.offset = pick(-2000, 2000);
          (void)process_tempo(c, t);
        } else {
          (void)undo_in_editor(c);
        }
        break;
    }
    std::string why;
    ASSERT_TRUE(ledger_whole(s, p.state, why)) << "after operation " << op << " of round " << round << ": " << why;
    // A new opening takes a new undo copy of its own.
    discard_track_undo(p.pc);
    if (s.stopped.load() != 0) {
      ASSERT_EQ(p.transport.play(p.prefs), nullptr);
    }
    std::this_thread::yield();
  }
  p.stop();
  const auto sent = p.h.sent();
  EXPECT_GT(sent.size(), 100u) << "the song played meanwhile";
  EXPECT_TRUE(test::no_hanging_notes(sent));
}

TEST(EditorsConcurrency, a_pitch_changed_while_playing_is_heard_on_the_next_pass) {
  Playing p;
  EngineState& s = p.h.s();
  ASSERT_EQ(p.transport.play(p.prefs), nullptr);
  ASSERT_TRUE(p.play_on(100));
  EditorState ed;
  ASSERT_EQ(enter_editor(p.pc, ChainKind::track, false, ed), nullptr);
  EditorContext c{p.pc, p.memory, ed};
  // Every note of the bar an octave up, one after the other.
  for (Event* e = ed.edit_cursor; event_kind(e) != EV_END; e = next_event(e)) {
    if (!is_note_start(e)) continue;
    ed.edit_cursor = e;
    ASSERT_TRUE(step_field(c, Field::data1, 12).changed);
  }
  const std::uint32_t edited_ms = p.h.clock.time_get_time();
  // Two more passes of the one-bar loop.
  ASSERT_TRUE(p.play_on(2 * 768));
  p.stop();
  const auto sent = p.h.sent();
  EXPECT_TRUE(test::no_hanging_notes(sent));
  int old_pitch = 0, new_pitch = 0;
  // Past the pass that was playing during the edit, only the new pitches.
  const std::uint32_t pass_ms = 2000;
  for (const platform::SentMessage& m : p.h.midi.sent()) {
    if (m.bytes.size() != 3 || (m.bytes[0] & 0xF0) != 0x90 || m.bytes[2] == 0) continue;
    if (m.time_ms <= edited_ms + pass_ms) continue;
    (m.bytes[1] < 60 ? old_pitch : new_pitch) += 1;
  }
  EXPECT_EQ(old_pitch, 0);
  EXPECT_GE(new_pitch, 8);
  (void)s;
}

// Step input while the song plays: an input thread plays chords of one to
// four keys into the engine, whose collector reports them; the program
// thread polls as the editor's tick does and puts them in at the step
// position, which it moves on meanwhile. Every chord lands whole at its
// position with one step's length, the blocks add up, no note hangs.
TEST(EditorsConcurrency, step_input_from_an_input_thread_while_the_song_plays) {
  Playing p;
  EngineState& s = p.h.s();
  ASSERT_EQ(p.transport.play(p.prefs), nullptr);
  EditorState ed;
  ASSERT_EQ(enter_editor(p.pc, ChainKind::track, false, ed), nullptr);
  EditorContext c{p.pc, p.memory, ed};
  toggle_step_input(s);
  s.step_position = S;
  constexpr int kChords = 24;
  std::atomic<int> handled{0};
  std::thread input([&] {
    for (int k = 0; k < kChords; ++k) {
      const int size = 1 + k % 4;
      for (int i = 0; i < size; ++i) p.h.midi.inject_short(0x90, static_cast<std::uint8_t>(70 + 3 * i), 100);
      std::this_thread::yield();
      for (int i = 0; i < size; ++i) p.h.midi.inject_short(0x80, static_cast<std::uint8_t>(70 + 3 * i), 0);
      // The next chord once this one is in (bounded).
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (handled.load(std::memory_order_acquire) <= k && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    }
  });
  StepInput st;
  std::vector<std::int32_t> positions;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (static_cast<int>(positions.size()) < kChords && std::chrono::steady_clock::now() < give_up) {
    const StepResult r = poll_step_input(c, st, 48);
    ASSERT_EQ(r.message, nullptr);
    if (!r.inserted) {
      std::this_thread::yield();
      continue;
    }
    positions.push_back(r.chord_position);
    handled.fetch_add(1, std::memory_order_release);
  }
  input.join();
  ASSERT_EQ(static_cast<int>(positions.size()), kChords);
  std::string why;
  ASSERT_TRUE(ledger_whole(s, p.state, why)) << why;
  const Halt paused = halt_engine(s);
  for (int k = 0; k < kChords; ++k) {
    EXPECT_EQ(positions[static_cast<std::size_t>(k)], static_cast<std::int32_t>(S) + 48 * k);
    int notes = 0;
    for (Event* e = find_at_or_after(track_of(s, 0, 0).first_event, positions[static_cast<std::size_t>(k)]);
         is_event_kind(event_kind(e)) && event_time(e) == static_cast<std::uint32_t>(positions[static_cast<std::size_t>(k)]);
         e = next_event(e)) {
      if (!is_note_start(e) || event_data1(e) < 70) continue;
      ++notes;
      const NoteStop ns = note_stop_of(e);
      EXPECT_EQ(ns.open, 0);
      EXPECT_EQ(event_time(ns.stop) - event_time(e), 47u);
    }
    EXPECT_EQ(notes, 1 + k % 4) << "chord " << k;
  }
  EXPECT_EQ(s.step_position, static_cast<std::int32_t>(S) + 48 * kChords);
  resume_engine(s, paused.was_running);
  // Then keys played without waiting for the program: the collector reads
  // the step position while the program moves it on. Whatever lands is
  // whole notes one step long on the steps, and the blocks add up.
  std::atomic<bool> played{false};
  std::thread rush([&] {
    for (int k = 0; k < kChords; ++k) {
      p.h.midi.inject_short(0x90, 90, 100);
      p.h.midi.inject_short(0x90, 93, 100);
      std::this_thread::yield();
      p.h.midi.inject_short(0x80, 90, 0);
      p.h.midi.inject_short(0x80, 93, 0);
    }
    played.store(true, std::memory_order_release);
  });
  while (!played.load(std::memory_order_acquire)) {
    ASSERT_EQ(poll_step_input(c, st, 48).message, nullptr);
    std::this_thread::yield();
  }
  rush.join();
  p.play_on(48);
  (void)poll_step_input(c, st, 48);
  ASSERT_TRUE(ledger_whole(s, p.state, why)) << why;
  const Halt again = halt_engine(s);
  for (Event* e = track_of(s, 0, 0).first_event; is_event_kind(event_kind(e)); e = next_event(e)) {
    if (!is_note_start(e) || event_data1(e) < 90) continue;
    const NoteStop ns = note_stop_of(e);
    EXPECT_EQ(ns.open, 0);
    EXPECT_EQ(event_time(ns.stop) - event_time(e), 47u);
    EXPECT_EQ((event_time(e) - S) % 48, 0u);
  }
  resume_engine(s, again.was_running);
  p.stop();
  EXPECT_TRUE(test::no_hanging_notes(p.h.sent()));
}

}  // namespace
}  // namespace qvx::editors
