#pragma once
// The event pool: every EventBlock of the run, allocated once at engine start
// as one contiguous, zero-filled, memory-locked allocation, and the shared
// free list threaded through the blocks' own link slots.
//
// The engine's capture takes blocks at the head of the free list; the
// program takes and returns single blocks and whole chains at the tail.

#include <cstddef>
#include <cstdint>

#include "model/event.h"
#include "model/relaxed.h"

namespace qvx {

inline constexpr int kBlocksPerUnit = 320;
inline constexpr std::size_t kUnitBytes = kBlocksPerUnit * sizeof(EventBlock);  // 65,280
static_assert(kUnitBytes == 65280);
inline constexpr int kMaxUnits = 50;

struct PoolState {
  Relaxed<std::int16_t> segments_available{0};
  Relaxed<std::int16_t> segments_requested{0};
  Relaxed<std::int32_t> free_block_count{0};
  Relaxed<EventBlock*> capture_block{nullptr};
  Relaxed<EventBlock*> free_head{nullptr};
  Relaxed<EventBlock*> free_tail{nullptr};
  Relaxed<Event*> free_first_event{nullptr};

  // The allocation itself (program and engine both only read these).
  EventBlock* blocks = nullptr;
  std::int32_t total_blocks = 0;
  void* allocation = nullptr;
  std::size_t allocation_bytes = 0;
  bool locked = false;
};

// Where pool memory comes from; tests replace it to simulate a small machine.
struct PoolMemory {
  std::uint64_t (*available_bytes)();
  void* (*allocate)(std::size_t bytes);  // zero-filled, nullptr on failure
  void (*release)(void* memory, std::size_t bytes);
};
const PoolMemory& system_pool_memory() noexcept;

// Allocates min(segments_available, segments_requested) units clamped to
// 1..50, fewer when the allocation fails, and links every block into the free
// list. Writes back the units obtained. Result 0, or 2 when not even one unit
// could be had.
[[nodiscard]] int pool_create(PoolState& pool, const PoolMemory& memory = system_pool_memory());
void pool_destroy(PoolState& pool, const PoolMemory& memory = system_pool_memory()) noexcept;

bool pool_contains(const PoolState& pool, const void* p) noexcept;

// Fill protocol: begin_fill, write slots advancing with fill_advance,
// terminate_chain, cut_free_list, count_filled_blocks. The caller checks the
// free blocks first.
Event* begin_fill(PoolState& pool) noexcept;
// p + 1 slot; on the forward link slot, moves `capture_block` on and returns
// slot 1 of the next block.
Event* fill_advance(PoolState& pool, Event* p) noexcept;
// Writes EV_END at p (moving into the next free block when p is a forward
// link slot). Result 0 and nothing written when that would use the last free
// block, so the free list never becomes empty. Returns the end slot through
// `end` when given.
[[nodiscard]] int terminate_chain(PoolState& pool, Event* p, Event** end = nullptr) noexcept;
void cut_free_list(PoolState& pool) noexcept;
// Moves the new chain's blocks from `free_block_count` to the holder's count;
// returns their number.
int count_filled_blocks(PoolState& pool, std::uint16_t& holder_block_count) noexcept;
// Detaches the last free block; nullptr (nothing changed) when it is the only one.
EventBlock* take_tail_block(PoolState& pool) noexcept;
// Appends the whole chain holding `first` after the free tail in chain order.
// Returns the number of blocks released.
int release_chain(PoolState& pool, Event* first) noexcept;
// Appends one block after the free tail.
void release_block(PoolState& pool, EventBlock* block) noexcept;

// Walks the free list; true when both-way links, the ends and the count agree.
bool check_free_list(const PoolState& pool, const char** why = nullptr) noexcept;

}  // namespace qvx
