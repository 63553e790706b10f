/*
 * Reserves the event blocks, strings them into a doubly linked free list and moves them between
 * that list and the chains. A fill writes into blocks at the head while they are still listed:
 * `capture_block` follows it, cut_free_list then splits the list behind that block, and
 * count_filled_blocks settles the counts last. The release functions link to `free_tail` without a
 * null test, so the list must keep at least one block.
 */
#include "model/pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace qvx {

namespace {

// What the system could still give without swapping: MemAvailable counts
// reclaimable cache, which free pages alone do not.
std::uint64_t system_available_bytes() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
      found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    std::fclose(f);
    if (found) return static_cast<std::uint64_t>(kb) * 1024u;
  }
  // Reached when the file cannot be opened or has no such line. A failed sysconf (-1) ends as 0,
  // and pool_create still tries one unit then.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

void* system_allocate(std::size_t bytes) { return std::calloc(1, bytes); }
void system_release(void* memory, std::size_t) { std::free(memory); }

const PoolMemory kSystemPoolMemory{system_available_bytes, system_allocate, system_release};

}  // namespace

const PoolMemory& system_pool_memory() noexcept { return kSystemPoolMemory; }

int pool_create(PoolState& pool, const PoolMemory& memory) {
  const std::uint64_t available = memory.available_bytes() / kUnitBytes;
  // The cap must come before the cast: 4 GiB is 65,793 units, which would wrap to 257 in 16 bits.
  pool.segments_available = static_cast<std::int16_t>(std::min<std::uint64_t>(available, 32767));
  int units = std::min<int>(pool.segments_available, pool.segments_requested);
  units = std::clamp(units, 1, kMaxUnits);

  // One allocation for all units; a block must start at a multiple of 204 so
  // that a slot's place in its block follows from its address.
  for (; units > 0; --units) {
    const std::size_t bytes = static_cast<std::size_t>(units) * kUnitBytes + sizeof(EventBlock);
    void* raw = memory.allocate(bytes);
    if (raw == nullptr) continue;
    const auto a = reinterpret_cast<std::uintptr_t>(raw);
    // Distance up to the next multiple of 204: address 1000 leaves 184, so the skew is 20 and the
    // blocks start at 1020. It is at most 203, which the extra block in `bytes` covers.
    const std::uintptr_t skew = (sizeof(EventBlock) - a % sizeof(EventBlock)) % sizeof(EventBlock);
    pool.allocation = raw;
    pool.allocation_bytes = bytes;
    pool.blocks = reinterpret_cast<EventBlock*>(a + skew);
    pool.total_blocks = units * kBlocksPerUnit;
    // The engine walks this memory from its callbacks: keep it resident when
    // the system lets us, carry on without when it does not.
    pool.locked = mlock(raw, bytes) == 0;
    break;
  }
  if (units == 0) {
    pool.segments_requested = 0;
    return 2;
  }
  pool.segments_requested = static_cast<std::int16_t>(units);

  EventBlock* b = pool.blocks;
  const int n = pool.total_blocks;
  for (int i = 0; i < n; ++i) {
    set_prev_block(&b[i], i == 0 ? nullptr : &b[i - 1]);
    set_next_block(&b[i], i + 1 == n ? nullptr : &b[i + 1]);
  }
  pool.free_block_count = n;
  pool.free_head = &b[0];
  pool.free_tail = &b[n - 1];
  pool.free_first_event = first_slot(&b[0]);
  pool.capture_block = nullptr;
  return 0;
}

// Releases `allocation`, not `blocks`, which may start up to 203 bytes later. pool_create
// overwrites both without releasing, so this must run before the pool is created again.
void pool_destroy(PoolState& pool, const PoolMemory& memory) noexcept {
  if (pool.allocation != nullptr) {
    if (pool.locked) munlock(pool.allocation, pool.allocation_bytes);
    memory.release(pool.allocation, pool.allocation_bytes);
  }
  pool.allocation = nullptr;
  pool.allocation_bytes = 0;
  pool.blocks = nullptr;
  pool.total_blocks = 0;
  pool.locked = false;
  pool.free_block_count = 0;
  pool.free_head = nullptr;
  pool.free_tail = nullptr;
  pool.free_first_event = nullptr;
  pool.capture_block = nullptr;
}

bool pool_contains(const PoolState& pool, const void* p) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto lo = reinterpret_cast<std::uintptr_t>(pool.blocks);
  return pool.blocks != nullptr && a >= lo &&
         a < lo + static_cast<std::uintptr_t>(pool.total_blocks) * sizeof(EventBlock);
}

