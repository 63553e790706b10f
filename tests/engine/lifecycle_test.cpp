#include <gtest/gtest.h>

#include <cstdio>

#include "engine/halt.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::EngineHarness;

TEST(Lifecycle, devices_timer_and_cleanup) {
  EngineHarness h({"Synth A", "Synth B"}, {"Keys"}, {1, 2, 0, 0}, 1, 2);
  ASSERT_EQ(h.start(), kInitOk);
  EngineState& s = h.s();
  EXPECT_EQ(s.pool.total_blocks, 640);
  ASSERT_EQ(s.out_caps_count, 3);
  EXPECT_STREQ(s.out_caps_table.load()[0].name, "No device");
  EXPECT_STREQ(s.out_caps_table.load()[2].name, "Synth B");
  EXPECT_STREQ(s.in_caps_table.load()[1].name, "Keys");
  EXPECT_NE(s.out_handle[0], 0);
  EXPECT_NE(s.out_handle[1], 0);
  EXPECT_EQ(s.out_handle[2], 0);
  EXPECT_EQ(h.midi.open_outputs(), 2);
  EXPECT_NE(s.in_handle, 0);
  EXPECT_TRUE(h.midi.input_started());
  EXPECT_EQ(h.midi.buffers_held(), kInputBuffers);
  EXPECT_EQ(s.device_warning, 0);
  EXPECT_TRUE(h.clock.running());
  EXPECT_EQ(h.clock.interval(), 6);
  EXPECT_EQ(s.timer_period, 1);
  EXPECT_EQ(s.next_step_time, h.clock.time_get_time());
  EXPECT_EQ(s.main_window.load(), &h.engine.messages);

  engine_cleanup(h.engine);
  EXPECT_EQ(h.midi.open_outputs(), 0);
  EXPECT_FALSE(h.clock.running());
  EXPECT_EQ(s.pool.blocks, nullptr);
  EXPECT_EQ(s.track_params.load(), nullptr);
}

TEST(Lifecycle, a_device_name_wins_over_its_number_and_is_written_back) {
  struct Case {
    const char* name;  // of port A's device, "" for none
    int choice;        // port A's number
    int open_choice;   // after the start
    const char* bound; // the name after the start
  } cases[] = {
      {"", 2, 2, "Synth B"},              // by number, and the name comes back
      {"Synth B", 1, 2, "Synth B"},       // the list moved: the name finds it
      {"Gone:port 20:0", 1, 0, ""},       // a name no longer listed: no device
      {"Seq:port 24:0", 0, 3, "Seq:port 20:0"},  // the same port under other numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h({"Synth A", "Synth B", "Seq:port 20:0"}, {"Keys", "Pads"}, {c.choice, 0, 0, 0}, 1);
    std::snprintf(h.s().out_device_name[0], kDeviceNameBytes, "%s", c.name);
    std::snprintf(h.s().in_device_name, kDeviceNameBytes, "%s", "Pads");
    ASSERT_EQ(h.start(), kInitOk);
    EXPECT_EQ(h.s().out_device_choice[0], c.open_choice);
    EXPECT_EQ(h.s().out_handle[0] != 0, c.open_choice != 0);
    EXPECT_STREQ(h.s().out_device_name[0], c.bound);
    EXPECT_EQ(h.s().in_device_choice, 2);
    EXPECT_STREQ(h.s().in_device_name, "Pads");
  }
}

TEST(Lifecycle, missing_devices_leave_no_device_and_warn) {
  struct Case {
    std::vector<std::string> outputs;
    std::vector<int> choices;
    int in_choice;
    std::vector<int> open_choices;  // choices after the start
    int warning;
  } cases[] = {
      {{}, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 1},            // nothing at all
      {{"Synth A"}, {3, 1, 0, 0}, 1, {0, 1, 0, 0}, 1},   // port A's device is gone
      {{"Synth A"}, {0, 1, 0, 0}, 1, {0, 1, 0, 0}, 0},   // port B covers a missing port A
      {{"Synth A"}, {1, 0, 0, 0}, 0, {1, 0, 0, 0}, 1},   // no input
  };
  for (const Case& c : cases) {
    EngineHarness h(c.outputs, {"Keys"}, c.choices, c.in_choice);
    ASSERT_EQ(h.start(), kInitOk);
    for (int p = 0; p < kPorts; ++p) {
      EXPECT_EQ(h.s().out_device_choice[p], c.open_choices[static_cast<std::size_t>(p)]) << p;
      EXPECT_EQ(h.s().out_handle[p] != 0, c.open_choices[static_cast<std::size_t>(p)] != 0) << p;
    }
    EXPECT_EQ(h.s().device_warning, c.warning);
    // The engine runs without a device: steps go on, nothing is sent.
    h.clock.advance(100);
    EXPECT_GT(h.engine.run.steps, 40u);
  }
}

