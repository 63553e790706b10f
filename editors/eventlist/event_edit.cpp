/*
 * Changes the event under the editor's cursor, or inserts and deletes beside it, in the track,
 * tempo or signature chain being edited. Edits that move, add or remove slots, and tempo and
 * signature changes, run prepare, alter the chain and then call end_chain_change on every way out;
 * other changes of the same size are written in place after an undo copy. Slots shift on insert
 * and delete, so positions are looked up again and the cursor is set to where the event ended up.
 * EditResult tells the caller whether something changed, what message to show and whether to sound
 * the event.
 */
#include "editors/eventlist/event_edit.h"

#include <algorithm>

#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/velocity.h"
#include "model/chain_edit.h"
#include "processing/quantize.h"

namespace qvx::editors {

namespace {

constexpr std::int32_t kLastTime = kEndOfTimeline;

bool is_end(const Event* e) noexcept { return event_kind(e) == EV_END; }
// Signed, so that differences between times and moves toward the start can go below zero.
std::int32_t time_of(const Event* e) noexcept { return static_cast<std::int32_t>(event_time(e)); }

// The note's stop, or nullptr when it has none.
Event* stop_of(Event* start) noexcept {
  const NoteStop ns = note_stop_of(start);
  return ns.open != 0 || is_end(ns.stop) ? nullptr : ns.stop;
}

// Data bytes are cut to seven bits, so 200 would be stored as 72; callers clamp first where the
// value comes from the user.
void write_short(Event* p, std::uint32_t time, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) noexcept {
  set_slot_byte(p, 0, static_cast<std::uint8_t>(d1 & 0x7F));
  set_slot_byte(p, 1, static_cast<std::uint8_t>(d2 & 0x7F));
  set_slot_byte(p, 4, 0);
  set_event_time(p, time);
  set_event_kind(p, status);
}

// The first event at or after t, the chain's end past the last.
Event* at_or_after(Event* first, std::int32_t t) noexcept {
  Event* e = find_at_or_after(first, t);
  return e != nullptr ? e : chain_end(first);
}

// The undo copy, then the engine off the chain. A warning of the copy is
// kept for the caller to show.
bool prepare(EditorContext& c, EditResult& r) {
  // A message from the undo copy does not stop the edit; only begin_chain_change decides that.
  // When this returns true, the caller owes an end_chain_change.
  if (const Message* m = save_undo_copy(c)) r.message = m;
  return begin_chain_change(c);
}

PoolState& pool_of(EditorContext& c) noexcept { return c.s().pool; }

// Opens a slot at `at` and writes `e` there; false when no block was free.
bool insert_at(EditorContext& c, Event* at, const Event& e) {
  // Afterwards `at` is the new event and what stood there is one slot further on, so pointers to
  // it or to later events no longer fit. When no slot is had, nothing is written.
  if (insert_slot(pool_of(c), edited_blocks(c.s(), c.ed), at) < 0) return false;
  copy_slot(at, &e);
  return true;
}

Event make_short(std::uint32_t time, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) noexcept {
  Event e{};
  write_short(&e, time, status, d1, d2);
  return e;
}

// The shortest dump, F0 F7: the kind stands for the F0, and the end mark is the first data byte.
Event minimal_sysex(std::uint32_t time) noexcept {
  Event e{};
  set_event_time(&e, time);
  set_slot_byte(&e, 0, kSysexEnd);
  set_event_kind(&e, EV_SYSEX);
  return e;
}

// The zeroed slot makes the first text byte 0, which event_text reads as the end of the text.
Event empty_text(std::uint32_t time, bool lyric) noexcept {
  Event e{};
  set_event_time(&e, time);
  set_text_subtype(&e, lyric ? kTextLyric : 0);
  set_event_kind(&e, EV_TEXT);
  return e;
}

// The slot count is taken before the first delete. Each delete brings the next slot up to p, so
// deleting at the same address removes the whole event, a long dump or text included.
void remove_event(EditorContext& c, Event* p) {
  for (int n = event_slot_count(p); n > 0; --n) (void)delete_slot(pool_of(c), edited_blocks(c.s(), c.ed), p);
}

// Asked before an insert starts, while refusing still costs nothing: no undo copy is made and the
// engine is not taken off the chain.
bool enough_blocks(EditorContext& c) noexcept { return c.s().pool.free_block_count > 3; }

// Later signature events after `sig` move by `delta`; false (nothing moved)
// when one would pass the end of the time line.
bool move_later_signatures(Event* sig, std::int32_t delta) noexcept {
  // Times only grow along the chain, so checking the last signature covers the upper end for all
  // of them. -1 means there is no later signature and nothing to check.
  std::int32_t last = -1;
  for (Event* e = next_event(sig); is_event_kind(event_kind(e)); e = next_event(e)) last = time_of(e);
  if (last >= 0 && (last + delta > kLastTime || last + delta < 0)) return false;
  // All move by the same amount, so the distances between them, and with them their bar counts,
  // stay. `sig` itself is left for the caller to move.
  for (Event* e = next_event(sig); is_event_kind(event_kind(e)); e = next_event(e))
    set_event_time(e, static_cast<std::uint32_t>(time_of(e) + delta));
  return true;
}

Event* next_signature(Event* sig) noexcept {
  Event* n = next_event(sig);
  return is_event_kind(event_kind(n)) ? n : nullptr;
}

// Zero in either part is raised to 1 before the bar length is worked out.
std::int32_t bar_of(const Event* sig) noexcept {
  return bar_ticks(std::max(signature_numerator(sig), 1), std::max(signature_denominator(sig), 1));
}

// A signature's numerator or denominator changed: the bars before the next
// signature keep their count. Refused (the old value back) on overflow.
EditResult set_signature(EditorContext& c, Event* sig, int numerator, int denominator) {
  EditResult r;
  const int old_num = signature_numerator(sig), old_den = signature_denominator(sig);
  // An unchanged value leaves before prepare, so it makes no undo copy and does not disturb the
  // engine.
  if (numerator == old_num && denominator == old_den) return r;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  // Must be taken before the event is rewritten, as the bars up to the next signature are counted
  // with the old length.
  const std::int32_t old_bar = bar_of(sig);
  write_signature_event(sig, event_time(sig), numerator, denominator);
  if (Event* next = next_signature(sig)) {
    // Example: 4/4 becomes 3/4 with the next signature 16 quarters on. That is 4 bars; 4 bars of 3
    // quarters make 12, so the later signatures move back by 4 quarters.
    const std::int32_t distance = time_of(next) - time_of(sig);
    const std::int32_t bars = distance / std::max(old_bar, 1);
    if (!move_later_signatures(sig, bars * bar_of(sig) - distance)) {
      write_signature_event(sig, event_time(sig), old_num, old_den);
      end_chain_change(c);
      return {false, &emsg::kMeasureOverflow, false};
    }
  }
  end_chain_change(c);
  r.changed = true;
  return r;
}

bool first_in_chain(const EditorContext& c, const Event* e) noexcept { return e == edited_first(c.s(), c.ed); }

// Moves the cursor event to time t (clamped to the time line).
EditResult move_to(EditorContext& c, std::int32_t t) {
  // Moves by kind: a signature in whole bars, a note together with its stop, other events alone. A
  // note stop is not moved by itself, since its place is the note's length.
  EditResult r;
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  if (is_note_stop(p) || !is_event_kind(k)) return r;
  Event* first = edited_first(c.s(), c.ed);
  if (k == EV_SIGNATURE) {
    // Whole bars of the signature before it; later ones move along.
    if (first_in_chain(c, p)) return r;
    Event* before = prev_event(p);
    const std::int32_t bar = bar_of(before);
    // The division cuts toward zero, so only full bars count: with 4/4 before it, a request 6
    // quarters later moves the signature by one bar.
    std::int32_t bars = (t - time_of(p)) / std::max(bar, 1);
    const std::int32_t earliest = time_of(before) + bar;
    // At least one bar is left to the signature before. With that one at 0, this one at 16
    // quarters and bars of 4, a request for -5 bars would pass it; (4 - 16) / 4 gives -3 and the
    // signature lands at 4.
    if (time_of(p) + bars * bar < earliest) bars = (earliest - time_of(p)) / bar;
    const std::int32_t delta = bars * bar;
    if (delta == 0) return r;
    if (time_of(p) + delta > kLastTime) return {false, &emsg::kMeasureOverflow, false};
    if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
    // The later signatures go first because this step can still refuse; the event's own time is
    // written only after it succeeded.
    if (!move_later_signatures(p, delta)) {
      end_chain_change(c);
      return {false, &emsg::kMeasureOverflow, false};
    }
    set_event_time(p, static_cast<std::uint32_t>(time_of(p) + delta));
    end_chain_change(c);
    r.changed = true;
    return r;
  }
  if (is_note_start(p)) {
    Event* stop = stop_of(p);
    if (stop == nullptr) return r;
    std::int32_t delta = t - time_of(p);
    // The move is limited so that the start does not fall below 0 and the stop does not pass the
    // end of the time line. Both get the same delta, which keeps the length.
    delta = std::max(delta, -time_of(p));
    delta = std::min(delta, kLastTime - time_of(stop));
    if (delta == 0) return r;
    if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
    set_event_time(p, static_cast<std::uint32_t>(time_of(p) + delta));
    set_event_time(stop, static_cast<std::uint32_t>(time_of(stop) + delta));
    // The times are written first, then the slots are put back in time order in the direction of
    // the move. The note may land in other slots, so the cursor takes the returned address.
    c.ed.edit_cursor = move_note(first, p, stop, delta < 0 ? -1 : 1);
    end_chain_change(c);
    r.changed = true;
    return r;
  }
  // Events without a stop are limited by their own time alone.
  t = std::clamp(t, 0, kLastTime);
  if (t == time_of(p)) return r;
  const int sign = t < time_of(p) ? -1 : 1;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  set_event_time(p, static_cast<std::uint32_t>(t));
  c.ed.edit_cursor = move_event(first, p, sign);
  end_chain_change(c);
  r.changed = true;
  return r;
}

// A note's length set: its stop gets the new time, cut where the next note
// of the same channel and pitch begins.
EditResult set_length(EditorContext& c, std::int32_t length) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  if (!is_note_start(p)) return r;
  Event* stop = stop_of(p);
  if (stop == nullptr) return r;
  const std::int32_t start = time_of(p);
  // Limits the length so that the stop stays on the time line; a length of 0 is allowed.
  length = std::clamp(length, 0, kLastTime - start);
  std::int32_t end = start + length;
  // Example: a note at 0 is given length 100 and another of the same channel and pitch starts at
  // 60; the stop goes to 60. Otherwise the second note would start before the first one's stop,
  // and the stops would pair differently.
  for (Event* e = next_event(p); is_event_kind(event_kind(e)) && time_of(e) <= end; e = next_event(e))
    if (is_note_start(e) && event_kind(e) == event_kind(p) && event_data1(e) == event_data1(p)) {
      end = time_of(e);
      break;
    }
  if (end == time_of(stop)) return r;
  const int sign = end < time_of(stop) ? -1 : 1;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  set_event_time(stop, static_cast<std::uint32_t>(end));
  (void)move_event(edited_first(c.s(), c.ed), stop, sign);
  end_chain_change(c);
  r.changed = true;
  return r;
}

// A tempo set in hundredths, kept within 1.00-250.00 beats per minute.
EditResult set_tempo(EditorContext& c, int tempo) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  // Clamped before the comparison, so asking for more at the upper limit counts as no change.
  tempo = std::clamp(tempo, kMinTempo, kMaxTempo);
  if (tempo == tempo_value(p)) return r;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  write_tempo_event(p, event_time(p), tempo);
  end_chain_change(c);
  r.changed = true;
  return r;
}

