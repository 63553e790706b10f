#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/halt.h"
#include "engine/input.h"
#include "engine/locate.h"
#include "engine/program_messages.h"
#include "engine/sync.h"
#include "engine/transport.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::Sent;
using Bytes = std::vector<std::uint8_t>;

// An engine following the clock of its input "Keys", playing to port A.
class ExternalClock : public ::testing::Test {
 protected:
  ExternalClock() : h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1) {
    h.start_stepping();
    s().ext_sync = 1;
    s().thru_on = 0;
    EXPECT_TRUE(locate(s(), 3072));
  }
  EngineState& s() { return h.s(); }
  // A message arriving at t, and the steps until the one that covers t has
  // taken it in.
  void at_us(std::int64_t t, std::uint8_t status, std::uint8_t d1 = 0, std::uint8_t d2 = 0) {
    h.run_until_us(static_cast<std::uint64_t>(t));
    h.midi.inject_short(status, d1, d2);
    h.steps(2);
  }
  std::int64_t now_us() { return static_cast<std::int64_t>(h.clock.time_get_time_us()); }
  // The program's handling of what the engine posted; the 1027 locates.
  std::vector<EngineMessage> serve() {
    std::vector<EngineMessage> out;
    EngineMessage m{};
    while (serve_engine_message(s(), m)) out.push_back(m);
    return out;
  }
  // Starts the master: MIDI start, the program's locate, then clocks from t0.
  std::int64_t start_master() {
    at_us(now_us() + 1000, 0xFA);
    const auto posted = serve();
    EXPECT_EQ(posted.size(), 1u);
    return now_us() + 1000;
  }
  std::int32_t played() { return s().song_position - 3072; }

  test::EngineHarness h;
};

TEST_F(ExternalClock, tempo_is_measured_over_1_2_4_then_8_intervals) {
  // Clock gaps in ms: each window sees a different tempo.
  const int gaps[] = {20, 30, 10, 25, 25, 25, 25, 22, 22, 22};
  struct Want {
    int clock, bpm;
  } const want[] = {
      {1, 2500 / 22},                 // nothing measured yet
      {2, clock_bpm(1, 20000)},       // 125
      {3, clock_bpm(2, 50000)},       // 100
      {4, clock_bpm(2, 50000)},       // still clocks 1 to 3
      {5, clock_bpm(4, 85000)},       // clocks 1 to 5
      {8, clock_bpm(4, 85000)},
      {9, clock_bpm(8, 182000)},      // clocks 1 to 9
      {10, clock_bpm(8, 184000)},     // clocks 2 to 10
      {11, clock_bpm(8, 176000)},     // clocks 3 to 11
  };
  at_us(now_us() + 1000, 0xFB);  // continue: no locate, the measure starts again
  std::int64_t t = now_us() + 1000;
  std::vector<int> got;
  for (int k = 0; k < 11; ++k) {
    if (k > 0) t += gaps[k - 1] * 1000;
    at_us(t, 0xF8);
    got.push_back(s().ext_tempo);
  }
  for (const Want& w : want) EXPECT_EQ(got[static_cast<std::size_t>(w.clock - 1)], w.bpm) << "clock " << w.clock;
}

TEST_F(ExternalClock, a_steady_120_bpm_clock_measures_120) {
  const std::int64_t t0 = start_master();
  for (int k = 0; k < 48; ++k) {
    // On a millisecond clock 120 BPM clocks come 20 or 21 ms apart.
    at_us(t0 + std::llround(k * 20833.33 / 1000.0) * 1000, 0xF8);
    if (k >= 8) {
      EXPECT_EQ(s().ext_tempo, 120) << "clock " << k + 1;
    }
  }
}

