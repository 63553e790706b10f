#pragma once
// Searches and edits on packed event chains, shared by the editors, the
// track functions, the file loaders and the recording commit. All of them
// run on the program's thread while the engine is halted or the track's
// `has_data` is cleared.

#include <cstddef>
#include <cstdint>

#include "model/event.h"
#include "model/pool.h"
#include "model/song_tables.h"
#include "model/time_base.h"

namespace qvx {

inline constexpr const char* kNotEnoughMemoryMessage =
    "Not enough memory for this operation!\nIncrease the requested memory\namount with MIDI/Memory Setup.";

// --- searches (block-wise: 32 events a step, then at most 31 single steps) --

// The first event after `from` (or `from` itself) whose time is greater than t.
Event* find_after(Event* from, std::int32_t t) noexcept;
// The first event at or after `from` whose time is t or later.
Event* find_at_or_after(Event* from, std::int32_t t) noexcept;
// Walking slots from the chain's first event: the last slot whose time is at
// or before t, the first slot when even that lies after. For tempo and
// signature chains.
Event* last_at_or_before(Event* first, std::int32_t t) noexcept;
const Event* last_at_or_before(const Event* first, std::int32_t t) noexcept;
// Wraps p into a track loop (when loop_end is not 0xFF000 and p >= 3072),
// clamps negative p to 0, and returns the first event at or after p.
Event* locate_in_track(Event* first, std::int32_t& p, std::int32_t loop_end) noexcept;
// The first tempo event at or after t and the tempo in force before it
// (12000 when there is none).
Event* tempo_at_position(Event* first, std::int32_t t, int& tempo) noexcept;

// --- slot editing ------------------------------------------------------------

// Opens a slot at p: p..EV_END move one slot on, p keeps a copy of the old
// event. Takes a block from the free tail when EV_END was in slot 32 and
// moves it from `free_block_count` to the holder's count. Result 1 when a
// block was taken, 0 when not, -1 (nothing changed) when a block was needed
// and the free list could not spare one.
[[nodiscard]] int insert_slot(PoolState& pool, std::uint16_t& holder_blocks, Event* p) noexcept;
// Removes slot p (not EV_END): later slots up to EV_END move one back. When
// the emptied last block goes to the free tail, the holder's count moves back
// to `free_block_count` and the result is 1, else 0.
int delete_slot(PoolState& pool, std::uint16_t& holder_blocks, Event* p) noexcept;
// Puts an event (with its continuation slots) whose time was just changed
// where it belongs: moved earlier (sign < 0) it follows events of its new
// time, moved later it precedes them. Returns its new slot. Block counts do
// not change.
Event* move_event(Event* first, Event* p, int sign);
// The same for a note start and its stop, both already given their new times.
// Returns the start's new slot.
Event* move_note(Event* first, Event* start, Event* stop, int sign);
// Stable sort by time with multi-slot events kept whole. Returns true when
// anything moved.
bool sort_chain(Event* first);
// Writes a new chain at the free list head holding both chains' events in
// time order (a's first on equal times) and terminates it. The caller then
// cuts the free list and counts the blocks. Returns the new first event, or
// nullptr (nothing changed) when the free blocks do not suffice.
[[nodiscard]] Event* merge_chains(PoolState& pool, Event* a, Event* b) noexcept;
// Writes the slots as a new chain at the free list head (the whole fill
// protocol: the free list is cut and the blocks are counted into
// `holder_blocks`). nullptr, nothing changed, when the pool cannot hold it
// with a free block to spare.
[[nodiscard]] Event* write_new_chain(PoolState& pool, const Event* slots, std::size_t n,
                                     std::uint16_t& holder_blocks) noexcept;
// Empties a track: chain to the free tail, `has_data` 0, `mute` 0, name blank.
void clear_track(PoolState& pool, TrackParams& track) noexcept;

// Slots in a chain up to (not including) EV_END, continuation slots counted.
std::int32_t chain_slot_count(const Event* first) noexcept;
// Blocks a chain of n slots plus its EV_END occupies.
inline std::int32_t blocks_for_slots(std::int32_t n) noexcept { return n / kEventsPerBlock + 1; }

}  // namespace qvx
