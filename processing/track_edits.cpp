#include "processing/track_edits.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/chain_writer.h"
#include "processing/edit_frame.h"
#include "processing/undo.h"

namespace qvx {

namespace {

bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

bool in(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept { return v >= lo && v <= hi; }

struct Range {
  std::int64_t from = 0;
  std::int64_t to = std::int64_t{kMaxEventTime} + 1;  // exclusive
  bool contains(std::int64_t t) const noexcept { return t >= from && t < to; }
};

// The frame's opening: the refusals, the part range, the function's own
// question. `ok` false: `result` says why nothing changed.
struct Opening {
  bool ok;
  ProcResult result;
  Range range;
};
Opening open_function(ProcessContext& c, int pattern, int track, bool part, const Message* question) {
  if (const Message* m = refuse_track_function(c.s, pattern, track, true))
    return {false, ProcResult::refused(*m), {}};
  Range r;
  if (part) {
    if (c.state.part.left > c.state.part.right) return {false, ProcResult::refused(msg::kLeftBiggerThanRight), {}};
    r = {c.state.part.left, c.state.part.right};
  }
  if (question != nullptr && !c.ask(*question)) return {false, ProcResult::cancelled(), r};
  return {true, ProcResult::done(), r};
}

// The undo copy, given up (with its warning) when it would leave `need`
// blocks or fewer free for the work itself.
const Message* undo_leaving(ProcessContext& c, int pattern, int track, std::int32_t need) noexcept {
  const Message* warning = save_track_undo(c, pattern, track);
  if (c.s.pool.free_block_count <= need) {
    if (c.state.undo.present) discard_track_undo(c);
    return &msg::kUndoWontWork;
  }
  return warning;
}

// Blocks the free list must hold more than for a new chain like the track's.
std::int32_t rebuild_need(const TrackParams& tp) noexcept { return blocks_for_slots(chain_slot_count(tp.first_event)); }

// Whether the blocks a rebuild needs can be had at all (an undo copy held
// now is given back before a new one is taken).
bool rebuild_fits(const ProcessContext& c, const TrackParams& tp) noexcept {
  const std::int32_t undo_blocks = c.state.undo.present ? c.state.undo.params.block_count : 0;
  return c.s.pool.free_block_count + undo_blocks > rebuild_need(tp);
}

// Runs an in-place change with the engine off the track. False when the
// engine did not let go of it (nothing changed).
[[nodiscard]] bool change_in_place(EngineState& s, int pattern, int track, const std::function<void(TrackParams&)>& f) {
  if (!edit_frame_begin(s, pattern, track)) return false;
  f(track_of(s, pattern, track));
  edit_frame_end(s, pattern, track);
  return true;
}

int pitch_key(const Event* e) noexcept { return (event_kind(e) & 0x0F) * 128 + event_data1(e); }

// A stop given a new time. A stop given the time of the next start of its
// pitch goes right in front of that start (`before`), so that it still
// pairs with its own.
struct MovedStop {
  const Event* stop;
  std::uint32_t time;
  const Event* before;  // nullptr: placed by its time
};

// The chain written again with the stops' new times, in time order. Written
// into the free blocks while the old chain still plays; nullptr when they
// do not hold it (nothing changed).
Event* rebuild_with_stops(PoolState& pool, Event* first, const std::vector<MovedStop>& moved,
                          std::uint16_t& blocks) {
  struct Item {
    std::uint32_t time;
    std::uint64_t order;
    const Event* p;
  };
  std::vector<Item> items;
  std::unordered_map<const Event*, std::size_t> index;
  for (Event* q = first; !at_end(q); q = next_event(q)) {
    index.emplace(q, items.size());
    items.push_back({event_time(q), 2 * std::uint64_t{items.size()} + 1, q});
  }
  for (const MovedStop& m : moved) {
    Item& it = items[index.at(m.stop)];
    it.time = m.time;
    if (m.before != nullptr) it.order = 2 * std::uint64_t{index.at(m.before)};
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.time != b.time ? a.time < b.time : a.order < b.order;
  });
  std::unordered_map<const Event*, std::uint32_t> new_time;
  for (const MovedStop& m : moved) new_time.emplace(m.stop, m.time);
  ChainWriter w(pool);
  for (const Item& it : items) {
    const auto t = new_time.find(it.p);
    if (t == new_time.end()) {
      w.put_group(it.p);
    } else {
      Event e = *it.p;
      set_event_time(&e, t->second);
      w.put(e);
    }
  }
  return w.finish(blocks);
}

// Swaps the track's chain for a rebuilt one while the engine keeps off it.
[[nodiscard]] bool install_rebuilt(EngineState& s, int pattern, int track, Event* fresh, std::uint16_t blocks) {
  if (!edit_frame_begin(s, pattern, track)) return false;
  TrackParams& tp = track_of(s, pattern, track);
  release_chain(s.pool, tp.first_event);
  tp.first_event = fresh;
  tp.current_event = fresh;
  tp.block_count = blocks;
  edit_frame_end(s, pattern, track);
  return true;
}

// Where each note may end at the latest: the tick of the next start of its
// pitch and channel (with that start), or the end of the time line.
struct Room {
  std::uint32_t time;
  const Event* next_start;
};
std::unordered_map<const Event*, Room> rooms(const NotePairs& all) {
  std::unordered_map<const Event*, Room> out;
  std::vector<const Event*> next(16 * 128, nullptr);
  const auto& pairs = all.pairs();
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const Event*& n = next[static_cast<std::size_t>(pitch_key(it->start))];
    out.emplace(it->start, n != nullptr ? Room{event_time(n), n} : Room{static_cast<std::uint32_t>(kEndOfTimeline), nullptr});
    n = it->start;
  }
  return out;
}

// The stop of a note that should end at `wanted`, held within its room and
// at least one tick after its start (when the room allows).
MovedStop limited_stop(const NotePair& p, std::int64_t wanted, const Room& room) noexcept {
  const std::int64_t start = event_time(p.start);
  std::int64_t t = std::max(wanted, start + 1);
  t = std::min<std::int64_t>(t, kEndOfTimeline);
  if (room.next_start != nullptr && t >= room.time) return {p.stop, room.time, room.next_start};
  return {p.stop, static_cast<std::uint32_t>(std::max(t, start)), nullptr};
}

// Rebuilds the track with the stops moved; the common end of Check Note
// Overlap and Change Note Length.
ProcResult apply_stops(ProcessContext& c, int pattern, int track, const std::vector<MovedStop>& moved) {
  EngineState& s = c.s;
  TrackParams& tp = track_of(s, pattern, track);
  if (moved.empty()) return ProcResult::done();
  if (!rebuild_fits(c, tp)) return ProcResult::refused(msg::kNotEnoughMemory);
  const Message* warning = undo_leaving(c, pattern, track, rebuild_need(tp));
  std::uint16_t blocks = 0;
  Event* fresh = rebuild_with_stops(s.pool, tp.first_event, moved, blocks);
  if (fresh == nullptr) return ProcResult::failed(msg::kNotEnoughMemory, warning);
  if (!install_rebuilt(s, pattern, track, fresh, blocks)) {
    release_chain(s.pool, fresh);
    return ProcResult::refused(msg::kEngineNotPaused);
  }
  return ProcResult::done(warning);
}

std::uint8_t clamp7(std::int64_t v, int lowest) noexcept {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, lowest, 127));
}

}  // namespace

