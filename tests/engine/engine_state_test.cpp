/*
 * Presets one field, runs set_start_values on a new state and checks a sample of the resulting
 * defaults, scalars and tables alike.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_state.h"

namespace qvx {
namespace {

TEST(EngineState, start_values) {
  auto s = std::make_unique<EngineState>();
  s->mixer_cc_numbers[5] = 7;  // the program's value survives the start
  set_start_values(*s);
  EXPECT_EQ(s->stopped, 1);
  EXPECT_EQ(s->song_position, 3072);
  EXPECT_EQ(s->left_locator, 3072);
  // The locators lie 3072 ticks apart, which is 16 beats at 192 ticks per beat.
  EXPECT_EQ(s->right_locator, 6144);
  EXPECT_EQ(s->tick_increment, 3145u);
  EXPECT_EQ(s->ext_tempo, 120);
  EXPECT_EQ(s->song_pattern_b, 255);
  EXPECT_EQ(s->thru_off_channel, 255);
  // MIDI controller numbers end at 127, so 255 matches none of them.
  EXPECT_EQ(s->filter_controller[1], 255);
  EXPECT_EQ(s->ticks_per_beat, 192);
  EXPECT_EQ(s->click_channel, 9);
  EXPECT_EQ(s->click_note, 37);
  EXPECT_EQ(s->mixer_pending_port, -1);
  EXPECT_EQ(s->mixer_cc_numbers[4], 93);
  EXPECT_EQ(s->mixer_cc_numbers[5], 7);
  EXPECT_EQ(s->bit16[15], 0x8000);
  EXPECT_EQ(s->bit32[31], 0x80000000u);
  for (const MixerMemory& m : s->mixer_memory) {
    // Zero is a valid controller value, so an entry with nothing pending needs -1.
    EXPECT_EQ(m.bank.pending[15], -1);
    EXPECT_EQ(m.fader.pending[0], -1);
    EXPECT_EQ(m.pan.sent[3], 64);
    EXPECT_EQ(m.pan.shown[3], 64);
    EXPECT_EQ(m.fader.sent[3], 0);
  }
  EXPECT_EQ(s->req_release_all, 0);
  EXPECT_EQ(s->capture_on, 0);
}

}  // namespace
}  // namespace qvx
