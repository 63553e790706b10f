#include "engine/scheduler.h"

#include <algorithm>

#include "engine/input.h"
#include "engine/lifecycle.h"
#include "engine/output.h"
#include "engine/positions.h"
#include "engine/recording.h"
#include "engine/follow.h"
#include "engine/sync.h"
#include "engine/sync_source.h"

namespace qvx {

namespace {

inline bool is_stopped(const EngineState& s) noexcept { return s.stopped.load_seq_cst() != 0; }

// The clock's excess over the tick now playing: how far past the tick's
// moment the clock stood at this step.
inline std::uint64_t clock_excess(const EngineState& s) noexcept {
  const std::uint64_t at = clock_at(s.song_position);
  const std::uint64_t clock = s.clock_accumulator;
  return clock > at ? clock - at : 0;
}

// When the tick now playing fell due, in microseconds of the engine clock:
// the step's time less the clock's excess over the tick at the rate of the
// last advance (never more than the step's 2 ms).
// Timer thread: no locks, no allocation, no logging.
std::uint64_t tick_due_us(const Engine& e) noexcept {
  const std::uint64_t increment = e.run.last_increment;
  if (increment == 0) return e.run.step_us;
  const std::uint64_t excess = std::min(clock_excess(*e.s), increment);
  const std::uint64_t back = (excess * 2000u + increment / 2) / increment;
  return e.run.step_us - back;
}

// A new clock increment from the tick now playing on. The clock's excess
// over the tick was counted at the old rate; counted again at the new one,
// every later tick falls due exactly its own length after this one.
// Timer thread: no locks, no allocation, no logging.
void change_increment(Engine& e, std::uint64_t increment) noexcept {
  EngineState& s = *e.s;
  set_clock_increment(s, increment);
  const std::uint64_t old = e.run.last_increment;
  const std::uint64_t excess = clock_excess(s);
  if (old != 0 && excess != 0 && old != increment) {
    const auto scaled =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(std::min(excess, old)) * increment / old);
    const std::uint64_t clock = clock_at(s.song_position) + scaled;
    s.clock_accumulator = clock;
    s.target_position = clock_ticks(clock);
  }
  e.run.last_increment = increment;
}

// The working values of one track while its due events go out.
struct TrackOut {
  int set;
  int track;
  int port;
  int channel;  // 0-15, or 16 to keep each event's channel
  int transpose;
  int velocity;
  int compress;
  int row_transpose;
  bool show_activity;
};

// Data byte 1 of a note or poly pressure as it goes out on `out_channel`.
// Timer thread: no locks, no allocation, no logging.
std::uint8_t map_note(const EngineState& s, const TrackOut& t, int out_channel, std::uint8_t note) noexcept {
  int n = note + t.transpose;
  if (s.song_mode != 0 && s.no_transpose[t.port][out_channel] == 0) n += t.row_transpose;
  return static_cast<std::uint8_t>(n < 0 ? 0 : n > 127 ? 127 : n);
}

inline bool mixer_drops(const EngineState& s, int port, int channel) noexcept {
  const MixerMemory& m = s.mixer_memory[port];
  return m.mute[channel] == 1 || (m.solo_active == 1 && m.solo[channel] == 0);
}

// A note stop ends the note its start sounded: it goes out on the port,
// channel and note that start went out with, whatever the track's values
// are now. A stop whose note does not sound (released when the track's
// values changed or it was muted, or its start never went out) sends
// nothing, so it can neither dangle nor end another note.
// Timer thread: no locks, no allocation, no logging.
void play_note_stop(Engine& e, const TrackOut& t, const Event* ev) noexcept {
  EngineState& s = *e.s;
  const std::uint8_t kind = event_kind(ev);
  const std::uint8_t high = kind & 0xF0;
  const SoundingList list = track_list(e, t.set, t.track);
  int port = t.port;
  std::uint8_t status = 0;
  std::uint8_t note = 0;
  int entry = -1;
  if (list.start != nullptr) {
    entry = list_find(list, note_source(kind, event_data1(ev)));
    if (entry < 0) return;
    port = list.ports[entry];
    status = static_cast<std::uint8_t>(high | (list.start[2 * entry] & 0x0F));
    note = list.start[2 * entry + 1];
  } else {
    status = static_cast<std::uint8_t>(t.channel <= 15 ? (high | t.channel) : kind);
    note = map_note(s, t, status & 0x0F, event_data1(ev));
  }
  const int out_channel = status & 0x0F;
  s.last_status[port] = status;
  // A stop the mixer drops leaves its entry for the release.
  if (mixer_drops(s, port, out_channel)) return;
  if (entry >= 0) (void)list_take(list, entry);
  send_short(e, port, status, note, event_data2(ev));
  if (high == 0x90) s.note_seen[port].note_out[out_channel] = 1;
}

// Timer thread: no locks, no allocation, no logging.
void play_channel_message(Engine& e, const TrackOut& t, const Event* ev) noexcept {
  EngineState& s = *e.s;
  const std::uint8_t kind = event_kind(ev);
  const std::uint8_t high = kind & 0xF0;
  const bool two_bytes = high == 0xC0 || high == 0xD0;
  if (high == 0x80 || (high == 0x90 && event_data2(ev) == 0)) {
    play_note_stop(e, t, ev);
    return;
  }
  const auto status = static_cast<std::uint8_t>(t.channel <= 15 ? (high | t.channel) : kind);
  const int out_channel = status & 0x0F;
  s.last_status[t.port] = status;
  std::uint8_t data1 = event_data1(ev);
  std::uint8_t data2 = 0;
  if (high <= 0xA0) data1 = map_note(s, t, out_channel, data1);
  if (!two_bytes) {
    data2 = event_data2(ev);
    if (high == 0x90) data2 = map_velocity(data2, t.compress, t.velocity);
  }
  if (t.show_activity) {
    if (high == 0x90) {
      s.track_activity[t.track] = 1;
      s.track_level[t.track] = data2;
    } else if (high >= 0xA0) {
      s.track_activity[t.track] = 1;
      s.track_level[t.track] = 128;
    }
  }
  if (high == 0xB0 && data1 == 64) e.run.sustain[t.port][out_channel] = data2 > 63;

  // The mixer's mute and solo of the output port and channel.
  if (mixer_drops(s, t.port, out_channel)) return;

  if (high == 0x90) {
    // The entry first: a note a full list displaces ends before this one starts.
    const SoundingList list = track_list(e, t.set, t.track);
    if (list.start != nullptr) {
      const SoundingEntry displaced = list_note_started(list, t.port, static_cast<std::uint8_t>(status & 0xEF), data1,
                                                        note_source(kind, event_data1(ev)));
      if (displaced.found) send_short(e, displaced.port, displaced.off_status, displaced.note, 64);
      e.run.list_params[t.set][t.track] = {static_cast<std::uint8_t>(t.port), static_cast<std::uint8_t>(t.channel),
                                           static_cast<std::int8_t>(t.transpose),
                                           static_cast<std::int8_t>(t.row_transpose)};
    }
    s.note_seen[t.port].note_out[out_channel] = 1;
  }
  send_short(e, t.port, status, data1, data2);
}

// Timer thread: no locks, no allocation, no logging.
void release_and_cancel(Engine& e, int set, int track, const TrackParams& tp) noexcept {
  release_track(e, set, track);
  const int channel = tp.channel;
  if (channel <= 15) cancel_sustain(e, tp.port & 3, channel);
}

// The values a track of a play set plays with now, and whether it may sound.
struct TrackValues {
  ListParams params;
  bool sounds;
};
inline TrackValues track_values(const EngineState& s, int set, int i, const TrackParams& tp, std::uint32_t muted,
                                int row_transpose) noexcept {
  return {{static_cast<std::uint8_t>(tp.port & 3), tp.channel, tp.transpose, static_cast<std::int8_t>(row_transpose)},
          tp.mute == 0 && s.track_enable[set][i] == 1 && (muted & s.bit32[i]) == 0};
}

// Steps 1-6 of one track for one tick.
// Timer thread: no locks, no allocation, no logging.
void play_track(Engine& e, int set, int i, TrackParams& tp, std::uint32_t muted, int row_transpose,
                bool show_activity) noexcept {
  EngineState& s = *e.s;
  std::int32_t clock = s.track_clock[set][i];
  // The values this tick plays with, read once when first needed: notes
  // that sound from other values, or on a track that may no longer sound,
  // end before anything else of the tick.
  TrackValues values{};
  TrackOut out{};
  bool have_values = false;
  auto take_values = [&]() noexcept {
    if (have_values) return;
    values = track_values(s, set, i, tp, muted, row_transpose);
    out = {set, i, values.params.port, values.params.channel, values.params.transpose, tp.velocity, tp.compress,
           row_transpose, show_activity};
    have_values = true;
  };
  const HangingList& list = s.hanging_lists[set][i];
  if (list.start != list.end) {
    take_values();
    release_if_changed(e, set, i, values.params, values.sounds);
  }
  if (tp.has_data.load_acquire() != 0) {
    Event* ev = tp.current_event;
    while (ev != nullptr) {
      const std::uint8_t kind = event_kind(ev);
      // The end, or anything that is not an event start (a damaged chain):
      // this track has nothing more for now.
      if (kind == EV_END || !is_event_kind(kind) || slot_index(ev) == kLinkNextSlot) break;
      const auto time = static_cast<std::int32_t>(event_time(ev));
      if (time > clock) break;
      if (time < clock && kind >= 0x90 && kind <= 0xEF) {
        ev = next_event(ev);  // a late start: skipped, its stop still goes out
        tp.current_event = ev;
        continue;
      }
      take_values();
      if (values.sounds) {
        if (is_channel_kind(kind)) {
          play_channel_message(e, out, ev);
        } else if (kind == EV_SYSEX) {
          tp.current_event = ev;
          send_sysex(e, tp, i);
          ev = tp.current_event;
        }
        // Text, tempo and signature kinds in a track send nothing.
      }
      ev = next_event(ev);
      tp.current_event = ev;
    }
    if (clock == tp.loop_end) {
      release_and_cancel(e, set, i, tp);
      tp.current_event = seek_track(tp.first_event, kSongStart);
      clock = kSongStart - 1;
    }
  }
  // A clock the program placed far out stays there instead of overflowing.
  if (clock < kFarClock) ++clock;
  s.track_clock[set][i] = clock;
}

// Timer thread: no locks, no allocation, no logging.
void play_set(Engine& e, int set, ArrangementRow* row, int row_transpose, bool show_activity) noexcept {
  if (row == nullptr) return;
  TrackParams* tracks = row->pattern_tracks;
  if (tracks == nullptr) return;
  const std::uint32_t muted = row->muted_tracks;
  for (int i = 0; i < kTracks; ++i) play_track(e, set, i, tracks[i], muted, row_transpose, show_activity);
}

// Timer thread: no locks, no allocation, no logging.
void tempo_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  Event* c = s.tempo_play.current_event;
  const std::int32_t position = s.song_position;
  while (c != nullptr && event_kind(c) == EV_TEMPO && static_cast<std::int32_t>(event_time(c)) == position) {
    const int tempo = event_data1_raw(c) * 100 + (event_data2_raw(c) & 0x7F);
    change_increment(e, clock_increment_for(tempo));
    s.track_tempo = static_cast<std::int16_t>(tempo);
    c = next_slot(c);
  }
  s.tempo_play.current_event = c;
}

