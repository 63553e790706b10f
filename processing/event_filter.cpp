#include "processing/event_filter.h"

#include <algorithm>
#include <unordered_set>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/chain_writer.h"
#include "processing/edit_frame.h"
#include "processing/undo.h"

namespace qvx {

namespace {

struct KindRule {
  std::uint8_t low, high;  // status range
  bool data1_test, data2_test;
};
constexpr KindRule kKindRules[kFilterKinds] = {
    {0x90, 0xF0, false, false}, {0x90, 0xF0, false, false}, {0x80, 0x8F, true, true},  {0x90, 0x9F, true, true},
    {0xA0, 0xAF, true, true},   {0xB0, 0xBF, true, true},   {0xC0, 0xCF, true, false}, {0xD0, 0xDF, true, false},
    {0xE0, 0xEF, true, true},   {0xF3, 0xF3, false, false}, {0xF0, 0xF0, false, false}};
static_assert(std::size(kKindRules) == kFilterKinds);

bool in(int v, int lo, int hi) noexcept { return v >= lo && v <= hi; }

bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

// The condition test shared by all three operations. `stop` is the note
// start's stop, nullptr when it has none or the event is no note start.
bool matches(const Event* e, const Event* stop, const FilterCondition& c, std::int32_t from, std::int32_t to) noexcept {
  const auto t = static_cast<std::int32_t>(event_time(e));
  if (t < from || t >= to) return false;
  const std::uint8_t k = event_kind(e);
  const KindRule& rule = kKindRules[c.kind];
  if (k < rule.low || k > rule.high) return false;
  if (!in(k & 0x0F, c.channel_low, c.channel_high)) return false;
  if (rule.data1_test && !in(event_data1(e), c.data1_low, c.data1_high)) return false;
  if (rule.data2_test && !in(event_data2(e), c.data2_low, c.data2_high)) return false;
  if (stop != nullptr && c.length_mode != LengthMode::ignore && c.kind != kKindAllEvents &&
      c.kind != kKindAllChannelEvents) {
    const std::int32_t length = static_cast<std::int32_t>(event_time(stop)) - t;
    return c.length_mode == LengthMode::shorter ? length < c.length : length > c.length;
  }
  return true;
}

// Whether a system-exclusive or text event in the range is selected.
bool multi_slot_selected(std::uint8_t kind, int condition_kind) noexcept {
  return condition_kind == kKindAllEvents || (condition_kind == kKindSysex && kind == EV_SYSEX) ||
         (condition_kind == kKindText && kind == EV_TEXT);
}

int apply_op(int v, char op, int amount) noexcept {
  std::int32_t r = v;
  if (op == '+') r = v + amount;
  else if (op == '-') r = v - amount;
  else r = v * amount / 100;
  return std::clamp<std::int32_t>(r, 0, 127);
}

struct Range {
  std::int32_t from, to;
};
// The range a dialog's part mode gives; false when left > right.
bool range_of(const ProcessContext& c, bool part, Range& r) noexcept {
  if (!part) {
    r = {0, kEndOfTimeline};
    return true;
  }
  r = {c.state.part.left, c.state.part.right};
  return r.from <= r.to;
}

// Two events at one tick that sound the same: equal status (or kind, when
// the track's channel replaces theirs), note number, and for anything but a
// note the value too; texts must match in every character.
bool duplicates(const Event* a, const Event* b, bool same_channel_anyway) noexcept {
  const std::uint8_t ka = event_kind(a), kb = event_kind(b);
  if ((is_channel_kind(ka) && same_channel_anyway) ? (ka & 0xF0) != (kb & 0xF0) : ka != kb) return false;
  if (event_data1(a) != event_data1(b)) return false;
  if (is_note_start(a)) return is_note_start(b);
  if (ka == EV_TEXT) {
    const int n = event_slot_count(a);
    if (event_slot_count(b) != n || event_data1_raw(a) != event_data1_raw(b) ||
        event_data2_raw(a) != event_data2_raw(b) || text_subtype(a) != text_subtype(b))
      return false;
    const Event* p = next_slot(a);
    const Event* q = next_slot(b);
    for (int i = 1; i < n; ++i, p = next_slot(p), q = next_slot(q))
      for (int j = 0; j < 6; ++j)
        if (slot_byte(p, j) != slot_byte(q, j)) return false;
    return true;
  }
  return event_data2(a) == event_data2(b);
}

bool dedupe_candidate(const Event* e) noexcept { return event_kind(e) != EV_SYSEX && !is_note_stop(e); }

// Removes the event at p with its continuation slots (and blocks emptied).
void delete_group(PoolState& pool, TrackParams& tp, Event* p) noexcept {
  const int n = event_slot_count(p);
  for (int i = 0; i < n; ++i) delete_slot(pool, tp.block_count, p);
}

}  // namespace

bool valid_condition(const FilterCondition& c, bool for_transform) noexcept {
  const bool kind_ok = for_transform ? in(c.kind, 1, 8) : in(c.kind, 0, kFilterKinds - 1);
  return kind_ok && in(c.channel_low, 0, 15) && in(c.channel_high, c.channel_low, 15) && in(c.data1_low, 0, 127) &&
         in(c.data1_high, c.data1_low, 127) && in(c.data2_low, 0, 127) && in(c.data2_high, c.data2_low, 127) &&
         in(static_cast<int>(c.length_mode), 0, 2) && in(c.length, 0, kEndOfTimeline);
}

bool valid_result(const TransformResult& r) noexcept {
  auto op_ok = [](char op) { return op == '+' || op == '-' || op == '%'; };
  return in(r.kind, 1, 8) && in(r.channel, -1, 15) && in(r.data1, -2, 127) && in(r.data2, -2, 127) &&
         op_ok(r.data1_op) && op_ok(r.data2_op) && in(r.data1_amount, -1, 999) && in(r.data2_amount, -1, 999);
}

FilterCondition every_event_condition() noexcept { return FilterCondition{}; }

const Message* filter_track(EngineState& s, int pattern, int track, FilterOperation op, const FilterCondition& cond,
                            std::int32_t from, std::int32_t to) {
  TrackParams& tp = track_of(s, pattern, track);
  PoolState& pool = s.pool;
  const bool keep = op == FilterOperation::keep_events;
  const NotePairs pairs(tp.first_event);
  ChainWriter w(pool);
  for (Event* q = tp.first_event; !at_end(q); q = next_event(q)) {
    const std::uint8_t k = event_kind(q);
    if (k == EV_SYSEX || k == EV_TEXT) {
      const auto t = static_cast<std::int32_t>(event_time(q));
      const bool selected = t >= from && t < to && multi_slot_selected(k, cond.kind);
      if (selected == keep) w.put_group(q);
      continue;
    }
    if (is_note_start(q)) {
      Event* stop = pairs.stop_of(q);
      if (matches(q, stop, cond, from, to) == keep) {
        w.put(*q);
        if (stop != nullptr) w.put(*stop);
      }
      continue;
    }
    if (is_note_stop(q)) continue;  // stops travel with their starts
    const bool m = matches(q, nullptr, cond, from, to);
    if (keep ? m : (!m && k >= 0xA0 && k <= 0xEF)) w.put(*q);
  }
  std::uint16_t blocks = 0;
  Event* fresh = w.finish(blocks);
  if (fresh == nullptr) return &msg::kNotEnoughMemory;
  sort_chain(fresh);

  // The old chain played until now; the engine lets go of it before it goes.
  if (!edit_frame_begin(s, pattern, track)) {
    release_chain(pool, fresh);
    return &msg::kEngineNotPaused;
  }
  char name[kNameLength + 1];
  std::copy(tp.name, tp.name + kNameLength + 1, name);
  clear_track(pool, tp);
  tp.first_event = fresh;
  tp.current_event = fresh;
  tp.block_count = blocks;
  std::copy(name, name + kNameLength + 1, tp.name);
  edit_frame_end(s, pattern, track);
  return nullptr;
}

ProcResult filter_events(ProcessContext& c, int pattern, int track, FilterOperation op,
                         const FilterCondition& condition, bool part) {
  if (!valid_pattern(pattern) || !valid_track(track) || !valid_condition(condition, false))
    return ProcResult::invalid();
  if (const Message* m = refuse_track_function(c.s, pattern, track, true)) return ProcResult::refused(*m);
  Range r{};
  if (!range_of(c, part, r)) return ProcResult::refused(msg::kLeftBiggerThanRight);
  const Message* warning = save_track_undo(c, pattern, track);
  if (c.s.pool.free_block_count < track_of(c.s, pattern, track).block_count + 3)
    return ProcResult::failed(msg::kNotEnoughMemory, warning);
  if (const Message* m = filter_track(c.s, pattern, track, op, condition, r.from, r.to))
    return m == &msg::kEngineNotPaused ? ProcResult::refused(*m) : ProcResult::failed(*m, warning);
  return ProcResult::done(warning);
}

ProcResult transform_events(ProcessContext& c, int pattern, int track, const FilterCondition& cond,
                            const TransformResult& result, bool part) {
  if (!valid_pattern(pattern) || !valid_track(track) || !valid_condition(cond, true) || !valid_result(result))
    return ProcResult::invalid();
  EngineState& s = c.s;
  if (const Message* m = refuse_track_function(s, pattern, track, true)) return ProcResult::refused(*m);
  Range r{};
  if (!range_of(c, part, r)) return ProcResult::refused(msg::kLeftBiggerThanRight);
  const Message* warning = save_track_undo(c, pattern, track);
  TrackParams& tp = track_of(s, pattern, track);
  if (s.pool.free_block_count < tp.block_count + 3) return ProcResult::failed(msg::kNotEnoughMemory, warning);

  // The engine skips the track while note numbers change, so that no note
  // goes out with one number and stops with another.
  if (!edit_frame_begin(s, pattern, track)) return ProcResult::refused(msg::kEngineNotPaused);
  const bool stops_with_starts_only = cond.kind == kKindNote && cond.data2_high > 0;
  // Taken before the first note changes its number: afterwards a stop
  // renumbered with its start could be mistaken for another note's.
  const NotePairs pairs(tp.first_event);
  std::unordered_set<const Event*> changed_stops;
  for (Event* e = tp.first_event; !at_end(e); e = next_event(e)) {
    const std::uint8_t k = event_kind(e);
    if (k == EV_SYSEX || k == EV_TEXT) continue;
    const bool start = is_note_start(e);
    if (!start && is_note_stop(e) && (stops_with_starts_only || changed_stops.count(e) != 0)) continue;
    Event* stop = start ? pairs.stop_of(e) : nullptr;
    if (!matches(e, stop, cond, r.from, r.to)) continue;
    if (stop != nullptr) changed_stops.insert(stop);

    const int d1 = event_data1(e);
    const int d2 = event_data2(e);
    auto set_kind_channel = [](Event* p, int channel) {
      set_event_kind(p, static_cast<std::uint8_t>((event_kind(p) & 0xF0) | channel));
    };
    auto set_data1_both = [&](int v) {
      set_event_data1(e, static_cast<std::uint8_t>(v));
      if (stop != nullptr) set_event_data1(stop, static_cast<std::uint8_t>(v));
    };
    if (result.channel != -1) {
      set_kind_channel(e, result.channel);
      if (stop != nullptr) set_kind_channel(stop, result.channel);
    }
    if (result.data1 != -1) set_data1_both(result.data1 == -2 ? d2 : result.data1);
    if (result.data2 != -1) {
      int v = result.data2;
      if (start)
        v = result.data2 == -2 ? (d1 == 0 ? 1 : d1) : (result.data2 == 0 ? 1 : result.data2);
      else if (result.data2 == -2)
        v = d1;
      set_event_data2(e, static_cast<std::uint8_t>(v));
    }
    if (result.kind > 1)
      set_event_kind(e, static_cast<std::uint8_t>(result.kind * 16 + (event_kind(e) & 0x0F) + 0x60));
    if (result.data1_amount != -1) set_data1_both(apply_op(event_data1(e), result.data1_op, result.data1_amount));
    if (result.data2_amount != -1) {
      int v = apply_op(event_data2(e), result.data2_op, result.data2_amount);
      if (start && v == 0) v = 1;
      set_event_data2(e, static_cast<std::uint8_t>(v));
    }
  }
  edit_frame_end(s, pattern, track);
  const ProcResult check = run_track_check(c, pattern, track, false);
  (void)check;  // the check's own Cancel leaves the transform as it is
  return ProcResult::done(warning);
}

ProcResult run_track_check(ProcessContext& c, int pattern, int track, bool take_undo) {
  if (!valid_pattern(pattern) || !valid_track(track)) return ProcResult::invalid();
  EngineState& s = c.s;
  if (const Message* m = refuse_track_function(s, pattern, track, true)) return ProcResult::refused(*m);
  if (!c.ask(msg::kCheckTrack)) return ProcResult::cancelled();
  const Message* warning = take_undo ? save_track_undo(c, pattern, track) : nullptr;
  TrackParams& tp = track_of(s, pattern, track);
  PoolState& pool = s.pool;
  if (!edit_frame_begin(s, pattern, track)) return ProcResult::refused(msg::kEngineNotPaused);

  // Unclosed notes get a stop at their own tick while blocks remain. A
  // stop right behind its start pairs with it and changes no other pair,
  // and starts keep their order, so the k-th start met is the k-th pair.
  {
    const NotePairs pairs(tp.first_event);
    std::size_t k = 0;
    for (Event* q = tp.first_event; !at_end(q); q = next_event(q)) {
      if (!is_note_start(q)) continue;
      if (pairs.pairs()[k++].stop != nullptr) continue;
      if (pool.free_block_count <= 3 || insert_slot(pool, tp.block_count, q) < 0) break;
      Event* stop = next_slot(q);
      set_event_kind(stop, static_cast<std::uint8_t>(event_kind(q) - 0x10));
      set_event_data2(stop, 64);
      clear_event_attributes(stop);
      q = stop;
    }
  }

  // Stops without a start, then the later of two equal events at one tick
  // (a note with its stop). What goes is marked first and removed from the
  // last slot back, so the marks keep pointing at what they marked.
  auto remove_marked = [&](const std::unordered_set<const Event*>& marked) {
    for (Event* q = chain_last_event(tp.first_event); slot_index(q) != 0 && !at_end(q);) {
      Event* before = prev_event(q);
      if (marked.count(q) != 0) delete_group(pool, tp, q);
      q = before;
    }
  };
  {
    const NotePairs pairs(tp.first_event);
    std::unordered_set<const Event*> lone;
    for (Event* q = tp.first_event; !at_end(q); q = next_event(q))
      if (is_note_stop(q) && !pairs.ends_a_pair(q)) lone.insert(q);
    remove_marked(lone);
  }

  const NotePairs pairs(tp.first_event);
  std::unordered_set<const Event*> doubled;
  const bool same_channel_anyway = tp.channel != kKeepChannel;
  for (Event* q = chain_last_event(tp.first_event); slot_index(q) != 0 && !at_end(q); q = prev_event(q)) {
    if (!dedupe_candidate(q)) continue;
    for (Event* r = prev_event(q); slot_index(r) != 0 && event_time(r) == event_time(q); r = prev_event(r)) {
      if (!dedupe_candidate(r) || !duplicates(r, q, same_channel_anyway)) continue;
      doubled.insert(q);
      if (is_note_start(q))
        if (Event* stop = pairs.stop_of(q)) doubled.insert(stop);
      break;
    }
  }
  remove_marked(doubled);

  edit_frame_end(s, pattern, track);
  return ProcResult::done(warning);
}

}  // namespace qvx
