#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/halt.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/scheduler.h"
#include "engine/transport.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::captured_slots;
using test::Sent;
using test::SlotView;
using Bytes = std::vector<std::uint8_t>;

SlotView message(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint32_t time) {
  return {{d1, d2, static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8),
           static_cast<std::uint8_t>(time >> 16), status}};
}

// An engine on ports A and B (devices 0 and 1) with the input "Keys" open.
class Input : public ::testing::Test {
 protected:
  Input() : h({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1) { h.start_stepping(); }

  EngineState& s() { return h.s(); }
  void start_capture() { from = test::start_capture(s()); }
  // The slots the capture wrote, in order.
  std::vector<SlotView> captured() const { return captured_slots(from, h.state->capture_ptr.load()); }
  std::vector<Bytes> sent_bytes(int device) const {
    std::vector<Bytes> out;
    for (const Sent& m : h.sent())
      if (m.device == device) out.push_back(m.bytes);
    return out;
  }

  test::EngineHarness h;
  const Event* from = nullptr;
};

TEST_F(Input, running_status_gives_each_message_the_time_of_its_first_byte) {
  start_capture();
  ASSERT_TRUE(transport_play(s(), 3072));
  h.steps(20);
  const std::int32_t first = s().song_position;
  for (std::uint8_t b : {0x90, 60, 100}) queue_input(h.engine, b);
  h.steps(20);
  const std::int32_t second = s().song_position;
  for (std::uint8_t b : {61, 100}) queue_input(h.engine, b);
  ASSERT_GT(second, first);
  EXPECT_EQ(captured(), (std::vector<SlotView>{message(0x90, 60, 100, static_cast<std::uint32_t>(first)),
                                               message(0x90, 61, 100, static_cast<std::uint32_t>(second))}));
  EXPECT_EQ(s().captured_any, 1);
}

TEST_F(Input, filters_drop_and_remap_renumbers_before_capture_and_thru) {
  struct Case {
    const char* name;
    Relaxed<std::uint8_t> EngineState::*filter;  // set to 1 (nullptr: none)
    Bytes in;
    Bytes out;  // what is captured and sent thru; empty = dropped
  } cases[] = {
      {"notes", &EngineState::filter_notes, {0x91, 60, 90}, {}},
      {"note offs are notes", &EngineState::filter_notes, {0x81, 60, 0}, {}},
      {"poly pressure", &EngineState::filter_poly_pressure, {0xA1, 60, 9}, {}},
      {"program", &EngineState::filter_program, {0xC1, 5, 0}, {}},
      {"channel pressure", &EngineState::filter_channel_pressure, {0xD1, 40, 0}, {}},
      {"pitch bend", &EngineState::filter_pitch_bend, {0xE1, 0, 64}, {}},
      {"pitch bend passes the note filter", &EngineState::filter_notes, {0xE1, 0, 64}, {0xE1, 0, 64}},
      {"volume filtered by controller number", nullptr, {0xB1, 7, 100}, {}},
      {"modulation remapped to expression", nullptr, {0xB1, 1, 64}, {0xB1, 11, 64}},
      {"other controllers pass", nullptr, {0xB1, 10, 3}, {0xB1, 10, 3}},
  };
  s().thru_channel = kKeepChannel;
  s().filter_controller[0] = 7;
  s().remap_on = 1;
  s().remap_from = 1;
  s().remap_to = 11;
  start_capture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.filter != nullptr) (s().*c.filter) = 1;
    h.midi.clear_sent();
    const auto before = captured().size();
    h.midi.inject_short(c.in[0], c.in[1], c.in[2]);
    h.steps(1);
    const auto now = captured();
    if (c.out.empty()) {
      EXPECT_EQ(now.size(), before);
      EXPECT_TRUE(h.sent().empty());
    } else {
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back().b[5], c.out[0]);
      EXPECT_EQ(now.back().b[0], c.out[1]);
      EXPECT_EQ(now.back().b[1], (c.out[0] & 0xE0) == 0xC0 ? 0 : c.out[2]);
      const Bytes thru = (c.out[0] & 0xE0) == 0xC0 ? Bytes{c.out[0], c.out[1]} : c.out;
      EXPECT_EQ(sent_bytes(0), std::vector<Bytes>{thru});
    }
    if (c.filter != nullptr) (s().*c.filter) = 0;
  }
}

