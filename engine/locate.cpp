/*
 * Points the engine's play state at a song position. locate pauses the engine and capture around
 * the work; place_cursors does it, choosing the row and local position first and then looking up
 * the track, tempo and signature cursors from the start of their chains. The same lookups, run for
 * the left locator, fill the saved cycle state instead of the live one. relocate_track later
 * relies on the song position and row that place_cursors stored.
 */
#include "engine/locate.h"

#include <algorithm>

#include "engine/halt.h"
#include "engine/positions.h"
#include "model/chain_edit.h"

namespace qvx {

namespace {

struct TrackPlace {
  Event* cursor;
  std::int32_t clock;
};

// A track's clock reads 3072 at its pattern's start after its delay is taken off.
TrackPlace place_track(const TrackParams& tp, std::int32_t local) noexcept {
  // A track without data keeps the cursor it has, and its clock is the local position with no
  // delay taken off.
  if (tp.has_data.load_acquire() == 0) return {tp.current_event, local};
  // The subtraction runs in 64 bits, so a large delay cannot overflow it before to_local brings
  // the result back to 32.
  std::int32_t p = to_local(std::int64_t{local} - tp.delay);
  Event* cursor = locate_in_track(tp.first_event, p, tp.loop_end);
  return {cursor, p};
}

struct SignaturePlace {
  Event* cursor;  // the next signature change
  std::int16_t ticks_per_beat, tick_in_beat, beats_per_bar, beat_in_bar;
};

SignaturePlace place_signature(const MetaChain& sig, std::int32_t position) noexcept {
  Event* s = last_at_or_before(sig.first_event.load(), position);
  int num = signature_numerator(s);
  const int den = signature_denominator(s);
  // A damaged signature must not divide by zero: it counts as 4/4.
  const bool usable = num > 0 && den > 0 && den <= kTicksPerWhole;
  const std::int32_t beat = usable ? beat_ticks(den) : kTicksPerQuarter;
  // One unusable half discards the other too: 7 over 0 counts as 4/4, not 7/4.
  if (!usable) num = 4;
  const std::int32_t bar = num * beat;
  std::int32_t d = position - static_cast<std::int32_t>(event_time(s));
  // Before the signature (the pre-start) count back from its bar grid.
  if (d < 0) d = bar + d % bar;
  SignaturePlace r{};
  r.ticks_per_beat = static_cast<std::int16_t>(beat);
  r.beats_per_bar = static_cast<std::int16_t>(num);
  // Exactly one bar before the signature d equals bar, since d % bar is 0 there; the final modulo
  // turns the beat number num back into 0. One tick before a signature of 3 beats gives beat 2 and
  // tick beat - 1.
  r.beat_in_bar = static_cast<std::int16_t>((d / beat) % num);
  r.tick_in_beat = static_cast<std::int16_t>(d % beat);
  r.cursor = event_kind(s) == EV_END ? s : next_slot(s);
  return r;
}

int active_row_index(const EngineState& s) noexcept { return s.song_row_index; }

ArrangementRow* rows(const EngineState& s) noexcept { return s.arrangement.load(); }

// `parallel` needs a parallel row to be set, as its pointer is followed at once. In pattern mode
// rc.row plays no part: the tracks come from current_pattern.
TrackParams* set_tracks(EngineState& s, const RowChoice& rc, bool parallel) noexcept {
  if (parallel) return s.parallel_row.load()->pattern_tracks;
  if (s.song_mode != 0) return rows(s)[rc.row].pattern_tracks;
  return s.track_params.load()[s.current_pattern].tracks;
}

void take_cycle_snapshot(EngineState& s) noexcept {
  const std::int32_t left = to_timeline(s.left_locator);
  const RowChoice rc = choose_row(s, left);
  TrackParams* tracks = set_tracks(s, rc, false);
  for (int t = 0; t < kTracks; ++t) {
    const TrackPlace tp = place_track(tracks[t], rc.local);
    s.cycle_track_save[0].cursor[t] = tp.cursor;
    s.cycle_track_save[0].clock[t] = tp.clock;
  }
  s.cycle_song_row = &rows(s)[rc.row];
  s.cycle_parallel_row = s.parallel_row.load();
  if (s.song_mode != 0 && s.parallel_row.load() != nullptr) {
    TrackParams* par = set_tracks(s, rc, true);
    for (int t = 0; t < kTracks; ++t) {
      const TrackPlace tp = place_track(par[t], left);
      s.cycle_track_save[1].cursor[t] = tp.cursor;
      s.cycle_track_save[1].clock[t] = tp.clock;
    }
  }
  const SignaturePlace sp = place_signature(s.signature_play, left);
  s.signature_play.cycle_event = sp.cursor;
  s.signature_play.cycle_ticks_per_beat = sp.ticks_per_beat;
  s.signature_play.cycle_tick_in_beat = sp.tick_in_beat;
  s.signature_play.cycle_beats_per_bar = sp.beats_per_bar;
  s.signature_play.cycle_beat_in_bar = sp.beat_in_bar;
  if (s.tempo_track_on != 0) {
    int tempo = kDefaultTempo;
    s.tempo_play.cycle_event = tempo_at_position(s.tempo_play.first_event, left, tempo);
    s.tempo_play.cycle_tempo = static_cast<std::int16_t>(tempo);
  }
}

}  // namespace

RowChoice choose_row(const EngineState& s, std::int32_t position) noexcept {
  if (s.song_mode == 0) return {active_row_index(s), position};
  const ArrangementRow* arr = rows(s);
  // A row's end is exclusive, so a position equal to it falls to a later row. Past every end, the
  // last song row stays chosen.
  int row = kSongRows - 1;
  for (int i = 0; i < kSongRows; ++i) {
    if (arr[i].end > position) {
      row = i;
      break;
    }
  }
  // The next row's lead-in starts before this row's end.
  if (row != kSongRows - 1 && position >= row_switch_point(arr, row)) ++row;
  return {row, to_local(std::int64_t{position} - row_start(arr, row) + kSongStart)};
}

bool locate(EngineState& s, std::int32_t position) noexcept {
  (void)request_and_wait(s, s.req_release_all);
  const Halt halt = halt_engine(s);
  // An engine that did not pause may still be using the cursors, so nothing is placed. Capture has
  // not been touched yet and needs no restoring here.
  if (!halt.paused) {
    resume_engine(s, halt.was_running);
    return false;
  }
  const bool was_capturing = s.capture_on.load_acquire() != 0;
  s.capture_on.store_release(0);
  place_cursors(s, position);
  if (was_capturing) s.capture_on.store_release(1);
  resume_engine(s, halt.was_running);
  return true;
}

void place_cursors(EngineState& s, std::int32_t position) noexcept {
  position = to_timeline(position);
  ArrangementRow* arr = rows(s);
  Pattern* patterns = s.track_params;
  // The rows' track pointers are refreshed before set_tracks reads them, both for this position
  // and for the cycle snapshot below. A pattern number of kPatterns or above gets a null pointer.
  if (s.song_mode != 0) {
    for (int i = 0; i < kArrangementRows - 1; ++i) {
      const int pattern = arr[i].pattern;
      arr[i].pattern_tracks = pattern < kPatterns ? patterns[pattern].tracks : nullptr;
    }
  }
  const RowChoice rc = choose_row(s, position);
  TrackParams* tracks = set_tracks(s, rc, false);
  for (int t = 0; t < kTracks; ++t) {
    const TrackPlace tp = place_track(tracks[t], rc.local);
    tracks[t].current_event = tp.cursor;
    s.track_clock[0][t] = tp.clock;
  }
  if (s.song_mode != 0 && s.parallel_row.load() != nullptr) {
    TrackParams* par = set_tracks(s, rc, true);
    for (int t = 0; t < kTracks; ++t) {
      // Parallel tracks follow the song position, not the row's local one: 500 ticks into a row
      // that starts at R, the row's tracks are placed from kSongStart + 500, the parallel ones
      // from R + 500.
      const TrackPlace tp = place_track(par[t], position);
      par[t].current_event = tp.cursor;
      s.track_clock[1][t] = tp.clock;
    }
  }

  if (s.tempo_track_on != 0) {
    int tempo = kDefaultTempo;
    s.tempo_play.current_event = tempo_at_position(s.tempo_play.first_event, position, tempo);
    s.tempo = static_cast<std::int16_t>(tempo);
    set_clock_increment(s, clock_increment_for(tempo));
  }

  const SignaturePlace sp = place_signature(s.signature_play, position);
  s.ticks_per_beat = sp.ticks_per_beat;
  s.beats_per_bar = sp.beats_per_bar;
  s.beat_in_bar = sp.beat_in_bar;
  s.tick_in_beat = sp.tick_in_beat;
  s.signature_play.current_event = sp.cursor;

  ArrangementRow& row = arr[rc.row];
  // In song mode the row holds this pointer already; in pattern mode the store makes the row lead
  // to the current pattern's tracks, which relocate_track reaches through song_row.
  row.pattern_tracks = tracks;
  s.song_row = &row;
  s.song_position = position;
  s.target_position = position;
  s.clock_accumulator = clock_at(position);
  s.song_row_index = static_cast<std::uint8_t>(rc.row);
  const int pattern = s.song_mode != 0 ? row.pattern.load() : s.current_pattern.load();
  s.song_pattern = static_cast<std::int16_t>(pattern);
  s.song_pattern_b = static_cast<std::uint8_t>(pattern);

  if (s.cycle_on != 0) take_cycle_snapshot(s);
}

void relocate_track(EngineState& s, int track, bool parallel) noexcept {
  std::int32_t position = s.song_position;
  // The row is the one last stored, not chosen afresh, so that the local position and the tracks
  // taken from song_row belong together.
  const RowChoice rc{s.song_row_index, position};
  TrackParams* tracks = nullptr;
  if (parallel) {
    tracks = s.parallel_row.load()->pattern_tracks;
  } else {
    tracks = s.song_row.load()->pattern_tracks;
    if (s.song_mode != 0) position = to_local(std::int64_t{position} - row_start(rows(s), rc.row) + kSongStart);
  }
  const TrackPlace tp = place_track(tracks[track], position);
  tracks[track].current_event = tp.cursor;
  s.track_clock[parallel ? 1 : 0][track] = tp.clock;
  if (s.cycle_on != 0) cycle_snapshot_track(s, track, parallel);
}

void cycle_snapshot_track(EngineState& s, int track, bool parallel) noexcept {
  const std::int32_t left = to_timeline(s.left_locator);
  // The row is chosen for the left locator, which need not lie in the row now playing.
  const RowChoice rc = choose_row(s, left);
  TrackParams* tracks = set_tracks(s, rc, parallel);
  const TrackPlace tp = place_track(tracks[track], parallel ? left : rc.local);
  s.cycle_track_save[parallel ? 1 : 0].cursor[track] = tp.cursor;
  s.cycle_track_save[parallel ? 1 : 0].clock[track] = tp.clock;
}

}  // namespace qvx
