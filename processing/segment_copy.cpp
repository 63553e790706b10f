/*
 * Pastes by merging: copy_segment halts the engine, copies the part into a scratch track, then
 * shifts that scratch and merges it into the destination once per copy. copy_track_segment and
 * copy_pattern_segment come before it with the range checks and the questions, and copy_segment
 * relies on them for valid indexes, ordered locators and a target on the time line. The track
 * version also keeps an undo copy. The pattern version runs track by track, so an error part way
 * leaves the earlier tracks pasted.
 */
#include "processing/segment_copy.h"

#include <algorithm>

#include "engine/halt.h"
#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/edit_frame.h"
#include "processing/event_filter.h"
#include "processing/undo.h"

namespace qvx {

namespace {

// The block's link slot counts as an end too, so shift_chain never reads or writes a time there.
bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

// Every note that starts before `target` and still sounds there ends at target - 1.
void shorten_notes_into(Event* first, std::int32_t target) {
  for (const NotePair& p : NotePairs(first, 0, target).pairs())
    if (p.stop != nullptr && static_cast<std::int32_t>(event_time(p.stop)) >= target)
      set_event_time(p.stop, static_cast<std::uint32_t>(target - 1));
}

// Moves every event of the chain by d; false, nothing moved, when one would
// reach the end of the time line.
bool shift_chain(Event* first, std::int32_t d) noexcept {
  // Testing the last event is enough, since in a time-ordered chain no other lies later. The test
  // precedes the loop, so a chain is moved whole or not at all.
  const Event* last = chain_last_event(first);
  if (!at_end(last) && std::int64_t{event_time(last)} + d >= kEndOfTimeline) return false;
  for (Event* q = first; !at_end(q); q = next_event(q))
    set_event_time(q, static_cast<std::uint32_t>(std::int64_t{event_time(q)} + d));
  return true;
}

struct Checked {
  bool ok;
  ProcResult refusal;
};

Checked check_segment(const EngineState& s, const PartRange& range, std::int32_t target, int copies) {
  if (s.record_armed != 0) return {false, ProcResult::refused(msg::kCantWhileRecording)};
  if (range.left > range.right) return {false, ProcResult::refused(msg::kLeftBiggerThanRight)};
  // The 64-bit length keeps the product below from overflowing. Equal locators pass as a part of
  // length 0, and a paste ending exactly on kEndOfTimeline passes too.
  const std::int64_t length = range.right - range.left;
  if (target + length * copies > kEndOfTimeline) return {false, ProcResult::refused(msg::kTooMuch)};
  return {true, ProcResult::done()};
}

bool overlaps(const PartRange& range, std::int32_t target, int copies) noexcept {
  const std::int64_t end = target + std::int64_t{range.right - range.left} * copies;
  // Both ranges exclude their end. For the part 3072 to 6144, one copy at 0 ends at 3072 and does
  // not overlap; two copies end at 6144 and do.
  return target < range.right && end > range.left;
}

bool valid_paste(std::int32_t target, int copies) noexcept {
  return target >= 0 && target <= kEndOfTimeline && copies >= 1 && copies <= kMaxSegmentCopies;
}

}  // namespace

const Message* copy_segment(EngineState& s, TrackRef src, TrackRef dst, PartRange range, std::int32_t target,
                            int copies, bool replace) {
  TrackParams& from = track_of(s, src.pattern, src.track);
  // This comes before the replace step, so an empty source leaves the destination's events alone
  // even in replace mode.
  if (from.has_data == 0) return nullptr;
  TrackParams& to = track_of(s, dst.pattern, dst.track);
  PoolState& pool = s.pool;
  const std::uint8_t source_mute = from.mute;
  const Halt halt = halt_engine(s);
  if (!halt.paused) {
    resume_engine(s, halt.was_running);
    return &msg::kEngineNotPaused;
  }
  bool ok = true;

  TrackParams scratch;
  // Taken before the destination changes, so a paste over the part itself still uses the part as
  // it was. A failure from here on only clears ok, because the steps at the end must run in any
  // case.
  if (copy_track_part(s, src, scratch, nullptr, CopyMode::part, range) != nullptr) ok = false;
  // The estimate in 32 bits: a 16-bit product could wrap and promise room
  // that is not there.
  std::int64_t n = std::int64_t{scratch.block_count} * copies;
  if (to.has_data != 0 && to.block_count > n) n = to.block_count;
  // A part of 4 blocks pasted 10 times into a track of 6 blocks gives n = 40, so 130 free blocks
  // are needed.
  if (ok && pool.free_block_count < n * 3 + 10) ok = false;

  // An empty destination first gets a chain without events, so the merge has two chains to work
  // on.
  if (ok && to.has_data == 0) {
    std::uint16_t blocks = 0;
    Event* empty = write_new_chain(pool, nullptr, 0, blocks);
    if (empty == nullptr) {
      ok = false;
    } else {
      to.first_event = empty;
      to.current_event = empty;
      to.block_count = blocks;
      set_padded_name(to.name, " Segment  ");
      copy_playback_parameters(to, from);
      end_track_rebuild(to);
    }
  }
  const std::int32_t length = range.right - range.left;
  const std::int32_t end = static_cast<std::int32_t>(target + std::int64_t{length} * copies);
  if (ok && replace) {
    ok = filter_track(s, dst.pattern, dst.track, FilterOperation::delete_events, every_event_condition(), target,
                      end) == nullptr;
    if (ok) {
      // Stops pulled back to target - 1 may now stand behind later events in the chain, hence the
      // sort before merging.
      shorten_notes_into(to.first_event, target);
      sort_chain(to.first_event);
    }
  }
  if (ok) {
    bool pasted = false;
    for (int i = 0; i < copies; ++i) {
      // The same scratch travels on from copy to copy. With left 3072, length 3072 and target 9216
      // it moves by 6144, then by 3072, giving copies at 9216 and 12288. Reaching the end of the
      // time line leaves the loop without counting as an error.
      if (!shift_chain(scratch.first_event, i == 0 ? target - range.left : length)) break;
      Event* merged = merge_chains(pool, scratch.first_event, to.first_event);
      if (merged == nullptr) {
        ok = false;
        break;
      }
      // The old chain is released only after the merge has succeeded, so when memory runs out the
      // destination keeps the copies merged so far.
      cut_free_list(pool);
      std::uint16_t blocks = 0;
      count_filled_blocks(pool, blocks);
      release_chain(pool, to.first_event);
      to.first_event = merged;
      to.current_event = merged;
      to.block_count = blocks;
      pasted = true;
    }
    if (pasted) to.mute = 0;  // as a merged track is
  }
  clear_track(pool, scratch);
  // When source and destination are the same track, this also brings back the mute value cleared
  // above.
  from.mute = source_mute;
  // The old chain may be gone, so the track's cursor has to be replaced before the engine resumes.
  if (to.has_data != 0) {
    release_track_notes(s, dst.pattern, dst.track);
    replace_track_cursor(s, dst.pattern, dst.track);
  }
  resume_engine(s, halt.was_running);
  return ok ? nullptr : &msg::kNotEnoughMemory;
}

ProcResult copy_track_segment(ProcessContext& c, TrackRef src, TrackRef dst, std::int32_t target, int copies,
                              bool replace) {
  if (!valid_pattern(src.pattern) || !valid_track(src.track) || !valid_pattern(dst.pattern) ||
      !valid_track(dst.track) || !valid_paste(target, copies))
    return ProcResult::invalid();
  EngineState& s = c.s;
  const PartRange range = c.state.part;
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  if (track_of(s, src.pattern, src.track).has_data == 0) return ProcResult::refused(msg::kNoDataOnTrack);
  const Checked ck = check_segment(s, range, target, copies);
  if (!ck.ok) return ck.refusal;
  if (src == dst && overlaps(range, target, copies) && !c.ask(msg::kSegmentOverlaps)) return ProcResult::cancelled();
  const Message* warning = nullptr;
  // The undo copy takes its blocks from the pool before copy_segment makes its estimate.
  if (track_of(s, dst.pattern, dst.track).has_data != 0) warning = save_track_undo(c, dst.pattern, dst.track);
  // Messages are told apart by address, which works because copy_segment returns pointers to the
  // msg constants themselves.
  if (const Message* m = copy_segment(s, src, dst, range, target, copies, replace))
    return m == &msg::kEngineNotPaused ? ProcResult::refused(*m) : ProcResult::failed(*m, warning);
  s.current_pattern = static_cast<std::int16_t>(dst.pattern);
  s.current_track = static_cast<std::int16_t>(dst.track);
  return ProcResult::done(warning);
}

ProcResult copy_pattern_segment(ProcessContext& c, int src_pattern, int dst_pattern, std::int32_t target,
                                int copies, bool replace) {
  if (!valid_pattern(src_pattern) || !valid_pattern(dst_pattern) || !valid_paste(target, copies))
    return ProcResult::invalid();
  EngineState& s = c.s;
  const PartRange range = c.state.part;
  const Checked ck = check_segment(s, range, target, copies);
  if (!ck.ok) return ck.refusal;
  if (src_pattern == dst_pattern && overlaps(range, target, copies) && !c.ask(msg::kSegmentOverlaps))
    return ProcResult::cancelled();
  // TrackUndo holds a single track, so no undo copy is made for a whole pattern.
  if (!c.ask(msg::kCantBeUndone)) return ProcResult::cancelled();
  for (int t = 0; t < kTracks; ++t) {
    const Message* m = copy_segment(s, {src_pattern, t}, {dst_pattern, t}, range, target, copies, replace);
    // Each track halts the engine anew. On the first track nothing has changed yet, hence refused;
    // later on, earlier tracks may already be pasted, hence failed.
    if (m == &msg::kEngineNotPaused) return t == 0 ? ProcResult::refused(*m) : ProcResult::failed(*m);
    if (m != nullptr) return ProcResult::failed(msg::kNotEnoughMemoryError);
  }
  s.current_pattern = static_cast<std::int16_t>(dst_pattern);
  return ProcResult::done();
}

}  // namespace qvx
