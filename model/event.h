#pragma once
// The 6-byte event record, the 34-slot event block, and the accessors and
// walks that every other layer uses on event chains.
//
// Slot bytes may be read by the engine while the program edits a field in
// place, so single-byte access is relaxed-atomic. Whole slots are moved only
// while the engine is halted or the track's `has_data` is cleared.
//
// Links: bytes 0-3 of an EV_LINK_PREV / EV_LINK_NEXT slot hold the signed
// distance in bytes from the link slot to the block it points at (0 = null).
// A slot's position inside its block follows from its address because every
// pool places its blocks at addresses that are multiples of 204.

#include <cstddef>
#include <cstdint>

#include "model/relaxed.h"

namespace qvx {

struct Event {
  std::uint8_t bytes[6];
};
static_assert(sizeof(Event) == 6);
static_assert(alignof(Event) == 1);

inline constexpr int kSlotsPerBlock = 34;
inline constexpr int kEventsPerBlock = 32;
inline constexpr int kFirstEventSlot = 1;
inline constexpr int kLastEventSlot = 32;
inline constexpr int kLinkNextSlot = 33;

struct EventBlock {
  Event slots[kSlotsPerBlock];
};
static_assert(sizeof(EventBlock) == 204);

inline constexpr std::uint8_t EV_SYSEX = 0xF0;
inline constexpr std::uint8_t EV_TEMPO = 0xF1;
inline constexpr std::uint8_t EV_SIGNATURE = 0xF2;
inline constexpr std::uint8_t EV_TEXT = 0xF3;
inline constexpr std::uint8_t EV_LINK_NEXT = 0xFD;
inline constexpr std::uint8_t EV_LINK_PREV = 0xFE;
inline constexpr std::uint8_t EV_END = 0xFF;
inline constexpr std::uint8_t kSysexEnd = 0xF7;

inline constexpr std::uint32_t kMaxEventTime = 0xFFFFF;  // 20 bits

// Note-stop marks kept in byte 4 of a note stop.
inline constexpr std::uint8_t kMarkSelected = 0x80;
inline constexpr std::uint8_t kMarkCopy = 0x20;
inline constexpr std::uint8_t kMarkDelete = 0x10;
inline constexpr std::uint8_t kTextLyric = 0x20;

// --- raw slot bytes --------------------------------------------------------

inline std::uint8_t slot_byte(const Event* p, int i) noexcept { return relaxed_byte(p->bytes[i]); }
inline void set_slot_byte(Event* p, int i, std::uint8_t v) noexcept {
  set_relaxed_byte(p->bytes[i], v);
}
// Plain copy of a whole slot; only while nobody else reads either slot.
inline void copy_slot(Event* dst, const Event* src) noexcept { *dst = *src; }

// --- kinds -----------------------------------------------------------------

inline std::uint8_t event_kind(const Event* p) noexcept { return slot_byte(p, 5); }
inline void set_event_kind(Event* p, std::uint8_t k) noexcept { set_slot_byte(p, 5, k); }

// An event start: a channel message, sysex, tempo, signature or text.
inline constexpr bool is_event_kind(std::uint8_t k) noexcept { return k >= 0x80 && k <= 0xF3; }
// A continuation slot of a sysex or text message.
inline constexpr bool is_continuation_kind(std::uint8_t k) noexcept {
  return k < 0x80 || k == kSysexEnd;
}
inline constexpr bool is_channel_kind(std::uint8_t k) noexcept { return k >= 0x80 && k <= 0xEF; }
inline constexpr bool is_multi_slot_kind(std::uint8_t k) noexcept {
  return k == EV_SYSEX || k == EV_TEXT;
}

// --- data bytes ------------------------------------------------------------

inline std::uint8_t event_data1(const Event* p) noexcept { return slot_byte(p, 0) & 0x7F; }
inline std::uint8_t event_data2(const Event* p) noexcept { return slot_byte(p, 1) & 0x7F; }
inline std::uint8_t event_data1_raw(const Event* p) noexcept { return slot_byte(p, 0); }
inline std::uint8_t event_data2_raw(const Event* p) noexcept { return slot_byte(p, 1); }
inline void set_event_data1(Event* p, std::uint8_t v) noexcept {
  set_slot_byte(p, 0, static_cast<std::uint8_t>((slot_byte(p, 0) & 0x80) | (v & 0x7F)));
}
inline void set_event_data2(Event* p, std::uint8_t v) noexcept {
  set_slot_byte(p, 1, static_cast<std::uint8_t>((slot_byte(p, 1) & 0x80) | (v & 0x7F)));
}
inline void set_event_data1_raw(Event* p, std::uint8_t v) noexcept { set_slot_byte(p, 0, v); }
inline void set_event_data2_raw(Event* p, std::uint8_t v) noexcept { set_slot_byte(p, 1, v); }

// --- time ------------------------------------------------------------------

inline std::uint32_t event_time(const Event* p) noexcept {
  return static_cast<std::uint32_t>(slot_byte(p, 2)) |
         (static_cast<std::uint32_t>(slot_byte(p, 3)) << 8) |
         (static_cast<std::uint32_t>(slot_byte(p, 4) & 0x0F) << 16);
}
// Keeps the attribute nibble and the kind; values above 20 bits wrap.
inline void set_event_time(Event* p, std::uint32_t t) noexcept {
  set_slot_byte(p, 2, static_cast<std::uint8_t>(t));
  set_slot_byte(p, 3, static_cast<std::uint8_t>(t >> 8));
  set_slot_byte(p, 4, static_cast<std::uint8_t>((slot_byte(p, 4) & 0xF0) | ((t >> 16) & 0x0F)));
}

// --- attributes ------------------------------------------------------------

inline std::uint8_t text_subtype(const Event* p) noexcept { return slot_byte(p, 4) & 0xF0; }
inline void set_text_subtype(Event* p, std::uint8_t subtype) noexcept {
  set_slot_byte(p, 4, static_cast<std::uint8_t>((slot_byte(p, 4) & 0x0F) | (subtype & 0xF0)));
}

// Bits 7-2 of the signed quantize shift, stored on a note on.
void set_shift_on_note(Event* p, int shift) noexcept;
int shift_on_note(const Event* p) noexcept;  // bits 7-2 in place, bits 1-0 zero
// Bits 1-0 of the shift, stored on the note's stop.
void set_shift_on_stop(Event* p, int shift) noexcept;
int shift_on_stop(const Event* p) noexcept;  // 0..3
// The whole signed shift of a note from its start and stop.
int note_shift(const Event* start, const Event* stop) noexcept;

void clear_event_attributes(Event* p) noexcept;
void clear_stop_attributes(Event* p) noexcept;

inline void set_note_mark(Event* p, std::uint8_t mark) noexcept {
  set_slot_byte(p, 4, static_cast<std::uint8_t>(slot_byte(p, 4) | mark));
}
inline bool note_mark(const Event* p, std::uint8_t mark) noexcept {
  return (slot_byte(p, 4) & mark) != 0;
}
inline void clear_note_mark(Event* p, std::uint8_t mark) noexcept {
  set_slot_byte(p, 4, static_cast<std::uint8_t>(slot_byte(p, 4) & ~mark));
}

inline bool is_note_start(const Event* p) noexcept {
  const std::uint8_t k = event_kind(p);
  return k >= 0x90 && k <= 0x9F && event_data2(p) != 0;
}
inline bool is_note_stop(const Event* p) noexcept {
  const std::uint8_t k = event_kind(p);
  return (k >= 0x80 && k <= 0x8F) || (k >= 0x90 && k <= 0x9F && event_data2(p) == 0);
}

// --- blocks and links ------------------------------------------------------

// Slot index 0..33 of p inside its block.
inline int slot_index(const Event* p) noexcept {
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(p) % sizeof(EventBlock)) / sizeof(Event));
}
inline EventBlock* block_of(const Event* p) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<EventBlock*>(a - a % sizeof(EventBlock));
}
inline Event* first_slot(EventBlock* b) noexcept { return &b->slots[kFirstEventSlot]; }
inline const Event* first_slot(const EventBlock* b) noexcept { return &b->slots[kFirstEventSlot]; }

