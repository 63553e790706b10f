// The window's track list, transport and recording operations at random,
// and failed imports undone, while a real engine thread plays: no hang, no
// note left sounding, every block accounted for. The sanitizer stage runs
// it under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "engine/halt.h"
#include "engine/song_model.h"
#include "files/midi_import.h"
#include "files/song_file.h"
#include "processing/quantize.h"
#include "processing/undo.h"
#include "shell/song_snapshot.h"
#include "shell/track_list.h"
#include "shell/transport.h"
#include "support/engine_harness.h"

namespace qvx {
namespace {

using shell::DropAction;
using shell::TrackColumn;

// Edits a song from the test thread while an engine thread plays it, and checks that the block
// ledger adds up and that no note is left sounding. One test runs random operations through the
// shell and transport functions, the other breaks off MIDI imports and restores the song from a
// snapshot. As long as the engine thread runs, the ledger is read only between halt_engine and
// resume_engine. Both tests end in the same order: stop the transport, set the done flag, join the
// thread, then look at what was sent.
std::vector<Event> phrase(int seed) {
  std::vector<Event> out;
  for (int k = 0; k < 32; ++k) {
    // Notes start every 48 ticks, moved by 0 to 16 ticks depending on the seed: with seed 1, note
    // 20 starts 960 + 3 = 963 ticks after the song start.
    const auto t = static_cast<std::uint32_t>(kSongStart + k * 48 + (k * seed) % 17);
    const auto note = static_cast<std::uint8_t>(36 + (k * 5 + seed * 3) % 48);
    out.push_back({{note, 90, 0, 0, 0, 0x90}});
    set_event_time(&out.back(), t);
    out.push_back({{note, 0, 0, 0, 0, 0x80}});
    // Lengths run through 30, 50, 70 and 90 ticks. The next note starts at most 64 ticks later, so
    // the two longer ones overlap it and the events are no longer in time order as they are
    // appended.
    set_event_time(&out.back(), t + 30 + static_cast<std::uint32_t>(k % 4) * 20);
  }
  // A chain is in time order.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
  return out;
}

TEST(ShellConcurrency, track_edits_drags_switches_and_locator_moves_at_random_while_a_song_plays) {
  test::EngineHarness h({"Synth A", "Synth B"}, {"Keys"}, {1, 2, 0, 0}, 1, 4);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;  // the engine thread serves every wait
  for (int t = 0; t < 6; ++t) {
    h.fill_track(0, t, phrase(t + 1));
    track_of(s, 0, t).port = static_cast<std::uint8_t>(t % 2);
    // The phrase is 32 x 48 = 1536 ticks long, the same as 2 x 768, so every note starts inside
    // the loop.
    track_of(s, 0, t).loop_end = kSongStart + 2 * 768 - 1;
  }
  ProcessingState state;
  // The callback answers yes to every message, so no operation waits for a user. The same
  // processing state goes to the transport below, which keeps the undo data in one place.
  ProcessContext c{s, state, [](const Message&) { return true; }};
  shell::Transport transport(s);
  transport.set_processing(&state, [](const Message&) { return true; });
  shell::TransportPrefs prefs;
  prefs.chase_events = true;
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);

  ASSERT_EQ(transport.play(prefs), nullptr);
  // A fixed seed repeats the same sequence of picks in each run; how the two threads interleave
  // still varies.
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const TrackColumn columns[] = {TrackColumn::mute,    TrackColumn::transpose, TrackColumn::compress,
                                 TrackColumn::velocity, TrackColumn::delay,    TrackColumn::channel,
                                 TrackColumn::port,    TrackColumn::loop};
  using Clock = std::chrono::steady_clock;
  auto slowest = Clock::duration::zero();
  for (int round = 0; round < 300; ++round) {
    const auto start = Clock::now();
    // Only tracks 0 to 5 were filled, so the operations also meet tracks that start out empty.
    const int track = pick(0, 7);
    const int op = pick(0, 11);
    switch (op) {
      case 0:
      case 1:
      case 2: {
        const TrackColumn col = columns[pick(0, 7)];
        // The range is asked for in each round, so the value picked lies within the limits the
        // column has at that moment.
        const shell::ColumnRange r = shell::column_range(s, col);
        (void)shell::set_column(s, 0, track, col, pick(r.lo, r.hi));
        break;
      }
      case 3: {
        const DropAction a = static_cast<DropAction>(pick(1, 4));
        (void)shell::drop_track(c, 0, track, pick(0, 7), a);
        break;
      }
      case 4: (void)set_track_quantize(c, 0, track, kQuantizeValues[pick(0, 8)]); break;
      case 5:
        s.left_locator = kSongStart + pick(0, 8) * 192;
        // At least 192 ticks are added to the left locator, so the range between the two is never
        // empty.
        s.right_locator = s.left_locator + pick(1, 8) * 192;
        if (pick(0, 3) == 0) (void)transport.toggle_cycle();
        break;
      case 6: (void)transport.bar_step(pick(0, 1) * 2 - 1, pick(1, 2), prefs); break;
      case 7: (void)transport.set_position(kSongStart + pick(0, 3000), prefs); break;
      case 8:
        if (pick(0, 1) == 0)
          (void)shell::make_track_editable(s, 0, track);
        else
          (void)shell::delete_track(c, 0, track);
        break;
      case 9:
        // toggle_solo takes no track number, so the current track is chosen first.
        s.current_track = static_cast<std::int16_t>(track);
        transport.toggle_solo();
        break;
      case 10: {
        // Drop in or out while notes come in from the keyboard.
        (void)transport.drop_in_or_out(prefs);
        const auto note = static_cast<std::uint8_t>(pick(40, 80));
        h.midi.inject_short(0x90, note, 100);
        // The note-off follows its note-on directly, so the keyboard input itself leaves no key
        // held.
        h.midi.inject_short(0x80, note, 0);
        break;
      }
      default: {
        const int which = pick(0, 2);
        (void)(which == 0   ? transport.toggle_song_mode()
               : which == 1 ? transport.toggle_tempo_track()
                            : transport.toggle_signature_track());
        break;
      }
    }
    (void)transport.tick(0, prefs);
    // Outside a recording (whose capture counts its blocks at the commit)
    // every block is accounted for after every operation.
    if (s.record_armed == 0) {
      const Halt paused = halt_engine(s);
      // Blocks kept for undo belong to no track. They are handed to the ledger check as a holder,
      // or they would be missing from the count.
      const ChainHolder held = undo_holder(state.undo);
      std::string why;
      const bool whole = check_ledger(s, &why, std::span<const ChainHolder>(&held, 1));
      // The engine goes on before the assertion, because a failed ASSERT returns from the test at
      // once and would leave it halted. Passing was_running keeps a stopped engine stopped.
      resume_engine(s, paused.was_running);
      ASSERT_TRUE(whole) << "after operation " << op << " of round " << round << ": " << why;
    }
    slowest = std::max(slowest, Clock::now() - start);
    // An operation may have stopped the transport; playing again makes the next round meet a
    // running song. This restart is not part of the measured time.
    if (s.stopped.load() != 0) {
      ASSERT_EQ(transport.play(prefs), nullptr);
    }
    std::this_thread::yield();
  }
  ASSERT_EQ(transport.stop(prefs, true), nullptr);
  EXPECT_EQ(s.record_armed.load(), 0) << "the stop committed any recording";
  done.store(true, std::memory_order_release);
  // After the join nothing else touches the song, so the last ledger check needs no halt.
  engine_thread.join();