// A channel message's byte set in place; the engine reads bytes one at a
// time, and a note's own notes are released first so that no note stays on
// with its old channel or pitch.
EditResult set_channel_byte(EditorContext& c, int which, int value) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  const bool note = is_note_start(p);
  // Found before any byte changes, because the stop is matched by the note's present channel and
  // pitch.
  Event* stop = note ? stop_of(p) : nullptr;
  int now = which == 0 ? (k & 0x0F) : which == 1 ? event_data1(p) : event_data2(p);
  if (value == now) return r;
  if (const Message* m = save_undo_copy(c)) r.message = m;
  if (note || is_note_stop(p)) release_edited_notes(c);
  auto apply = [&](Event* e) {
    if (which == 0)
      set_event_kind(e, static_cast<std::uint8_t>((event_kind(e) & 0xF0) | (value & 0x0F)));
    else if (which == 1)
      set_event_data1(e, static_cast<std::uint8_t>(value));
    else
      set_event_data2(e, static_cast<std::uint8_t>(value));
  };
  apply(p);
  // A note's stop follows its channel and pitch.
  if (stop != nullptr && which != 2) apply(stop);
  r.changed = true;
  // A changed channel or a control change is not worth hearing; a new pitch, velocity or other
  // data byte is reported for sounding.
  r.sound = which != 0 && (k & 0xF0) != 0xB0;
  return r;
}

