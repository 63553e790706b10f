#include "processing/pattern_edits.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/chain_writer.h"
#include "processing/edit_frame.h"
#include "processing/freeze.h"
#include "processing/track_copy.h"

namespace qvx {

namespace {

bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

void delete_group(PoolState& pool, std::uint16_t& blocks, Event* p) noexcept {
  const int n = event_slot_count(p);
  for (int i = 0; i < n; ++i) delete_slot(pool, blocks, p);
}

// Removes the marked events, from the last slot back, so that the marks
// keep pointing at what they marked.
void remove_marked(PoolState& pool, std::uint16_t& blocks, Event* first, const std::unordered_set<const Event*>& gone) {
  if (gone.empty()) return;
  for (Event* q = chain_last_event(first); slot_index(q) != 0 && !at_end(q);) {
    Event* before = prev_event(q);
    if (gone.count(q) != 0) delete_group(pool, blocks, q);
    q = before;
  }
}

// --- bars ------------------------------------------------------------------

// The tick where bar `bar` starts and the length of a bar there, counted as
// the displays count them: from each signature's own time, a change always
// starting a new bar. False when the bar lies past the end of the time line.
bool bar_position(const MetaChain& signature, int bar, std::int64_t& tick, std::int32_t& length) {
  const Event* e = signature.first_event.load();
  std::int64_t at = kSongStart;
  int number = 1;
  int num = 4, den = 4;
  if (e != nullptr && event_kind(e) == EV_SIGNATURE) {
    at = event_time(e);
  } else {
    e = nullptr;
  }
  for (;;) {
    if (e != nullptr) {
      num = signature_numerator(e);
      den = signature_denominator(e);
    }
    const std::int32_t len = den >= 1 && den <= kTicksPerWhole && num >= 1 ? bar_ticks(num, den) : kTicksPerWhole;
    const Event* next = e != nullptr ? next_event(e) : nullptr;
    const bool has_next = next != nullptr && event_kind(next) == EV_SIGNATURE;
    const std::int64_t segment_end = has_next ? std::int64_t{event_time(next)} : std::int64_t{1} << 40;
    const std::int64_t t = at + std::int64_t{bar - number} * len;
    if (bar >= number && t < segment_end) {
      tick = t;
      length = len;
      return t <= kEndOfTimeline;
    }
    if (!has_next) return false;
    number += static_cast<int>((segment_end - at) / std::max(len, 1));
    at = segment_end;
    e = next;
  }
}

// --- opening and closing bars on one chain -----------------------------------

// Everything from `at` on moves `by` later; a note that ends exactly at
// `at` keeps its end, so it does not sound into the new bars.
void open_bars(Event* first, std::int64_t at, std::int64_t by) {
  const NotePairs all(first);
  std::unordered_set<const Event*> staying;
  for (const NotePair& p : all.pairs())
    if (p.stop != nullptr && event_time(p.start) < at && event_time(p.stop) == at) staying.insert(p.stop);
  for (Event* q = first; !at_end(q); q = next_event(q))
    if (event_time(q) >= at && staying.count(q) == 0) set_event_time(q, static_cast<std::uint32_t>(event_time(q) + by));
  sort_chain(first);
}

// A tempo or signature chain: what lies after `at` moves; a change at `at`
// itself stays, so the new bars take it.
void open_meta_bars(MetaChain& m, std::int64_t at, std::int64_t by) noexcept {
  for (Event* q = m.first_event; q != nullptr && !at_end(q); q = next_event(q))
    if (event_time(q) > at) set_event_time(q, static_cast<std::uint32_t>(event_time(q) + by));
}

// The kind of value an event sets, for keeping the last one of each kind
// that a deleted stretch set.
int value_key(const Event* q) noexcept {
  const std::uint8_t k = event_kind(q);
  return (k & 0xF0) == 0xB0 ? k * 128 + event_data1(q) : k * 128;
}

// Removes [from, to) from a track's chain and moves what follows back.
void close_bars(PoolState& pool, TrackParams& tp, std::int64_t from, std::int64_t to) {
  const std::int64_t by = to - from;
  const NotePairs all(tp.first_event);
  std::unordered_set<const Event*> gone;
  std::unordered_map<int, Event*> last_value;
  std::vector<std::pair<Event*, std::int64_t>> retime;
  for (Event* q = tp.first_event; !at_end(q); q = next_event(q)) {
    const std::int64_t t = event_time(q);
    const std::uint8_t k = event_kind(q);
    if (t < from) {
      // A note sounding into the deleted bars ends at their start.
      if (Event* stop = all.stop_of(q); stop != nullptr && event_time(stop) >= from && event_time(stop) < to)
        retime.emplace_back(stop, from);
      continue;
    }
    if (t >= to) {
      retime.emplace_back(q, t - by);
      continue;
    }
    if (is_note_start(q)) {
      gone.insert(q);
      if (Event* stop = all.stop_of(q)) gone.insert(stop);
    } else if (is_note_stop(q)) {
      if (!all.ends_a_pair(q)) gone.insert(q);
    } else if (k >= 0xB0 && k <= 0xEF) {
      Event*& last = last_value[value_key(q)];
      if (last != nullptr) gone.insert(last);
      last = q;
      retime.emplace_back(q, from);
    } else {
      gone.insert(q);  // polyphonic pressure, system exclusive, text
    }
  }
  for (const auto& [q, t] : retime) set_event_time(q, static_cast<std::uint32_t>(t));
  remove_marked(pool, tp.block_count, tp.first_event, gone);
  sort_chain(tp.first_event);
}

void close_meta_bars(PoolState& pool, MetaChain& m, std::int64_t from, std::int64_t to) {
  if (m.first_event.load() == nullptr) return;
  const std::int64_t by = to - from;
  std::unordered_set<const Event*> gone;
  Event* last = nullptr;  // the last change inside: in force after the bars
  bool one_at_end = false;
  for (Event* q = m.first_event; !at_end(q); q = next_event(q)) {
    const std::int64_t t = event_time(q);
    if (t < from) continue;
    if (t >= to) {
      one_at_end = one_at_end || t == to;
      set_event_time(q, static_cast<std::uint32_t>(t - by));
      continue;
    }
    if (last != nullptr) gone.insert(last);
    last = q;
  }
  if (last != nullptr) {
    if (one_at_end)
      gone.insert(last);
    else
      set_event_time(last, static_cast<std::uint32_t>(from));
  }
  remove_marked(pool, m.block_count, m.first_event, gone);
}

// The engine off every track of the pattern that holds data and halted, for
// changes to several chains and the tempo and signature tracks at once.
struct PatternFrame {
  EngineState& s;
  int pattern;
  std::vector<int> tracks;
  Halt halt{false, false};

