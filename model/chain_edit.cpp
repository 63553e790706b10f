/*
 * Searches packed event chains and changes them while keeping them packed. The searches skip whole
 * blocks by the time in slot 1 and therefore rely on time order; the moves use them to find an
 * event's new place. Insert and delete shift the slots up to EV_END, while moves and sorting
 * rewrite slots inside the existing blocks. Merging and writing a new chain fill blocks from the
 * free list and check beforehand that one free block will remain.
 */
#include "model/chain_edit.h"

#include <algorithm>
#include <vector>

namespace qvx {

namespace {

// Slot 33 counts as an end as well, so a walk over a chain without EV_END stops at the null
// forward link.
bool at_end(const Event* q) noexcept {
  return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot;
}

// Block-wise search from `from`: jump while slot 1 of the next block still
// lies before the target, then walk event by event.
Event* seek(Event* from, std::int32_t t, bool strictly_after) noexcept {
  auto before = [&](const Event* q) {
    const auto x = static_cast<std::int64_t>(event_time(q));
    return strictly_after ? x <= t : x < t;
  };
  Event* q = from;
  if (at_end(q)) return q;
  Event* b = block_first_event(q);
  for (bool jumped = false;;) {
    Event* n = next_block_event(b);
    // The static end is tested first because its address says nothing about a slot index. The
    // other tests stop at the last block, whose link slot comes back, and at a block that holds
    // only EV_END.
    if (is_static_end(n) || slot_index(n) != kFirstEventSlot || !is_event_kind(event_kind(n)) ||
        !before(n)) {
      // `b` starts at slot 1 of the block, which may lie before `from`, so `q` moves only after a
      // real jump. With blocks starting at 0, 500 and 900 and a target of 700, the walk begins at
      // 500.
      if (jumped) q = b;
      break;
    }
    b = n;
    jumped = true;
  }
  while (!at_end(q) && before(q)) q = next_event(q);
  return q;
}

Event* advance_slots(Event* p, int n) noexcept {
  for (int i = 0; i < n; ++i) p = next_slot(p);
  return p;
}

}  // namespace

Event* find_after(Event* from, std::int32_t t) noexcept { return seek(from, t, true); }
Event* find_at_or_after(Event* from, std::int32_t t) noexcept { return seek(from, t, false); }

Event* last_at_or_before(Event* first, std::int32_t t) noexcept {
  Event* r = first;
  for (Event* q = first; !at_end(q) && static_cast<std::int64_t>(event_time(q)) <= t; q = next_slot(q))
    r = q;
  return r;
}
const Event* last_at_or_before(const Event* first, std::int32_t t) noexcept {
  return last_at_or_before(const_cast<Event*>(first), t);
}

Event* locate_in_track(Event* first, std::int32_t& p, std::int32_t loop_end) noexcept {
  if (p < 0) p = 0;
  // In 64 bits: a loop end from a damaged file must not overflow.
  const std::int64_t loop_length = static_cast<std::int64_t>(loop_end) - (kSongStart - 1);
  if (loop_end != kNoLoop && loop_length > 0 && p >= kSongStart)
    p = static_cast<std::int32_t>((p - kSongStart) % loop_length + kSongStart);
  return find_at_or_after(first, p);
}

Event* tempo_at_position(Event* first, std::int32_t t, int& tempo) noexcept {
  Event* e = find_at_or_after(first, t);
  // When `e` is the first event this is the null back link, whose kind is not EV_TEMPO, so the
  // default applies. A tempo event exactly at t is returned but not yet in force.
  Event* before = prev_event(e);
  tempo = event_kind(before) == EV_TEMPO ? tempo_value(before) : kDefaultTempo;
  return e;
}

int insert_slot(PoolState& pool, std::uint16_t& holder_blocks, Event* p) noexcept {
  Event* end = chain_end(p);
  Event* dst = end + 1;
  // After slot 32 comes the forward link, which must not be overwritten. The block is taken before
  // any slot moves, so a failure leaves the chain as it was.
  const bool needs_block = slot_index(end) == kLastEventSlot;
  if (needs_block) {
    EventBlock* nb = take_tail_block(pool);
    if (nb == nullptr) return -1;
    EventBlock* eb = block_of(end);
    set_next_block(eb, nb);
    set_prev_block(nb, eb);
    ++holder_blocks;
    dst = first_slot(nb);
  }
  // Copying runs from EV_END back to p so that each slot is read before it is overwritten: A B END
  // with p at A becomes A A B END.
  for (Event* src = end;; src = prev_slot(src)) {
    copy_slot(dst, src);
    if (src == p) break;
    dst = src;
  }
  return needs_block ? 1 : 0;
}

int delete_slot(PoolState& pool, std::uint16_t& holder_blocks, Event* p) noexcept {
  if (event_kind(p) == EV_END) return 0;
  Event* dst = p;
  Event* src = next_slot(p);
  for (;;) {
    copy_slot(dst, src);
    if (event_kind(src) == EV_END) break;
    dst = src;
    src = next_slot(src);
  }
  EventBlock* emptied = block_of(src);
  EventBlock* before = prev_block(emptied);
  // If EV_END stood in slot 1, its copy is now in slot 32 of the block before, and the last block
  // holds nothing more. It is unlinked before it is released.
  if (slot_index(src) != kFirstEventSlot || before == nullptr) return 0;
  set_next_block(before, nullptr);
  release_block(pool, emptied);
  --holder_blocks;
  return 1;
}

Event* move_event(Event* first, Event* p, int sign) {
  const std::int64_t t = event_time(p);
  const int k = event_slot_count(p);
  Event* group_last = advance_slots(p, k - 1);
  // The shift below overwrites the event's own slots, so the whole group is saved first.
  std::vector<Event> group;
  group.reserve(static_cast<std::size_t>(k));
  for (Event* q = p;; q = next_slot(q)) {
    group.push_back(*q);
    if (q == group_last) break;
  }

  if (sign < 0) {
    Event* before = prev_event(p);
    if (slot_index(before) == 0 || static_cast<std::int64_t>(event_time(before)) <= t) return p;
    Event* dest = find_after(first, static_cast<std::int32_t>(t));
    // Slots [dest, p) move on by k; the group goes to dest.
    Event* w = group_last;
    // `r` and `w` step back together, k slots apart, so every slot is read before the shift
    // reaches it.
    for (Event* r = prev_slot(p);; r = prev_slot(r)) {
      copy_slot(w, r);
      if (r == dest) break;
      w = prev_slot(w);
    }
    Event* q = dest;
    for (int i = 0; i < k; ++i, q = next_slot(q)) copy_slot(q, &group[static_cast<std::size_t>(i)]);
    return dest;
  }

  Event* after = next_slot(group_last);
  if (at_end(after) || static_cast<std::int64_t>(event_time(after)) >= t) return p;
  Event* dest = find_at_or_after(after, static_cast<std::int32_t>(t));
  // Slots [after, dest) move back by k; the group goes in front of dest.
  Event* w = p;
  // With k = 1, an event moved from 100 to 300 ahead of events at 200 and 300 ends up between
  // them: the one at 200 takes its old slot, and `w` stops just before `dest`.
  for (Event* r = after; r != dest; r = next_slot(r), w = next_slot(w)) copy_slot(w, r);
  Event* result = w;
  for (int i = 0; i < k; ++i, w = next_slot(w)) copy_slot(w, &group[static_cast<std::size_t>(i)]);
  return result;
}

Event* move_note(Event* first, Event* start, Event* stop, int sign) {
  // Moving the later event of the pair first leaves the other one's slot
  // untouched in both directions.
  if (sign > 0) {
    move_event(first, stop, sign);
    return move_event(first, start, sign);
  }
  Event* s = move_event(first, start, sign);
  move_event(first, stop, sign);
  return s;
}

bool sort_chain(Event* first) {
  struct Group {
    std::uint32_t time;
    std::uint32_t begin;
    std::uint32_t length;
  };
  std::vector<Event> slots;
  std::vector<Group> groups;
  for (Event* q = first; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_slot(q)) {
    const auto index = static_cast<std::uint32_t>(slots.size());
    slots.push_back(*q);
    // The test for no groups gives a chain that opens with a continuation slot a group to start
    // from.
    if (is_event_kind(event_kind(q)) || groups.empty())
      groups.push_back({event_time(q), index, 1});
    else
      groups.back().length += 1;  // continuation slots travel with their event
  }
  const auto by_time = [](const Group& a, const Group& b) { return a.time < b.time; };
  if (std::is_sorted(groups.begin(), groups.end(), by_time)) return false;
  std::stable_sort(groups.begin(), groups.end(), by_time);
  // Exactly as many slots are written back as were read, so links, EV_END and block counts stay
  // valid.
  Event* w = first;
  for (const Group& g : groups) {
    for (std::uint32_t i = 0; i < g.length; ++i) {
      copy_slot(w, &slots[g.begin + i]);
      w = next_slot(w);
    }
  }
  return true;
}

std::int32_t chain_slot_count(const Event* first) noexcept {
  std::int32_t n = 0;
  for (const Event* q = first; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_slot(q))
    ++n;
  return n;
}

Event* merge_chains(PoolState& pool, Event* a, Event* b) noexcept {
  // EV_END needs a slot too: 20 and 12 slots make 32, which take two blocks, so at least three
  // must be free.
  const std::int32_t needed = blocks_for_slots(chain_slot_count(a) + chain_slot_count(b));
  if (pool.free_block_count <= needed) return nullptr;  // the last free block stays free

  Event* first = begin_fill(pool);
  Event* w = first;
  // `src` is a reference, so copying moves `a` or `b` itself past the event. Whole groups are
  // copied so that a message is never split by an event of the other chain.
  auto copy_group = [&](Event*& src) {
    const int k = event_slot_count(src);
    for (int i = 0; i < k; ++i) {
      copy_slot(w, src);
      w = fill_advance(pool, w);
      src = next_slot(src);
    }
  };
  while (!at_end(a) || !at_end(b)) {
    if (at_end(b) || (!at_end(a) && event_time(a) <= event_time(b)))
      copy_group(a);
    else
      copy_group(b);
  }
  if (terminate_chain(pool, w) == 0) return nullptr;
  return first;
}

Event* write_new_chain(PoolState& pool, const Event* slots, std::size_t n, std::uint16_t& holder_blocks) noexcept {
  // The bound on n is tested first, before n is narrowed to 32 bits.
  if (n > static_cast<std::size_t>(pool.total_blocks) * kEventsPerBlock ||
      pool.free_block_count <= blocks_for_slots(static_cast<std::int32_t>(n)))
    return nullptr;
  Event* first = begin_fill(pool);
  Event* w = first;
  for (std::size_t i = 0; i < n; ++i) {
    copy_slot(w, &slots[i]);
    w = fill_advance(pool, w);
  }
  if (terminate_chain(pool, w) == 0) return nullptr;
  cut_free_list(pool);
  count_filled_blocks(pool, holder_blocks);
  return first;
}

void clear_track(PoolState& pool, TrackParams& track) noexcept {
  begin_track_rebuild(track);
  if (track.block_count > 0 && track.first_event.load() != nullptr) release_chain(pool, track.first_event);
  track.block_count = 0;
  // With no blocks and no first event recorded, a second call skips the release.
  track.first_event = nullptr;
  track.current_event = nullptr;
  track.mute = 0;
  set_padded_name(track.name, "");
}

}  // namespace qvx