// Timer thread: no locks, no allocation, no logging.
void signature_step(EngineState& s) noexcept {
  Event* c = s.signature_play.current_event;
  if (c == nullptr || event_kind(c) != EV_SIGNATURE ||
      static_cast<std::int32_t>(event_time(c)) != s.song_position)
    return;
  const int numerator = event_data1(c);
  const int denominator = event_data2(c);
  // A damaged event must not leave counters that never wrap.
  if (numerator > 0 && denominator > 0 && denominator <= kTicksPerWhole) {
    s.ticks_per_beat = static_cast<std::int16_t>(kTicksPerWhole / denominator);
    s.beats_per_bar = static_cast<std::int16_t>(numerator);
    s.beat_in_bar = 0;
    s.tick_in_beat = 0;
  }
  s.signature_play.current_event = next_slot(c);
}

// Timer thread: no locks, no allocation, no logging.
void beat_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  click_step(e);
  std::int16_t tick = static_cast<std::int16_t>(s.tick_in_beat + 1);
  if (tick >= s.ticks_per_beat) {
    tick = 0;
    std::int16_t beat = static_cast<std::int16_t>(s.beat_in_bar + 1);
    if (beat >= s.beats_per_bar) beat = 0;
    s.beat_in_bar = beat;
  }
  s.tick_in_beat = tick;
}

