#include <gtest/gtest.h>

#include <cstdlib>

#include "model/chain_edit.h"
#include "model/pool.h"
#include "support/test_song.h"

namespace qvx {
namespace {

// A machine with a given amount of free memory and an allocator that refuses
// anything above a limit.
std::uint64_t g_available = 0;
std::size_t g_alloc_limit = 0;
int g_allocations = 0;
std::uint64_t fake_available() { return g_available; }
void* fake_allocate(std::size_t bytes) {
  ++g_allocations;
  return bytes > g_alloc_limit ? nullptr : std::calloc(1, bytes);
}
void fake_release(void* p, std::size_t) { std::free(p); }
const PoolMemory kFake{fake_available, fake_allocate, fake_release};

TEST(PoolCreate, units_are_clamped_by_request_availability_and_allocation) {
  struct Case {
    int requested;
    std::uint64_t available_units;
    std::size_t alloc_limit_units;
    int result;
    int units;
  } cases[] = {
      {10, 100, 100, 0, 10},  // what was asked
      {0, 100, 100, 0, 1},    // at least one unit
      {99, 100, 100, 0, 50},  // at most 50
      {50, 3, 100, 0, 3},     // no more than the machine says it has
      {50, 0, 100, 0, 1},     // one unit is still tried on a machine that says it has none
      {20, 100, 7, 0, 7},     // the allocation refuses more: stop quietly at what we got
      {20, 100, 0, 2, 0},     // not even one unit
  };
  for (const Case& c : cases) {
    PoolState pool;
    pool.segments_requested = static_cast<std::int16_t>(c.requested);
    g_available = c.available_units * kUnitBytes;
    g_alloc_limit = c.alloc_limit_units * kUnitBytes + sizeof(EventBlock);
    EXPECT_EQ(pool_create(pool, kFake), c.result) << c.requested;
    EXPECT_EQ(pool.segments_requested, c.units) << c.requested;
    EXPECT_EQ(pool.total_blocks, c.units * kBlocksPerUnit);
    if (c.result == 0) {
      EXPECT_EQ(pool.segments_available, static_cast<std::int16_t>(c.available_units));
      EXPECT_EQ(pool.free_block_count, c.units * kBlocksPerUnit);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pool.blocks) % sizeof(EventBlock), 0u);
      EXPECT_TRUE(check_free_list(pool));
    }
    pool_destroy(pool, kFake);
    EXPECT_EQ(pool.blocks, nullptr);
  }
}

TEST(PoolCreate, system_memory_gives_the_requested_units) {
  PoolState pool;
  pool.segments_requested = 2;
  ASSERT_EQ(pool_create(pool), 0);
  EXPECT_EQ(pool.total_blocks, 640);
  EXPECT_GT(pool.segments_available, 2);
  EXPECT_TRUE(check_free_list(pool));
  pool_destroy(pool);
}

TEST(Pool, one_unit_leaves_317_blocks_free_after_start_up) {
  test::TestSong song(1);
  EXPECT_EQ(song.pool().total_blocks, 320);
  EXPECT_EQ(song.pool().free_block_count, 317);
  EXPECT_EQ(song.pool().free_block_count * kEventsPerBlock, 10'144);
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST(Pool, terminate_chain_never_uses_the_last_free_block) {
  test::TestSong song(1);
  PoolState& pool = song.pool();
  const int free_before = pool.free_block_count;
  // Fill all but the last free block completely; the end would need the last one.
  Event* w = begin_fill(pool);
  for (int i = 0; i < (free_before - 1) * kEventsPerBlock; ++i) {
    Event e = test::note_on(3072, 60);
    copy_slot(w, &e);
    w = fill_advance(pool, w);
  }
  EXPECT_EQ(block_of(w), pool.free_tail.load());
  EXPECT_EQ(terminate_chain(pool, w), 0);
  // Nothing was cut: the free list is whole.
  EXPECT_EQ(pool.free_block_count, free_before);
  EXPECT_TRUE(check_free_list(pool));
  // One event less fits: the end goes into the last block of the fill.
  Event* first = begin_fill(pool);
  w = first;
  for (int i = 0; i < (free_before - 1) * kEventsPerBlock - 1; ++i) {
    Event e = test::note_on(3072, 60);
    copy_slot(w, &e);
    w = fill_advance(pool, w);
  }
  ASSERT_EQ(terminate_chain(pool, w), 1);
  cut_free_list(pool);
  std::uint16_t blocks = 0;
  EXPECT_EQ(count_filled_blocks(pool, blocks), free_before - 1);
  EXPECT_EQ(pool.free_block_count, 1);
  EXPECT_TRUE(test::chain_ok(pool, first, blocks));
  EXPECT_TRUE(check_free_list(pool));
  EXPECT_EQ(take_tail_block(pool), nullptr) << "the last free block is never taken";
}

TEST(Pool, a_new_chain_that_does_not_fit_changes_nothing) {
  test::TestSong song(1);
  PoolState& pool = song.pool();
  const int free_before = pool.free_block_count;
  // 316 full blocks plus the end would leave no free block.
  std::vector<Event> evs(static_cast<std::size_t>(free_before - 1) * kEventsPerBlock, test::note_on(3072, 60));
  std::uint16_t blocks = 0;
  EXPECT_EQ(write_new_chain(pool, evs.data(), evs.size(), blocks), nullptr);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(pool.free_block_count, free_before);
  EXPECT_TRUE(check_free_list(pool));
  evs.pop_back();
  Event* first = write_new_chain(pool, evs.data(), evs.size(), blocks);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(blocks, free_before - 1);
  EXPECT_TRUE(test::chain_ok(pool, first, blocks));
  EXPECT_TRUE(check_free_list(pool));
}

TEST(Pool, release_chain_appends_blocks_in_chain_order) {
  test::TestSong song(1);
  PoolState& pool = song.pool();
  std::vector<Event> evs(100, test::note_on(3072, 64));
  std::uint16_t blocks = 0;
  Event* first = song.fill_chain(evs, blocks);
  ASSERT_EQ(blocks, 4);
  EventBlock* old_tail = pool.free_tail;
  const int free_before = pool.free_block_count;
  std::vector<EventBlock*> order;
  for (EventBlock* b = block_of(first); b != nullptr; b = next_block(b)) order.push_back(b);
  EXPECT_EQ(release_chain(pool, first), 4);
  EXPECT_EQ(pool.free_block_count, free_before + 4);
  EventBlock* b = next_block(old_tail);
  for (EventBlock* expected : order) {
    EXPECT_EQ(b, expected);
    b = next_block(b);
  }
  EXPECT_EQ(pool.free_tail.load(), order.back());
  EXPECT_TRUE(check_free_list(pool));
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

}  // namespace
}  // namespace qvx
