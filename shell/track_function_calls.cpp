/*
 * Passes the choices a track function dialog collected to the one copy or filter operation they
 * select, and returns that operation's result unchanged.
 */
#include "shell/track_function_calls.h"

#include "processing/segment_copy.h"

namespace qvx::shell {

ProcResult run_copy_segment(ProcessContext& c, bool pattern_mode, const SegmentChoice& ch) {
  if (pattern_mode) return copy_pattern_segment(c, ch.src.pattern, ch.dst.pattern, ch.target, ch.copies, ch.replace);
  return copy_track_segment(c, ch.src, ch.dst, ch.target, ch.copies, ch.replace);
}

ProcResult run_event_filter(ProcessContext& c, FilterDialogKind kind, const FilterCondition& condition,
                            const TransformResult& result, bool part) {
  const int p = c.s.current_pattern;
  const int t = c.s.current_track;
  switch (kind) {
    case FilterDialogKind::transform_events: return transform_events(c, p, t, condition, result, part);
    case FilterDialogKind::keep_events: return filter_events(c, p, t, FilterOperation::keep_events, condition, part);
    // Delete leaves the switch for the final return, which also gives the function a value on
    // every path; `result` is used only by the transform.
    case FilterDialogKind::delete_events: break;
  }
  return filter_events(c, p, t, FilterOperation::delete_events, condition, part);
}

}  // namespace qvx::shell
