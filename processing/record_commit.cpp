#include "processing/record_commit.h"

#include <algorithm>
#include <vector>

#include "engine/halt.h"
#include "engine/recording.h"
#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/chain_writer.h"
#include "processing/edit_frame.h"
#include "processing/quantize.h"
#include "processing/track_copy.h"
#include "processing/undo.h"

namespace qvx {

namespace {

inline bool at_end(const Event* e) noexcept { return event_kind(e) == EV_END || slot_index(e) == kLinkNextSlot; }

void install(TrackParams& tp, Event* first, std::uint16_t blocks) noexcept {
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
}

// Drops the channel messages 0x90-0xEF of [from, to) from the track's
// chain, with the stops of the notes dropped. The stops of notes begun
// before the range stay, so that those notes still end.
// False, the track as it was, when the new chain does not fit.
bool delete_range(PoolState& pool, TrackParams& tp, std::int32_t from, std::int32_t to) {
  auto in_range = [&](const Event* e) {
    const std::uint8_t k = event_kind(e);
    const auto t = static_cast<std::int32_t>(event_time(e));
    return k >= 0x90 && k <= 0xEF && !is_note_stop(e) && t >= from && t < to;
  };
  const NotePairs dropped(tp.first_event, from, to);
  ChainWriter w(pool);
  for (const Event* e = tp.first_event; !at_end(e); e = next_event(e)) {
    if (in_range(e) || dropped.ends_a_pair(e)) continue;
    if (!w.put_group(e)) return false;
  }
  std::uint16_t blocks = 0;
  Event* first = w.finish(blocks);
  if (first == nullptr) return false;
  (void)release_chain(pool, tp.first_event);
  install(tp, first, blocks);
  return true;
}

// A note stop (velocity 64) at `at` for every note start without one, while
// more than 3 blocks are free.
void end_open_notes(PoolState& pool, TrackParams& tp, std::int32_t at) {
  std::vector<Event> stops;
  for (const NotePair& p : NotePairs(tp.first_event).pairs()) {
    if (p.stop != nullptr) continue;
    const Event* e = p.start;
    Event stop{{event_data1(e), 64, 0, 0, 0, static_cast<std::uint8_t>(0x80 | (event_kind(e) & 0x0F))}};
    set_event_time(&stop, static_cast<std::uint32_t>(std::max(at, 0)));
    stops.push_back(stop);
  }
  for (const Event& stop : stops) {
    if (pool.free_block_count <= 3) break;
    Event* end = chain_end(tp.first_event);
    if (insert_slot(pool, tp.block_count, end) < 0) break;
    copy_slot(end, &stop);
  }
}

// Events played up to 24 ticks before the record start are moved onto it;
// a note start takes its stop along by the same distance.
void pull_early_events(Event* first, std::int32_t start) {
  const NotePairs pairs(first, start - kEarlyPull, start);
  for (Event* e = first; !at_end(e); e = next_event(e)) {
    const auto t = static_cast<std::int32_t>(event_time(e));
    if (t >= start || t < start - kEarlyPull) continue;
    if (Event* stop = pairs.stop_of(e)) set_event_time(stop, event_time(stop) + static_cast<std::uint32_t>(start - t));
    set_event_time(e, static_cast<std::uint32_t>(start));
  }
}

void move_to_channel(Event* first, std::uint8_t channel) noexcept {
  for (Event* e = first; !at_end(e); e = next_event(e)) {
    const std::uint8_t k = event_kind(e);
    if (is_channel_kind(k)) set_event_kind(e, static_cast<std::uint8_t>((k & 0xF0) | channel));
  }
}

// A filed take's blocks leave the free count once, at the commit.
void count_take(PoolState& pool, TrackParams& take) noexcept {
  if (take.block_count != 0) return;
  int n = 0;
  for (EventBlock* b = block_of(take.first_event); b != nullptr; b = next_block(b)) ++n;
  take.block_count = static_cast<std::uint16_t>(n);
  pool.free_block_count -= n;
}

void free_takes(EngineState& s) noexcept {
  for (TrackParams& t : s.track_params.load()[kTakesPattern].tracks)
    if (t.has_data != 0 || t.block_count != 0) clear_track(s.pool, t);
}

// The end of every recording, stored or not.
void finish(EngineState& s) noexcept {
  free_takes(s);
  s.takes_play = 0;
  s.record_armed = 0;
  s.capture_started = 0;
  s.punch_state = 0;
  s.captured_any = 0;
  s.captured_since_jump = 0;
  s.click_now = 0;
  s.capture_ptr = s.pool.free_first_event.load();
  s.pool.capture_block = s.pool.free_head.load();
}

}  // namespace

int quantize_filed_takes(ProcessContext& c) {
  EngineState& s = c.s;
  const std::uint16_t filed = s.takes_mask;
  int moved = 0;
  for (int k = 0; k < kMaxTakes; ++k) {
    const auto bit = static_cast<std::uint16_t>(1u << k);
    if ((filed & bit) == 0) continue;
    TrackParams& take = track_of(s, kTakesPattern, k);
    if (take.quantize != 0 && take.has_data != 0) {
      if (!edit_frame_begin(s, kTakesPattern, k)) continue;
      quantize_chain(take.first_event, take.quantize, c.state.quantize, quantize_context(s, kTakesPattern));
      // The takes play in their own play set, whose cursors only the cycle
      // jump places: the halt keeps a jump from passing the take over while
      // its cursor is put at the take's clock.
      const Halt halt = halt_engine(s);
      take.current_event = find_at_or_after(take.first_event, s.track_clock[2][k]);
      end_track_rebuild(take);
      resume_engine(s, halt.was_running);
      ++moved;
    }
    s.takes_mask.fetch_and(static_cast<std::uint16_t>(~bit));
  }
  return moved;
}

std::string sysex_recorded_text(std::int32_t bytes, std::int32_t chunks) {
  return "SYSEX recorded!\n" + std::to_string(bytes) + " bytes in " + std::to_string(chunks) + " chunks";
}

CommitReport commit_recording(ProcessContext& c, int pattern, int track, const RecordCommitOptions& o) {
  EngineState& s = c.s;
  CommitReport report;
  if (!valid_pattern(pattern) || !valid_track(track)) {
    report.result = ProcResult::invalid();
    return report;
  }
  // Halted, the engine reads no chain, so the tracks may be rebuilt in place.
  const Halt halt = halt_engine(s);
  if (!halt.paused) {
    resume_engine(s, halt.was_running);
    report.result = ProcResult::refused(msg::kEngineNotPaused);
    return report;
  }
  s.capture_on.store_release(0);
  s.capture_on_clock = 0;
  PoolState& pool = s.pool;
  TrackParams& tp = track_of(s, pattern, track);
  const bool punch = s.capture_started == 1;
  const bool replace = !punch && o.replace_from >= 0;
  // Punch and replace both swap a range of the track for what was played.
  const bool ranged = punch || replace;
  const bool takes_played = s.takes_play != 0;
  std::int32_t start = kSongStart;
  std::int32_t end = kEndOfTimeline;
  if (ranged) {
    start = (punch ? s.left_locator.load() : o.replace_from) - s.record_offset;
    const std::int32_t stopped_at = replace && s.cycle_on != 0 ? s.right_locator.load() : s.song_position.load();
    end = (punch ? std::min<std::int32_t>(s.right_locator, stopped_at) : stopped_at) - s.record_offset;
    if (end < start) s.captured_any = 0;
    track_of(s, s.record_pattern, std::clamp<int>(s.saved_track, 0, kTracks - 1)).mute = s.saved_track_mute;
  }
  release_track_notes(s, pattern, track);
  const bool had_data = tp.has_data != 0;
  const Message* warning = s.capture_ok == 0 ? &msg::kNoMemoryLeft : nullptr;
  auto note = [&warning](const Message* m) {
    if (m != nullptr) warning = m;
  };

  if (ranged && s.captured_any == 0) {
    if (had_data) {
      note(save_track_undo(c, pattern, track));
      if (!delete_range(pool, tp, start, end)) note(&msg::kNotEnoughMemory);
    }
    s.auto_punch = 0;
  }

  if (s.captured_any != 0) {
    s.current_pattern = static_cast<std::int16_t>(pattern);
    Event* at = s.capture_ptr;
    const bool empty_run = at == pool.free_first_event.load();
    if (s.sysex_open != 0) {
      report.result = ProcResult::failed(msg::kSysexIncomplete);
    } else if (!empty_run && (at == nullptr || terminate_chain(pool, at) == 0 ||
                              next_block(pool.capture_block.load()) == nullptr)) {
      report.result = ProcResult::failed(msg::kNoMemoryLeft);
    } else {
      // Where the new material goes: the record track itself when it is
      // empty, the last take track for an overdub.
      TrackParams* fresh = nullptr;
      if (!empty_run) {
        // The captured run leaves the free list before anything else may
        // take blocks at its head.
        Event* first = pool.free_first_event;
        cut_free_list(pool);
        fresh = had_data ? &track_of(s, kTakesPattern, kTracks - 1) : &tp;
        std::uint16_t blocks = 0;
        count_filled_blocks(pool, blocks);
        install(*fresh, first, blocks);
      }
      if (had_data) note(save_track_undo(c, pattern, track));
      if (fresh == &tp) set_padded_name(tp.name, o.mixer_shown ? "mixer data" : " recorded ");
      if (ranged) {
        if (had_data && !delete_range(pool, tp, start, end)) note(&msg::kNotEnoughMemory);
        if (fresh != nullptr) end_open_notes(pool, *fresh, end - 1);
      }
      const QuantizeSettings q = c.state.quantize;
      const QuantizeContext qc = quantize_context(s, pattern);
      if (fresh != nullptr) {
        if (tp.quantize != 0) quantize_chain(fresh->first_event, tp.quantize, q, qc);
        if (!takes_played) pull_early_events(fresh->first_event, start);
        sort_chain(fresh->first_event);
      }

      // The takes and the overdub, to be merged into the record track.
      Pattern& takes = s.track_params.load()[kTakesPattern];
      std::int32_t take_blocks = 0;
      bool any_take = false;
      for (TrackParams& t : takes.tracks) {
        if (t.first_event.load() == nullptr || &t == &tp) continue;
        any_take = true;
        if (tp.channel != kKeepChannel) move_to_channel(t.first_event, tp.channel);
        count_take(pool, t);
        take_blocks += t.block_count;
        if (&t != fresh) {
          if (tp.quantize != 0) quantize_chain(t.first_event, tp.quantize, q, qc);
          sort_chain(t.first_event);
        }
      }
      report.stored = fresh == &tp;
      if (any_take && pool.free_block_count < take_blocks + 10) {
        report.result = ProcResult::failed(msg::kNoMemoryLeft);
      } else {
        for (int k = 0; k < kTracks && report.result.ok(); ++k) {
          TrackParams& t = takes.tracks[k];
          if (t.first_event.load() == nullptr || t.mute != 0) continue;
          if (tp.first_event.load() == nullptr) {
            // An empty record track takes the first take as it is.
            install(tp, t.first_event, t.block_count);
            set_padded_name(tp.name, o.mixer_shown ? "mixer data" : " recorded ");
            install(t, nullptr, 0);
            t.has_data = 0;
          } else {
            tp.has_data.store_release(1);
            const TrackRef ref{kTakesPattern, k};
            if (const Message* m = merge_into_track(s, t, &ref, {pattern, track}, false))
              report.result = ProcResult::failed(*m);
          }
          report.stored = report.stored || report.result.ok();
        }
      }
      if (s.sysex_bytes_in > 0 && report.stored) {
        report.sysex_bytes = s.sysex_bytes_in;
        report.sysex_chunks = s.sysex_count;
      }
    }
  }

  finish(s);
  if (tp.first_event.load() != nullptr) {
    tp.has_data.store_release(1);
    replace_track_cursor(s, pattern, track);
  } else {
    tp.has_data.store_release(0);
  }
  // A replacing recording that could not be stored gives the track back
  // what the record start took from it.
  const TrackUndo& u = c.state.undo;
  if (!report.result.ok() && !report.stored && tp.first_event.load() == nullptr && u.present && u.pattern == pattern &&
      u.track == track && u.params.first_event.load() != nullptr)
    (void)undo_track(c);
  if (report.result.ok()) report.result = ProcResult::done(warning);
  resume_engine(s, halt.was_running);
  return report;
}

}  // namespace qvx
