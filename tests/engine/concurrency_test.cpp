#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "engine/chase.h"
#include "engine/halt.h"
#include "engine/program_messages.h"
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

// The program moves port B and the input back and forth between two
// devices while the engine plays on its own thread: playback goes on, and
// every note ends on the device it sounded on. Run under ThreadSanitizer by
// the sanitizer stage.
TEST(EngineConcurrency, ports_move_to_other_devices_while_the_engine_plays) {
  test::EngineHarness h({"A", "B", "Drums"}, {"Keys", "Pads"}, {1, 2, 0, 0}, 1);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;  // the engine thread serves every wait
  for (int t = 0; t < 4; ++t) {
    h.fill_track(0, t, dense_track(t));
    s.track_params.load()[0].tracks[t].loop_end = 3071 + 4 * 768;
    s.track_params.load()[0].tracks[t].port = static_cast<std::uint8_t>(t % 2);
  }
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);
  ASSERT_TRUE(transport_play(s, 3072));
  for (int round = 0; round < 40; ++round) {
    WantedDevices wanted;
    wanted.out[1] = round % 2 == 0 ? "Drums" : "B";
    wanted.in = round % 2 == 0 ? "Pads" : "Keys";
    const DeviceBinding r = s.device_binder->bind_by_name(wanted);
    ASSERT_TRUE(r.paused);
    EXPECT_EQ(r.rebound, (1u << 1) | kInputMissingBit) << "round " << round;
    EXPECT_EQ(s.stopped.load(), 0) << "playback goes on";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(transport_stop(s));
  done.store(true, std::memory_order_release);
  engine_thread.join();
  const auto sent = h.sent();
  EXPECT_TRUE(test::no_hanging_notes(sent));
  int on[3] = {};
  for (const test::Sent& m : sent)
    if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0) ++on[m.device];
  EXPECT_GT(on[1], 0);
  EXPECT_GT(on[2], 0) << "port B played on both of its devices";
  EXPECT_STREQ(s.out_device_name[1], "B");
  EXPECT_EQ(h.midi.open_input_device(), 0);
  EXPECT_EQ(h.midi.open_outputs(), 2);
}

// The MIDI setup's way: every port and the input set at once, port B and
// the input now on another device, now on none, while the engine plays on
// its own thread. Playback goes on, nothing hangs, and the channels of a
// device left are reset. Run under ThreadSanitizer by the sanitizer stage.
TEST(EngineConcurrency, a_setup_moves_and_closes_ports_while_the_engine_plays) {
  test::EngineHarness h({"A", "B", "Drums"}, {"Keys", "Pads"}, {1, 2, 0, 0}, 1);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;
  for (int t = 0; t < 4; ++t) {
    h.fill_track(0, t, dense_track(t));
    s.track_params.load()[0].tracks[t].loop_end = 3071 + 4 * 768;
    s.track_params.load()[0].tracks[t].port = static_cast<std::uint8_t>(t % 2);
  }
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);
  ASSERT_TRUE(transport_play(s, 3072));
  const char* port_b[] = {"Drums", "", "B"};
  const char* input[] = {"Pads", "", "Keys"};
  for (int round = 0; round < 30; ++round) {
    WantedDevices chosen;
    chosen.out[0] = "A";
    chosen.out[1] = port_b[round % 3];
    chosen.in = input[round % 3];
    const DeviceBinding r = s.device_binder->set_devices(chosen);
    ASSERT_TRUE(r.paused);
    EXPECT_EQ(r.not_opened | r.not_here, 0) << "round " << round;
    EXPECT_STREQ(s.out_device_name[1], port_b[round % 3]);
    EXPECT_EQ(s.out_handle[1].load() != 0, port_b[round % 3][0] != '\0');
    EXPECT_STREQ(s.out_device_name[0], "A");
    EXPECT_EQ(s.stopped.load(), 0) << "playback goes on";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(transport_stop(s));
  done.store(true, std::memory_order_release);
  engine_thread.join();
  const auto sent = h.sent();
  EXPECT_TRUE(test::no_hanging_notes(sent));
  int resets[3] = {};
  for (const test::Sent& m : sent)
    if ((m.bytes[0] & 0xF0) == 0xB0 && m.bytes.size() == 3 && m.bytes[1] == 123) ++resets[m.device];
  EXPECT_GT(resets[2], 0) << "the drums were reset when port B left them";
  EXPECT_EQ(h.midi.open_input_device(), 0);
  EXPECT_EQ(h.midi.open_outputs(), 2);
}