  // Every operation came back within its bounded waits.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 2000);
  const auto sent = h.sent();
  EXPECT_GT(sent.size(), 100u) << "the song played meanwhile";
  EXPECT_TRUE(test::no_hanging_notes(sent));
  const ChainHolder undo = undo_holder(state.undo);
  std::string why;
  EXPECT_TRUE(check_ledger(s, &why, std::span<const ChainHolder>(&undo, 1))) << why;
}

// A MIDI file that breaks off in its third chunk, after a whole second one:
// erased or merged, the song has changed by then.
std::vector<std::uint8_t> broken_midi() {
  // Each piece is given its length because the bytes contain zeros, and a string built without one
  // would end at the first of them.
  const std::string bytes =
      std::string("MThd\0\0\0\6\0\1\0\3\0\x60", 14) + std::string("MTrk\0\0\0\4\0\xFF\x2F\0", 12) +
      std::string("MTrk\0\0\0\xC\0\x90\x3C\x40\x60\x80\x3C\x40\0\xFF\x2F\0", 20) +
      std::string("MTrk\0\0\0\4\0\x3C\x40\0", 12);
  return {bytes.begin(), bytes.end()};
}

// Each round copies the song, lets an import fail half way, copies the song back and compares it,
// with the engine halted from the import until the copy is back.
TEST(ShellConcurrency, a_midi_import_that_breaks_off_is_undone_while_a_song_plays) {
  test::EngineHarness h({"Synth A"}, {}, {1, 0, 0, 0}, 1, 4);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;
  for (int t = 0; t < 4; ++t) h.fill_track(0, t, phrase(t + 1));
  h.fill_track(kTakesPattern, 2, phrase(9));
  shell::Transport transport(s);
  shell::TransportPrefs prefs;
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);
  ASSERT_EQ(transport.play(prefs), nullptr);
  const std::vector<std::uint8_t> midi = broken_midi();
  // Made once before the first round, so small differences that add up over the rounds would show
  // as well.
  const std::vector<std::uint8_t> song = song_file_bytes(s, SongSettings{});
  for (int round = 0; round < 40; ++round) {
    // As the window does it: the copy, the import halted, the copy back
    // before the engine goes on.
    const shell::SongSnapshot before = shell::take_song_snapshot(s);
    const Halt halt = halt_engine(s);
    ASSERT_TRUE(halt.paused);
    MidiImportOptions o;
    // Even rounds erase the song before the import, odd rounds merge into it.
    o.erase = round % 2 == 0;
    ASSERT_FALSE(load_midi_bytes(s, midi.data(), midi.size(), o).loaded);
    // Without a real change the restore would have nothing to undo and the round would prove
    // nothing.
    ASSERT_NE(song_file_bytes(s, SongSettings{}), song) << "the file got half way";
    ASSERT_TRUE(shell::restore_song_snapshot(s, before).ok());
    resume_engine(s, halt.was_running);
    ASSERT_EQ(song_file_bytes(s, SongSettings{}), song) << "round " << round;
    // A second halt, after the engine has gone on with the restored song. No undo holder is
    // passed, since this test has no processing state.
    const Halt paused = halt_engine(s);
    std::string why;
    const bool whole = check_ledger(s, &why);
    resume_engine(s, paused.was_running);
    ASSERT_TRUE(whole) << "round " << round << ": " << why;
    (void)transport.tick(0, prefs);
    // Leaves the engine thread some time to play between the halts.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_EQ(transport.stop(prefs, true), nullptr);
  done.store(true, std::memory_order_release);
  engine_thread.join();
  const auto sent = h.sent();
  EXPECT_GT(sent.size(), 20u) << "the song played meanwhile";
  EXPECT_TRUE(test::no_hanging_notes(sent));
}

}  // namespace
}  // namespace qvx
