/*
 * Copies tracks and patterns by building a new event chain out of free pool blocks and only then
 * handing it to the destination's record. copy_track checks the request, then picks a route: an
 * empty destination goes to copy_track_whole or copy_track_part, one with data to
 * merge_into_track, with a part first collected in a scratch record. copy_pattern repeats
 * copy_track_whole for each source track that has data. The helpers return nullptr for success and
 * a message otherwise, which the two entry functions turn into a ProcResult. Every route draws on
 * the same block pool, so free blocks are counted before work starts.
 */
#include "processing/track_copy.h"

#include <algorithm>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/chain_writer.h"
#include "processing/edit_frame.h"
#include "processing/event_filter.h"
#include "processing/freeze.h"

namespace qvx {

namespace {

// A walk ends at EV_END or at a slot whose index is the link's; the loop in copy_track_part tests
// this before it reads the event's time.
bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

bool valid(TrackRef r) noexcept { return valid_pattern(r.pattern) && valid_track(r.track); }

void select(EngineState& s, TrackRef r) noexcept {
  s.current_pattern = static_cast<std::int16_t>(r.pattern);
  s.current_track = static_cast<std::int16_t>(r.track);
}

// Releases nothing itself, so a chain the record still owns has to be dealt with first. The block
// count stored here is what copy_track and copy_pattern later add up for their memory checks.
void install_chain(TrackParams& tp, Event* first, std::uint16_t blocks) noexcept {
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
}

// The blocks a merge of both chains needs, the last free block kept free.
bool merge_fits(const PoolState& pool, const Event* a, const Event* b) noexcept {
  // Both old chains keep their blocks until the merged one exists, so the new chain has to fit
  // beside them. If it needs 6 blocks, 6 free are refused and 7 pass.
  return pool.free_block_count > blocks_for_slots(chain_slot_count(a) + chain_slot_count(b));
}

}  // namespace

void copy_playback_parameters(TrackParams& dst, const TrackParams& src) noexcept {
  // The fields are loaded one by one, not as a single snapshot. The callers here do this between
  // begin_track_rebuild and the call that closes the rebuild.
  dst.channel = src.channel.load();
  dst.port = src.port.load();
  dst.velocity = src.velocity.load();
  dst.quantize = src.quantize.load();
  dst.mute = src.mute.load();
  dst.transpose = src.transpose.load();
  dst.loop_end = src.loop_end.load();
  dst.delay = src.delay.load();
  dst.compress = src.compress.load();
}

const Message* copy_track_whole(EngineState& s, TrackRef src, TrackRef dst) {
  const TrackParams& from = track_of(s, src.pattern, src.track);
  TrackParams& to = track_of(s, dst.pattern, dst.track);
  std::uint16_t blocks = 0;
  // The copy is made before the destination is touched, so running out of blocks can return with
  // nothing to undo.
  Event* copy = copy_chain(s.pool, from.first_event, blocks);
  if (copy == nullptr) return &msg::kNotEnoughMemory;
  begin_track_rebuild(to);
  install_chain(to, copy, blocks);
  copy_playback_parameters(to, from);
  std::copy(from.name, from.name + kNameLength + 1, to.name);
  edit_frame_end(s, dst.pattern, dst.track);
  select(s, dst);
  return nullptr;
}

const Message* copy_track_part(EngineState& s, TrackRef src, TrackParams& dst, const TrackRef* dst_ref, CopyMode mode,
                               PartRange range) {
  // copy_track refuses a reversed range with a message of its own; here nullptr only means that
  // nothing was copied.
  if (range.left > range.right) return nullptr;
  const TrackParams& from = track_of(s, src.pattern, src.track);
  const NotePairs pairs(from.first_event, range.left, range.right);
  ChainWriter w(s.pool);
  for (Event* q = find_at_or_after(from.first_event, range.left);
       !at_end(q) && static_cast<std::int32_t>(event_time(q)) < range.right; q = next_event(q)) {
    const std::uint8_t k = event_kind(q);
    // A stop met by the walk matches neither branch: it was written along with its start, or its
    // start lies before the range and it is left out.
    if (is_note_start(q)) {
      w.put(*q);
      if (const Event* found = pairs.stop_of(q)) {
        // Works on a local copy, so shortening the note never alters the source. With a range of 0
        // to 384, a stop at 400 is written at 383.
        Event stop = *found;
        if (static_cast<std::int32_t>(event_time(&stop)) >= range.right)
          set_event_time(&stop, static_cast<std::uint32_t>(range.right - 1));
        w.put(stop);
      }
    } else if ((k >= 0xA0 && k <= 0xEF) || k == EV_SYSEX || k == EV_TEXT) {
      w.put_group(q);
    }
  }
  std::uint16_t blocks = 0;
  Event* part = w.finish(blocks);
  if (part == nullptr) return &msg::kNotEnoughMemory;
  // Each stop was written straight after its start, ahead of events that lie between them, so the
  // chain is out of time order until this sort.
  sort_chain(part);
  // Kept for the rollback below: if the extract cannot delete from the source, the part's chain is
  // cleared first and the old record put back after, since the other order would lose the only
  // pointer to the part.
  const TrackParams before = dst;
  begin_track_rebuild(dst);
  install_chain(dst, part, blocks);
  copy_playback_parameters(dst, from);
  set_padded_name(dst.name, "   part   ");

  if (mode == CopyMode::extract) {
    if (const Message* m = filter_track(s, src.pattern, src.track, FilterOperation::delete_events,
                                        every_event_condition(), range.left, range.right)) {
      clear_track(s.pool, dst);
      dst = before;
      return m;
    }
  }
  if (dst_ref != nullptr) {
    edit_frame_end(s, dst_ref->pattern, dst_ref->track);
    select(s, *dst_ref);
  } else {
    // A record outside the song has no pattern or track to close a frame on, and the selection
    // stays as it was.
    end_track_rebuild(dst);
  }
  return nullptr;
}

const Message* merge_into_track(EngineState& s, TrackParams& src, const TrackRef* src_ref, TrackRef dst, bool freeze) {
  TrackParams& to = track_of(s, dst.pattern, dst.track);
  PoolState& pool = s.pool;
  // Tested before either edit frame is opened, so this refusal has nothing to close.
  if (!merge_fits(pool, src.first_event, to.first_event)) return &msg::kNotEnoughMemory;
  if (src_ref != nullptr && !edit_frame_begin(s, src_ref->pattern, src_ref->track)) return &msg::kEngineNotPaused;
  if (!edit_frame_begin(s, dst.pattern, dst.track)) {
    if (src_ref != nullptr) edit_frame_end(s, src_ref->pattern, src_ref->track);
    return &msg::kEngineNotPaused;
  }
  s.current_pattern = static_cast<std::int16_t>(dst.pattern);

  // Read now because clear_track empties the source before the answer is used at the end.
  const bool ports_differ = src.port != to.port;
  if (freeze) {
    // Once merged, events can differ in channel only if each carries its own. A track with a
    // channel below kKeepChannel has it written into its events; one already at kKeepChannel is
    // left alone.
    if (src.channel != to.channel) {
      if (src.channel < kKeepChannel) freeze_channel(src.channel, src.first_event);
      if (to.channel < kKeepChannel) freeze_channel(to.channel, to.first_event);
      to.channel = kKeepChannel;
    }
    freeze_playback_parameters(src);
    freeze_playback_parameters(to);
  }
  Event* merged = merge_chains(pool, src.first_event, to.first_event);
  if (merged == nullptr) {  // merge_fits said it would fit; both tracks stay whole
    if (src_ref != nullptr) edit_frame_end(s, src_ref->pattern, src_ref->track);
    edit_frame_end(s, dst.pattern, dst.track);
    return &msg::kNotEnoughMemory;
  }
  // merge_chains returns no block count, so it is taken here, before the clear_track calls below
  // work on the same pool.
  cut_free_list(pool);
  std::uint16_t blocks = 0;
  count_filled_blocks(pool, blocks);

  clear_track(pool, src);
  // The destination keeps its own name, which has to outlive the clear_track on its record.
  char name[kNameLength + 1];
  std::copy(to.name, to.name + kNameLength + 1, name);
  clear_track(pool, to);
  install_chain(to, merged, blocks);
  std::copy(name, name + kNameLength + 1, to.name);

  if (freeze && ports_differ) to.port = 0;
  edit_frame_end(s, dst.pattern, dst.track);
  return nullptr;
}

ProcResult copy_track(ProcessContext& c, TrackRef src, TrackRef dst, CopyMode mode) {
  // CopyMode has an unsigned base type, so testing the upper limit is enough.
  if (!valid(src) || !valid(dst) || static_cast<int>(mode) > 2) return ProcResult::invalid();
  EngineState& s = c.s;
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  TrackParams& from = track_of(s, src.pattern, src.track);
  TrackParams& to = track_of(s, dst.pattern, dst.track);
  if (from.has_data == 0) return ProcResult::refused(msg::kNoDataOnTrack);
  // A merge empties its source, so a track must not be its own destination.
  if (src == dst) return ProcResult::refused(msg::kCantCopyToSourceTrack);
  const PartRange range = c.state.part;
  if (mode != CopyMode::whole && range.left > range.right) return ProcResult::refused(msg::kLeftBiggerThanRight);
  const std::int32_t cb = from.block_count;
  const std::int32_t eb = to.block_count;
  const std::int32_t free = s.pool.free_block_count;

  // A message from a copy or merge: nothing changed, or (memory, part way)
  // what was done stays whole.
  auto outcome = [](const Message* m) {
    // Messages are compared by address, so this relies on the helpers returning the shared msg
    // object itself.
    return m == &msg::kEngineNotPaused ? ProcResult::refused(*m) : ProcResult::failed(*m);
  };
  if (to.has_data != 0) {
    // Leaves room for the part's copy as well as the merged chain. A source of 3 blocks and a
    // destination of 4 need 4 + 6 + 5 = 15 free.
    if (free < eb + 2 * cb + 5) return ProcResult::refused(msg::kNotEnoughMemory);
    if (mode == CopyMode::whole) {
      if (!c.ask(msg::kMergeTracks)) return ProcResult::cancelled();
      if (const Message* m = merge_into_track(s, from, &src, dst, true)) return outcome(m);
    } else {
      if (!c.ask(msg::kMergeCopiedPart)) return ProcResult::cancelled();
      // The part goes through a record of its own, so no track of the song
      // is borrowed as scratch space.
      TrackParams scratch;
      // The mode passed is part even for an extract, which keeps copy_track_part from cutting the
      // source at this point.
      if (const Message* m = copy_track_part(s, src, scratch, nullptr, CopyMode::part, range)) return outcome(m);
      if (const Message* m = merge_into_track(s, scratch, nullptr, dst, true)) {
        // The scratch chain lives in pool blocks, so a failed merge has to give them back here; a
        // successful one has already emptied the record.
        clear_track(s.pool, scratch);
        return outcome(m);
      }
      // Extract cuts the source only once the part is safe in the destination.
      if (mode == CopyMode::extract)
        if (const Message* m = filter_track(s, src.pattern, src.track, FilterOperation::delete_events,
                                            every_event_condition(), range.left, range.right))
          return outcome(m);
    }
  } else {
    if (free < cb + 2) return ProcResult::refused(msg::kNotEnoughMemory);
    const Message* m = mode == CopyMode::whole ? copy_track_whole(s, src, dst)
                                               : copy_track_part(s, src, to, &dst, mode, range);
    if (m != nullptr) return outcome(m);
  }
  // merge_into_track itself sets only the current pattern, so the track is selected here.
  select(s, dst);
  return ProcResult::done();
}

ProcResult copy_pattern(ProcessContext& c, int src_pattern, int dst_pattern) {
  if (!valid_pattern(src_pattern) || !valid_pattern(dst_pattern)) return ProcResult::invalid();
  EngineState& s = c.s;
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  if (src_pattern == dst_pattern) return ProcResult::refused(msg::kCantCopyToSourcePattern);
  std::int32_t blocks = 0;
  bool any = false;
  for (int t = 0; t < kTracks; ++t) {
    const TrackParams& tp = track_of(s, src_pattern, t);
    if (tp.has_data == 0) continue;
    any = true;
    blocks += tp.block_count;
  }
  if (!any) return ProcResult::refused(msg::kNoDataInPattern);
  for (int t = 0; t < kTracks; ++t)
    if (track_of(s, dst_pattern, t).has_data != 0) return ProcResult::refused(msg::kDestinationNotEmpty);
  // The whole pattern is budgeted before the first track is copied: two tracks of 3 and 4 blocks
  // need 9 free.
  if (s.pool.free_block_count < blocks + 2) return ProcResult::refused(msg::kNotEnoughMemoryError);
  // copy_track_whole selects each track it fills, so the user's track number is saved here and put
  // back on both ways out of the loop.
  const std::int16_t current_track = s.current_track;
  for (int t = 0; t < kTracks; ++t) {
    if (track_of(s, src_pattern, t).has_data == 0) continue;
    // Tracks copied before a failure stay in the destination pattern.
    if (copy_track_whole(s, {src_pattern, t}, {dst_pattern, t}) != nullptr) {
      s.current_track = current_track;
      return ProcResult::failed(msg::kNotEnoughMemoryError);
    }
  }
  s.current_track = current_track;
  s.current_pattern = static_cast<std::int16_t>(dst_pattern);
  return ProcResult::done();
}

}  // namespace qvx
