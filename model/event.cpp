/*
 * Implements the attribute bits, block links and walks of event chains. A note's quantize shift is
 * spread over spare bits of its start and stop, and `note_shift` joins the two parts again. The
 * walks cross blocks through `link_target` and step by slot, by event or by block; `chain_end`
 * combines the last two. At a null link they hand back the link slot itself, so callers tell the
 * edge of a chain by its slot index.
 */
#include "model/event.h"

#include <cstring>

namespace qvx {

namespace {

// The end slot handed out by next_block_event when block-wise skipping would
// land inside a multi-slot message. Only its kind is ever read.
Event g_static_end{{0, 0, 0, 0, 0, EV_END}};

std::uint8_t bit(int v, int b) noexcept { return static_cast<std::uint8_t>((v >> b) & 1); }

}  // namespace

// --- attributes ------------------------------------------------------------

void set_shift_on_note(Event* p, int shift) noexcept {
  const int v = shift & 0xFF;
  // The low nibble of byte 4 belongs to the time and the low seven bits of bytes 0 and 1 to the
  // data, so they are kept. A shift of -5 is 0xFB: 0xF0 goes here, bit 3 sets the top of byte 0,
  // and bit 2 leaves the top of byte 1 clear.
  set_slot_byte(p, 4, static_cast<std::uint8_t>((slot_byte(p, 4) & 0x0F) | (v & 0xF0)));
  set_slot_byte(p, 0, static_cast<std::uint8_t>((slot_byte(p, 0) & 0x7F) | (bit(v, 3) << 7)));
  set_slot_byte(p, 1, static_cast<std::uint8_t>((slot_byte(p, 1) & 0x7F) | (bit(v, 2) << 7)));
}

int shift_on_note(const Event* p) noexcept {
  return (slot_byte(p, 4) & 0xF0) | ((slot_byte(p, 0) >> 7) << 3) | ((slot_byte(p, 1) >> 7) << 2);
}

void set_shift_on_stop(Event* p, int shift) noexcept {
  const int v = shift & 0xFF;
  // Only two bits go on the stop, because the high nibble of its byte 4 holds the note marks. For
  // -5 both are set.
  set_slot_byte(p, 0, static_cast<std::uint8_t>((slot_byte(p, 0) & 0x7F) | (bit(v, 1) << 7)));
  set_slot_byte(p, 1, static_cast<std::uint8_t>((slot_byte(p, 1) & 0x7F) | (bit(v, 0) << 7)));
}

int shift_on_stop(const Event* p) noexcept {
  return ((slot_byte(p, 0) >> 7) << 1) | (slot_byte(p, 1) >> 7);
}

int note_shift(const Event* start, const Event* stop) noexcept {
  // The parts share no bits, so OR joins them: 0xF8 and 3 give 0xFB, and the cast to a signed byte
  // restores -5.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(shift_on_note(start) | shift_on_stop(stop)));
}

void clear_event_attributes(Event* p) noexcept {
  clear_stop_attributes(p);
  set_slot_byte(p, 4, slot_byte(p, 4) & 0x0F);
}

// Byte 4 is left alone, so marks on a note stop survive.
void clear_stop_attributes(Event* p) noexcept {
  set_slot_byte(p, 0, slot_byte(p, 0) & 0x7F);
  set_slot_byte(p, 1, slot_byte(p, 1) & 0x7F);
}

// --- blocks and links ------------------------------------------------------

EventBlock* link_target(const Event* link_slot) noexcept {
  const std::uint32_t raw = static_cast<std::uint32_t>(slot_byte(link_slot, 0)) |
                            (static_cast<std::uint32_t>(slot_byte(link_slot, 1)) << 8) |
                            (static_cast<std::uint32_t>(slot_byte(link_slot, 2)) << 16) |
                            (static_cast<std::uint32_t>(slot_byte(link_slot, 3)) << 24);
  // Zero can stand for null because only a back link to its own block would have that distance.
  if (raw == 0) return nullptr;
  const auto distance = static_cast<std::int32_t>(raw);
  return reinterpret_cast<EventBlock*>(reinterpret_cast<std::uintptr_t>(link_slot) +
                                       static_cast<std::intptr_t>(distance));
}

void set_link(Event* link_slot, std::uint8_t kind, const EventBlock* target) noexcept {
  std::uint32_t raw = 0;
  if (target != nullptr) {
    // The distance is counted from the link slot, not from its block: to a directly following
    // block it is 6 from slot 33, and back again it is -204 from slot 0. A link slot copied to
    // another address would therefore point elsewhere.
    const auto distance = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(target) -
                                                    reinterpret_cast<std::intptr_t>(link_slot));
    raw = static_cast<std::uint32_t>(distance);
  }
  for (int i = 0; i < 4; ++i) set_slot_byte(link_slot, i, static_cast<std::uint8_t>(raw >> (8 * i)));
  set_slot_byte(link_slot, 4, 0);
  set_slot_byte(link_slot, 5, kind);
}