// Timer thread: no locks, no allocation, no logging.
void clock_out_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  std::int8_t& holdoff = e.run.clock_holdoff;
  if (holdoff > 0) --holdoff;
  int phase = s.clock_out_phase;
  const int tick_phase = s.song_position & 7;
  if (phase != tick_phase || holdoff == 1 || s.clock_out_hold != 0) return;
  const int shift = s.clock_out_shift;
  if (shift < 0) {
    phase = (phase + 7) & 7;
    s.clock_out_shift = static_cast<std::int8_t>(shift + 1);
  } else if (shift > 0) {
    phase = (phase + 1) & 7;
    holdoff = 2;
    s.clock_out_shift = static_cast<std::int8_t>(shift - 1);
  }
  s.clock_out_phase = static_cast<std::int8_t>(phase);
  for (int port = 0; port < kPorts; ++port)
    if (s.clock_out_port[port] != 0) send_engine(e, port, 0xF8, 0, 0);
}

// Timer thread: no locks, no allocation, no logging.
void cycle_check(Engine& e) noexcept {
  EngineState& s = *e.s;
  // Locators off the time line jump to its nearest end.
  const std::int32_t left = to_timeline(s.left_locator);
  const std::int32_t right = to_timeline(s.right_locator);
  if (s.song_position != right) return;
  // A cycle shorter than a quarter note plays through.
  if (!(left > right || right >= left + 191)) return;
  s.cycle_jumped = 1;
  note_cycle_jump(e, left, tick_due_us(e));
  // The clock keeps what it had passed the right locator by, so that every
  // pass lasts exactly the cycle's length and loops never fall behind.
  const std::uint64_t clock = clock_at(left) + clock_excess(s);
  s.song_position = left;
  s.target_position = clock_ticks(clock);
  s.clock_accumulator = clock;

  MetaChain& sig = s.signature_play;
  s.ticks_per_beat = sig.cycle_ticks_per_beat;
  s.tick_in_beat = sig.cycle_tick_in_beat;
  s.beats_per_bar = sig.cycle_beats_per_bar;
  s.beat_in_bar = sig.cycle_beat_in_bar;
  sig.current_event = sig.cycle_event.load();
  if (s.tempo_track_on != 0) {
    s.tempo_play.current_event = s.tempo_play.cycle_event.load();
    s.track_tempo = s.tempo_play.cycle_tempo.load();
    change_increment(e, clock_increment_for(s.tempo_play.cycle_tempo));
  }

  ArrangementRow* row = s.cycle_song_row;
  s.song_row = row;
  cancel_all_sustain(e);
  if (row != nullptr && row->pattern_tracks.load() != nullptr) {
    TrackParams* tracks = row->pattern_tracks;
    for (int t = 0; t < kTracks; ++t) {
      release_track(e, 0, t);
      tracks[t].current_event = s.cycle_track_save[0].cursor[t].load();
      s.track_clock[0][t] = s.cycle_track_save[0].clock[t].load();
    }
  }
  if (s.song_mode != 0) {
    if (row != nullptr) {
      s.song_pattern = row->pattern.load();
      s.song_pattern_b = row->pattern;
      s.song_row_index = static_cast<std::uint8_t>(row - s.arrangement.load());
    }
    ArrangementRow* par = s.cycle_parallel_row;
    if (par != nullptr && par->pattern_tracks.load() != nullptr) {
      TrackParams* tracks = par->pattern_tracks;
      for (int t = 0; t < kTracks; ++t) {
        release_track(e, 1, t);
        tracks[t].current_event = s.cycle_track_save[1].cursor[t].load();
        s.track_clock[1][t] = s.cycle_track_save[1].clock[t].load();
      }
    }
  }
  if (s.takes_play != 0) {
    file_take(s);
    ArrangementRow* takes = s.takes_row;
    if (takes != nullptr && takes->pattern_tracks.load() != nullptr) {
      TrackParams* tracks = takes->pattern_tracks;
      const std::int32_t clock = std::max(0, to_local(std::int64_t{left} - s.record_offset));
      for (int t = 0; t < kTracks; ++t) {
        if (tracks[t].has_data.load_acquire() == 0) continue;
        release_track(e, 2, t);
        tracks[t].current_event = seek_track(tracks[t].first_event, clock);
        s.track_clock[2][t] = clock;
      }
    }
  }
}