int denominator_for(int typed) noexcept {
  // Rounds down to a power of two from 2 to 16: 6 gives 4, 12 gives 8, 1 gives 2.
  int d = 2;
  typed = std::clamp(typed, 2, 16);
  while (d * 2 <= typed) d *= 2;
  return d;
}

}  // namespace

// --- field edits ------------------------------------------------------------------

EditResult set_field(EditorContext& c, Field f, std::int32_t value) {
  // Typed values are clamped to the field's range, not refused. A field that the kind of event
  // does not have gives an empty result, with nothing changed and no message.
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  if (!is_event_kind(k)) return {};
  const bool channel_message = is_channel_kind(k);
  const bool stop = is_note_stop(p);
  switch (f) {
    case Field::position:
      return move_to(c, value);
    case Field::channel:
      if (!channel_message || stop) return {};
      // Channels are shown as 1-16 and stored as 0-15.
      return set_channel_byte(c, 0, std::clamp<int>(value, 1, 16) - 1);
    case Field::data1:
      // Only the whole beats are replaced and the hundredths stay: 90 typed over 120.50 gives
      // 90.50. set_tempo applies the final limits, so 250 with hundredths ends at the maximum.
      if (k == EV_TEMPO) return set_tempo(c, std::clamp<int>(value, 1, 250) * 100 + event_data2_raw(p));
      if (k == EV_SIGNATURE) return set_signature(c, p, std::clamp<int>(value, 1, 32), signature_denominator(p));
      if (!channel_message || stop) return {};
      return set_channel_byte(c, 1, std::clamp<int>(value, 0, 127));
    case Field::data2:
      if (k == EV_TEMPO) return set_tempo(c, event_data1_raw(p) * 100 + std::clamp<int>(value, 0, 99));
      if (k == EV_SIGNATURE) return set_signature(c, p, signature_numerator(p), denominator_for(value));
      // A note's velocity starts at 1, as a note-on with velocity 0 is a note-off in MIDI and the
      // note would lose its start.
      if (is_note_start(p)) return set_channel_byte(c, 2, std::clamp<int>(value, 1, 127));
      // The remaining kinds with a second data byte: note-off, key pressure, control change and
      // pitch bend. Program change and channel pressure have only one.
      if ((k & 0xF0) == 0x80 || (k >= 0xA0 && k <= 0xBF) || (k & 0xF0) == 0xE0)
        return set_channel_byte(c, 2, std::clamp<int>(value, 0, 127));
      return {};
    case Field::info:
      // For a note the info field is its length; for control and program changes it is the first
      // data byte, the same one that data1 edits.
      if (is_note_start(p)) return set_length(c, value);
      if ((k & 0xF0) == 0xB0 || (k & 0xF0) == 0xC0) return set_channel_byte(c, 1, std::clamp<int>(value, 0, 127));
      return {};
  }
  return {};
}