TEST(Lifecycle, timer_failures_give_their_numbers_and_clean_up) {
  {
    EngineHarness h;
    h.clock.refuse_caps = true;
    EXPECT_EQ(h.start(), kInitNoTimerCaps);
  }
  {
    EngineHarness h;
    h.clock.refuse_timer = true;
    EXPECT_EQ(h.start(), kInitNoTimer);
    engine_cleanup(h.engine);
    EXPECT_EQ(h.midi.open_outputs(), 0);
    engine_cleanup(h.engine);  // twice is harmless
  }
}

// What the start values lead to: a started engine holds still and sends
// nothing until play; then it plays at 120 BPM in 4/4, and with cycle on it
// loops bars 1 to 4 between the default locators.
TEST(Lifecycle, a_new_engine_waits_then_plays_120_bpm_in_4_4_and_cycles_bars_1_to_4) {
  EngineHarness h;
  h.start_stepping();
  EngineState& s = h.s();
  h.fill_track(0, 0, {test::note_on(3072, 60), test::note_off(3072 + 96, 60)});
  h.steps(100);
  EXPECT_TRUE(h.sent().empty()) << "no request, mixer value or note before play";
  EXPECT_EQ(s.song_position, kSongStart);

  s.cycle_on = 1;
  ASSERT_TRUE(transport_play(s, kSongStart));
  const int first = h.step_now() + 1;
  // Tick k plays in the first step whose clock reaches it at 3145/4096 ticks a step.
  auto step_of = [&](int k) { return first + static_cast<int>((std::int64_t{k} * 4096 + 3144) / 3145); };
  // The counters name the next tick: the sixth quarter, beat 2 of bar 2.
  h.steps(step_of(192 * 5 - 1) - h.step_now());
  ASSERT_EQ(s.song_position, kSongStart + 192 * 5);
  EXPECT_EQ(s.beat_in_bar, 1);
  EXPECT_EQ(s.tick_in_beat, 0);
  h.steps(step_of(4 * 768) - h.step_now());
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].step, step_of(0));
  EXPECT_EQ(sent[1].step, step_of(96));
  EXPECT_EQ(sent[2], (test::Sent{step_of(4 * 768), 0, {0x90, 60, 100}})) << "back at bar 1 after four bars";
  EXPECT_EQ(s.cycle_jumped, 1);
}

TEST(Lifecycle, song_model_starts_on_the_engines_pool) {
  EngineHarness h;
  ASSERT_EQ(h.start(), kInitOk);
  ASSERT_TRUE(start_song_model(h.s()));
  EXPECT_EQ(h.s().pool.free_block_count, 317);
  EXPECT_EQ(h.s().track_enable[2][23], 1);
  EXPECT_TRUE(test::ledger_ok(h.s()));
}

TEST(Lifecycle, a_second_start_after_cleanup_builds_its_song_on_the_new_pool) {
  EngineHarness h;
  ASSERT_EQ(h.start(), kInitOk);
  ASSERT_TRUE(start_song_model(h.s()));
  engine_cleanup(h.engine);
  // The first pool's tempo and signature chains are gone with it; the next
  // start's song model must not give their blocks back to the new pool.
  EXPECT_EQ(h.s().tempo_play.first_event.load(), nullptr);
  EXPECT_EQ(h.s().signature_chain_b.block_count, 0);
  ASSERT_EQ(h.start(), kInitOk);
  ASSERT_TRUE(start_song_model(h.s()));
  EXPECT_EQ(h.s().pool.free_block_count, 317);
  EXPECT_TRUE(test::ledger_ok(h.s()));
}

TEST(Lifecycle, steps_keep_a_2ms_grid_whatever_the_timer_interval) {
  EngineHarness h;
  ASSERT_EQ(h.start(), kInitOk);
  h.clock.advance(600);
  EXPECT_EQ(h.engine.run.steps, 300u) << "the 6 ms timer fired at 600 ms: every step before it ran";
}

TEST(Lifecycle, returned_input_buffers_reach_the_program) {
  EngineHarness h;
  ASSERT_EQ(h.start(), kInitOk);
  h.midi.inject_long(std::vector<std::uint8_t>(2048 + 10, 0x11));
  EXPECT_EQ(h.s().in_sysex_done_mask, 0x3);
  EngineMessage m{};
  ASSERT_TRUE(h.engine.messages.take(m));
  EXPECT_EQ(m.message, kMsgInputBufferDone);
  EXPECT_EQ(m.wparam, 0u);
  ASSERT_TRUE(h.engine.messages.take(m));
  EXPECT_EQ(m.wparam, 1u);
  EXPECT_FALSE(h.engine.messages.take(m));
}

}  // namespace
}  // namespace qvx
