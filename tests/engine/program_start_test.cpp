/*
 * Checks the lookups that turn numbers into display names, the texts for failed starts, and the
 * start sequence itself. That sequence has a fixed order: program defaults and the pool request go
 * into the state first, then the harness starts the engine, then the program's own start step
 * runs. A fader value posted afterwards must come out at the device, which shows that the whole
 * chain works.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/halt.h"
#include "engine/name_tables.h"
#include "engine/program_start.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

TEST(NameTables, names_by_number_and_gaps_without) {
  struct Case {
    // The numbers -5 and 127 are the outermost with a name; -6 and 128 lie just outside and must
    // give a null pointer.
    int n;
    const char* name;
  } controllers[] = {{-6, nullptr},           {-5, "Velocity"},    {-1, "PitchWh"},      {0, "Bank Sel MSB"},
                     {3, nullptr},            {7, "  Volume    "}, {70, "Sound Ctlr 1"}, {79, "Sound Ctlr10"},
                     {93, "  Effect 3  "},    {120, nullptr},      {127, " PolyModeOn "}, {128, nullptr}};
  for (const Case& c : controllers) {
    const char* got = controller_name(c.n);
    if (c.name == nullptr)
      EXPECT_EQ(got, nullptr) << c.n;
    else
      EXPECT_STREQ(got, c.name) << c.n;
  }
  // Names for 0 to 127 are padded to exactly 12 characters, while negative numbers are exempt:
  // "Velocity" has 8.
  for (int n = 0; n <= 127; ++n) {
    if (const char* got = controller_name(n)) {
      EXPECT_EQ(std::strlen(got), 12u) << n;
    }
  }
  EXPECT_STREQ(manufacturer_name(0), "   Unknown  ");
  EXPECT_STREQ(manufacturer_name(127), "  RealTime  ");
  EXPECT_EQ(manufacturer_name(2), nullptr);
  EXPECT_EQ(manufacturer_name(200), nullptr);
}

// The program's values go in before the engine starts and survive it: its
// timer interval runs, and the mixer's faders go out on its fader controller.
TEST(ProgramStart, the_programs_defaults_survive_the_engine_start) {
  test::EngineHarness h;
  set_program_defaults(h.s());
  h.s().pool.segments_requested = 1;
  ASSERT_EQ(h.start(), kInitOk);
  ASSERT_TRUE(program_engine_start(h.s()));
  EXPECT_EQ(h.clock.interval(), 6);
  EXPECT_EQ(h.s().pool.free_block_count, 317) << "the song model's meta chains took their blocks";
  EXPECT_TRUE(test::ledger_ok(h.s()));

  // Index 2 is the channel, so the status byte becomes 0xB0 + 2 = 0xB2.
  h.s().mixer_memory[0].fader.pending[2] = 90;
  ASSERT_TRUE(post_mixer_port(h.s(), 0));
  // At the 6 ms interval checked above, 30 ms spans five timer periods.
  h.clock.advance(30);  // one housekeeping pass
  const auto sent = h.midi.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0xB2, 7, 90}));
}

TEST(ProgramStart, start_error_texts) {
  EXPECT_EQ(engine_start_error(2), "Error 2\nCan't allocate memory!");
  EXPECT_EQ(engine_start_error(7), "Error 7\nYou need to install\nthe Multimedia Timer driver\nin the Control Panel!");
  EXPECT_EQ(engine_start_error(8), "Error 8\nCan't start main Multimedia Timer!\nCheck settings in the Control Panel!");
}

}  // namespace
}  // namespace qvx