// Works out the stepped value and passes it to the same setters as typed values, so limits and
// refusals are theirs. `unit` is the step in ticks for times and lengths, at least 1.
EditResult step_field(EditorContext& c, Field f, int delta, std::int32_t unit) {
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  if (!is_event_kind(k) || delta == 0) return {};
  switch (f) {
    case Field::position:
      if (k == EV_SIGNATURE) {
        if (first_in_chain(c, p)) return {};
        // A signature steps in bars of the one before it, the unit in which move_to lets it move.
        // The first has none before it and stays.
        return move_to(c, time_of(p) + delta * bar_of(prev_event(p)));
      }
      return move_to(c, time_of(p) + delta * std::max(unit, 1));
    case Field::channel:
      return set_field(c, f, (k & 0x0F) + 1 + delta);
    case Field::data1:
      if (k == EV_TEMPO) return set_field(c, f, event_data1_raw(p) + delta);
      if (k == EV_SIGNATURE) return set_field(c, f, signature_numerator(p) + delta);
      return set_field(c, f, event_data1(p) + delta);
    case Field::data2:
      if (k == EV_TEMPO) {
        // The hundredths carry into the whole beats.
        const int whole = event_data1_raw(p), cents = event_data2_raw(p);
        int t = std::clamp(whole, 1, 250) * 100 + cents + delta;
        // Example: 120.95 stepped by 10 is 12095 + 10 = 12105, shown as 121.05. The event's two
        // fields are read as one number here, and set_tempo cuts it to its own maximum.
        t = std::clamp(t, 100, 250 * 100 + 99);
        return set_tempo(c, t);
      }
      if (k == EV_SIGNATURE) {
        int d = signature_denominator(p);
        // Each step doubles or halves, so the denominator stays a power of two: two steps up from
        // 4 give 16, where it stops.
        for (int i = 0; i < std::abs(delta); ++i) d = delta > 0 ? std::min(d * 2, 16) : std::max(d / 2, 2);
        return set_signature(c, p, signature_numerator(p), d);
      }
      return set_field(c, f, event_data2(p) + delta);
    case Field::info:
      if (is_note_start(p)) {
        Event* s = stop_of(p);
        if (s == nullptr) return {};
        return set_length(c, time_of(s) - time_of(p) + delta * std::max(unit, 1));
      }
      return set_field(c, f, event_data1(p) + delta);
  }
  return {};
}

// Position comes back empty, and so does the length of a note without a stop. The other fields
// give the number that set_field takes for the same field.
std::string field_value_text(const EditorContext& c, Field f) {
  const Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  switch (f) {
    case Field::position: return {};
    case Field::channel: return std::to_string((k & 0x0F) + 1);
    case Field::data1:
      if (k == EV_TEMPO || k == EV_SIGNATURE) return std::to_string(event_data1_raw(p));
      return std::to_string(event_data1(p));
    case Field::data2:
      if (k == EV_TEMPO || k == EV_SIGNATURE) return std::to_string(event_data2_raw(p));
      return std::to_string(event_data2(p));
    case Field::info:
      if (is_note_start(p)) {
        const NoteStop ns = note_stop_of(const_cast<Event*>(p));
        // The same test as in stop_of, repeated because that takes a non-const event. The length
        // is the distance to the stop in ticks.
        if (ns.open == 0 && !is_end(ns.stop)) return std::to_string(time_of(ns.stop) - time_of(p));
        return {};
      }
      return std::to_string(event_data1(p));
  }
  return {};
}

// --- the event commands ----------------------------------------------------------

