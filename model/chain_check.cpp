/*
 * Follows one event chain block by block and stops at the first fault. Within a block it takes the
 * slots in order, while `open` remembers whether a sysex or text message still waits for its
 * terminator. That state and `last_time` live outside the block loop, so a message may cross a
 * link and time order is compared across blocks. The pool and the chain are only read.
 */
#include "model/chain_check.h"

namespace qvx {

namespace {

// The kind byte is searched too: in a continuation slot it carries message data, so the terminator
// may stand there.
bool contains_byte(const Event* p, int from, std::uint8_t v) {
  for (int i = from; i < 6; ++i)
    if (slot_byte(p, i) == v) return true;
  return false;
}

}  // namespace

ChainReport check_chain(const PoolState& pool, const Event* first, int expected_blocks) {
  ChainReport r;
  auto fail = [&](std::string why) {
    r.ok = false;
    r.why = std::move(why);
    return r;
  };
  if (first == nullptr) return fail("no first event");
  if (!pool_contains(pool, first) || slot_index(first) != kFirstEventSlot)
    return fail("first event is not slot 1 of a pool block");
  const EventBlock* b = block_of(first);
  if (prev_block(b) != nullptr) return fail("first block has a back link");

  std::int64_t last_time = -1;
  enum class Open { none, sysex, text } open = Open::none;
  const std::int32_t limit = pool.total_blocks;
  for (;;) {
    ++r.blocks;
    // The blocks visited all lie in the pool, so counting more than it has means that one was
    // entered twice.
    if (r.blocks > limit) return fail("chain has a cycle");
    if (event_kind(&b->slots[0]) != EV_LINK_PREV) return fail("slot 0 is not a back link");
    if (event_kind(&b->slots[kLinkNextSlot]) != EV_LINK_NEXT) return fail("slot 33 is not a forward link");
    for (int i = kFirstEventSlot; i <= kLastEventSlot; ++i) {
      const Event* p = &b->slots[i];
      const std::uint8_t k = event_kind(p);
      if (open != Open::none) {
        if (!is_continuation_kind(k) || (open == Open::text && k == kSysexEnd))
          return fail("message ends without its terminator at slot " + std::to_string(r.slots));
        if (open == Open::sysex ? contains_byte(p, 0, kSysexEnd) : contains_byte(p, 0, 0)) open = Open::none;
        ++r.slots;
        continue;
      }
      if (k == EV_END) {
        if (next_block(b) != nullptr) return fail("EV_END is not in the last block");
        if (expected_blocks >= 0 && r.blocks != expected_blocks)
          return fail("block count " + std::to_string(expected_blocks) + " but the chain has " +
                      std::to_string(r.blocks));
        return r;
      }
      if (is_continuation_kind(k)) return fail("continuation slot without its event at slot " + std::to_string(r.slots));
      if (!is_event_kind(k)) return fail("slot of kind " + std::to_string(k) + " inside the chain");
      const std::int64_t t = event_time(p);
      if (t < last_time) return fail("time order broken at slot " + std::to_string(r.slots));
      last_time = t;
      // Bytes 2-4 of the first slot hold the time, so only bytes 0 and 1 can already close the
      // message.
      if (k == EV_SYSEX && !(slot_byte(p, 0) == kSysexEnd || slot_byte(p, 1) == kSysexEnd)) open = Open::sysex;
      if (k == EV_TEXT && !(slot_byte(p, 0) == 0 || slot_byte(p, 1) == 0)) open = Open::text;
      ++r.slots;
    }
    const EventBlock* n = next_block(b);
    if (n == nullptr) return fail("chain has no EV_END");
    // This comes before the back link is read from `n`. The `block_of` comparison catches a target
    // inside the pool that is not at a block boundary.
    if (!pool_contains(pool, n) || block_of(first_slot(n)) != n) return fail("forward link leaves the pool");
    if (prev_block(n) != b) return fail("back link disagrees with forward link");
    b = n;
  }
}

}  // namespace qvx