// A clock's eight ticks go out as soon as it is counted, each due at the
// clock's stamp plus its place at the tick spacing measured (the first
// clock: at its tempo estimate); a clock stamped ahead of the engine's clock
// (a JACK event for a later frame of the cycle) counts in the next step, and
// its first tick is due at its stamp, not at a timer step after it.
TEST_F(ExternalClock, a_clocks_ticks_go_out_at_once_placed_from_its_stamp) {
  h.midi.set_input_lead_us(5000);
  h.fill_track(0, 0, {test::note_on(3072 + 4, 60), test::note_on(3072 + 8, 61), test::note_on(3072 + 12, 62)});
  const std::int64_t t0 = start_master();
  at_us(t0, 0xF8);
  EXPECT_EQ(played(), 8) << "the first clock's ticks, all at once";
  const std::int64_t first = now_us() - 2 * 2000;  // at_us stamped it two steps back
  const std::int64_t ahead = now_us() + 4000;
  h.midi.inject_short_at(static_cast<std::uint64_t>(ahead), 0xF8, 0, 0);
  h.steps(1);
  EXPECT_EQ(played(), 16) << "the clock stamped ahead counted in the next step";
  std::vector<std::uint64_t> due;
  for (const Sent& m : h.sent())
    if (m.bytes.size() == 3 && m.bytes[0] == 0x90) due.push_back(m.due_us);
  ASSERT_EQ(due.size(), 3u);
  const std::int64_t estimate = 60'000'000'000 / ((2500 / 22) * 24 * 8);  // ns a tick
  const std::int64_t measured = (ahead - first) * 1000 / 8;
  EXPECT_EQ(due[0], static_cast<std::uint64_t>(first + 4 * estimate / 1000));
  EXPECT_EQ(due[1], static_cast<std::uint64_t>(ahead)) << "the second clock's first tick at its stamp";
  EXPECT_EQ(due[2], static_cast<std::uint64_t>(ahead + 4 * measured / 1000));
}

// Playback follows the clock count: each clock grants eight ticks, and no
// tick plays before a clock granted it, also where the engine plays more
// than a tick a step.
TEST(ExternalClockFollow, a_jittery_clock_is_followed_within_1_percent_and_never_overtaken) {
  struct Case {
    int bpm;
    int shown_within;  // BPM
  } cases[] = {{120, 1}, {200, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpm);
    test::EngineHarness h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    h.start_stepping();
    EngineState& s = h.s();
    s.ext_sync = 1;
    h.fill_track(0, 0, {test::note_on(3072, 60), test::note_off(3072 + 96, 60)});
    ASSERT_TRUE(locate(s, 3072));
    h.midi.inject_short(0xFB, 0, 0);  // continue: no locate to wait for
    const auto t0 = static_cast<std::int64_t>(h.clock.time_get_time_us()) + 1000;
    const double gap = 60e6 / c.bpm / 24;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> jitter(-1000, 1000);
    int worst_lag = 0;
    for (int k = 0; k < 24 * 20; ++k) {
      const std::int64_t t = t0 + std::llround(k * gap) + jitter(rng);
      h.run_until_us(static_cast<std::uint64_t>(t));
      // Up to the clock, the engine has played no more than was granted.
      ASSERT_LE(s.song_position - 3072, 8 * k) << "before clock " << k + 1;
      h.midi.inject_short(0xF8, 0, 0);
      if (k >= 8) {
        ASSERT_NEAR(s.ext_tempo, c.bpm, c.shown_within) << "clock " << k + 1;
      }
      if (k >= 24) worst_lag = std::max(worst_lag, 8 * k - (s.song_position - 3072));
    }
    EXPECT_EQ(s.stopped, 0);
    EXPECT_LE(worst_lag, 8) << "the engine keeps up within a clock";
  }
}

TEST_F(ExternalClock, a_tempo_change_from_100_to_140_is_followed_within_two_beats) {
  const std::int64_t t0 = start_master();
  std::int64_t t = t0;
  int k = 0;
  for (; k < 24 * 4; ++k, t += 25000) at_us(t, 0xF8);
  EXPECT_EQ(s().ext_tempo, 100);
  const double gap = 60e6 / 140 / 24;
  const std::int64_t change = t;
  for (int j = 0; j < 24 * 4; ++j, ++k) {
    at_us(change + std::llround(j * gap), 0xF8);
    if (j >= 48) {
      ASSERT_NEAR(s().ext_tempo, 140, 1) << "clock " << j << " after the change";
      h.run_until_us(static_cast<std::uint64_t>(change + std::llround((j + 0.9) * gap)));
      ASSERT_GE(played(), 8 * k) << "clock " << j << " after the change";
      ASSERT_LE(played(), 8 * (k + 1));
    }
  }
}