EditResult insert_note(EditorContext& c) {
  // Three cases by cursor: at the chain's end a template note at the song start, on a note a copy
  // of it, on another event a short template note right after it. The new stop goes in after the
  // start, and the cursor ends on the start.
  EditResult r;
  if (!edits_track(c.ed) || !enough_blocks(c)) return r;
  Templates& tm = c.memory.templates;
  Event* p = c.ed.edit_cursor;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  Event* first = edited_first(c.s(), c.ed);
  Event* note = nullptr;
  auto fail = [&] {
    end_chain_change(c);
    return EditResult{false, &msg::kNotEnoughMemory, false};
  };
  if (is_end(p)) {
    // The template's status is a note-on; 16 less turns 0x9n into 0x8n, the note-off on the same
    // channel.
    const std::uint8_t st = tm.note_status;
    Event* at = at_or_after(first, kSongStart);
    if (!insert_at(c, at, make_short(kSongStart, st, tm.note_pitch, tm.note_velocity))) return fail();
    note = at;
    if (!insert_at(c, at_or_after(first, kSongStart + 1),
                   make_short(kSongStart + 1, static_cast<std::uint8_t>(st - 16), tm.note_pitch, tm.note_velocity)))
      return fail();
  } else if (is_note_start(p)) {
    // A second note like this one, in front of it, with the same length.
    tm.note_status = event_kind(p);
    tm.note_pitch = event_data1(p);
    tm.note_velocity = event_data2(p);
    Event* old_stop = stop_of(p);
    // A note without a stop counts as having no length, so the copy's stop gets the time of the
    // start.
    const std::int32_t off_time = old_stop != nullptr ? time_of(old_stop) : time_of(p);
    const std::uint8_t st = tm.note_status;
    // The copied values also become the template, so the next note inserted at another event looks
    // like this one.
    if (!insert_at(c, p, make_short(event_time(p), st, tm.note_pitch, tm.note_velocity))) return fail();
    note = p;
    // Its stop after the old note's stop (the old note closes first).
    Event* old = next_event(p);
    // The insert moved the old note one slot on, and old_stop no longer points at its stop. The
    // stop is therefore searched again from the old note's new place.
    Event* where = old_stop != nullptr ? next_event(stop_of(old)) : next_event(old);
    if (!insert_at(c, where,
                   make_short(static_cast<std::uint32_t>(off_time), static_cast<std::uint8_t>(st - 16), tm.note_pitch, 64)))
      return fail();
  } else {
    const std::uint8_t st = tm.note_status;
    const std::int32_t t = time_of(p);
    Event* at = next_event(p);
    if (!insert_at(c, at, make_short(static_cast<std::uint32_t>(t), st, tm.note_pitch, tm.note_velocity))) return fail();
    note = at;
    // One tick long, unless a note of the same pitch starts at this time
    // after it: then its stop follows it at once, so that each note keeps
    // its own stop.
    bool same_follows = false;
    Event* e = next_event(note);
    // The loop runs through all events at time t and leaves e on the first later one, from where
    // the place for the stop is searched.
    for (; is_event_kind(event_kind(e)) && time_of(e) == t; e = next_event(e))
      if (is_note_start(e) && event_kind(e) == st && event_data1(e) == tm.note_pitch) same_follows = true;
    Event* where = same_follows ? next_event(note) : at_or_after(e, t + 1);
    // Example: at 480 the stop goes to 481, or to 480 when a note of the same pitch follows at
    // 480. On the last tick the stop shares the start's time.
    const std::int32_t off = same_follows ? t : std::min(t + 1, kLastTime);
    if (!insert_at(c, where, make_short(static_cast<std::uint32_t>(off), static_cast<std::uint8_t>(st - 16), tm.note_pitch, 64)))
      return fail();
  }
  c.ed.edit_cursor = note;
  end_chain_change(c);
  r.changed = true;
  r.sound = true;
  return r;
}

// The new event is built completely in `fresh` and its place chosen before prepare, so refusals up
// to there leave the chain alone. On a track the templates decide what comes at the end of the
// chain and beside notes.
EditResult insert_other(EditorContext& c) {
  EditResult r;
  if (!enough_blocks(c)) return r;
  Templates& tm = c.memory.templates;
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  Event fresh{};
  Event* at = nullptr;
  Event* first = edited_first(c.s(), c.ed);
  switch (c.ed.kind) {
    case ChainKind::tempo:
      if (is_end(p)) {
        write_tempo_event(&fresh, kSongStart, kDefaultTempo);
        at = at_or_after(first, kSongStart);
      } else {
        // A tempo is doubled at the same time, directly behind the original, ready to be moved or
        // changed.
        fresh = *p;
        at = next_event(p);
      }
      break;
    case ChainKind::signature: {
      if (is_end(p)) return r;
      const std::int32_t t = time_of(p) + bar_of(p);
      if (t >= kLastTime) return r;
      Event* next = next_signature(p);
      // The new signature goes one bar after this one and needs a full bar before the next. With
      // 4/4 here and the next signature 4 quarters on it is refused; at 8 quarters it fits between
      // them.
      if (next != nullptr && time_of(next) - time_of(p) < 2 * bar_of(p)) return r;
      write_signature_event(&fresh, static_cast<std::uint32_t>(t), signature_numerator(p), signature_denominator(p));
      at = next_event(p);
      break;
    }
    case ChainKind::track:
      if (is_end(p)) {
        switch (tm.other_kind) {
          case OtherKind::channel: fresh = make_short(kSongStart, tm.other_status, tm.other_data1, tm.other_data2); break;
          case OtherKind::sysex: fresh = minimal_sysex(kSongStart); break;
          case OtherKind::text: fresh = empty_text(kSongStart, false); break;
          case OtherKind::lyric: fresh = empty_text(kSongStart, true); break;
        }
        at = at_or_after(first, kSongStart);
      } else {
        const std::uint32_t t = event_time(p);
        // Beside a note the last other channel message is repeated, since notes have their own
        // command.
        if (k >= 0x80 && k <= 0x9F) {
          fresh = make_short(t, tm.other_status, tm.other_data1, tm.other_data2);
        } else if (is_channel_kind(k)) {
          // Beside another channel message that message is copied and becomes the template for
          // later inserts.
          fresh = make_short(t, k, event_data1(p), event_data2(p));
          tm.other_status = k;
          tm.other_data1 = event_data1(p);
          tm.other_data2 = event_data2(p);
          tm.other_kind = OtherKind::channel;
        } else if (k == EV_SYSEX) {
          // The content of a long dump or text is not copied: the new event is an empty one of the
          // same kind.
          fresh = minimal_sysex(t);
        } else {
          fresh = empty_text(t, text_subtype(p) == kTextLyric);
        }
        at = next_event(p);
      }
      break;
  }
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  if (!insert_at(c, at, fresh)) {
    end_chain_change(c);
    return {false, &msg::kNotEnoughMemory, false};
  }
  c.ed.edit_cursor = at;
  end_chain_change(c);
  r.changed = true;
  return r;
}