TEST_F(Input, thru_plays_with_the_current_tracks_values_and_releases_where_notes_sound) {
  s().thru_channel = 3;
  s().thru_transpose = 12;
  s().thru_velocity = 10;
  s().thru_compress = 1;
  s().thru_port = 1;
  h.midi.inject_short(0x90, 60, 100);
  EXPECT_EQ(s().in_activity, 1);
  EXPECT_EQ(s().in_level, map_velocity(100, 1, 10));
  h.midi.inject_short(0xB5, 7, 100);
  EXPECT_EQ(s().in_level, 128);
  h.midi.inject_short(0x91, 62, 50);
  h.midi.inject_short(0x81, 62, 0);
  EXPECT_EQ(s().last_status[1], 0x83);
  EXPECT_EQ(sent_bytes(1), (std::vector<Bytes>{{0x93, 72, map_velocity(100, 1, 10)},
                                               {0xB3, 7, 100},
                                               {0x93, 74, map_velocity(50, 1, 10)},
                                               {0x83, 74, 0}}));
  // The sounding note is released on the port it sounds on, even after the
  // current track moved to another port.
  s().thru_port = 0;
  h.midi.clear_sent();
  ASSERT_TRUE(request_and_wait(s(), s().req_release_thru));
  EXPECT_EQ(sent_bytes(1), (std::vector<Bytes>{{0x83, 72, 64}}));
  EXPECT_EQ(sent_bytes(0), std::vector<Bytes>{});
  EXPECT_EQ(s().thru_notes_end, s().thru_notes_start);

  struct Case {
    std::uint8_t channel, off_channel;
    bool echoed;
  } cases[] = {{3, 3, false}, {3, 255, true}, {kKeepChannel, 255, true}};
  for (const Case& c : cases) {
    s().thru_channel = c.channel;
    s().thru_off_channel = c.off_channel;
    h.midi.clear_sent();
    h.midi.inject_short(0xE5, 0, 70);
    EXPECT_EQ(h.sent().size(), c.echoed ? 1u : 0u) << int(c.channel) << " " << int(c.off_channel);
    if (c.echoed) {
      EXPECT_EQ(h.sent()[0].bytes[0], c.channel == kKeepChannel ? 0xE5 : 0xE3);
    }
  }
}

// A key held while the current track's values change, or while thru goes
// off, ends where and as its note went out; a key whose note was released
// meanwhile sends nothing when it comes up.
TEST_F(Input, a_held_key_ends_as_its_note_went_out_whatever_changed_meanwhile) {
  s().thru_channel = 2;
  s().thru_port = 1;
  h.midi.inject_short(0x90, 60, 100);
  h.midi.inject_short(0x90, 64, 100);
  h.midi.inject_short(0x90, 67, 100);
  s().thru_transpose = 5;
  s().thru_channel = 4;
  s().thru_port = 0;
  h.midi.inject_short(0x80, 60, 0);
  s().thru_on = 0;
  h.midi.inject_short(0x90, 64, 0);
  s().thru_on = 1;
  ASSERT_TRUE(request_and_wait(s(), s().req_release_thru));
  h.midi.inject_short(0x80, 67, 0);
  EXPECT_EQ(sent_bytes(1), (std::vector<Bytes>{{0x92, 60, 100},
                                               {0x92, 64, 100},
                                               {0x92, 67, 100},
                                               {0x82, 60, 0},
                                               {0x92, 64, 0},
                                               {0x82, 67, 64}}));
  EXPECT_EQ(sent_bytes(0), std::vector<Bytes>{});
  EXPECT_TRUE(test::no_hanging_notes(h.sent()));
}