// The song-row step. Returns the row transpose for play set 1; sets
// `stopped` at a stop row.
// Timer thread: no locks, no allocation, no logging.
int song_row_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  ArrangementRow* arr = s.arrangement;
  ArrangementRow* row = s.song_row;
  if (row == nullptr || arr == nullptr) return 0;
  const auto index = row - arr;
  const bool last = index >= kSongRows - 1;
  std::int64_t switch_point = row->end;
  if (!last) switch_point -= row[1].pickup;
  const int row_transpose = row->transpose;
  if (last || s.song_position != switch_point) return row_transpose;

  if (TrackParams* tracks = row->pattern_tracks; tracks != nullptr) {
    for (int t = 0; t < kTracks; ++t)
      if (tracks[t].has_data.load_acquire() != 0) release_and_cancel(e, 0, t, tracks[t]);
  }
  ArrangementRow* next = row + 1;
  s.song_row = next;
  const std::uint8_t pattern = next->pattern;
  const auto next_index = static_cast<std::uint8_t>(index + 1);
  if (next->stop != 0) {
    s.stopped.store_seq_cst(1);
    s.req_release_all.store_release(1);
    s.song_end_reached = 1;
    s.song_pattern_b = pattern;
    s.song_row_index = next_index;
    return row_transpose;
  }
  s.song_pattern_b = pattern;
  s.song_pattern = pattern;
  s.song_row_index = next_index;
  const std::int32_t start = kSongStart - next->pickup;
  if (TrackParams* tracks = next->pattern_tracks; tracks != nullptr) {
    for (int t = 0; t < kTracks; ++t) {
      TrackParams& tp = tracks[t];
      if (tp.has_data.load_acquire() == 0) continue;
      std::int32_t clock = start - tp.delay;
      if (clock < 0) clock = 0;
      tp.current_event = seek_track(tp.first_event, clock);
      s.track_clock[0][t] = clock;
    }
  }
  return next->transpose;
}

