#pragma once
// What the track function dialogs hand to the operations: the choices a
// dialog collects, as plain records, and the call of the operation they
// choose. Qt-free, so that the operations a dialog runs are also driven
// beside a playing engine thread. Program thread.

#include <cstdint>

#include "processing/event_filter.h"
#include "processing/state.h"
#include "processing/track_copy.h"

namespace qvx::shell {

// Copy Track Segment (one track) and Copy Pattern Segment (the patterns of
// src and dst; their tracks are not used).
struct SegmentChoice {
  TrackRef src{0, 0}, dst{0, 0};
  std::int32_t target = 6144;
  int copies = 1;
  bool replace = true;
};
ProcResult run_copy_segment(ProcessContext& c, bool pattern_mode, const SegmentChoice& ch);

// Delete, Keep or Transform Events on the current track.
enum class FilterDialogKind { delete_events = 0, keep_events = 1, transform_events = 2 };
ProcResult run_event_filter(ProcessContext& c, FilterDialogKind kind, const FilterCondition& condition,
                            const TransformResult& result, bool part);

}  // namespace qvx::shell