EditResult delete_current(EditorContext& c) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  if (!is_event_kind(k)) return r;
  Event* first = edited_first(c.s(), c.ed);
  // Deleting only the stop would leave its note open, so the user is asked first.
  if (is_note_stop(p) && !c.pc.ask(emsg::kDeleteNoteOff)) return r;
  // The first signature stays because the bars from the start of the song are counted with it, and
  // other edits here measure against the signature before.
  if (k == EV_SIGNATURE && p == first) return r;
  // The tempo chain keeps one event: the engine takes its tempo from it.
  if (k == EV_TEMPO && p == first && is_end(next_event(p))) return r;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  if (k == EV_SIGNATURE) {
    // The bars before the next signature keep their number.
    if (Event* next = next_signature(p)) {
      const std::int32_t distance = time_of(next) - time_of(p);
      const std::int32_t bars = distance / std::max(bar_of(p), 1);
      // The stretch up to the next signature is now counted in bars of the one before. Deleting a
      // 3/4 that lasts 4 bars after a 4/4 makes 12 quarters into 16, so the later ones move 4
      // quarters on.
      if (!move_later_signatures(p, bars * bar_of(prev_event(p)) - distance)) {
        end_chain_change(c);
        return {false, &emsg::kMeasureOverflow, false};
      }
    }
  }
  if (is_note_start(p))
    if (Event* s = stop_of(p)) remove_event(c, s);
  // The note's stop has to go before this. It lies further along, so removing it leaves p in
  // place; once the note itself is gone, p holds another event and the stop could not be found
  // from it.
  remove_event(c, p);
  // The event that followed takes the slot; past the last, the one before.
  Event* now = p;
  if (is_end(now) && !at_chain_start(now)) now = prev_event(now);
  if (!is_end(now) && !c.memory.filters.listed(now)) {
    // When the filters hide the event now under the cursor, the next listed one is taken, or the
    // previous listed one if none follows.
    Event* n = next_listed(c, now);
    now = is_end(n) && !at_chain_start(now) ? previous_listed(c, now) : n;
  }
  c.ed.edit_cursor = now;
  end_chain_change(c);
  r.changed = true;
  return r;
}

// Steps the event to the next kind. A note-off switches between its two forms, 0x8n and 0x9n with
// velocity 0; other events go from 0xAn through 0xBn, 0xCn, 0xDn and 0xEn to system exclusive,
// text, lyric and back to 0xAn. A note start is left alone, as its stop would lose its partner.
EditResult change_event(EditorContext& c) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  const std::uint8_t k = event_kind(p);
  if (!edits_track(c.ed) || !is_event_kind(k)) return r;
  Templates& tm = c.memory.templates;
  const std::uint8_t ch = k & 0x0F;
  const std::uint32_t t = event_time(p);
  auto set_short = [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    if (const Message* m = save_undo_copy(c)) r.message = m;
    release_edited_notes(c);
    write_short(p, t, status, d1, d2);
    r.changed = true;
  };
  if ((k & 0xF0) == 0x80) {
    set_short(static_cast<std::uint8_t>(0x90 | ch), event_data1(p), 0);
  } else if ((k & 0xF0) == 0x90) {
    if (event_data2(p) != 0) return r;
    set_short(static_cast<std::uint8_t>(0x80 | ch), event_data1(p), 64);
  } else if (k >= 0xA0 && k <= 0xDF) {
    // Adding 16 raises the message type and keeps the channel: 0xB3 becomes 0xC3. The result is
    // also the new template.
    const auto next = static_cast<std::uint8_t>(k + 16);
    set_short(next, event_data1(p), event_data2(p));
    tm.other_status = next;
    tm.other_data1 = event_data1(p);
    tm.other_data2 = event_data2(p);
    tm.other_kind = OtherKind::channel;
  } else if ((k & 0xF0) == 0xE0) {
    // The data bytes are kept in the template because the dump has no room for them; they come
    // back when the cycle returns to a channel message.
    tm.other_data1 = event_data1(p);
    tm.other_data2 = event_data2(p);
    if (const Message* m = save_undo_copy(c)) r.message = m;
    const Event e = minimal_sysex(t);
    copy_slot(p, &e);
    r.changed = true;
  } else if (k == EV_SYSEX) {
    // Only an empty dump is turned into text, so this command does not throw away entered bytes.
    if (event_slot_count(p) > 1 || slot_byte(p, 0) != kSysexEnd) return {false, &emsg::kLongSysex, false};
    if (const Message* m = save_undo_copy(c)) r.message = m;
    const Event e = empty_text(t, false);
    copy_slot(p, &e);
    r.changed = true;
  } else if (k == EV_TEXT) {
    const bool lyric = text_subtype(p) == kTextLyric;
    const bool empty = slot_byte(p, 0) == 0;
    if (const Message* m = save_undo_copy(c)) r.message = m;
    // An empty lyric goes on to 0xAn with the template's channel and data. A lyric with content
    // switches back to plain text, so the content is kept.
    if (empty && lyric) {
      const Event e = make_short(t, static_cast<std::uint8_t>(0xA0 | (tm.other_status & 0x0F)), tm.other_data1, tm.other_data2);
      copy_slot(p, &e);
    } else {
      set_text_subtype(p, lyric ? 0 : kTextLyric);
    }
    r.changed = true;
  }
  return r;
}