// The tick's messages are out; what follows goes out at once.
inline bool tick_done(Engine& e, bool go_on) noexcept {
  e.run.send_due = platform::kSendNow;
  return go_on;
}

// Steps 7-16 for the tick at `song_position`. False when the tick stopped playback.
// Timer thread: no locks, no allocation, no logging.
bool play_tick(Engine& e) noexcept {
  EngineState& s = *e.s;
  drain_input(e);
  // Everything this tick sends reaches its device a fixed latency after the
  // tick fell due; thru from the input queue goes out at once.
  e.run.send_due = e.run.served_tick_due != 0 ? e.run.served_tick_due : tick_due_us(e) + output_latency_us(s);
  if (s.auto_punch != 0) punch_step(s);
  if (s.cycle_on != 0) {
    cycle_check(e);
    if (is_stopped(s)) return tick_done(e, false);
  }
  if (s.tempo_track_on != 0) tempo_step(e);
  if (s.signature_track_on != 0) signature_step(s);
  int row_transpose = 0;
  if (s.song_mode != 0) {
    row_transpose = song_row_step(e);
    if (is_stopped(s)) return tick_done(e, false);
  }
  if (s.clock_out_on != 0) clock_out_step(e);
  play_set(e, 0, s.song_row, row_transpose, s.record_parallel == 0);
  if (s.song_mode != 0) play_set(e, 1, s.parallel_row, 0, s.record_parallel == 1);
  if (s.takes_play != 0) play_set(e, 2, s.takes_row, 0, false);
  beat_step(e);
  tick_done(e, true);
  drain_input(e);
  s.song_position += 1;
  if (s.clock_out_hold != 0) s.clock_out_hold -= 1;
  // The credit counts clocks granted minus ticks played; it stays put at
  // its lowest value instead of wrapping into a large credit.
  if (s.ext_clock_credit > -128) s.ext_clock_credit -= 1;
  return true;
}