// --- Modify Track --------------------------------------------------------------

bool valid_modify(const ModifyArgs& a) noexcept {
  return in(static_cast<int>(a.target), 0, kModifyTargets - 1) && in(a.controller, 0, 127) &&
         in(a.percent, 0, kMaxModifyPercent) && in(a.percent_end, 0, kMaxModifyPercent) && in(a.offset, -127, 127) &&
         in(a.channel_low, 0, 15) && in(a.channel_high, a.channel_low, 15);
}

ProcResult modify_track(ProcessContext& c, int pattern, int track, const ModifyArgs& a) {
  if (!valid_pattern(pattern) || !valid_track(track) || !valid_modify(a)) return ProcResult::invalid();
  const Opening o = open_function(c, pattern, track, a.part, nullptr);
  if (!o.ok) return o.result;
  TrackParams& tp = track_of(c.s, pattern, track);
  // The ramp runs over the part range, or from the first to the last event.
  std::int64_t from = o.range.from;
  std::int64_t last = o.range.to - 1;
  if (!a.part) {
    from = event_time(tp.first_event);
    last = event_time(chain_last_event(tp.first_event));
  }
  const std::int64_t span = std::max<std::int64_t>(last - from, 1);
  auto scaled = [&](int v, std::int64_t t, int lowest) {
    const std::int64_t pct = a.percent + (std::int64_t{a.percent_end} - a.percent) * std::clamp<std::int64_t>(t - from, 0, span) / span;
    return clamp7((v * pct + 50) / 100 + a.offset, lowest);
  };
  const Message* warning = undo_leaving(c, pattern, track, 0);
  const bool ok = change_in_place(c.s, pattern, track, [&](TrackParams& t) {
    for (Event* q = t.first_event; !at_end(q); q = next_event(q)) {
      const std::uint8_t k = event_kind(q);
      const std::int64_t time = event_time(q);
      if (!is_channel_kind(k) || !o.range.contains(time) || !in(k & 0x0F, a.channel_low, a.channel_high)) continue;
      switch (a.target) {
        case ModifyTarget::velocity:
          if (is_note_start(q)) set_event_data2(q, scaled(event_data2(q), time, 1));
          break;
        case ModifyTarget::controller:
          if ((k & 0xF0) == 0xB0 && event_data1(q) == a.controller) set_event_data2(q, scaled(event_data2(q), time, 0));
          break;
        case ModifyTarget::channel_pressure:
          if ((k & 0xF0) == 0xD0) set_event_data1(q, scaled(event_data1(q), time, 0));
          break;
        case ModifyTarget::poly_pressure:
          if ((k & 0xF0) == 0xA0) set_event_data2(q, scaled(event_data2(q), time, 0));
          break;
      }
    }
  });
  return ok ? ProcResult::done(warning) : ProcResult::refused(msg::kEngineNotPaused);
}