TEST_F(Input, system_exclusive_fills_the_event_and_continuation_slots) {
  start_capture();
  h.midi.inject_long({0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7});
  h.steps(1);
  const std::uint32_t t = 3072;  // stopped at the start
  EXPECT_EQ(captured(), (std::vector<SlotView>{message(EV_SYSEX, 1, 2, t),
                                               {{3, 4, 5, 6, 7, 8}},
                                               {{0xF7, 0, 0, 0, 0, 0}}}));
  EXPECT_EQ(s().sysex_count, 1);
  EXPECT_EQ(s().sysex_open, 0);
  EXPECT_EQ(s().sysex_bytes_in, 10);
  EXPECT_EQ(s().sysex_in_progress, 0);

  // A dump across two input buffers stays whole: a note played meanwhile is
  // not captured, one after its end is.
  Bytes dump{0xF0};
  for (int i = 0; i < 2040 + 600; ++i) dump.push_back(static_cast<std::uint8_t>(i % 128));
  dump.push_back(0xF7);
  const Bytes first_part(dump.begin(), dump.begin() + 2048);
  const Bytes rest(dump.begin() + 2048, dump.end());
  h.midi.inject_long(first_part);
  h.midi.inject_short(0x90, 60, 1);
  h.midi.inject_short(0xF8, 0, 0);  // real time still queues
  EXPECT_EQ(s().sysex_in_progress, 1);
  EXPECT_EQ(s().sysex_open, 1);
  h.midi.inject_long(rest);
  h.midi.inject_short(0x90, 61, 1);
  h.steps(1);
  const auto all = captured();
  const std::size_t dump_slots = 1 + (dump.size() - 1 - 2 + 5) / 6;
  ASSERT_EQ(all.size(), 3 + dump_slots + 1);
  std::vector<std::uint8_t> bytes{all[3].b[0], all[3].b[1]};
  for (std::size_t k = 4; k < 3 + dump_slots; ++k) bytes.insert(bytes.end(), all[k].b, all[k].b + 6);
  bytes.resize(dump.size() - 1);
  EXPECT_EQ(bytes, Bytes(dump.begin() + 1, dump.end()));
  EXPECT_EQ(all.back(), message(0x90, 61, 1, t));
  EXPECT_EQ(s().sysex_count, 2);
  EXPECT_EQ(s().sysex_open, 0);
  // The input buffers went straight back to the input.
  EXPECT_EQ(h.midi.buffers_held(), kInputBuffers);

  // Filtered: counted, not captured.
  s().filter_sysex = 1;
  const auto size = captured().size();
  h.midi.inject_long({0xF0, 9, 0xF7});
  h.steps(1);
  EXPECT_EQ(captured().size(), size);
  EXPECT_EQ(s().sysex_open, 0);
}

TEST_F(Input, only_channel_messages_pointer_clock_and_transport_are_queued) {
  for (std::uint8_t status : {0xFE, 0xFF, 0xF1, 0xF3, 0xF6, 0xF9, 0xFD, 0x45})
    h.midi.inject_short(status, 1, 2);
  EXPECT_EQ(h.engine.run.input.write.load(), 0);
  for (std::uint8_t status : {0xF8, 0xFA, 0xFB, 0xFC}) h.midi.inject_short(status, 0, 0);
  h.midi.inject_short(0xF2, 3, 4);
  h.midi.inject_short(0xC0, 5, 0);
  EXPECT_EQ(h.engine.run.input.write.load(), 4 + 3 + 2);
}