// The bytes of flood dump k (what follows its 0xF0, the 0xF7 included).
std::vector<std::uint8_t> flood_dump(int k) {
  std::vector<std::uint8_t> d;
  const int n = 3000 + 700 * (k % 5);
  for (int i = 0; i < n; ++i) d.push_back(static_cast<std::uint8_t>((i * 7 + k) & 0x7F));
  d.push_back(kSysexEnd);
  return d;
}

// A thread floods the input with short messages and system-exclusive dumps
// of several kilobytes while the engine plays and captures on its own
// thread, and the timer callback now and then runs long enough for the
// input queue to overflow. Every captured byte must be where it belongs:
// the short messages in their order, each dump whole, or, where the
// overflow was reported, cut off and left open so that the commit refuses
// it. Run under ThreadSanitizer by the sanitizer stage.
TEST(EngineConcurrency, input_flood_is_captured_in_order_while_the_engine_plays) {
  test::EngineHarness h({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1, 8);
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;
  s.thru_port = 1;
  for (int t = 0; t < 4; ++t) {
    h.fill_track(0, t, dense_track(t));
    s.track_params.load()[0].tracks[t].loop_end = 3071 + 4 * 768;
  }
  s.pool.capture_block = s.pool.free_head.load();
  s.capture_ptr = s.pool.free_first_event.load();
  const Event* from = s.capture_ptr;
  s.capture_on.store_release(1);

  std::atomic<bool> done{false};
  std::atomic<int> stall{0};  // 1: asked, 2: the timer callback holds the busy flag
  std::atomic<int> passes{0};  // timer callbacks run
  std::thread engine_thread([&] {
    while (!done.load(std::memory_order_acquire)) {
      h.clock.set_time_us(h.clock.time_get_time_us() + 2000);
      if (stall.load(std::memory_order_acquire) == 1) {
        std::uint8_t idle = 0;
        while (!s.engine_busy.compare_exchange(idle, 1)) idle = 0;
        stall.store(2, std::memory_order_release);
        while (stall.load(std::memory_order_acquire) == 2) std::this_thread::yield();
        s.engine_busy.store_release(0);
      }
      TIMEFUNC(1, 0, reinterpret_cast<std::uintptr_t>(&h.engine), 0, 0);
      passes.fetch_add(1, std::memory_order_release);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  EXPECT_TRUE(transport_play(s, 3072));

  constexpr int kRounds = 40;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::uint32_t seq = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (round % 10 == 5) {
        // A long timer callback: the queue fills and overflows.
        stall.store(1, std::memory_order_release);
        while (stall.load(std::memory_order_acquire) != 2) std::this_thread::yield();
      }
      for (int i = 0; i < 150; ++i, ++seq)
        h.midi.inject_short(static_cast<std::uint8_t>(0xB0 | (seq & 0xF)), static_cast<std::uint8_t>((seq >> 4) & 0x7F),
                            static_cast<std::uint8_t>((seq >> 11) & 0x7F));
      if (round % 2 == 0) {
        std::vector<std::uint8_t> dump{EV_SYSEX};
        const auto body = flood_dump(round / 2);
        dump.insert(dump.end(), body.begin(), body.end());
        h.midi.inject_long(dump);
      }
      if (round % 10 == 5) {
        for (int i = 0; i < 300; ++i, ++seq)
          h.midi.inject_short(static_cast<std::uint8_t>(0xB0 | (seq & 0xF)), static_cast<std::uint8_t>((seq >> 4) & 0x7F),
                              static_cast<std::uint8_t>((seq >> 11) & 0x7F));
        stall.store(0, std::memory_order_release);
      }
      // A round's worth of timer callbacks (15 on an idle machine) before
      // the next round, also where the engine thread gets less of the
      // processor (a sanitizer, a loaded machine): only the stalls overflow.
      const int at = passes.load(std::memory_order_acquire);
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
      while (passes.load(std::memory_order_acquire) - at < 15) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    flooding.store(false, std::memory_order_release);
  });
  int overflows = 0;
  EngineMessage m{};
  while (flooding.load(std::memory_order_acquire)) {
    while (serve_engine_message(s, m)) overflows += m.message == kMsgEngineError && m.wparam == 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  flood.join();
  // What is still queued is taken in before the capture stops.
  const std::uint32_t until = h.clock.time_get_time() + 100;
  while (static_cast<std::int32_t>(h.clock.time_get_time() - until) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(transport_stop(s));
  s.capture_on.store_release(0);
  EXPECT_TRUE(wait_engine_pass(s));
  done.store(true, std::memory_order_release);
  engine_thread.join();
  while (serve_engine_message(s, m)) overflows += m.message == kMsgEngineError && m.wparam == 10;

  EXPECT_GE(overflows, 1) << "the stalls overflowed the queue";
  EXPECT_EQ(s.capture_ok, 1);
  std::int64_t last_seq = -1;
  std::uint32_t last_time = 0;
  int shorts = 0, whole_dumps = 0, cut_dumps = 0, next_dump = 0;
  std::vector<std::uint8_t> sysex;
  bool in_sysex = false;
  auto end_sysex = [&] {
    // Which dump it is: the first of the remaining ones it is a prefix of.
    bool matched = false;
    for (int k = next_dump; k < kRounds / 2 && !matched; ++k) {
      const auto want = flood_dump(k);
      if (sysex.size() <= want.size() && std::equal(sysex.begin(), sysex.end(), want.begin())) {
        matched = true;
        next_dump = k + 1;
        if (sysex.size() == want.size())
          ++whole_dumps;
        else
          ++cut_dumps;
      }
    }
    EXPECT_TRUE(matched) << "a captured system-exclusive message of " << sysex.size() << " bytes is no dump";
    sysex.clear();
    in_sysex = false;
  };
  const Event* end = s.capture_ptr.load();
  for (const Event* q = from; q != end;) {
    if (slot_index(q) == kLinkNextSlot) {
      q = first_slot(link_target(q));
      continue;
    }
    const std::uint8_t kind = event_kind(q);
    if (in_sysex && is_continuation_kind(kind)) {
      for (int i = 0; i < 6 && (sysex.empty() || sysex.back() != kSysexEnd); ++i) sysex.push_back(slot_byte(q, i));
      ++q;
      continue;
    }
    if (in_sysex) end_sysex();
    ASSERT_GE(event_time(q), last_time) << "capture times run with the arrivals";
    last_time = event_time(q);
    if (kind == EV_SYSEX) {
      in_sysex = true;
      sysex = {slot_byte(q, 0), slot_byte(q, 1)};
    } else {
      ASSERT_EQ(kind & 0xF0, 0xB0);
      const std::int64_t seq = (kind & 0xF) | (slot_byte(q, 0) << 4) | (slot_byte(q, 1) << 11);
      ASSERT_GT(seq, last_seq) << "short messages in their order";
      last_seq = seq;
      ++shorts;
    }
    ++q;
  }
  if (in_sysex) end_sysex();
  EXPECT_GT(shorts, kRounds * 150 / 2);
  EXPECT_GT(whole_dumps, 0);
  if (cut_dumps > 0) {
    EXPECT_GE(overflows, 1);
    EXPECT_GT(s.sysex_open, 0) << "a cut dump leaves the capture open, for the commit to refuse";
  }
  EXPECT_TRUE(test::no_hanging_notes(h.sent()));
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