// After a stall longer than kMaxCatchUpMs the missed steps would all go out
// at once (a burst of ticks stamped with one moment): they are dropped, the
// step clock starts again now, the sounding notes are released as a stop
// releases them, and the program is told.
// Timer thread: no locks, no allocation, no logging.
void drop_backlog(Engine& e, std::uint32_t now) noexcept {
  EngineState& s = *e.s;
  const auto behind = static_cast<std::int32_t>(now - s.next_step_time);
  s.next_step_time = now - 2;  // the step due now still runs
  if (is_stopped(s)) return;
  e.run.send_due = platform::kSendInOrder;
  release_all_notes(e);
  e.run.send_due = platform::kSendNow;
  e.messages.post(kMsgEngineError, kEngineErrorStall, behind);
}

}  // namespace

// Timer thread: no locks, no allocation, no logging.
Event* seek_track(Event* first, std::int32_t p) noexcept {
  if (first == nullptr) return nullptr;
  Event* q = first;
  if (slot_index(q) == kFirstEventSlot) {
    for (EventBlock* b = block_of(q); EventBlock* n = next_block(b); b = n) {
      Event* f = first_slot(n);
      const std::uint8_t k = event_kind(f);
      if (k == EV_END || !is_event_kind(k) || static_cast<std::int32_t>(event_time(f)) >= p) break;
      q = f;
    }
  }
  while (slot_index(q) != kLinkNextSlot && is_event_kind(event_kind(q)) &&
         static_cast<std::int32_t>(event_time(q)) < p)
    q = next_event(q);
  return q;
}

namespace {

// Ends the notes of a track's list that sound on a port and channel the
// mixer now mutes or solos away (and that channel's held sustain); the
// list's other notes sound on.
// Timer thread: no locks, no allocation, no logging.
void release_mixer_dropped(Engine& e, int set, int track) noexcept {
  const SoundingList list = track_list(e, set, track);
  if (list.start == nullptr) return;
  int j = 0;
  while (j < static_cast<int>((list.end - list.start) / 2)) {
    const int port = list.ports[j] & 3;
    const int channel = list.start[2 * j] & 0x0F;
    if (!mixer_drops(*e.s, port, channel)) {
      ++j;
      continue;
    }
    const SoundingEntry n = list_take(list, j);
    send_short(e, n.port, n.off_status, n.note, 64);
  }
}

}  // namespace

