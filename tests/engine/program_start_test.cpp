#include <gtest/gtest.h>

#include <cstring>

#include "engine/name_tables.h"
#include "engine/program_start.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

TEST(NameTables, names_by_number_and_gaps_without) {
  struct Case {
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

TEST(ProgramStart, defaults_then_engine_then_song_model) {
  test::EngineHarness h;
  set_program_defaults(h.s());
  h.s().pool.segments_requested = 1;
  EXPECT_EQ(h.s().mixer_cc_numbers[5], 7);
  ASSERT_EQ(h.start(), kInitOk);
  EXPECT_EQ(h.s().mixer_cc_numbers[5], 7) << "the engine's start keeps the program's values";
  EXPECT_EQ(h.s().click_on, 1);
  ASSERT_TRUE(program_engine_start(h.s()));
  EXPECT_EQ(h.s().tempo, 12000);
  EXPECT_EQ(h.s().pool.free_block_count, 317);
  EXPECT_TRUE(test::ledger_ok(h.s()));
}

TEST(ProgramStart, start_error_texts) {
  EXPECT_EQ(engine_start_error(2), "Error 2\nCan't allocate memory!");
  EXPECT_EQ(engine_start_error(7), "Error 7\nYou need to install\nthe Multimedia Timer driver\nin the Control Panel!");
  EXPECT_EQ(engine_start_error(8), "Error 8\nCan't start main Multimedia Timer!\nCheck settings in the Control Panel!");
}

}  // namespace
}  // namespace qvx
