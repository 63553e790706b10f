/*
 * Builds a chain slot by slot in the head blocks of the free list: `put` fills, `finish` writes
 * the end mark and detaches the blocks, and a failure clears `ok_` for good, so that later calls
 * give up at once.
 */
#include "processing/chain_writer.h"

namespace qvx {

namespace {

// The last free block always stays free (terminate_chain's rule), so a new
// chain may use one block less than the free list holds.
std::int32_t usable_blocks(const PoolState& pool) noexcept { return pool.free_block_count - 1; }

}  // namespace

ChainWriter::ChainWriter(PoolState& pool) noexcept
    : pool_(pool), first_(nullptr), ok_(usable_blocks(pool) >= 1) {
  if (ok_) first_ = begin_fill(pool_);
}

bool ChainWriter::put(const Event& e) noexcept {
  if (!ok_) return false;
  Event* w = first_;
  if (last_ != nullptr) {
    // The next slot is the link slot, so the write moves on to a new block, which must be counted
    // before `fill_advance` takes it. With 3 free blocks 2 are usable: a second block passes, a
    // third is refused.
    if (slot_index(last_ + 1) == kLinkNextSlot) {
      if (blocks_ + 1 > usable_blocks(pool_)) return ok_ = false;
      ++blocks_;
    }
    w = fill_advance(pool_, last_);
  }
  copy_slot(w, &e);
  last_ = w;
  return true;
}

bool ChainWriter::put_group(const Event* p) noexcept {
  const int n = event_slot_count(p);
  for (int i = 0; i < n; ++i, p = next_slot(p))
    if (!put(*p)) return false;
  return true;
}

Event* ChainWriter::finish(std::uint16_t& holder_blocks) noexcept {
  if (!ok_) return nullptr;
  Event* end = first_;
  if (last_ != nullptr) {
    end = last_ + 1;
    // The end mark needs a slot too: behind a full block it falls into one more block.
    if (slot_index(end) == kLinkNextSlot && blocks_ + 1 > usable_blocks(pool_)) return (ok_ = false), nullptr;
  }
  if (terminate_chain(pool_, end) == 0) return (ok_ = false), nullptr;
  cut_free_list(pool_);
  count_filled_blocks(pool_, holder_blocks);
  return first_;
}

Event* copy_chain(PoolState& pool, const Event* first, std::uint16_t& holder_blocks) noexcept {
  ChainWriter w(pool);
  for (const Event* q = first; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_slot(q))
    if (!w.put(*q)) return nullptr;
  return w.finish(holder_blocks);
}

}  // namespace qvx