// Timer thread: no locks, no allocation, no logging.
void release_changed_notes(Engine& e) noexcept {
  EngineState& s = *e.s;
  auto sweep = [&](int set, ArrangementRow* row, bool with_row_transpose) {
    if (row == nullptr || row->pattern_tracks.load() == nullptr) return;
    TrackParams* tracks = row->pattern_tracks;
    const std::uint32_t muted = row->muted_tracks;
    const int row_transpose = with_row_transpose ? row->transpose.load() : 0;
    for (int i = 0; i < kTracks; ++i) {
      const TrackValues v = track_values(s, set, i, tracks[i], muted, row_transpose);
      release_if_changed(e, set, i, v.params, v.sounds);
    }
  };
  sweep(0, s.song_row, s.song_mode != 0);
  if (s.song_mode != 0) sweep(1, s.parallel_row, false);
  if (s.takes_play != 0) sweep(2, s.takes_row, false);
  // The mixer mutes and solos a port's channel, not a track.
  for (int set = 0; set < kPlaySets; ++set)
    for (int i = 0; i < kTracks; ++i) release_mixer_dropped(e, set, i);
  for (int port = 0; port < kPorts; ++port)
    for (int c = 0; c < kChannels; ++c)
      if (mixer_drops(s, port, c)) cancel_sustain(e, port, c);
}

std::uint64_t step_time_us(Engine& e) noexcept {
  // next_step_time is the engine clock's millisecond, wrapping at 32 bits;
  // the clock in microseconds does not wrap.
  const std::uint64_t now_us = e.timer->time_get_time_us();
  const auto now_ms = static_cast<std::uint32_t>(now_us / 1000u);
  const auto behind = static_cast<std::int32_t>(now_ms - e.s->next_step_time);
  return (now_us / 1000u - static_cast<std::uint64_t>(static_cast<std::int64_t>(behind))) * 1000u;
}

// Busy flag's holder: no locks, no allocation, no logging.
void serve_clock(Engine& e) noexcept {
  EngineState& s = *e.s;
  ClockFollower& c = e.run.input.clock;
  c.serve = false;
  if (s.ext_sync == 0 || is_stopped(s) || c.serving) return;
  c.serving = true;
  // A clock counted meanwhile (the tick's own drain) grants more, from its stamp.
  while (s.ext_clock_credit > 0 && s.song_position <= kEndOfTimeline && !is_stopped(s)) {
    const std::int64_t k = std::max(c.next_k, 0);
    c.next_k += 1;
    const std::int64_t due = c.stamp_us + k * c.spacing_ns / 1000;
    e.run.served_tick_due = static_cast<std::uint64_t>(std::max<std::int64_t>(due, 2));
    if (!play_tick(e)) break;
  }
  e.run.served_tick_due = 0;
  // The steps' clock stands at the tick played last, for the next grant.
  if (!is_stopped(s)) {
    s.clock_accumulator = clock_at(s.song_position);
    s.target_position = s.song_position - 1;
  }
  c.serving = false;
}

// Busy flag's holder: no locks, no allocation, no logging.
bool play_tick_due(Engine& e, std::uint64_t due) noexcept {
  e.run.served_tick_due = due;
  const bool go_on = play_tick(e);
  e.run.served_tick_due = 0;
  return go_on;
}