TEST_F(Input, chords_complete_when_every_key_is_up_or_at_the_50th_note) {
  s().step_input = 1;
  s().step_position = 5000;
  s().thru_on = 0;
  auto& st = s().step_chord_state;
  h.midi.inject_short(0x80, 40, 0);  // a key that was down before: no chord
  for (std::uint8_t n : {60, 64, 67}) h.midi.inject_short(0x90, n, 90);
  s().step_position = 6000;
  h.midi.inject_short(0x80, 64, 0);
  h.midi.inject_short(0x90, 60, 0);
  EXPECT_EQ(st[kChordReady], 0);
  EXPECT_EQ(st[kChordHeld], 1);
  h.midi.inject_short(0x90, 64, 90);  // released in this chord: not again
  h.midi.inject_short(0x80, 67, 0);
  EXPECT_EQ(st[kChordReady], 1);
  EXPECT_EQ(st[kChordSize], 3);
  EXPECT_EQ(step_chord_position(s()), 5000);
  const std::uint8_t notes[] = {60, 64, 67};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s().step_chord[i][0], notes[i]);
    EXPECT_EQ(s().step_chord[i][1], 90);
    EXPECT_EQ(s().step_chord[i][kChordNoteReleased], 0);
    EXPECT_EQ(s().step_chord[i][kChordNoteStatus], 0x90);
  }
  st[kChordReady] = 0;
  for (int n = 0; n < 49; ++n) h.midi.inject_short(0x90, static_cast<std::uint8_t>(30 + n), 80);
  EXPECT_EQ(st[kChordReady], 0);
  h.midi.inject_short(0x90, 100, 80);
  EXPECT_EQ(st[kChordReady], 1);
  EXPECT_EQ(st[kChordSize], 50);
  EXPECT_EQ(st[kChordHeld], 0);
  EXPECT_EQ(st[kChordPedal], 0);
  h.midi.inject_short(0xB0, 64, 100);
  EXPECT_EQ(st[kChordPedal], 1);
}

TEST_F(Input, a_full_queue_drops_whole_messages_and_reports_error_10) {
  start_capture();
  s().thru_on = 0;
  s().engine_busy = 1;  // the timer callback runs: the input only queues
  for (int i = 0; i < 342; ++i) h.midi.inject_short(0xB0, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7));
  // 1024 bytes fit, less three for each input buffer's marker: short
  // messages cannot keep a system-exclusive message out.
  const int fitted = (1024 - 3 * kInputBuffers) / 3;
  EXPECT_EQ(h.engine.run.input.write.load(), fitted * 3);
  h.midi.inject_long({0xF0, 5, 6, 0xF7});
  s().engine_busy = 0;
  h.steps(1);
  const auto got = captured();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(fitted) + 2);
  for (int i = 0; i < fitted; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)].b[0], i & 0x7F);
    EXPECT_EQ(got[static_cast<std::size_t>(i)].b[1], i >> 7);
  }
  EXPECT_EQ(got[static_cast<std::size_t>(fitted)], message(EV_SYSEX, 5, 6, 3072));
  EXPECT_EQ(got.back(), (SlotView{{0xF7, 0, 0, 0, 0, 0}}));
  EngineMessage m{};
  bool error_10 = false;
  while (h.engine.messages.take(m)) error_10 = error_10 || (m.message == kMsgEngineError && m.wparam == 10);
  EXPECT_TRUE(error_10);
}

TEST_F(Input, capture_crosses_blocks_and_stops_before_the_last_free_blocks) {
  start_capture();
  s().thru_on = 0;
  const int free_blocks = s().pool.free_block_count;
  int injected = 0;
  while (s().capture_ok != 0 && injected < 40000) {
    h.midi.inject_short(0xA0, static_cast<std::uint8_t>(injected & 0x7F), static_cast<std::uint8_t>((injected >> 7) & 0x7F));
    ++injected;
  }
  EXPECT_EQ(s().capture_ok, 0);
  EXPECT_EQ(s().capture_on, 0);
  const auto got = captured();
  // Every block but the reserve after the last one entered is full.
  EXPECT_EQ(static_cast<int>(got.size()), (free_blocks - kCaptureReserveBlocks) * kEventsPerBlock);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].b[0], i & 0x7F) << i;
    ASSERT_EQ(got[i].b[1], (i >> 7) & 0x7F) << i;
  }
  // What the commit needs is still there.
  EXPECT_NE(next_block(s().pool.capture_block.load()), nullptr);
  EXPECT_EQ(terminate_chain(s().pool, s().capture_ptr), 1);
}

TEST_F(Input, internal_recording_captures_the_engines_own_output_and_ignores_the_input) {
  h.fill_track(0, 0, {test::note_on(3072 + 96, 60), test::note_off(3072 + 150, 60),
                      test::slot(0xC0, 9, 0, 3072 + 151)});
  h.fill_track(0, 1, test::sysex_slots(3072 + 160, {1, 2, 3, 0xF7}));
  s().internal_record_port = 1;
  s().thru_on = 0;
  start_capture();
  ASSERT_TRUE(transport_play(s(), 3072));
  h.midi.inject_short(0x90, 70, 70);
  h.steps(250);
  EXPECT_EQ(captured(), (std::vector<SlotView>{message(0x90, 60, 100, 3072 + 96), message(0x80, 60, 0, 3072 + 150),
                                               message(0xC0, 9, 0, 3072 + 151), message(EV_SYSEX, 1, 2, 3072 + 160),
                                               {{3, 0xF7, 0, 0, 0, 0}}}));
  EXPECT_EQ(s().sysex_open, 0);
}