EditResult quantize_current(EditorContext& c, bool quantize, int step) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  if (!edits_track(c.ed) || is_end(p)) return r;
  Event* first = edited_first(c.s(), c.ed);
  Event* stop = is_note_start(p) ? stop_of(p) : nullptr;
  // Events other than complete notes are not quantized; the cursor just moves on, so repeated
  // presses walk through the list.
  if (stop == nullptr) {
    c.ed.edit_cursor = next_listed(c, p);
    return r;
  }
  const std::int32_t old_t = time_of(p);
  // Which of the events at its time it was, so the next press takes the one after.
  int ordinal = 0;
  for (Event* e = at_or_after(first, old_t); e != p && !is_end(e); e = next_event(e)) ++ordinal;
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  // Earlier quantizing is undone in both cases. With `quantize` false this is the whole job;
  // otherwise the grid is applied to the result, so repeated quantizing does not add up.
  dequantize_note(p, stop);
  if (quantize) {
    // `step` is a fraction of a whole note: 16 gives a grid of sixteenths. 0 is treated as 1.
    Quantizer q(kTicksPerWhole / std::max(step, 1), c.pc.state.quantize, quantize_context(c.s(), c.ed.pattern));
    q.quantize_note(p, stop);
  }
  const std::int32_t new_t = time_of(p);
  Event* moved = p;
  if (new_t != old_t) moved = move_note(first, p, stop_of(p) != nullptr ? stop_of(p) : stop, new_t < old_t ? -1 : 1);
  end_chain_change(c);
  Event* e = at_or_after(first, old_t);
  // Picks the event that followed the note at its old time, leaving out the note itself. With A,
  // note, B at one time the ordinal is 1; A counts as 0 and the loop stops at B. If none is left
  // there, e ends on the first later event.
  for (int i = 0; !is_end(e) && time_of(e) == old_t; e = next_event(e)) {
    if (e == moved) continue;
    if (i++ == ordinal) break;
  }
  while (!is_end(e) && e == moved) e = next_event(e);
  if (!is_end(e) && !c.memory.filters.listed(e)) e = next_listed(c, e);
  c.ed.edit_cursor = e;
  r.changed = new_t != old_t;
  return r;
}

// --- system exclusive and text ------------------------------------------------------

std::vector<std::uint8_t> sysex_bytes(const Event* e) {
  std::vector<std::uint8_t> out{0xF0};
  if (event_kind(e) != EV_SYSEX) return out;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t b = slot_byte(e, i);
    out.push_back(b);
    if (b == kSysexEnd) return out;
  }
  for (const Event* s = next_slot(e); is_continuation_kind(event_kind(s)); s = next_slot(s)) {
    for (int i = 0; i < 6; ++i) {
      const std::uint8_t b = slot_byte(s, i);
      out.push_back(b);
      if (b == kSysexEnd) return out;
    }
  }
  return out;
}