EventBlock* link_target(const Event* link_slot) noexcept;
void set_link(Event* link_slot, std::uint8_t kind, const EventBlock* target) noexcept;
inline EventBlock* next_block(const EventBlock* b) noexcept { return link_target(&b->slots[kLinkNextSlot]); }
inline EventBlock* prev_block(const EventBlock* b) noexcept { return link_target(&b->slots[0]); }
inline void set_next_block(EventBlock* b, const EventBlock* n) noexcept {
  set_link(&b->slots[kLinkNextSlot], EV_LINK_NEXT, n);
}
inline void set_prev_block(EventBlock* b, const EventBlock* n) noexcept {
  set_link(&b->slots[0], EV_LINK_PREV, n);
}

// Writes EV_END (bytes 0-4 zero) at p.
void write_end(Event* p) noexcept;

// --- navigation ------------------------------------------------------------

// p + 1 slot, crossing a non-null forward link into slot 1 of the next block.
// Continuation slots are not skipped.
Event* next_slot(Event* p) noexcept;
const Event* next_slot(const Event* p) noexcept;
// p - 1 slot, crossing a non-null back link into slot 32 of the previous block.
Event* prev_slot(Event* p) noexcept;
const Event* prev_slot(const Event* p) noexcept;
// The next event start or EV_END after p; returns the forward link slot of
// the last block when a chain has no end.
Event* next_event(Event* p) noexcept;
const Event* next_event(const Event* p) noexcept;
// The previous event start before p; returns the null back link of the first
// block when there is none.
Event* prev_event(Event* p) noexcept;
const Event* prev_event(const Event* p) noexcept;
// For p in slot 1: slot 1 of the next block; the block's forward link slot
// when there is no next block; a static EV_END slot when the next block
// starts with a continuation slot.
Event* next_block_event(Event* p) noexcept;
Event* block_first_event(Event* p) noexcept;
// The EV_END slot of the chain holding p.
Event* chain_end(Event* p) noexcept;
// The last event before the end, or the end of an empty chain.
Event* chain_last_event(Event* p) noexcept;

struct NoteStop {
  Event* stop;  // the matching stop, or the chain's EV_END when none
  int open;     // 0 when found
};
// The stop of one start by the pairing rule of model/note_pairs.h.
NoteStop note_stop_of(Event* start) noexcept;

// Number of slots of the event at p: 1, or 1 + its continuation slots.
int event_slot_count(const Event* p) noexcept;

// True for the static EV_END slot that next_block_event returns.
bool is_static_end(const Event* p) noexcept;

}  // namespace qvx