// A start placed on a server frame: the clock is set so that the tick it
// starts at falls due at that frame's time plus the start delay, in this
// step or a later one (never more than a step back, as tick_due_us counts).
// Timer thread: no locks, no allocation, no logging.
static void place_start(Engine& e) noexcept {
  EngineState& s = *e.s;
  s.start_at_pending.store_release(0);
  platform::ClockSource* c = e.midi != nullptr ? e.midi->clock() : nullptr;
  std::uint64_t at = 0;
  if (c == nullptr || !c->frame_time_us(s.start_at_frame, at)) return;
  const std::uint64_t due = at + start_delay_us(s);
  const std::uint64_t increment = clock_increment(s);
  const std::uint64_t base = clock_at(s.song_position);
  const std::uint64_t step = e.run.step_us;
  const auto scaled = [increment](std::uint64_t us) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(us) * increment / 2000u);
  };
  std::uint64_t clock = base;
  if (due > step) {
    const std::uint64_t back = scaled(due - step);
    clock = base > back ? base - back : 0;
  } else {
    clock = base + std::min(scaled(step - due), increment);
  }
  s.clock_accumulator = clock;
  s.target_position = clock >= base ? s.song_position.load() : s.song_position - 1;
  e.run.last_increment = increment;
}

// Timer thread: no locks, no allocation, no logging.
void engine_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  e.run.step_us = step_time_us(e);
  // Following the JACK transport, its frames say which ticks are due.
  const bool follow = sync_source(s) == SyncSource::jack_follow;
  if (follow) {
    follow_transport(e);
  } else if (e.run.follow.phase != TransportFollower::Phase::idle || e.run.follow.located) {
    // Another source took over: a later follow starts afresh, never from
    // an anchor of before.
    e.run.follow = TransportFollower{};
  }
  if (!follow && !is_stopped(s) && s.start_at_pending.load_acquire() != 0) place_start(e);
  if (!follow && !is_stopped(s)) {
    // A step may cover several ticks; none plays past the end of the time
    // line (a cycle onto it, or a start there, at a fast tempo), which the
    // step's end then stops at.
    while (s.song_position <= s.target_position && s.song_position <= kEndOfTimeline) {
      if (!play_tick(e) || is_stopped(s)) break;
    }
  }
  drain_input(e);
  e.run.steps += 1;
  if (e.run.steps % kHousekeepingSteps == 0) housekeeping(e);
  // While stopped the clock belongs to the program (locate writes it), so
  // the engine leaves it alone.
  if (!follow && !is_stopped(s)) {
    bool overflow = false;
    if (s.ext_sync == 0 || s.ext_clock_credit > 0) {
      const std::uint64_t increment = clock_increment(s);
      const std::uint64_t clock = s.clock_accumulator;
      overflow = clock > UINT64_MAX - increment;
      s.clock_accumulator = clock + increment;
      e.run.last_increment = increment;
    }
    std::int32_t target = clock_ticks(s.clock_accumulator);
    // Under an external clock no tick plays before a clock granted it.
    if (s.ext_sync != 0)
      target = std::min<std::int32_t>(target, s.song_position - 1 + std::max<std::int32_t>(s.ext_clock_credit, 0));
    s.target_position = target;
    if (overflow || target >= kEndOfTimeline) {
      s.position_overflow = 1;
      s.stopped.store_seq_cst(1);
    }
  }
  s.next_step_time += 2;
}

// Timer thread: no locks, no allocation, no logging.
void TIMEFUNC(std::uint16_t, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) noexcept {
  auto* e = reinterpret_cast<Engine*>(user);
  EngineState& s = *e->s;
  std::uint8_t idle = 0;
  if (!s.engine_busy.compare_exchange(idle, 1)) return;
  post_returned_buffers(*e);
  drain_input(*e);
  if (s.chase_request.load_acquire() != 0) {
    send_chase(*e);
    s.chase_request.store_release(0);
  }
  // A late call runs every step that has fallen due since, up to a bound.
  const std::uint32_t now = e->timer->time_get_time();
  if (static_cast<std::int32_t>(now - s.next_step_time) > kMaxCatchUpMs) drop_backlog(*e, now);
  while (static_cast<std::int32_t>(e->timer->time_get_time() - s.next_step_time) > 0) engine_step(*e);
  s.engine_busy.store_release(0);
}

}  // namespace qvx