// Reads in the same layout as a dump, but ends at a zero byte, which is not returned. Slots with a
// kind below 0x80 continue the text.
std::string event_text(const Event* e) {
  std::string out;
  if (event_kind(e) != EV_TEXT) return out;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t b = slot_byte(e, i);
    if (b == 0) return out;
    out.push_back(static_cast<char>(b));
  }
  for (const Event* s = next_slot(e); event_kind(s) < 0x80; s = next_slot(s)) {
    for (int i = 0; i < 6; ++i) {
      const std::uint8_t b = slot_byte(s, i);
      if (b == 0) return out;
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

namespace {

// The slots of a multi-slot event: the head with two bytes, then six a slot.
std::vector<Event> pack(const Event& head, const std::vector<std::uint8_t>& bytes) {
  std::vector<Event> slots{head};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i < 2) {
      set_slot_byte(&slots[0], static_cast<int>(i), bytes[i]);
      continue;
    }
    // Byte 2 opens the first further slot and byte 8 the next: 9 bytes fill the head with 2, one
    // slot with 6 and another with 1. The new slots are zeroed, so their kind stays below 0x80 and
    // marks them as continuations.
    const std::size_t j = (i - 2) % 6;
    if (j == 0) slots.push_back(Event{});
    set_slot_byte(&slots.back(), static_cast<int>(j), bytes[i]);
  }
  return slots;
}

// Fits the number of slots first and then writes the contents. The free blocks are checked
// beforehand, so a text or dump that is too long is refused while the old one is still whole.
EditResult replace_slots(EditorContext& c, const std::vector<Event>& slots) {
  EditResult r;
  Event* p = c.ed.edit_cursor;
  const int have = event_slot_count(p);
  const int want = static_cast<int>(slots.size());
  // One block more than the new slots may need, and the pool's spare.
  if (want > have && c.s().pool.free_block_count <= (want - have) / kEventsPerBlock + 3)
    return {false, &msg::kNotEnoughMemory, false};
  if (!prepare(c, r)) return {false, &msg::kEngineNotPaused, false};
  // Slots are taken away or added right behind the head, which therefore keeps its address and
  // stays under the cursor. What the slots in between held does not matter, as all are written
  // over below.
  for (int n = have; n > want; --n) (void)delete_slot(pool_of(c), edited_blocks(c.s(), c.ed), next_slot(p));
  for (int n = have; n < want; ++n)
    if (insert_slot(pool_of(c), edited_blocks(c.s(), c.ed), next_slot(p)) < 0) {
      end_chain_change(c);
      return {false, &msg::kNotEnoughMemory, false};
    }
  Event* w = p;
  for (const Event& e : slots) {
    copy_slot(w, &e);
    w = next_slot(w);
  }
  end_chain_change(c);
  r.changed = true;
  return r;
}

}  // namespace

EditResult replace_sysex(EditorContext& c, const std::vector<std::uint8_t>& dump) {
  Event* p = c.ed.edit_cursor;
  // Takes only a whole dump from F0 to the end mark. Without the end mark sysex_bytes would have
  // no end to find in the slots.
  if (event_kind(p) != EV_SYSEX || dump.size() < 2 || dump.front() != 0xF0 || dump.back() != kSysexEnd) return {};
  if (dump == sysex_bytes(p)) return {};
  Event head{};
  set_event_time(&head, event_time(p));
  set_event_kind(&head, EV_SYSEX);
  // The leading F0 is left out because the event's kind already stands for it; sysex_bytes puts it
  // back.
  return replace_slots(c, pack(head, std::vector<std::uint8_t>(dump.begin() + 1, dump.end())));
}

EditResult replace_text(EditorContext& c, const std::string& text) {
  Event* p = c.ed.edit_cursor;
  if (event_kind(p) != EV_TEXT) return {};
  std::vector<std::uint8_t> bytes;
  for (const char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == 0) break;
    // Text is kept to 7-bit characters, so a Latin-1 0xE9 is stored as a question mark. The
    // comparison below uses the converted bytes, so typing such a character where a question mark
    // is stored counts as no change.
    bytes.push_back(b >= 0x80 ? '?' : b);
  }
  if (std::string(bytes.begin(), bytes.end()) == event_text(p)) return {};
  // The closing zero is added after the comparison, as event_text does not return it. An empty
  // text is thus a head slot with a single 0.
  bytes.push_back(0);
  Event head{};
  set_event_time(&head, event_time(p));
  set_text_subtype(&head, text_subtype(p));
  set_event_kind(&head, EV_TEXT);
  return replace_slots(c, pack(head, bytes));
}

// Plays the event as its track would: a note start gets the track's channel, transposition and
// velocity settings, other channel messages go out as stored. Note stops and events outside a
// track make no sound.
void sound_event(EditorContext& c, const Event* e) {
  EngineState& s = c.s();
  const std::uint8_t k = event_kind(e);
  if (!is_channel_kind(k) || !edits_track(c.ed)) return;
  const TrackParams& tp = track_of(s, c.ed.pattern, c.ed.track);
  std::uint8_t status = k, d1 = event_data1(e), d2 = event_data2(e);
  if (k <= 0x9F) {
    if (!is_note_start(e)) return;
    // A track channel below kKeepChannel replaces the event's own; otherwise the channel in the
    // status byte is used.
    const int ch = tp.channel < kKeepChannel ? tp.channel.load() : (k & 0x0F);
    int note = d1 + tp.transpose;
    // In song mode the current row's transposition is added, unless it is switched off for this
    // port and channel. Pitch 60 with +2 from the track and +12 from the row sounds as 74; the sum
    // is then held within 0-127.
    if (s.song_mode != 0 && s.no_transpose[tp.port & 3][ch] == 0) {
      const int row = std::min<int>(s.song_row_index, kSongRows - 1);
      note += s.arrangement.load()[row].transpose;
    }
    status = static_cast<std::uint8_t>(0x90 | ch);
    d1 = static_cast<std::uint8_t>(std::clamp(note, 0, 127));
    d2 = map_velocity(d2, tp.compress, tp.velocity);
  }
  // The message and port must be complete before the request is raised, since the engine takes
  // them from these shared fields.
  s.send_message[0] = status;
  s.send_message[1] = d1;
  s.send_message[2] = d2;
  s.send_port = static_cast<std::uint8_t>(tp.port & 3);
  // The engine switches a note sent this way off by itself.
  (void)request_and_wait(s, s.send_request);
}

}  // namespace qvx::editors