// Nothing leaves the free list yet, so a fill dropped before cut_free_list takes no blocks. The
// cleared back link is where count_filled_blocks stops.
Event* begin_fill(PoolState& pool) noexcept {
  EventBlock* head = pool.free_head;
  pool.capture_block = head;
  set_prev_block(head, nullptr);
  return pool.free_first_event;
}

// The free list's forward links become those of the new chain, so nothing is linked here. The
// target is not tested for null; hence the caller's check of the free blocks beforehand.
Event* fill_advance(PoolState& pool, Event* p) noexcept {
  Event* q = p + 1;
  if (slot_index(q) == kLinkNextSlot) {
    EventBlock* n = link_target(q);
    pool.capture_block = n;
    return first_slot(n);
  }
  return q;
}

// Both refusals come before any write, so on 0 `capture_block` is unchanged too. Go on to
// cut_free_list only after a 1: it uses the block after the filled one without a null test.
int terminate_chain(PoolState& pool, Event* p, Event** end) noexcept {
  if (slot_index(p) == kLinkNextSlot) {
    EventBlock* n = link_target(p);
    if (n == nullptr || n == pool.free_tail) return 0;
    pool.capture_block = n;
    p = first_slot(n);
  } else if (block_of(p) == pool.free_tail) {
    return 0;
  }
  write_end(p);
  if (end != nullptr) *end = p;
  return 1;
}

// `free_block_count` still includes the filled blocks until count_filled_blocks runs, so
// check_free_list fails between the two calls.
void cut_free_list(PoolState& pool) noexcept {
  EventBlock* filled = pool.capture_block;
  EventBlock* head = next_block(filled);
  set_prev_block(head, nullptr);
  set_next_block(filled, nullptr);
  pool.free_head = head;
  pool.free_first_event = first_slot(head);
}

// Walks back from the last filled block: a chain of 3 with 100 free leaves 97 and adds 3 to the
// holder. `capture_block` stays set, so a second call would count the chain twice.
int count_filled_blocks(PoolState& pool, std::uint16_t& holder_block_count) noexcept {
  int n = 0;
  for (EventBlock* b = pool.capture_block; b != nullptr; b = prev_block(b)) {
    pool.free_block_count -= 1;
    ++holder_block_count;
    ++n;
  }
  return n;
}

EventBlock* take_tail_block(PoolState& pool) noexcept {
  EventBlock* tail = pool.free_tail;
  if (tail == nullptr || tail == pool.free_head) return nullptr;
  EventBlock* before = prev_block(tail);
  set_next_block(before, nullptr);
  pool.free_tail = before;
  set_prev_block(tail, nullptr);
  set_next_block(tail, nullptr);
  pool.free_block_count -= 1;
  return tail;
}

// `first` must lie in the chain's first block, as the walk only goes forward and that block's back
// link is overwritten. The holder's own block count is left to the caller.
int release_chain(PoolState& pool, Event* first) noexcept {
  EventBlock* b = block_of(first);
  EventBlock* tail = pool.free_tail;
  set_prev_block(b, tail);
  set_next_block(tail, b);
  int n = 1;
  while (EventBlock* next = next_block(b)) {
    b = next;
    ++n;
  }
  pool.free_tail = b;
  pool.free_block_count += n;
  return n;
}

// Only the block's own links and the old tail's are rewritten, so a block taken out of a chain
// must be unlinked from its neighbours first.
void release_block(PoolState& pool, EventBlock* block) noexcept {
  EventBlock* tail = pool.free_tail;
  set_prev_block(block, tail);
  set_next_block(block, nullptr);
  set_next_block(tail, block);
  pool.free_tail = block;
  pool.free_block_count += 1;
}

bool check_free_list(const PoolState& pool, const char** why) noexcept {
  auto fail = [&](const char* w) {
    if (why != nullptr) *why = w;
    return false;
  };
  EventBlock* head = pool.free_head;
  if (head == nullptr) return fail("free list has no head");
  if (prev_block(head) != nullptr) return fail("free head has a back link");
  if (pool.free_first_event != first_slot(head)) return fail("free_first_event is not slot 1 of the head");
  std::int32_t n = 0;
  const EventBlock* prev = nullptr;
  for (EventBlock* b = head; b != nullptr; b = next_block(b)) {
    // Tested before the block's links are read; the second half rejects an address inside the pool
    // that is not the start of a block.
    if (!pool_contains(pool, b) || block_of(first_slot(b)) != b) return fail("free block outside the pool");
    if (prev_block(b) != prev) return fail("free list back link disagrees");
    if (++n > pool.total_blocks) return fail("free list has a cycle");
    prev = b;
  }
  if (prev != pool.free_tail) return fail("free tail is not the last free block");
  if (n != pool.free_block_count) return fail("free_block_count disagrees with the free list");
  return true;
}

}  // namespace qvx