TEST_F(ExternalClock, start_waits_for_the_programs_locate_and_stop_freezes) {
  s().record_armed = 1;
  h.fill_track(0, 0, {test::note_on(3072, 60)});
  at_us(now_us() + 500, 0xFA);
  EXPECT_EQ(s().ext_start_seen, 1);
  EXPECT_EQ(s().sync_locate_posted, 1);
  // The first clock before the program located holds playback.
  at_us(now_us() + 500, 0xF8);
  h.steps(5);
  EXPECT_EQ(s().stopped, 1);
  EXPECT_EQ(s().capture_on, 0);
  const auto posted = serve();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, kMsgLocate);
  EXPECT_EQ(posted[0].lparam, 3072);
  EXPECT_EQ(s().sync_locate_pending, 0);
  h.steps(1);
  EXPECT_EQ(s().stopped, 0);
  EXPECT_EQ(s().capture_on, 1);
  h.steps(100);
  EXPECT_EQ(played(), 8) << "one clock, eight ticks";
  EXPECT_EQ(h.sent().size(), 1u);

  // Stop: seen by the program; later clocks measure but grant nothing.
  at_us(now_us() + 500, 0xFC);
  EXPECT_EQ(s().ext_stop_seen, 1);
  const std::int64_t t0 = now_us() + 500;
  for (int k = 0; k < 12; ++k) at_us(t0 + k * 20833, 0xF8);
  h.steps(50);
  EXPECT_EQ(played(), 8);
  EXPECT_EQ(s().ext_tempo, 120);

  // Continue: no locate, the next clock goes on from here.
  at_us(now_us() + 500, 0xFB);
  EXPECT_EQ(s().ext_continue_seen, 1);
  at_us(now_us() + 500, 0xF8);
  h.steps(100);
  EXPECT_EQ(played(), 16);
  EXPECT_TRUE(serve().empty());
}

TEST_F(ExternalClock, song_position_pointer_posts_its_locate_and_is_ignored_without_sync) {
  at_us(now_us() + 500, 0xF2, 17, 1);
  auto posted = serve();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].lparam, 3072 + 48 * (17 + 128));
  EXPECT_EQ(s().song_position, 3072 + 48 * (17 + 128));

  s().ext_sync = 0;
  for (std::uint8_t b : {0xFA, 0xFB, 0xFC}) at_us(now_us() + 500, b);
  at_us(now_us() + 500, 0xF2, 3, 0);
  at_us(now_us() + 500, 0xF8);
  EXPECT_TRUE(serve().empty());
  EXPECT_EQ(s().ext_start_seen, 0);
  EXPECT_EQ(s().ext_stop_seen, 0);
  EXPECT_EQ(s().ext_tempo, 120);  // the start value: nothing measured
}

// What is played between two clocks is captured at the tick that went out
// then, although the clock's ticks all went out at the clock: they were
// placed from its stamp at the measured spacing.
TEST_F(ExternalClock, a_note_between_clocks_is_captured_at_the_tick_placed_there) {
  const std::int64_t t0 = start_master();
  const Event* from = test::start_capture(s());
  for (int k = 0; k < 4; ++k) at_us(t0 + k * 20000, 0xF8);  // 125 BPM: a tick every 2.5 ms
  ASSERT_EQ(played(), 32);
  h.run_until_us(static_cast<std::uint64_t>(t0 + 3 * 20000 + 8750));  // 3.5 ticks after the fourth clock
  h.midi.inject_short(0x90, 60, 100);
  h.steps(1);
  const auto got = test::captured_slots(from, s().capture_ptr.load());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(test::slot_time(got[0]), 3072u + 24 + 3);
}

TEST_F(ExternalClock, capture_on_clock_turns_capture_on_at_the_first_clock) {
  s().capture_on_clock = 1;
  at_us(now_us() + 500, 0xFB);
  EXPECT_EQ(s().capture_on, 0);
  at_us(now_us() + 500, 0xF8);
  EXPECT_EQ(s().capture_on, 1);
  EXPECT_EQ(s().capture_on_clock, 0);
  EXPECT_EQ(s().stopped, 0);
}

