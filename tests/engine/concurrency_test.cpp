#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "engine/chase.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/transport.h"
#include "model/chain_edit.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

std::vector<Event> dense_track(int t) {
  std::vector<Event> notes;
  for (int k = 0; k < 64; ++k) {
    const auto time = static_cast<std::uint32_t>(3072 + k * 48);
    const auto note = static_cast<std::uint8_t>(36 + (k * 5 + t) % 48);
    notes.push_back(test::note_on(time, note, 90));
    notes.push_back(test::slot(0xB0, static_cast<std::uint8_t>(k % 2 ? 7 : 64), 100, time + 10));
    notes.push_back(test::note_off(time + 40, note));
  }
  return notes;
}

// A real thread runs the timer callback as fast as it can while this thread
// edits track parameters and slot bytes in place, rebuilds a track with the
// has_data hand-over, relocates with the halt protocol and hands requests
// over. Run under ThreadSanitizer by the sanitizer stage.
TEST(EngineConcurrency, program_edits_and_locates_while_the_engine_plays) {
  test::EngineHarness h({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;  // the engine thread serves every wait
  for (int t = 0; t < 8; ++t) {
    h.fill_track(0, t, dense_track(t));
    s.track_params.load()[0].tracks[t].loop_end = 3071 + 4 * 768;
  }
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);

  ASSERT_TRUE(transport_play(s, 3072));
  std::mt19937 rng(7);
  int served = 0;
  for (int round = 0; round < 400; ++round) {
    TrackParams& tp = s.track_params.load()[0].tracks[round % 8];
    tp.transpose = static_cast<std::int8_t>(round % 7 - 3);
    tp.velocity = static_cast<std::int8_t>(round % 11 - 5);
    tp.compress = static_cast<std::int8_t>(round % 3);
    tp.mute = static_cast<std::uint8_t>(round % 5 == 0);
    tp.channel = static_cast<std::uint8_t>(round % 17);
    tp.port = static_cast<std::uint8_t>(round % 2);
    s.track_enable[0][round % 8] = static_cast<std::uint8_t>(round % 4 != 0);
    // In-place edits of data bytes, as the event list does while playing.
    Event* e = tp.first_event;
    for (int k = 0; k < round % 20 && event_kind(e) != EV_END; ++k) e = next_event(e);
    if (event_kind(e) != EV_END) set_event_data2(e, static_cast<std::uint8_t>(1 + round % 120));
    s.mixer_memory[round % 2].mute[round % 16] = static_cast<std::int16_t>(round % 3 == 0);
    s.mixer_memory[0].fader.pending[round % 16] = static_cast<std::int16_t>(round % 128);
    EXPECT_TRUE(post_mixer_port(s, 0));

    if (round % 25 == 0) {
      TrackParams& rebuilt = s.track_params.load()[0].tracks[7];
      begin_track_rebuild(rebuilt);
      ASSERT_TRUE(wait_engine_pass(s));
      clear_track(s.pool, rebuilt);
      h.fill_track(0, 7, dense_track(round));
      const Halt halt = halt_engine(s);
      ASSERT_TRUE(halt.paused);
      relocate_track(s, 7, false);
      resume_engine(s, halt.was_running);
    }
    if (round % 40 == 0) {
      std::uniform_int_distribution<int> pos(3072, 3072 + 4 * 768);
      const int p = pos(rng);
      ASSERT_TRUE(locate(s, p));
      ASSERT_TRUE(chase_fill(s, p));
      served += request_and_wait(s, s.req_all_notes_off) ? 1 : 0;
    }
    if (round % 30 == 0) {
      s.send_message[0] = 0x90;
      s.send_message[1] = static_cast<std::uint8_t>(60 + round % 12);
      s.send_message[2] = 100;
      s.send_port = 1;
      s.send_request.store_release(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(transport_stop(s));
  // Let the last immediate note's note-off fall due.
  const std::uint32_t stop_time = h.clock.time_get_time();
  while (h.clock.time_get_time() - stop_time < 400) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done.store(true, std::memory_order_release);
  engine_thread.join();
  const auto sent = h.sent();
  ASSERT_LT(sent.size(), std::size_t{1} << 18);  // the recording kept everything
  EXPECT_TRUE(test::no_hanging_notes(sent));

  EXPECT_EQ(served, 10);
  EXPECT_GT(h.engine.run.steps, 1000u);
  EXPECT_GT(sent.size(), 100u);
  EXPECT_TRUE(test::ledger_ok(s));
}

// The program moves faders on all four ports as fast as it can while a real
// thread runs the engine: the last value set on every port and channel is
// the last one that went out there, whether the program posted the port
// again while its values went out or switched to another port.
TEST(EngineConcurrency, mixer_values_set_while_the_engine_sends_are_never_lost) {
  test::EngineHarness h({"A", "B", "C", "D"}, {"Keys"}, {1, 2, 3, 4}, 1);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;
  std::atomic<bool> done{false};
  std::thread engine_thread([&] {
    while (!done.load(std::memory_order_acquire)) {
      h.clock.set_time(h.clock.time_get_time() + 2);
      TIMEFUNC(1, 0, reinterpret_cast<std::uintptr_t>(&h.engine), 0, 0);
    }
  });

  std::int16_t last[kPorts][kChannels];
  for (auto& port : last)
    for (auto& v : port) v = -1;
  // Nothing stays pending once the program stops setting values: a value
  // left behind is a value lost.
  auto all_sent = [&] {
    if (s.mixer_pending_port.load_acquire() != -1) return false;
    for (const MixerMemory& m : s.mixer_memory)
      for (const auto& p : m.fader.pending)
        if (p.load_acquire() != -1) return false;
    return true;
  };
  auto wait_all_sent = [&] {
    const std::uint32_t start = monotonic_ms();
    while (!all_sent() && monotonic_ms() - start < 1000) std::this_thread::yield();
    return all_sent();
  };
  int posted = 0;
  int round = 0;
  bool kept = true;
  // Bursts of 40 values, 10 on a port before the next one.
  for (int burst = 0; burst < 200 && kept; ++burst) {
    for (int k = 0; k < 40; ++k, ++round) {
      const int port = (burst + k / 10) % kPorts;
      const int c = (round * 7) % kChannels;
      const auto v = static_cast<std::int16_t>(round % 128);
      MixerMemory& m = s.mixer_memory[port];
      m.fader.shown[c] = v;
      m.fader.sent[c] = v;
      m.fader.pending[c] = v;
      last[port][c] = v;
      if (post_mixer_port(s, port)) ++posted;
    }
    kept = wait_all_sent();
  }
  done.store(true, std::memory_order_release);
  engine_thread.join();
  ASSERT_TRUE(kept) << "a value stayed pending after burst " << round / 40;
  EXPECT_EQ(posted, round);

  std::int16_t got[kPorts][kChannels];
  for (auto& port : got)
    for (auto& v : port) v = -1;
  for (const test::Sent& m : h.sent())
    if ((m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == 7) got[m.device][m.bytes[0] & 0x0F] = m.bytes[2];
  for (int port = 0; port < kPorts; ++port)
    for (int c = 0; c < kChannels; ++c) EXPECT_EQ(got[port][c], last[port][c]) << "port " << port << " channel " << c;
}

}  // namespace
}  // namespace qvx