void write_end(Event* p) noexcept {
  for (int i = 0; i < 5; ++i) set_slot_byte(p, i, 0);
  set_slot_byte(p, 5, EV_END);
}

// --- navigation ------------------------------------------------------------

Event* next_slot(Event* p) noexcept {
  Event* q = p + 1;
  // p must not be slot 33 itself, since p + 1 would then leave the block and miss this test.
  if (slot_index(q) == kLinkNextSlot) {
    if (EventBlock* n = link_target(q)) return first_slot(n);
  }
  return q;
}
const Event* next_slot(const Event* p) noexcept { return next_slot(const_cast<Event*>(p)); }

Event* prev_slot(Event* p) noexcept {
  Event* q = p - 1;
  if (slot_index(q) == 0) {
    if (EventBlock* b = link_target(q)) return &b->slots[kLastEventSlot];
  }
  return q;
}
const Event* prev_slot(const Event* p) noexcept { return prev_slot(const_cast<Event*>(p)); }

Event* next_event(Event* p) noexcept {
  Event* q = p + 1;
  for (;;) {
    if (slot_index(q) == kLinkNextSlot) {
      EventBlock* n = link_target(q);
      if (n == nullptr) return q;
      q = first_slot(n);
      // The new slot goes through the link test again before its kind is read.
      continue;
    }
    const std::uint8_t k = event_kind(q);
    if (is_event_kind(k) || k == EV_END) return q;
    ++q;  // continuation, never-written kinds
  }
}
const Event* next_event(const Event* p) noexcept { return next_event(const_cast<Event*>(p)); }

Event* prev_event(Event* p) noexcept {
  Event* q = p - 1;
  for (;;) {
    if (slot_index(q) == 0) {
      EventBlock* b = link_target(q);
      if (b == nullptr) return q;
      q = &b->slots[kLastEventSlot];
      continue;
    }
    const std::uint8_t k = event_kind(q);
    if (is_event_kind(k) || k == EV_END) return q;
    --q;
  }
}
const Event* prev_event(const Event* p) noexcept { return prev_event(const_cast<Event*>(p)); }

Event* next_block_event(Event* p) noexcept {
  // Adding 32 slots reaches the forward link only from slot 1.
  Event* link = p + (kLinkNextSlot - kFirstEventSlot);
  EventBlock* n = link_target(link);
  if (n == nullptr) return link;
  Event* s = first_slot(n);
  // A continuation slot has message data where an event has its time, so callers must not compare
  // it; the static end makes them go on event by event.
  if (is_continuation_kind(event_kind(s))) return &g_static_end;
  return s;
}

// Compared by address, because by kind it looks like a real EV_END.
bool is_static_end(const Event* p) noexcept { return p == &g_static_end; }

Event* block_first_event(Event* p) noexcept { return first_slot(block_of(p)); }

Event* chain_end(Event* p) noexcept {
  Event* q = block_first_event(p);
  // Whole blocks are skipped as long as each starts with an event or EV_END. After a break the
  // second loop goes on from the last block reached and crosses any further links through
  // `next_event`.
  while (event_kind(q) != EV_END) {
    Event* n = next_block_event(q);
    if (is_static_end(n) || slot_index(n) != kFirstEventSlot) break;  // last block, or mid-message
    q = n;
  }
  while (event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot) q = next_event(q);
  return q;
}

Event* chain_last_event(Event* p) noexcept {
  Event* end = chain_end(p);
  Event* q = prev_event(end);
  // Slot 0 here is the null back link of the first block, which means that no event precedes the
  // end.
  return slot_index(q) == 0 ? end : q;
}

int event_slot_count(const Event* p) noexcept {
  if (!is_multi_slot_kind(event_kind(p))) return 1;
  int n = 1;
  // A message may run over a link, since `next_slot` crosses it. A sysex with two continuation
  // slots counts 3.
  for (const Event* q = next_slot(p); is_continuation_kind(event_kind(q)) && slot_index(q) != kLinkNextSlot;
       q = next_slot(q))
    ++n;
  return n;
}

}  // namespace qvx
