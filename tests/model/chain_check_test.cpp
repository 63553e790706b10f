/*
 * Builds one sound chain of two blocks, damages it in a different way for each table row, and asks
 * check_chain whether it is still in order. Each row gets its own song, so no damage carries over
 * to the next.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/chain_check.h"
#include "support/test_song.h"

namespace qvx {
namespace {

TEST(ChainCheck, finds_each_kind_of_damage) {
  struct Case {
    const char* what;
    std::function<void(Event* first)> damage;
    int blocks_delta;  // added to the true block count
  } cases[] = {
      {"nothing wrong", [](Event*) {}, 0},
      {"wrong block count", [](Event*) {}, +1},
      {"time order", [](Event* f) { set_event_time(f + 5, 1); }, 0},
      {"continuation slot behind a channel event", [](Event* f) { set_event_kind(f + 3, 0x12); }, 0},
      {"never-written kind", [](Event* f) { set_event_kind(f + 3, 0xF5); }, 0},
      {"link kind inside", [](Event* f) { set_event_kind(f + 3, EV_LINK_NEXT); }, 0},
      {"end inside a full block", [](Event* f) { write_end(f + 10); }, 0},
      {"sysex loses its terminator",
       [](Event* f) {
         Event* sx = f + 35;  // the continuation slot behind the sysex that starts the second block
         for (int i = 0; i < 6; ++i) set_slot_byte(sx, i, 0x01);
       },
       0},
      {"back link disagrees", [](Event* f) { set_prev_block(block_of(f + 40), nullptr); }, 0},
      {"first block has a back link", [](Event* f) { set_prev_block(block_of(f), block_of(f + 40)); }, 0},
  };
  for (const Case& c : cases) {
    test::TestSong song;
    std::vector<Event> evs;
    // 32 notes fill the first block at first + 0 to first + 31. Two link slots follow, so the
    // sysex starts at first + 34. The offsets in the damage functions depend on this layout.
    for (int i = 0; i < 32; ++i) evs.push_back(test::note_on(3072 + static_cast<std::uint32_t>(i), 60));
    for (const Event& e : test::sysex_slots(3200, {1, 2, 3, 4, 5, 6, kSysexEnd})) evs.push_back(e);
    evs.push_back(test::note_on(3300, 61));
    std::uint16_t blocks = 0;
    Event* first = song.fill_chain(evs, blocks);
    ASSERT_EQ(event_kind(first + 34), EV_SYSEX) << "the sysex starts the second block";
    c.damage(first);
    const ChainReport r = check_chain(song.pool(), first, blocks + c.blocks_delta);
    // The row's text decides the expected result, so renaming the "nothing wrong" row would turn
    // its expectation round.
    EXPECT_EQ(r.ok, std::string(c.what) == "nothing wrong") << c.what << ": " << r.why;
  }
}

}  // namespace
}  // namespace qvx
