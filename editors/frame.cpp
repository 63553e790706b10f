/*
 * Connects an open editor to the event chain it works on, be it a track, the tempo chain or the
 * signature chain. enter_editor fills the EditorState, edited_first and edited_blocks turn it into
 * the live chain, and the cursor functions walk that chain by the filters. A change that moves
 * slots runs in a fixed order: save_undo_copy, begin_chain_change, the edit, end_chain_change.
 * Event pointers do not outlive a chain that is rewritten, so undo finds the cursor again by its
 * time.
 */
#include "editors/frame.h"

#include <algorithm>

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/chain_edit.h"
#include "processing/edit_frame.h"
#include "processing/undo.h"

namespace qvx::editors {

bool Filters::listed(const Event* e) const noexcept {
  const std::uint8_t k = event_kind(e);
  // Kinds above the channel statuses have no filter of their own.
  if (k > 0xEF) return true;
  if (is_note_start(e)) return shown[kFilterOn];
  if (is_note_stop(e)) return shown[kFilterOff];
  switch (k & 0xF0) {
    case 0xA0: case 0xD0: return shown[kFilterPressure];
    case 0xB0: return shown[kFilterControl];
    case 0xC0: return shown[kFilterProgram];
    case 0xE0: return shown[kFilterPitchWheel];
    default: return true;
  }
}

Event* edited_first(const EngineState& s, const EditorState& ed) noexcept {
  switch (ed.kind) {
    case ChainKind::tempo: return s.tempo_play.first_event;
    case ChainKind::signature: return s.signature_chain_b.first_event;
    case ChainKind::track: break;
  }
  return s.track_params.load()[ed.pattern].tracks[ed.track].first_event;
}

std::uint16_t& edited_blocks(EngineState& s, const EditorState& ed) noexcept {
  switch (ed.kind) {
    case ChainKind::tempo: return s.tempo_play.block_count;
    case ChainKind::signature: return s.signature_chain_b.block_count;
    case ChainKind::track: break;
  }
  return s.track_params.load()[ed.pattern].tracks[ed.track].block_count;
}

const Message* enter_editor(ProcessContext& pc, ChainKind kind, bool actual_position, EditorState& ed) {
  EngineState& s = pc.s;
  const int pattern = s.current_pattern, track = s.current_track;
  if (s.record_armed != 0) return &msg::kCantWhileRecording;
  if (kind == ChainKind::track && track_of(s, pattern, track).has_data == 0) return &msg::kNoDataOnTrack;
  // Both refusals come before this reset, so a refused call leaves the caller's state as it was.
  // The reset also clears undo_taken, so the first change of this opening takes a new copy.
  ed = EditorState{};
  ed.kind = kind;
  ed.pattern = pattern;
  ed.track = track;
  // In song mode a track is shown from the start of the row it plays in.
  if (s.song_mode != 0 && kind == ChainKind::track && s.record_parallel == 0) {
    const int row = std::min<int>(s.song_row_index, kSongRows - 1);
    ed.time_origin = row_start(s.arrangement, row) - kSongStart;
  }
  // time_origin goes into one of two fields, so edit_origin plus signature_offset equals it either
  // way. With an origin of 3072 an event at tick 100 is shown at 3172, or at 100 with 3072 added
  // back for the signature lookup.
  if (actual_position) {
    ed.edit_origin = ed.time_origin;
  } else {
    ed.signature_offset = ed.time_origin;
  }
  ed.edit_cursor = edited_first(s, ed);
  // Punching in is for the arrange view.
  s.auto_punch = 0;
  return nullptr;
}

bool at_chain_start(const Event* p) noexcept {
  // The slot before the first event has a kind that is no event kind, and backward walks stop on
  // the same test.
  const Event* before = prev_event(p);
  return !is_event_kind(event_kind(before));
}

Event* previous_listed(const EditorContext& c, Event* p) noexcept {
  for (Event* e = prev_event(p); is_event_kind(event_kind(e)); e = prev_event(e))
    if (c.memory.filters.listed(e)) return e;
  return p;
}

Event* next_listed(const EditorContext& c, Event* p) noexcept {
  if (event_kind(p) == EV_END) return p;
  // The end marker is returned whatever the filters say, so callers have to test for EV_END.
  for (Event* e = next_event(p);; e = next_event(e)) {
    const std::uint8_t k = event_kind(e);
    if (k == EV_END) return e;
    if (!is_event_kind(k)) return p;  // a chain without an end: stay
    if (c.memory.filters.listed(e)) return e;
  }
}

const Message* save_undo_copy(EditorContext& c) {
  EditorState& ed = c.ed;
  if (ed.undo_taken) return nullptr;
  // Set before the copy is tried, so one opening makes a single attempt and later edits keep the
  // state from before the first one.
  ed.undo_taken = true;
  if (ed.kind == ChainKind::track) return save_track_undo(c.pc, ed.pattern, ed.track);
  ed.meta_copy.clear();
  for (const Event* e = edited_first(c.s(), ed); e != nullptr; e = next_slot(e)) {
    const std::uint8_t k = event_kind(e);
    if (k == EV_END || k == EV_LINK_NEXT) break;
    ed.meta_copy.push_back(*e);
  }
  return nullptr;
}

namespace {

// The event at or after the time (the end of the chain past the last).
Event* event_at_time(Event* first, std::int32_t t) noexcept {
  Event* e = find_at_or_after(first, t);
  return e != nullptr ? e : chain_end(first);
}

}  // namespace

bool undo_in_editor(EditorContext& c) {
  EditorState& ed = c.ed;
  EngineState& s = c.s();
  if (!ed.undo_taken) return false;
  const bool at_end = event_kind(ed.edit_cursor) == EV_END;
  // The time is noted first, since the pointer means nothing once the chain is rewritten.
  const std::int32_t t = at_end ? kEndOfTimeline : static_cast<std::int32_t>(event_time(ed.edit_cursor));
  if (ed.kind == ChainKind::track) {
    const TrackUndo& u = c.pc.state.undo;
    // The undo record names its own pattern and track; one that belongs to another track must not
    // be restored here.
    if (!u.present || u.pattern != ed.pattern || u.track != ed.track) return false;
    if (!undo_track(c.pc).ok()) return false;
  } else {
    // The old chain goes back to the free list and the copy is written anew.
    if (!begin_chain_change(c)) return false;
    MetaChain& m = ed.kind == ChainKind::tempo ? s.tempo_play : s.signature_chain_b;
    std::uint16_t blocks = 0;
    // The new chain is complete before the old one is released, so running out of blocks leaves
    // the old chain untouched.
    Event* fresh = write_new_chain(s.pool, ed.meta_copy.data(), ed.meta_copy.size(), blocks);
    if (fresh == nullptr) {
      end_chain_change(c);
      return false;
    }
    std::vector<Event> now;
    for (const Event* e = m.first_event; e != nullptr; e = next_slot(e)) {
      const std::uint8_t k = event_kind(e);
      if (k == EV_END || k == EV_LINK_NEXT) break;
      now.push_back(*e);
    }
    const int released = release_chain(s.pool, m.first_event);
    m.block_count = static_cast<std::uint16_t>(m.block_count - released);
    m.block_count = static_cast<std::uint16_t>(m.block_count + blocks);
    m.first_event = fresh;
    m.current_event = fresh;
    m.cycle_event = fresh;
    // A second Undo gives the edit back, as the track undo does.
    ed.meta_copy = std::move(now);
    end_chain_change(c);
  }
  ed.edit_cursor = at_end ? chain_end(edited_first(s, ed)) : event_at_time(edited_first(s, ed), t);
  if (!c.memory.filters.listed(ed.edit_cursor)) ed.edit_cursor = previous_listed(c, ed.edit_cursor);
  ed.redraw_list = true;
  return true;
}

void toggle_filter(EditorContext& c, Filter f) {
  bool& shown = c.memory.filters.shown[static_cast<std::size_t>(f)];
  shown = !shown;
  EditorState& ed = c.ed;
  if (!c.memory.filters.listed(ed.edit_cursor)) {
    Event* back = previous_listed(c, ed.edit_cursor);
    // previous_listed returns its argument when it finds nothing, which is the sign to search
    // forward.
    ed.edit_cursor = back != ed.edit_cursor ? back : next_listed(c, ed.edit_cursor);
  }
  ed.redraw_list = true;
}

bool follow_position(EditorContext& c) noexcept {
  EditorState& ed = c.ed;
  const EngineState& s = c.s();
  if (!ed.follow || s.stopped != 0) return false;
  const std::int32_t local = s.song_position - ed.time_origin;
  bool moved = false;
  // The song went back (a cycle, a locate): back to the last event it has passed.
  const bool at_end = event_kind(ed.edit_cursor) == EV_END;
  // At the end marker the time of the last event is compared instead; an empty chain has none to
  // compare, so the cursor stays.
  if (at_end ? !at_chain_start(ed.edit_cursor) && static_cast<std::int32_t>(event_time(prev_event(ed.edit_cursor))) > local
             : static_cast<std::int32_t>(event_time(ed.edit_cursor)) > local) {
    Event* first = edited_first(s, ed);
    Event* after = find_after(first, local);
    if (after == nullptr) after = chain_end(first);
    Event* back = after == first ? first : previous_listed(c, after);
    if (!c.memory.filters.listed(back)) back = next_listed(c, back);
    ed.edit_cursor = back;
    moved = true;
  }
  // Stops at the last listed event not later than local: with events at 100, 200 and 300 and a
  // local of 250 the cursor rests on 200. This walk does not enter the end marker.
  for (;;) {
    Event* n = next_listed(c, ed.edit_cursor);
    if (n == ed.edit_cursor || event_kind(n) == EV_END) break;
    if (static_cast<std::int32_t>(event_time(n)) > local) break;
    ed.edit_cursor = n;
    moved = true;
  }
  return moved;
}

namespace {

// The signature chain the engine plays is a copy of the track's record
// while the signature track is on.
void refresh_signature_play(EngineState& s) noexcept {
  if (s.signature_track_on != 0) s.signature_play = s.signature_chain_b;
}

}  // namespace

bool begin_chain_change(EditorContext& c) noexcept {
  EngineState& s = c.s();
  if (c.ed.kind == ChainKind::track) return edit_frame_begin(s, c.ed.pattern, c.ed.track);
  const Halt h = halt_engine(s);
  // On failure the engine is resumed here, so the caller must not call end_chain_change.
  if (!h.paused) {
    resume_engine(s, h.was_running);
    return false;
  }
  c.ed.halted_running = h.was_running;
  return true;
}

void end_chain_change(EditorContext& c) noexcept {
  EngineState& s = c.s();
  if (c.ed.kind == ChainKind::track) {
    edit_frame_end(s, c.ed.pattern, c.ed.track);
    return;
  }
  // The play copy and the cursors are renewed while the engine is still halted; resumed earlier,
  // it could run on events of a released chain.
  refresh_signature_play(s);
  place_cursors(s, s.song_position);
  resume_engine(s, c.ed.halted_running);
}

void release_edited_notes(EditorContext& c) noexcept {
  if (c.ed.kind == ChainKind::track) release_track_notes(c.s(), c.ed.pattern, c.ed.track);
}

}  // namespace qvx::editors