// --- Push Track ----------------------------------------------------------------

ProcResult push_track(ProcessContext& c, int pattern, int track, const PushArgs& a) {
  if (!valid_pattern(pattern) || !valid_track(track) || !in(a.ticks, -kMaxPush, kMaxPush)) return ProcResult::invalid();
  const Opening o = open_function(c, pattern, track, a.part, nullptr);
  if (!o.ok) return o.result;
  TrackParams& tp = track_of(c.s, pattern, track);
  // What moves: the events that start in the range, stops with their notes.
  const NotePairs all(tp.first_event);
  std::vector<Event*> moving;
  for (Event* q = tp.first_event; !at_end(q); q = next_event(q)) {
    if (!o.range.contains(event_time(q))) continue;
    if (is_note_stop(q) && all.ends_a_pair(q)) continue;  // goes with its start
    moving.push_back(q);
    if (Event* stop = all.stop_of(q)) moving.push_back(stop);
  }
  if (moving.empty() || a.ticks == 0) return ProcResult::done();
  for (const Event* q : moving)
    if (!in(std::int64_t{event_time(q)} + a.ticks, 0, kEndOfTimeline)) return ProcResult::refused(msg::kTooMuch);
  const Message* warning = undo_leaving(c, pattern, track, 0);
  const bool ok = change_in_place(c.s, pattern, track, [&](TrackParams& t) {
    for (Event* q : moving) set_event_time(q, static_cast<std::uint32_t>(std::int64_t{event_time(q)} + a.ticks));
    sort_chain(t.first_event);
  });
  return ok ? ProcResult::done(warning) : ProcResult::refused(msg::kEngineNotPaused);
}

// --- Mirror Pitches ------------------------------------------------------------

ProcResult mirror_pitches(ProcessContext& c, int pattern, int track, const MirrorArgs& a) {
  if (!valid_pattern(pattern) || !valid_track(track) || !in(a.around, 0, 127)) return ProcResult::invalid();
  const Opening o = open_function(c, pattern, track, a.part, nullptr);
  if (!o.ok) return o.result;
  auto mirrored = [&](int note) {
    int m = 2 * a.around - note;
    while (m > 127) m -= 12;
    while (m < 0) m += 12;
    return static_cast<std::uint8_t>(m);
  };
  const Message* warning = undo_leaving(c, pattern, track, 0);
  const bool ok = change_in_place(c.s, pattern, track, [&](TrackParams& t) {
    const NotePairs notes(t.first_event, o.range.from, o.range.to);
    for (const NotePair& p : notes.pairs()) {
      const std::uint8_t m = mirrored(event_data1(p.start));
      set_event_data1(p.start, m);
      if (p.stop != nullptr) set_event_data1(p.stop, m);
    }
    for (Event* q = t.first_event; !at_end(q); q = next_event(q))
      if ((event_kind(q) & 0xF0) == 0xA0 && o.range.contains(event_time(q)))
        set_event_data1(q, mirrored(event_data1(q)));
  });
  return ok ? ProcResult::done(warning) : ProcResult::refused(msg::kEngineNotPaused);
}