  bool begin() noexcept {
    for (int t = 0; t < kTracks; ++t) {
      if (track_of(s, pattern, t).has_data == 0) continue;
      if (!edit_frame_begin(s, pattern, t)) {
        give_back();
        return false;
      }
      tracks.push_back(t);
    }
    halt = halt_engine(s);
    if (!halt.paused) {
      give_back();
      resume_engine(s, halt.was_running);
      return false;
    }
    return true;
  }
  void give_back() noexcept {
    for (int t : tracks) end_track_rebuild(track_of(s, pattern, t));
    tracks.clear();
  }
  // Tracks left empty stay without data; every cursor is placed again.
  void end() noexcept {
    for (int t : tracks) {
      TrackParams& tp = track_of(s, pattern, t);
      if (at_end(tp.first_event)) {
        release_chain(s.pool, tp.first_event);
        tp.first_event = nullptr;
        tp.current_event = nullptr;
        tp.block_count = 0;
      } else {
        end_track_rebuild(tp);
      }
    }
    if (s.signature_track_on != 0) s.signature_play = s.signature_chain_b;
    place_cursors(s, s.song_position);
    resume_engine(s, halt.was_running);
  }
};

struct Bars {
  bool ok;
  ProcResult refusal;
  std::int64_t from, to;
};

Bars measures_opening(ProcessContext& c, int pattern, const MeasuresArgs& a, bool closing) {
  EngineState& s = c.s;
  if (s.record_armed != 0) return {false, ProcResult::refused(msg::kCantWhileRecording), 0, 0};
  bool any = false;
  for (int t = 0; t < kTracks; ++t) any = any || track_of(s, pattern, t).has_data != 0;
  if (!any) return {false, ProcResult::refused(msg::kNoDataInPattern), 0, 0};
  std::int64_t from = 0;
  std::int32_t length = 0;
  if (!bar_position(s.signature_play, a.bar, from, length)) return {false, ProcResult::refused(msg::kTooMuch), 0, 0};
  std::int64_t to = from + std::int64_t{length} * a.count;
  if (closing) {
    std::int64_t end = 0;
    std::int32_t unused = 0;
    to = bar_position(s.signature_play, a.bar + a.count, end, unused) ? end : std::int64_t{kEndOfTimeline} + 1;
  }
  return {true, ProcResult::done(), from, to};
}

bool valid_measures(int pattern, const MeasuresArgs& a) noexcept {
  return valid_pattern(pattern) && a.bar >= 1 && a.bar <= kEndOfTimeline / 48 && a.count >= 1 && a.count <= kMaxMeasures;
}

// In song mode the tempo and signature tracks run along the arrangement,
// whose rows keep their lengths: bars of one pattern are no bars of theirs.
bool moves_song_tracks(const EngineState& s) noexcept { return s.song_mode == 0; }

bool passes_end(const Event* first, std::int64_t from, std::int64_t by) noexcept {
  if (first == nullptr || at_end(first)) return false;
  const std::int64_t last = event_time(chain_last_event(const_cast<Event*>(first)));
  return last >= from && last + by > kEndOfTimeline;
}

}  // namespace

ProcResult insert_measures(ProcessContext& c, int pattern, const MeasuresArgs& a) {
  if (!valid_measures(pattern, a)) return ProcResult::invalid();
  const Bars b = measures_opening(c, pattern, a, false);
  if (!b.ok) return b.refusal;
  EngineState& s = c.s;
  const std::int64_t by = b.to - b.from;
  for (int t = 0; t < kTracks; ++t) {
    const TrackParams& tp = track_of(s, pattern, t);
    if (tp.has_data != 0 && passes_end(tp.first_event, b.from, by)) return ProcResult::refused(msg::kTooMuch);
  }
  if (moves_song_tracks(s) && (passes_end(s.tempo_play.first_event, b.from + 1, by) ||
                               passes_end(s.signature_chain_b.first_event, b.from + 1, by)))
    return ProcResult::refused(msg::kTooMuch);
  if (!c.ask(msg::kCantBeUndone)) return ProcResult::cancelled();
  PatternFrame f{s, pattern, {}};
  if (!f.begin()) return ProcResult::refused(msg::kEngineNotPaused);
  for (int t : f.tracks) open_bars(track_of(s, pattern, t).first_event, b.from, by);
  if (moves_song_tracks(s)) {
    open_meta_bars(s.tempo_play, b.from, by);
    open_meta_bars(s.signature_chain_b, b.from, by);
  }
  f.end();
  return ProcResult::done();
}

ProcResult delete_measures(ProcessContext& c, int pattern, const MeasuresArgs& a) {
  if (!valid_measures(pattern, a)) return ProcResult::invalid();
  const Bars b = measures_opening(c, pattern, a, true);
  if (!b.ok) return b.refusal;
  if (!c.ask(msg::kCantBeUndone)) return ProcResult::cancelled();
  EngineState& s = c.s;
  PatternFrame f{s, pattern, {}};
  if (!f.begin()) return ProcResult::refused(msg::kEngineNotPaused);
  for (int t : f.tracks) close_bars(s.pool, track_of(s, pattern, t), b.from, b.to);
  if (moves_song_tracks(s)) {
    close_meta_bars(s.pool, s.tempo_play, b.from, b.to);
    close_meta_bars(s.pool, s.signature_chain_b, b.from, b.to);
  }
  f.end();
  return ProcResult::done();
}

// --- Mixdown -----------------------------------------------------------------------

ProcResult mixdown(ProcessContext& c, int pattern, int track) {
  if (!valid_pattern(pattern) || !valid_track(track)) return ProcResult::invalid();
  EngineState& s = c.s;
  if (const Message* m = refuse_track_function(s, pattern, track, true)) return ProcResult::refused(*m);
  // The current track first: on equal ticks its events stay in front.
  std::vector<int> tracks{track};
  for (int t = 0; t < kTracks; ++t) {
    const TrackParams& tp = track_of(s, pattern, t);
    if (t != track && tp.has_data != 0 && tp.mute == 0) tracks.push_back(t);
  }
  if (tracks.size() == 1) return ProcResult::done();
  std::int32_t slots = 0;
  bool same_channel = true, same_parameters = true;
  const TrackParams& dst = track_of(s, pattern, track);
  for (int t : tracks) {
    const TrackParams& tp = track_of(s, pattern, t);
    if (tp.port != dst.port) return ProcResult::refused(msg::kMixdownPorts);
    if (tp.loop_end != dst.loop_end) return ProcResult::refused(msg::kMixdownLoops);
    same_channel = same_channel && tp.channel == dst.channel;
    same_parameters = same_parameters && tp.compress == dst.compress && tp.velocity == dst.velocity &&
                      tp.transpose == dst.transpose && tp.delay == dst.delay;
    slots += chain_slot_count(tp.first_event);
  }
  if (s.pool.free_block_count - 1 < blocks_for_slots(slots)) return ProcResult::refused(msg::kNotEnoughMemory);
  if (!c.ask(msg::kCantBeUndone) || !c.ask(msg::kMixdown)) return ProcResult::cancelled();

  std::vector<int> begun;
  for (int t : tracks) {
    if (!edit_frame_begin(s, pattern, t)) {
      for (int b : begun) end_track_rebuild(track_of(s, pattern, b));
      return ProcResult::refused(msg::kEngineNotPaused);
    }
    begun.push_back(t);
  }
  // Each track's settings go into its events where the tracks differ, so
  // that the one track plays what they played.
  for (int t : tracks) {
    TrackParams& tp = track_of(s, pattern, t);
    if (!same_channel && tp.channel < kKeepChannel) freeze_channel(tp.channel, tp.first_event);
    if (!same_parameters) freeze_playback_parameters(tp);
  }
  std::vector<Event*> at;
  for (int t : tracks) at.push_back(track_of(s, pattern, t).first_event);
  ChainWriter w(s.pool);
  for (;;) {
    std::size_t pick = at.size();
    for (std::size_t i = 0; i < at.size(); ++i)
      if (!at_end(at[i]) && (pick == at.size() || event_time(at[i]) < event_time(at[pick]))) pick = i;
    if (pick == at.size()) break;
    w.put_group(at[pick]);
    at[pick] = next_event(at[pick]);
  }
  std::uint16_t blocks = 0;
  Event* merged = w.finish(blocks);
  TrackParams& to = track_of(s, pattern, track);
  if (merged == nullptr) {
    for (int t : tracks) edit_frame_end(s, pattern, t);
    return ProcResult::failed(msg::kNotEnoughMemory);
  }
  for (std::size_t i = 1; i < tracks.size(); ++i) clear_track(s.pool, track_of(s, pattern, tracks[i]));
  release_chain(s.pool, to.first_event);
  to.first_event = merged;
  to.current_event = merged;
  to.block_count = blocks;
  if (!same_channel) to.channel = kKeepChannel;
  edit_frame_end(s, pattern, track);
  return ProcResult::done();
}

// --- Remix --------------------------------------------------------------------------

ProcResult remix_track(ProcessContext& c, int pattern, int track, const RemixArgs& a) {
  if (!valid_pattern(pattern) || !valid_track(track) || static_cast<int>(a.by) > 1) return ProcResult::invalid();
  EngineState& s = c.s;
  if (const Message* m = refuse_track_function(s, pattern, track, true)) return ProcResult::refused(*m);
  TrackParams& src = track_of(s, pattern, track);
  const bool by_note = a.by == RemixBy::note;
  // The group of an event: its channel or its note number; -1 for what
  // belongs to none (it stays with the lowest group).
  auto group_of = [by_note](const Event* q) {
    const std::uint8_t k = event_kind(q);
    if (!is_channel_kind(k)) return -1;
    if (!by_note) return k & 0x0F;
    return (k & 0xF0) <= 0xA0 ? static_cast<int>(event_data1(q)) : -1;
  };
  std::array<std::int32_t, 128> slots{};
  std::int32_t loose = 0;
  for (const Event* q = src.first_event; !at_end(q); q = next_event(q)) {
    const int g = group_of(q);
    (g < 0 ? loose : slots[static_cast<std::size_t>(g)]) += event_slot_count(q);
  }
  std::vector<int> groups;
  for (int g = 0; g < 128; ++g)
    if (slots[static_cast<std::size_t>(g)] > 0) groups.push_back(g);
  if (groups.size() < 2) return ProcResult::refused(msg::kNothingToRemix);
  std::vector<int> empty;
  for (int t = 0; t < kTracks && empty.size() + 1 < groups.size(); ++t) {
    const TrackParams& tp = track_of(s, pattern, t);
    if (t != track && tp.has_data == 0 && tp.first_event.load() == nullptr) empty.push_back(t);
  }
  if (empty.size() + 1 < groups.size()) return ProcResult::refused(msg::kNoEmptyTracks);
  std::int32_t need = 0;
  for (std::size_t i = 0; i < groups.size(); ++i)
    need += blocks_for_slots(slots[static_cast<std::size_t>(groups[i])] + (i == 0 ? loose : 0));
  if (s.pool.free_block_count - 1 < need) return ProcResult::refused(msg::kNotEnoughMemory);
  if (!c.ask(msg::kCantBeUndone)) return ProcResult::cancelled();

  // Every new chain is written before any track changes; each writer
  // finishes (and leaves the free list) before the next begins.
  std::vector<std::pair<Event*, std::uint16_t>> chains;
  auto give_back = [&] {
    for (auto& [first, blocks] : chains) release_chain(s.pool, first);
  };
  for (std::size_t i = 0; i < groups.size(); ++i) {
    ChainWriter w(s.pool);
    for (const Event* q = src.first_event; !at_end(q); q = next_event(q)) {
      const int g = group_of(q);
      if (g == groups[i] || (i == 0 && g < 0)) w.put_group(q);
    }
    std::uint16_t blocks = 0;
    Event* first = w.finish(blocks);
    if (first == nullptr) {
      give_back();
      return ProcResult::failed(msg::kNotEnoughMemory);
    }
    chains.emplace_back(first, blocks);
  }
  if (!edit_frame_begin(s, pattern, track)) {
    give_back();
    return ProcResult::refused(msg::kEngineNotPaused);
  }
  release_chain(s.pool, src.first_event);
  src.first_event = chains[0].first;
  src.current_event = chains[0].first;
  src.block_count = chains[0].second;
  edit_frame_end(s, pattern, track);
  for (std::size_t i = 1; i < groups.size(); ++i) {
    TrackParams& tp = track_of(s, pattern, empty[i - 1]);
    tp.first_event = chains[i].first;
    tp.current_event = chains[i].first;
    tp.block_count = chains[i].second;
    copy_playback_parameters(tp, src);
    const std::string name = by_note ? "note " + std::to_string(groups[i]) : "channel " + std::to_string(groups[i] + 1);
    set_padded_name(tp.name, name.c_str());
    edit_frame_end(s, pattern, empty[i - 1]);
  }
  return ProcResult::done();
}

}  // namespace qvx