TEST_F(Input, mixer_moves_while_armed_go_through_thru_into_the_capture) {
  s().record_armed = 1;
  s().thru_port = 1;
  s().thru_channel = kKeepChannel;
  start_capture();
  s().mixer_memory[0].fader.pending[2] = 90;
  s().mixer_pending_port = 0;
  h.steps(kHousekeepingSteps);
  EXPECT_EQ(captured(), (std::vector<SlotView>{message(0xB2, 7, 90, 3072)}));
  EXPECT_EQ(sent_bytes(0), std::vector<Bytes>{});
  EXPECT_EQ(sent_bytes(1), (std::vector<Bytes>{{0xB2, 7, 90}}));
}

// The cycle jumps back to the left locator within the step that plays the
// right locator. What is heard before the jump and arrives before it ends
// the pass; what arrives after it starts the next take at the left locator,
// also when it was heard a moment before (its pass is filed by then).
TEST_F(Input, notes_around_a_cycle_jump_go_to_the_take_of_their_pass) {
  s().output_latency_us = 4000;
  s().left_locator = 3072;
  s().right_locator = 3072 + 767;
  s().cycle_on = 1;
  s().takes_play = 1;
  s().thru_on = 0;
  start_capture();
  ASSERT_TRUE(transport_play(s(), 3072));
  const std::int64_t t0 = std::int64_t{s().next_step_time} * 1000;
  // 120 BPM is 0.384 ticks a millisecond: the right locator falls due
  // 1997.4 ms after the start, in the step that ends at 1998 ms, and is
  // heard 4 ms later.
  const std::int64_t jump = t0 + 767LL * 1000000 / 384;
  const std::int64_t heard = jump + 4000;
  h.run_until_us(static_cast<std::uint64_t>(heard - 4300));  // arrives before the jump
  h.midi.inject_short(0x90, 60, 90);
  h.run_until_us(static_cast<std::uint64_t>(heard - 500));  // heard before it, arrives after
  h.midi.inject_short(0x90, 62, 90);
  h.run_until_us(static_cast<std::uint64_t>(heard + 400));
  h.midi.inject_short(0x90, 64, 90);
  h.steps(10);
  EXPECT_EQ(s().take_index, 1);
  h.steps(1000);
  ASSERT_EQ(s().take_index, 2);
  Pattern& takes = s().track_params.load()[kTakesPattern];
  EXPECT_EQ(test::event_times(takes.tracks[0].first_event), (std::vector<std::uint32_t>{3072 + 765}));
  EXPECT_EQ(test::event_times(takes.tracks[1].first_event), (std::vector<std::uint32_t>{3072, 3072}));
  for (TrackParams& t : takes.tracks) {
    if (t.has_data == 0 || t.block_count != 0) continue;
    // The commit counts a take's blocks; here the test does.
    int n = 0;
    for (EventBlock* b = block_of(t.first_event); b != nullptr; b = next_block(b)) ++n;
    t.block_count = static_cast<std::uint16_t>(n);
    s().pool.free_block_count -= n;
  }
  EXPECT_TRUE(test::ledger_ok(s()));
}

