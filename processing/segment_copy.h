#pragma once
// Copy Track Segment and Copy Pattern Segment: the part [PartRange.left,
// PartRange.right) of one track, or of every track of a pattern, pasted one
// or more times in a row from a target position, mixed into what is there
// or replacing it. Program thread.

#include <cstdint>

#include "processing/state.h"
#include "processing/track_copy.h"

namespace qvx {

inline constexpr int kMaxSegmentCopies = 99;

// One track's segment copy, the engine halted throughout. nullptr on
// success (also for an empty source); msg::kNotEnoughMemory when the pool is
// too small (estimate: 3 x the larger of the part's blocks x copies and the
// destination's blocks, + 10), nothing pasted then; msg::kEngineNotPaused,
// nothing changed. A paste that would reach 0xFF000 stops there; the copies
// before it stay. An empty destination gets an empty chain named
// " Segment  " with the source's parameters.
[[nodiscard]] const Message* copy_segment(EngineState& s, TrackRef src, TrackRef dst, PartRange range,
                                          std::int32_t target, int copies, bool replace);

// OK of Copy Track Segment: refusals ("No data on this track!", the
// locators, "That's to much!"), "Segment overlaps! Do you want this?" when
// the paste overlaps the part in the same track, the undo copy of a
// destination that holds data.
ProcResult copy_track_segment(ProcessContext& c, TrackRef src, TrackRef dst, std::int32_t target, int copies,
                              bool replace);
// OK of Copy Pattern Segment: the same for tracks 1-24 of two patterns,
// asking "This operation can't be undone!\nContinue?"; stops at the first
// track the pool cannot take.
ProcResult copy_pattern_segment(ProcessContext& c, int src_pattern, int dst_pattern, std::int32_t target,
                                int copies, bool replace);

}  // namespace qvx