// --- Reverse Pitches -----------------------------------------------------------

ProcResult reverse_pitches(ProcessContext& c, int pattern, int track, const ReverseArgs& a) {
  if (!valid_pattern(pattern) || !valid_track(track)) return ProcResult::invalid();
  const Opening o = open_function(c, pattern, track, a.part, &msg::kReversePitches);
  if (!o.ok) return o.result;
  const Message* warning = undo_leaving(c, pattern, track, 0);
  const bool ok = change_in_place(c.s, pattern, track, [&](TrackParams& t) {
    const NotePairs notes(t.first_event, o.range.from, o.range.to);
    std::array<std::vector<NotePair>, 16> by_channel;
    for (const NotePair& p : notes.pairs()) by_channel[event_kind(p.start) & 0x0F].push_back(p);
    for (const auto& list : by_channel) {
      std::vector<std::uint8_t> pitches;
      for (const NotePair& p : list) pitches.push_back(event_data1(p.start));
      std::reverse(pitches.begin(), pitches.end());
      for (std::size_t i = 0; i < list.size(); ++i) {
        set_event_data1(list[i].start, pitches[i]);
        if (list[i].stop != nullptr) set_event_data1(list[i].stop, pitches[i]);
      }
    }
  });
  return ok ? ProcResult::done(warning) : ProcResult::refused(msg::kEngineNotPaused);
}

// --- Check Note Overlap ---------------------------------------------------------

ProcResult check_note_overlap(ProcessContext& c, int pattern, int track) {
  if (!valid_pattern(pattern) || !valid_track(track)) return ProcResult::invalid();
  const Opening o = open_function(c, pattern, track, false, &msg::kCheckNoteOverlap);
  if (!o.ok) return o.result;
  TrackParams& tp = track_of(c.s, pattern, track);
  const NotePairs all(tp.first_event);
  const auto room = rooms(all);
  std::vector<MovedStop> moved;
  for (const NotePair& p : all.pairs()) {
    const Room& r = room.at(p.start);
    if (p.stop == nullptr || r.next_start == nullptr || event_time(p.stop) <= r.time) continue;
    moved.push_back({p.stop, r.time, r.next_start});
  }
  return apply_stops(c, pattern, track, moved);
}

// --- Change Note Length ---------------------------------------------------------

bool valid_note_length(const NoteLengthArgs& a) noexcept {
  if (!in(static_cast<int>(a.mode), 0, kLengthChanges - 1)) return false;
  return a.mode == LengthChange::percent ? in(a.value, 1, kMaxLengthPercent) : in(a.value, 1, kEndOfTimeline);
}

ProcResult change_note_length(ProcessContext& c, int pattern, int track, const NoteLengthArgs& a) {
  if (!valid_pattern(pattern) || !valid_track(track) || !valid_note_length(a)) return ProcResult::invalid();
  const Opening o = open_function(c, pattern, track, a.part, nullptr);
  if (!o.ok) return o.result;
  TrackParams& tp = track_of(c.s, pattern, track);
  const NotePairs all(tp.first_event);
  const auto room = rooms(all);
  std::vector<MovedStop> moved;
  for (const NotePair& p : all.pairs()) {
    if (p.stop == nullptr || !o.range.contains(event_time(p.start))) continue;
    const std::int64_t start = event_time(p.start);
    const std::int64_t length = std::int64_t{event_time(p.stop)} - start;
    std::int64_t wanted = length;
    switch (a.mode) {
      case LengthChange::set: wanted = a.value; break;
      case LengthChange::percent: wanted = (length * a.value + 50) / 100; break;
      case LengthChange::at_least: wanted = std::max<std::int64_t>(length, a.value); break;
      case LengthChange::at_most: wanted = std::min<std::int64_t>(length, a.value); break;
    }
    const MovedStop m = limited_stop(p, start + wanted, room.at(p.start));
    if (m.time != event_time(p.stop)) moved.push_back(m);
  }
  return apply_stops(c, pattern, track, moved);
}

}  // namespace qvx