// The click: a note on and at once its note off on the click port, once a
// beat, the downbeat accented.
class Click : public ::testing::Test {
 protected:
  Click() : h({"A", "B"}, {}, {1, 2, 0, 0}, 0) {
    h.start_stepping();
    s().click_on = 1;
  }
  EngineState& s() { return h.s(); }
  std::vector<int> velocities(int device) {
    std::vector<int> v;
    for (const Sent& m : h.sent())
      if (m.device == device && m.bytes[2] != 0) v.push_back(m.bytes[2]);
    return v;
  }
  test::EngineHarness h;
};

TEST_F(Click, off_beats_are_40_softer_and_at_least_1) {
  s().click_always = 1;
  s().click_velocity = 30;
  s().click_port = 1;
  s().click_channel = 9;
  s().click_note = 37;
  ASSERT_TRUE(transport_play(s(), 3072));
  h.steps(1300);  // six beats and a little
  const auto sent = h.sent();
  ASSERT_GE(sent.size(), 10u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x99, 37, 30}));
  EXPECT_EQ(sent[1].bytes, (Bytes{0x99, 37, 0}));
  EXPECT_EQ(sent[1].step, sent[0].step);
  EXPECT_EQ(sent[2].bytes, (Bytes{0x99, 37, 1}));
  EXPECT_EQ(velocities(1), (std::vector<int>{30, 1, 1, 1, 30, 1}));
  EXPECT_TRUE(velocities(0).empty());
  EXPECT_EQ(s().last_status[1], 0x99);
}

TEST_F(Click, every_third_click_is_accented_in_3_4) {
  h.replace_meta_chain(s().signature_chain_b, {test::slot(EV_SIGNATURE, 3, 4, 3072)});
  s().signature_play.first_event = s().signature_chain_b.first_event.load();
  s().signature_track_on = 1;
  s().click_always = 1;
  ASSERT_TRUE(transport_play(s(), 3072));
  h.steps(2100);  // about eight beats
  EXPECT_EQ(velocities(0), (std::vector<int>{127, 87, 87, 127, 87, 87, 127, 87, 87}));
}

TEST_F(Click, sounds_while_recording_or_always_and_only_when_on) {
  struct Case {
    const char* name;
    std::uint8_t on, now, always;
    bool sounds;
  } cases[] = {
      {"playback", 1, 0, 0, false},
      {"recording", 1, 1, 0, true},
      {"always", 1, 0, 1, true},
      {"switched off", 0, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineHarness g({"A"}, {}, {1, 0, 0, 0}, 0);
    g.start_stepping();
    g.s().click_on = c.on;
    g.s().click_now = c.now;
    g.s().click_always = c.always;
    ASSERT_TRUE(transport_play(g.s(), 3072));
    g.steps(600);
    EXPECT_EQ(g.sent().size(), c.sounds ? 2u * 3u : 0u);
  }
}

TEST(ClockOut, stop_resume_and_the_hold_they_leave) {
  test::EngineHarness h({"A", "B"}, {}, {1, 2, 0, 0}, 0);
  h.start_stepping();
  EngineState& s = h.s();
  s.clock_out_port[1] = 1;
  clock_out_stop(s, false);
  EXPECT_TRUE(h.sent().empty()) << "nothing while clock output is off";
  s.clock_out_on = 1;
  s.clock_out_hold = 30;
  clock_out_stop(s, true);
  EXPECT_EQ(s.clock_out_hold, 30) << "a pause keeps the hold";
  EXPECT_EQ(s.sync_aux, -1);
  clock_out_resume(s, SyncSettings{-2, 1});
  EXPECT_EQ(s.clock_out_shift, -2);
  EXPECT_EQ(s.clock_out_phase, 0);
  clock_out_stop(s, false);
  EXPECT_EQ(s.clock_out_hold, 0);
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, Bytes{0xFC});
  EXPECT_EQ(sent[1].bytes, Bytes{0xFB});
  EXPECT_GE(sent[2].step - sent[1].step, 25) << "50 ms after continue";
  for (const Sent& m : sent) EXPECT_EQ(m.device, 1);
}

}  // namespace
}  // namespace qvx