// Notes played between timer wake-ups are captured at the position heard
// at their arrival whatever the timer interval: the tick that fell due the
// output latency before, not the position of the engine's next wake-up.
TEST(InputTiming, captured_times_are_within_a_tick_of_the_arrival_at_timer_intervals_1_6_20) {
  for (std::uint16_t interval : {1, 6, 20}) {
    SCOPED_TRACE(interval);
    test::EngineHarness h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    h.start_stepping(interval);
    EngineState& s = h.s();
    s.thru_on = 0;
    const std::int64_t latency_us = 5000;
    s.output_latency_us = latency_us;
    const Event* from = test::start_capture(s);
    ASSERT_TRUE(transport_play(s, 3072));
    // The clock reaches 3072 at the next step, and then runs at the tempo.
    const std::int64_t t0_us = std::int64_t{s.next_step_time} * 1000;
    const double ticks_per_us = 0.000384;  // 120 BPM
    std::mt19937 rng(interval);
    std::uniform_int_distribution<int> gap(300, 9000);
    std::vector<double> want;
    std::int64_t t = std::max<std::int64_t>(t0_us + latency_us, static_cast<std::int64_t>(h.clock.time_get_time_us())) + 1500;
    for (int k = 0; k < 200; ++k) {
      t += gap(rng);
      h.run_until_us(static_cast<std::uint64_t>(t));
      h.midi.inject_short(0x90, static_cast<std::uint8_t>(k & 0x7F), 100);
      want.push_back(3072 + static_cast<double>(t - latency_us - t0_us) * ticks_per_us);
    }
    h.steps(20);
    const auto got = captured_slots(from, s.capture_ptr.load());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      const std::uint32_t time = test::slot_time(got[k]);
      // The tick under way at the arrival: never later, less than one earlier.
      ASSERT_LE(static_cast<double>(time), want[k]) << "note " << k;
      ASSERT_GT(static_cast<double>(time), want[k] - 1.0) << "note " << k;
    }
  }
}

// A MIDI system that stamps its messages hands them over in a batch after
// they came (JACK, once a cycle): each is captured at the tick its own time
// gives, within one 2 ms step and across steps, not at the callback's; a
// stamp ahead of the clock by more than the lead the system allows (JACK:
// another client's event for a later frame of the cycle under way) counts
// as the clock's reading plus that lead.
TEST(InputTiming, stamped_arrivals_are_captured_at_the_ticks_of_their_times_not_the_callbacks) {
  struct Case {
    std::int64_t at;  // from t0, as heard
    std::uint32_t tick;
    std::uint32_t tick_with_lead;  // the system allows 3 ms ahead of the clock
  } cases[] = {
      {2'100, 3072, 3072},   // the first step
      {12'000, 3076, 3076},  // steps apart
      {26'020, 3081, 3081},  // one step, either side of a tick's start
      {26'080, 3082, 3082},
      {39'990, 3087, 3087},  // just before the callback
      {42'500, 3087, 3088},  // ahead of the clock: now, or its own time within the lead
      {45'000, 3087, 3088},  // beyond the lead: now, or now + 3 ms (43'000), not 3089
  };
  for (const std::uint64_t lead : {0u, 3000u}) {
    SCOPED_TRACE("lead " + std::to_string(lead) + " us");
    test::EngineHarness h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    h.midi.set_input_lead_us(lead);
    h.start_stepping();
    EngineState& s = h.s();
    s.thru_on = 0;
    // An arrival is captured where it was heard: the output latency earlier.
    const std::int64_t latency = 5000;
    s.output_latency_us = latency;
    const Event* from = test::start_capture(s);
    ASSERT_TRUE(transport_play(s, 3072));
    // 3072 at the next step, then 384 ticks a second (120 BPM): a tick is
    // 2604.17 us, a step 0.768 of a tick.
    const std::int64_t t0 = std::int64_t{s.next_step_time} * 1000;
    const std::int64_t batch = t0 + latency + 40'000;  // the callback: tick 3087
    h.run_until_us(static_cast<std::uint64_t>(batch));
    for (std::size_t k = 0; k < std::size(cases); ++k)
      h.midi.inject_short_at(static_cast<std::uint64_t>(t0 + latency + cases[k].at), 0x90,
                             static_cast<std::uint8_t>(60 + k), 100);
    h.steps(5);
    const auto got = captured_slots(from, s.capture_ptr.load());
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].b[0], 60 + k);
      EXPECT_EQ(test::slot_time(got[k]), lead == 0 ? cases[k].tick : cases[k].tick_with_lead)
          << "arrival " << cases[k].at << " us after 3072";
    }
  }
}

}  // namespace
}  // namespace qvx
