/*
 * Turns finished chords into note pairs in the edited track's chain and moves the step position.
 * The editor polls: a pedal press becomes a tie or rest first, then a ready chord is inserted
 * inside one chain change. Ties made while keys are held add up in the multiplier, which sets the
 * chord's length and returns to 1 once the chord is handled. The field functions show, step or
 * type the same position, within 0 and kStepLastPosition.
 */
#include "editors/step_input.h"

#include <algorithm>

#include "engine/input.h"
#include "model/chain_edit.h"
#include "model/time_base.h"

namespace qvx::editors {

void toggle_step_input(EngineState& s) noexcept {
  s.step_input = s.step_input != 0 ? 0 : 1;
  auto& st = s.step_chord_state;
  st[kChordHeld] = 0;
  st[kChordCollected] = 0;
  st[kChordPedal] = 0;
  for (auto& note : s.step_chord) set_relaxed_byte(note[kChordNoteReleased], 0);
}

// Goes through the toggle so the collector is emptied too; when step input is already off, nothing
// is touched.
void end_step_input(EngineState& s) noexcept {
  if (s.step_input != 0) toggle_step_input(s);
}

namespace {

void advance(EngineState& s, StepResult& r, int step_length) noexcept {
  s.step_position = std::min<std::int32_t>(s.step_position + step_length, kStepLastPosition);
  r.advanced = true;
}

// Falls back to the chain's end, so an insertion past the last event still has a slot to go in
// front of.
Event* at_or_after(Event* first, std::int32_t t) noexcept {
  Event* e = find_at_or_after(first, t);
  return e != nullptr ? e : chain_end(first);
}

}  // namespace

StepResult step_tie(EngineState& s, StepInput& st, int step_length) noexcept {
  StepResult r;
  if (s.step_chord_state[kChordHeld] > 0)
    ++st.multiplier;
  else
    st.multiplier = 1;
  advance(s, r, step_length);
  return r;
}

StepResult poll_step_input(EditorContext& c, StepInput& st, int step_length) {
  StepResult r;
  EngineState& s = c.s();
  auto& cs = s.step_chord_state;
  if (cs[kChordPedal] != 0) {
    // Cleared even with step input off, so an old press cannot act later.
    cs[kChordPedal] = 0;
    if (s.step_input != 0) r = step_tie(s, st, step_length);
  }
  // The acquire load keeps the reads of size and notes below from moving ahead of the flag.
  if (cs[kChordReady].load_acquire() == 0) return r;
  const int size = std::clamp<int>(cs[kChordSize], 0, kChordNotes);
  const std::int32_t pos = step_chord_position(s);
  cs[kChordReady] = 0;
  if (!edits_track(c.ed) || size == 0) return r;
  // With steps of 24 and multiplier 2, a chord at 0 stops at 47, one tick before the next step.
  const std::int32_t stop_t = std::min<std::int32_t>(pos + st.multiplier * step_length - 1, kStepLastStop);
  bool began = false;
  for (int i = 0; i < size; ++i) {
    if (s.pool.free_block_count < 3) {
      r.message = &msg::kNotEnoughMemory;
      break;
    }
    // Only the first note saves the undo copy and opens the change, so the whole chord shares one.
    if (!began) {
      if (const Message* m = save_undo_copy(c)) r.message = m;
      if (!begin_chain_change(c)) {
        r.message = &msg::kEngineNotPaused;
        return r;
      }
      began = true;
    }
    const std::uint8_t* note = s.step_chord[i];
    const std::uint8_t status = relaxed_byte(note[kChordNoteStatus]);
    Event on{}, off{};
    set_slot_byte(&on, 0, relaxed_byte(note[0]) & 0x7F);
    set_slot_byte(&on, 1, relaxed_byte(note[1]) & 0x7F);
    set_event_time(&on, static_cast<std::uint32_t>(pos));
    set_event_kind(&on, status);
    set_slot_byte(&off, 0, relaxed_byte(note[0]) & 0x7F);
    set_slot_byte(&off, 1, 64);
    set_event_time(&off, static_cast<std::uint32_t>(stop_t));
    // Note on to note off on the same channel: 0x93 becomes 0x83.
    set_event_kind(&off, static_cast<std::uint8_t>(status - 16));
    std::uint16_t& blocks = edited_blocks(s, c.ed);
    Event* first = edited_first(s, c.ed);
    Event* at = at_or_after(first, pos);
    if (insert_slot(s.pool, blocks, at) < 0) {
      r.message = &msg::kNotEnoughMemory;
      break;
    }
    copy_slot(at, &on);
    // Searching from behind the note on keeps the off after it even when both times are equal, as
    // with a step length of 1.
    Event* off_at = at_or_after(next_event(at), stop_t);
    if (insert_slot(s.pool, blocks, off_at) < 0) {
      (void)delete_slot(s.pool, blocks, at);
      // The note on was taken out again, so no note is left without its end.
      r.message = &msg::kNotEnoughMemory;
      break;
    }
    copy_slot(off_at, &off);
    r.inserted = true;
  }
  if (began) end_chain_change(c);
  // Each note went in front of the events at the chord's position, so the
  // first event there is the chord's last inserted note.
  if (r.inserted) r.chord_first = find_at_or_after(edited_first(s, c.ed), pos);
  r.chord_position = pos;
  st.multiplier = 1;
  advance(s, r, step_length);
  return r;
}

std::string step_field_text(const RowFormat& f) {
  std::string pos = list_position_text(f, f.s.step_position);
  // Text of spaces only becomes empty, since erase then takes everything.
  pos.erase(0, pos.find_first_not_of(' '));
  return pos;
}

void click_step_field(EngineState& s, const EditorState& ed, shell::ValueStepper& stepper, const shell::Click& c,
                      const shell::Rect& field, int U, bool simple_bar_display, int grid_step, int up_button) {
  const Event* sig = signature_at(s.signature_play, s.step_position + ed.edit_origin + ed.signature_offset);
  const std::int32_t step = shell::position_step(c.x, field, U, simple_bar_display, grid_step,
                                                 signature_numerator(sig), signature_denominator(sig));
  s.step_position = stepper.apply(s.step_position, c, step, 0, kStepLastPosition, std::nullopt, up_button);
}

// Unreadable text leaves the position alone; a readable one out of range is clamped.
bool type_step_field(EngineState& s, const RowFormat& f, const std::string& text) {
  const std::optional<std::int32_t> t = typed_list_position(f, text);
  if (!t) return false;
  s.step_position = std::clamp<std::int32_t>(*t, 0, kStepLastPosition);
  return true;
}

}  // namespace qvx::editors
