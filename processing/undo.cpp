/*
 * Holds one track copy in c.state.undo so that a track change can be taken back. save_track_undo
 * drops the old copy and clones the event chain from the song's block pool; undo_track exchanges
 * that copy with the live track, so calling it again swaps them back. Ownership of the chain goes
 * with the parameters at the swap: whichever side holds first_event holds its blocks.
 */
#include "processing/undo.h"

#include "engine/halt.h"
#include "processing/chain_writer.h"
#include "processing/edit_frame.h"

namespace qvx {

const Message* save_track_undo(ProcessContext& c, int pattern, int track) noexcept {
  discard_track_undo(c);
  if (!c.state.keep_undo) return nullptr;
  TrackParams& tp = track_of(c.s, pattern, track);
  PoolState& pool = c.s.pool;
  if (pool.free_block_count < tp.block_count + 3) return &msg::kUndoWontWork;
  TrackUndo& u = c.state.undo;
  u.params = tp;
  // The assignment above also brought over the chain pointers. They are cleared at once, since
  // otherwise the undo record would point at the live track's blocks and a later discard would
  // release them.
  u.params.block_count = 0;
  u.params.first_event = nullptr;
  u.params.current_event = nullptr;
  if (tp.has_data != 0) {
    Event* copy = copy_chain(pool, tp.first_event, u.params.block_count);
    if (copy == nullptr) {
      u.params.has_data = 0;
      return &msg::kUndoWontWork;
    }
    u.params.first_event = copy;
    u.params.current_event = copy;
  }
  u.params.name[kNameLength - 1] = '!';
  u.pattern = static_cast<std::uint8_t>(pattern);
  u.track = static_cast<std::uint8_t>(track);
  u.present = true;
  return nullptr;
}

void discard_track_undo(ProcessContext& c) noexcept {
  TrackUndo& u = c.state.undo;
  u.present = false;
  if (u.params.block_count > 0 && u.params.first_event.load() != nullptr)
    release_chain(c.s.pool, u.params.first_event);
  u.params.block_count = 0;
  u.params.first_event = nullptr;
  u.params.current_event = nullptr;
  u.params.has_data = 0;
}

ProcResult undo_track(ProcessContext& c) noexcept {
  TrackUndo& u = c.state.undo;
  if (!u.present) return ProcResult::done();
  EngineState& s = c.s;
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  const Halt halt = halt_engine(s);
  if (!halt.paused) {
    resume_engine(s, halt.was_running);
    return ProcResult::refused(msg::kEngineNotPaused);
  }
  TrackParams& tp = track_of(s, u.pattern, u.track);
  // Both flags are kept aside because has_data of the live track is 0 during the swap. The
  // replaced track gets its flag back below, and the live one goes through end_track_rebuild only
  // after the note release, if the copy had data.
  const std::uint8_t track_had_data = tp.has_data;
  const std::uint8_t copy_has_data = u.params.has_data;
  begin_track_rebuild(tp);
  TrackParams replaced = tp;
  replaced.has_data = track_had_data;
  tp = u.params;
  tp.has_data = 0;
  u.params = replaced;
  request_and_wait(s, s.req_release_thru);
  release_track_notes(s, u.pattern, u.track);
  if (copy_has_data != 0) end_track_rebuild(tp);
  replace_track_cursor(s, u.pattern, u.track);
  resume_engine(s, halt.was_running);
  return ProcResult::done();
}

ProcResult undo_track_from_mixer(ProcessContext& c) noexcept {
  const TrackUndo& u = c.state.undo;
  if (!u.present) return ProcResult::done();
  if (c.s.current_pattern != u.pattern || c.s.current_track != u.track) return ProcResult::refused(msg::kCantUndo);
  return undo_track(c);
}

ChainHolder undo_holder(const TrackUndo& undo) noexcept {
  return {undo.params.first_event.load(), undo.params.block_count, "undo copy"};
}

}  // namespace qvx
