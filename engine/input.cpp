#include "engine/input.h"

#include <algorithm>

#include "engine/lifecycle.h"
#include "engine/output.h"
#include "engine/scheduler.h"
#include "engine/sync.h"

namespace qvx {

namespace {

constexpr std::uint32_t kRingMask = kSysexRingBytes - 1;

enum class Pass {
  live,   // thru and the chord collector, at once
  timed,  // capture and the external clock, at the arrival's step
  echo,   // the engine's own output: everything, at the tick being played
};

inline std::uint16_t queue_next(std::uint16_t p) noexcept {
  return static_cast<std::uint16_t>(p + 1 == kInQueuePositions ? 0 : p + 1);
}

// The step the engine is in, or the next one when it is between steps, in
// microseconds of the engine clock.
inline std::int64_t current_step_us(Engine& e) noexcept { return static_cast<std::int64_t>(step_time_us(e)); }

// The position at an arrival, with the step time `step_us` (the step the
// engine is in, or the next one when it is between steps). The clock holds
// the position that step plays up to; an arrival earlier in the step lies
// that much before it at the step's rate.
// Busy flag's holder: no locks, no allocation, no logging.
std::int32_t position_between(Engine& e, std::int64_t arrival_us, std::int64_t step_us) noexcept {
  EngineState& s = *e.s;
  const std::int32_t next = s.song_position;
  if (s.stopped.load() != 0) return next;
  const bool ext = s.ext_sync != 0;
  const std::int32_t credit = s.ext_clock_credit;
  const ClockFollower& follower = e.run.input.clock;
  if (ext && credit <= 0 && follower.spacing_ns > 0 && follower.stamp_us != 0) {
    // The clock's ticks went out from its stamp at the measured spacing.
    const std::int64_t k = (arrival_us - follower.stamp_us) * 1000 / follower.spacing_ns -
                           (arrival_us < follower.stamp_us ? 1 : 0);
    const std::int64_t p = std::min<std::int64_t>(follower.grant_position + k, next - 1);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, kEndOfTimeline));
  }
  if (ext && credit <= 0) return next - 1;
  const auto clock = static_cast<__int128>(s.clock_accumulator.load());
  const __int128 back = static_cast<__int128>(step_us - arrival_us) * static_cast<__int128>(clock_increment(s)) / 2000;
  const __int128 at = clock - back;
  // The tick under way (an arithmetic shift rounds toward minus infinity).
  std::int64_t p = static_cast<std::int64_t>(at >> kClockTickShift);
  if (ext) p = std::min<std::int64_t>(p, next - 1 + credit);
  const InputState& in = e.run.input;
  if (in.jump_valid && arrival_us < static_cast<std::int64_t>(in.jump_due_us) && p < in.jump_left) p = in.jump_left;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, kEndOfTimeline));
}

inline std::int32_t capture_time(const EngineState& s, std::int32_t position) noexcept {
  const std::int32_t t = position - s.record_offset;
  return t < 0 ? 0 : t;
}

// --- the queue's producer: the input callback ------------------------------

// Queue bytes kept for the markers of the input buffers in flight.
constexpr int kMarkerReserve = 3 * kInputBuffers;

// Input thread: no locks, no allocation, no logging.
int queue_room(const Engine& e) noexcept {
  const InputState& in = e.run.input;
  const int w = in.write.load(std::memory_order_relaxed);
  const int r = in.timed_read.load(std::memory_order_acquire);
  const int used = (w - r + kInQueuePositions) % kInQueuePositions;
  return kInQueuePositions - 1 - used;
}

// A whole message or nothing: a message that does not fit is dropped and
// the overflow reported, so that what the queue holds is never torn. Short
// messages leave room for the markers of the sysex ring's chunks, so that
// a flood of them cannot break a system-exclusive message in two.
// Input thread: no locks, no allocation, no logging.
bool queue_put(Engine& e, const std::uint8_t* bytes, int n, std::int64_t arrival_us, int reserve = 0) noexcept {
  InputState& in = e.run.input;
  std::uint8_t* q = e.s->in_queue;
  if (q == nullptr) return false;
  if (queue_room(e) < n + reserve) {
    in.overflow.store(true, std::memory_order_release);
    return false;
  }
  std::uint16_t p = in.write.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    q[p] = bytes[i];
    in.arrival_us[p] = arrival_us;
    p = queue_next(p);
  }
  in.write.store(p, std::memory_order_release);
  return true;
}

// Input thread: no locks, no allocation, no logging.
void queue_short(Engine& e, std::uintptr_t packed, std::int64_t arrival_us) noexcept {
  EngineState& s = *e.s;
  const auto status = static_cast<std::uint8_t>(packed);
  const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>((packed >> 8) & 0x7F),
                                 static_cast<std::uint8_t>((packed >> 16) & 0x7F)};
  if ((status >= 0x80 && status < 0xF0) || status == 0xF2) {
    // A system-exclusive message being captured stays whole in the capture.
    if (e.run.input.long_open && s.capture_on.load() != 0 && s.filter_sysex == 0) return;
    const int n = (status & 0xE0) == 0xC0 ? 2 : 3;
    (void)queue_put(e, bytes, n, arrival_us, kMarkerReserve);
  } else if (status == 0xF8 || (status >= 0xFA && status <= 0xFC)) {
    (void)queue_put(e, bytes, 1, arrival_us, kMarkerReserve);
  }
  // Every other status (active sensing included) is not queued.
}

// The bytes of a returned input buffer go into the sysex ring, and a marker
// in the queue says when they arrived, so that the timed pass takes them in
// order with the short messages. Each message begins in a buffer of its
// own; once a buffer of a message is lost, the rest of it is marked lost.
// Input thread: no locks, no allocation, no logging.
void queue_long(Engine& e, const std::uint8_t* data, std::uint32_t n, std::int64_t arrival_us) noexcept {
  InputState& in = e.run.input;
  std::uint8_t* ring = e.s->sysex_ring;
  if (data == nullptr || ring == nullptr) return;
  n = std::min<std::uint32_t>(n, 0xFFF);
  if (n == 0) return;
  if (data[0] == EV_SYSEX) in.long_lost = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (data[i] == EV_SYSEX) in.long_open = true;
    else if (data[i] >= 0x80 && data[i] < 0xF8) in.long_open = false;
  }
  if (queue_room(e) < 3) {
    in.overflow.store(true, std::memory_order_release);
    in.long_lost = true;
    return;
  }
  const std::uint32_t w = in.ring_write.load(std::memory_order_relaxed);
  const std::uint32_t r = in.ring_read.load(std::memory_order_acquire);
  const bool fits = !in.long_lost && kSysexRingBytes - (w - r) >= n;
  if (!fits) in.long_lost = true;
  if (fits) {
    for (std::uint32_t i = 0; i < n; ++i) ring[(w + i) & kRingMask] = data[i];
    in.ring_write.store(w + n, std::memory_order_release);
  }
  const std::uint8_t marker[3] = {kSysexChunkMarker, static_cast<std::uint8_t>(n & 0x7F),
                                  static_cast<std::uint8_t>(((n >> 7) & 0x1F) | (fits ? 0 : 0x40))};
  (void)queue_put(e, marker, 3, arrival_us);
}

// --- capture -----------------------------------------------------------------

// The slot the capture writes next, moving into the next free block from a
// forward link; nullptr when the free blocks (less a reserve) are used up,
// which turns the capture off and clears `capture_ok`.
// Busy flag's holder: no locks, no allocation, no logging.
Event* take_capture_slot(EngineState& s) noexcept {
  Event* p = s.capture_ptr;
  if (p == nullptr) return nullptr;
  if (slot_index(p) == kLinkNextSlot) {
    EventBlock* next = link_target(p);
    bool room = next != nullptr;
    EventBlock* b = next;
    for (int k = 0; k < kCaptureReserveBlocks && room; ++k) {
      b = next_block(b);
      room = b != nullptr;
    }
    if (!room) {
      s.capture_ok = 0;
      s.capture_on.store_release(0);
      return nullptr;
    }
    s.pool.capture_block = next;
    p = first_slot(next);
  }
  s.capture_ptr = p + 1;
  return p;
}

// Busy flag's holder: no locks, no allocation, no logging.
void write_captured(Event* slot, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::int32_t time) noexcept {
  set_slot_byte(slot, 0, d1);
  set_slot_byte(slot, 1, d2);
  set_slot_byte(slot, 2, static_cast<std::uint8_t>(time));
  set_slot_byte(slot, 3, static_cast<std::uint8_t>(time >> 8));
  set_slot_byte(slot, 4, static_cast<std::uint8_t>((time >> 16) & 0x0F));
  set_slot_byte(slot, 5, status);
}

inline bool sysex_capture_open(const InputState& in) noexcept {
  return in.ring_sysex.capturing || in.echo.sysex.capturing;
}

// Busy flag's holder: no locks, no allocation, no logging.
void capture_short(Engine& e, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::int32_t time) noexcept {
  EngineState& s = *e.s;
  // A message amid a captured system-exclusive message would split it.
  if (sysex_capture_open(e.run.input)) return;
  Event* slot = take_capture_slot(s);
  if (slot == nullptr) return;
  write_captured(slot, status, d1, (status & 0xE0) == 0xC0 ? 0 : d2, time);
  s.captured_any = 1;
  s.captured_since_jump = 1;
}

// Busy flag's holder: no locks, no allocation, no logging.
void begin_sysex_capture(EngineState& s, SysexCapture& x, std::int32_t time) noexcept {
  s.captured_any = 1;
  s.captured_since_jump = 1;
  s.sysex_count += 1;
  Event* slot = take_capture_slot(s);
  x.capturing = slot != nullptr;
  if (slot == nullptr) return;
  write_captured(slot, EV_SYSEX, 0, 0, time);
  x.slot = slot;
  x.first_slot = true;
  x.index = 0;
}

// The first two bytes go into the 0xF0 event, each further six into a fresh
// continuation slot.
// Busy flag's holder: no locks, no allocation, no logging.
void store_sysex_byte(EngineState& s, SysexCapture& x, std::uint8_t b) noexcept {
  if (x.first_slot) {
    set_slot_byte(x.slot, x.index, b);
    if (++x.index == 2) {
      x.first_slot = false;
      x.index = 6;
    }
    return;
  }
  if (x.index == 6) {
    Event* slot = take_capture_slot(s);
    if (slot == nullptr) {
      x.capturing = false;
      return;
    }
    // A continuation slot's kind must stay below 0x80, so it is cleared
    // before it is filled; a message that ends early leaves zeros.
    for (int i = 0; i < 6; ++i) set_slot_byte(slot, i, 0);
    x.slot = slot;
    x.index = 0;
  }
  set_slot_byte(x.slot, x.index++, b);
}

// A data byte, or the 0xF7, of a system-exclusive message being received.
// True at its end.
// Busy flag's holder: no locks, no allocation, no logging.
bool sysex_data_byte(EngineState& s, SysexCapture& x, std::uint8_t b) noexcept {
  if (s.filter_sysex == 0) {
    s.in_activity = 1;
    s.in_level = 128;
  }
  if (x.capturing) store_sysex_byte(s, x, b);
  if (b != kSysexEnd) return false;
  x.active = false;
  x.capturing = false;
  return true;
}

// `sysex_open` counts the starts not yet ended; an end whose start was never
// counted (a punch-in amid a message) leaves it at 0.
inline void count_sysex_end(EngineState& s) noexcept {
  if (s.sysex_open > 0) s.sysex_open -= 1;
}

// One byte from the sysex ring.
// Busy flag's holder: no locks, no allocation, no logging.
void ring_byte(Engine& e, std::uint8_t b, std::int32_t time) noexcept {
  EngineState& s = *e.s;
  InputState& in = e.run.input;
  SysexCapture& x = in.ring_sysex;
  if (b == EV_SYSEX) {
    x.active = true;
    x.capturing = false;
    in.ring_lost = false;
    s.sysex_open += 1;
    if (s.filter_sysex == 0 && s.capture_on.load_acquire() != 0 && !in.echo.sysex.capturing) {
      s.sysex_in_progress = 1;
      begin_sysex_capture(s, x, time);
    }
    return;
  }
  if (!x.active || (b >= 0x80 && b != kSysexEnd)) return;
  if (sysex_data_byte(s, x, b)) {
    // A message that lost bytes stays open, so that the commit refuses it.
    if (!in.ring_lost) count_sysex_end(s);
    s.sysex_in_progress = 0;
  }
}

// A chunk of the sysex ring, at the marker's arrival.
// Busy flag's holder: no locks, no allocation, no logging.
void ring_chunk(Engine& e, std::uint32_t count, bool lost, std::int32_t time) noexcept {
  EngineState& s = *e.s;
  InputState& in = e.run.input;
  s.sysex_bytes_in += static_cast<std::int32_t>(count);
  if (lost) {
    // The bytes found no room. An open message is broken from here on; a
    // chunk between messages may have held whole ones. Either way the
    // capture must not pass for complete.
    if (in.ring_sysex.active) {
      in.ring_lost = true;
      in.ring_sysex.capturing = false;
    } else if (s.capture_on.load() != 0) {
      s.sysex_open += 1;
    }
    return;
  }
  const std::uint8_t* ring = s.sysex_ring;
  const std::uint32_t r = in.ring_read.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < count; ++i) ring_byte(e, ring[(r + i) & kRingMask], time);
  in.ring_read.store(r + count, std::memory_order_release);
}

// --- filters, chord collector, thru ----------------------------------------

// False when the message is filtered out; a remapped controller number
// comes back in d1.
bool passes_filters(const EngineState& s, std::uint8_t status, std::uint8_t& d1) noexcept {
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
      return s.filter_notes == 0;
    case 0xA0:
      return s.filter_poly_pressure == 0;
    case 0xC0:
      return s.filter_program == 0;
    case 0xD0:
      return s.filter_channel_pressure == 0;
    case 0xE0:
      return s.filter_pitch_bend == 0;
    default:
      break;
  }
  if (d1 == s.filter_controller[0] || d1 == s.filter_controller[1]) return false;
  if (s.remap_on != 0 && d1 == s.remap_from) d1 = s.remap_to & 0x7F;
  return true;
}

// Busy flag's holder: no locks, no allocation, no logging.
void collect_chord(EngineState& s, std::uint8_t status, std::uint8_t n, std::uint8_t v, std::int32_t time) noexcept {
  auto& st = s.step_chord_state;
  const std::uint8_t high = status & 0xF0;
  if (high == 0xB0) {
    if (n == 64 && v >= 64) st[kChordPedal] = 1;
    return;
  }
  int held = st[kChordHeld];
  int collected = std::clamp<int>(st[kChordCollected], 0, kChordNotes);
  if (held <= 0) {
    const std::int32_t p = s.step_position;
    st[kChordPositionLow] = static_cast<std::int16_t>(p & 0xFFFF);
    st[kChordPositionHigh] = static_cast<std::int16_t>(p >> 16);
  }
  int found = -1;
  for (int i = 0; i < collected && found < 0; ++i)
    if (relaxed_byte(s.step_chord[i][0]) == n) found = i;
  if (found >= 0) {
    if (relaxed_byte(s.step_chord[found][kChordNoteReleased]) != 0) return;
    set_relaxed_byte(s.step_chord[found][kChordNoteReleased], 1);
  }
  if (high == 0x90 && v > 0) {
    std::uint8_t* note = s.step_chord[collected];
    set_relaxed_byte(note[0], n);
    set_relaxed_byte(note[1], v);
    set_relaxed_byte(note[2], static_cast<std::uint8_t>(time));
    set_relaxed_byte(note[3], static_cast<std::uint8_t>(time >> 8));
    set_relaxed_byte(note[kChordNoteReleased], 0);
    set_relaxed_byte(note[kChordNoteStatus], status);
    ++collected;
    ++held;
  } else {
    // A release of a key pressed before the chord began belongs to no chord.
    if (found < 0) return;
    held = std::max(0, held - 1);
  }
  if (held > 0 && collected < kChordNotes) {
    st[kChordHeld] = static_cast<std::int16_t>(held);
    st[kChordCollected] = static_cast<std::int16_t>(collected);
    return;
  }
  for (int i = 0; i < collected; ++i) set_relaxed_byte(s.step_chord[i][kChordNoteReleased], 0);
  st[kChordSize] = static_cast<std::int16_t>(collected);
  st[kChordHeld] = 0;
  st[kChordCollected] = 0;
  st[kChordReady].store_release(1);
}

// Sends one thru message placed by its arrival (when it came from the input),
// so that a release keeps its distance from its note.
// Busy flag's holder: no locks, no allocation, no logging.
void send_thru(Engine& e, std::int64_t arrival_us, int port, std::uint8_t status, std::uint8_t d1,
               std::uint8_t d2) noexcept {
  const platform::DueTime due = e.run.send_due;
  if (arrival_us > 0) e.run.send_due = platform::send_by_arrival(static_cast<std::uint64_t>(arrival_us));
  send_engine(e, port, status, d1, d2);
  e.run.send_due = due;
}

// MIDI thru with the current track's channel, transpose, compress and
// velocity (no row transpose), to the current track's port. A key's release
// goes out where and as its note went out (the thru notes list keeps that
// by the key that started it), also when the track's values changed or
// thru was switched off while the key was held; a release whose note does
// not sound (released meanwhile) sends nothing. What came from the input
// (`arrival_us` above 0) is placed by its arrival, so that every thru
// message has one latency and notes keep the spacing they were played
// with; the engine's own output fed back goes at once.
// Busy flag's holder: no locks, no allocation, no logging.
void thru(Engine& e, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::int64_t arrival_us) noexcept {
  EngineState& s = *e.s;
  const std::uint8_t high = status & 0xF0;
  const bool stop = high == 0x80 || (high == 0x90 && d2 == 0);
  const SoundingList list{s.thru_notes_start, s.thru_notes_end, e.run.input.thru_port_of,
                          e.run.input.thru_source_of};
  if (stop && list.start != nullptr) {
    const int j = list_find(list, note_source(status, d1));
    if (j < 0) return;
    const SoundingEntry n = list_take(list, j);
    const auto out = static_cast<std::uint8_t>(high | (n.off_status & 0x0F));
    s.last_status[n.port] = out;
    send_thru(e, arrival_us, n.port, out, n.note, d2);
    return;
  }
  if (s.thru_on == 0) return;
  const std::uint8_t channel = s.thru_channel;
  if (channel == s.thru_off_channel) return;
  const int port = s.thru_port & 3;
  const auto out = static_cast<std::uint8_t>(channel <= 15 ? (high | channel) : status);
  const std::uint8_t key = d1;
  if (high <= 0xA0) d1 = static_cast<std::uint8_t>(std::clamp(d1 + s.thru_transpose, 0, 127));
  if (high == 0x90 && d2 != 0) {
    d2 = map_velocity(d2, s.thru_compress, s.thru_velocity);
    s.in_activity = 1;
    s.in_level = d2;
  } else if (high >= 0xA0) {
    s.in_activity = 1;
    s.in_level = 128;
  }
  s.last_status[port] = out;
  if (high == 0x90 && d2 != 0 && list.start != nullptr) {
    // The entry first: a note a full list displaces ends before this one starts.
    const SoundingEntry displaced =
        list_note_started(list, port, static_cast<std::uint8_t>(out & 0xEF), d1, note_source(status, key));
    if (displaced.found) send_thru(e, arrival_us, displaced.port, displaced.off_status, displaced.note, 64);
  }
  send_thru(e, arrival_us, port, out, d1, d2);
}

// --- the parser ------------------------------------------------------------

struct ParseContext {
  Pass pass;
  std::int64_t arrival_us;  // as heard: the arrival less the output latency
  std::int64_t step_us;
  std::int64_t clock_arrival_us;  // a real-time byte's own arrival
};

// Busy flag's holder: no locks, no allocation, no logging.
std::int32_t stamp(Engine& e, const ParseContext& c) noexcept {
  EngineState& s = *e.s;
  if (c.pass == Pass::echo) return capture_time(s, s.song_position);
  return capture_time(s, position_between(e, c.arrival_us, c.step_us));
}

// What a musician hears of a tick comes the output latency after it fell
// due (the engine's latency and what the device adds), so a message played
// at t belongs to the tick due at t less that.
// Busy flag's holder: no locks, no allocation, no logging.
std::int64_t heard_latency_us(Engine& e) noexcept {
  // The ticks an external clock grants go out from its stamp, without it.
  if (e.s->ext_sync != 0) return static_cast<std::int64_t>(e.midi->delivery_extra_us());
  return static_cast<std::int64_t>(output_latency_us(*e.s)) + static_cast<std::int64_t>(e.midi->delivery_extra_us());
}

inline bool realtime_byte(std::uint8_t b) noexcept { return b >= 0xF8 && b != kSysexChunkMarker; }

// Busy flag's holder: no locks, no allocation, no logging.
void complete_message(Engine& e, const InputParser& p, const ParseContext& c) noexcept {
  EngineState& s = *e.s;
  const std::uint8_t status = p.status;
  std::uint8_t d1 = p.data[0];
  const std::uint8_t d2 = p.expected == 2 ? p.data[1] : 0;
  if (!passes_filters(s, status, d1)) return;
  const std::uint8_t high = status & 0xF0;
  if (c.pass != Pass::timed && s.step_input != 0 && (high <= 0x90 || high == 0xB0))
    collect_chord(s, status, d1, d2, p.time);
  if (c.pass != Pass::live && s.capture_on.load_acquire() != 0) capture_short(e, status, d1, d2, p.time);
  if (c.pass != Pass::timed) thru(e, status, d1, d2, c.pass == Pass::live ? c.clock_arrival_us : 0);
}

// Busy flag's holder: no locks, no allocation, no logging.
void queue_sysex_start(Engine& e, InputParser& p, const ParseContext& c) noexcept {
  EngineState& s = *e.s;
  SysexCapture& x = p.sysex;
  x.active = true;
  x.capturing = false;
  s.sysex_open += 1;
  if (s.filter_sysex == 0 && s.capture_on.load_acquire() != 0 && s.internal_record_port != 0 &&
      !e.run.input.ring_sysex.capturing)
    begin_sysex_capture(s, x, stamp(e, c));
}

// Busy flag's holder: no locks, no allocation, no logging.
void queue_sysex_byte(Engine& e, InputParser& p, std::uint8_t b) noexcept {
  EngineState& s = *e.s;
  SysexCapture& x = p.sysex;
  if (x.active && sysex_data_byte(s, x, b)) count_sysex_end(s);
}

// Busy flag's holder: no locks, no allocation, no logging.
void parse_byte(Engine& e, InputParser& p, std::uint8_t b, const ParseContext& c) noexcept {
  if (b >= 0xF8) {
    if (b == kSysexChunkMarker) {
      p.marker_left = 2;
      p.marker_count = 0;
    } else if (c.pass == Pass::timed) {
      follow_realtime(e, b, c.clock_arrival_us);
    }
    return;
  }
  if (p.marker_left > 0 && b < 0x80) {
    if (--p.marker_left == 1) {
      p.marker_count = b;
    } else {
      const std::uint32_t count = p.marker_count | (static_cast<std::uint32_t>(b & 0x1F) << 7);
      if (c.pass == Pass::timed) ring_chunk(e, count, (b & 0x40) != 0, stamp(e, c));
    }
    return;
  }
  p.marker_left = 0;
  if (b >= 0xF0) {
    p.status = b;
    p.common_left = 0;
    if (b == EV_SYSEX) {
      p.common_left = 1;
      if (c.pass == Pass::echo) queue_sysex_start(e, p, c);
    } else if (b == 0xF1 || b == 0xF3) {
      p.common_left = 1;
    } else if (b == 0xF2) {
      p.common_left = 2;
    } else if (b == kSysexEnd) {
      if (c.pass == Pass::echo) queue_sysex_byte(e, p, b);
    }
    return;
  }
  if (b >= 0x80) {
    p.status = b;
    p.common_left = 0;
    p.expected = (b & 0xE0) == 0xC0 ? 1 : 2;
    p.have = 0;
    p.time = stamp(e, c);
    return;
  }
  if (p.common_left > 0) {
    if (p.status == EV_SYSEX) {
      if (c.pass == Pass::echo) queue_sysex_byte(e, p, b);
      return;
    }
    --p.common_left;
    if (p.status == 0xF2) {
      if (p.common_left == 1)
        p.spp_lsb = b;
      else if (c.pass == Pass::timed)
        follow_song_position(e, p.spp_lsb + 128 * b);
    }
    return;
  }
  if (p.status < 0x80 || p.status >= 0xF0) return;  // data without a status
  if (p.have == p.expected) {
    // Running status: a new message with the same status, timed by this byte.
    p.have = 0;
    p.time = stamp(e, c);
  }
  p.data[p.have++] = b;
  if (p.have == p.expected) complete_message(e, p, c);
}

// Whether a byte that arrived at `arrival_us` is due for the timed pass: its
// step has come, and the ticks before its position have been played. While
// the position stands still (stopped, or an external clock has granted no
// ticks) every arrival has that position and is due at once, so that a
// clock's credit is there for the very next step.
// Busy flag's holder: no locks, no allocation, no logging.
bool timed_due(Engine& e, std::int64_t arrival_us, std::int64_t step_us) noexcept {
  EngineState& s = *e.s;
  if (s.stopped.load() != 0 || (s.ext_sync != 0 && s.ext_clock_credit <= 0)) return true;
  if (arrival_us > step_us) return false;
  return position_between(e, arrival_us, step_us) < s.song_position;
}

}  // namespace

void reset_input_state(InputState& in) noexcept {
  in.write.store(0);
  in.live_read.store(0);
  in.timed_read.store(0);
  in.overflow.store(false);
  in.ring_write.store(0);
  in.ring_read.store(0);
  in.in_callback.store(false);
  in.closing.store(false);
  in.long_open = false;
  in.long_lost = false;
  in.live = InputParser{};
  in.timed = InputParser{};
  in.echo = InputParser{};
  in.ring_sysex = SysexCapture{};
  in.ring_lost = false;
  in.clock = ClockFollower{};
  for (std::uint8_t& p : in.thru_port_of) p = 0;
  for (std::uint16_t& k : in.thru_source_of) k = 0;
  in.jump_valid = false;
  in.jump_due_us = 0;
  in.jump_left = 0;
}

// Busy flag's holder: no locks, no allocation, no logging.
std::int32_t position_at(Engine& e, std::int64_t arrival_us) noexcept {
  return position_between(e, arrival_us, current_step_us(e));
}

// Timer thread: no locks, no allocation, no logging.
void note_cycle_jump(Engine& e, std::int32_t left, std::uint64_t due_us) noexcept {
  InputState& in = e.run.input;
  in.jump_valid = true;
  in.jump_due_us = due_us;
  in.jump_left = left;
}

// Busy flag's holder: no locks, no allocation, no logging.
void drain_input(Engine& e) noexcept {
  EngineState& s = *e.s;
  InputState& in = e.run.input;
  if (in.overflow.load(std::memory_order_relaxed) && in.overflow.exchange(false, std::memory_order_acq_rel)) {
    if (EngineMessages* m = s.main_window; m != nullptr) m->post(kMsgEngineError, 10, 0);
  }
  const std::uint8_t* q = s.in_queue;
  if (q != nullptr) {
    const std::uint16_t w = in.write.load(std::memory_order_acquire);
    std::uint16_t live = in.live_read.load(std::memory_order_relaxed);
    std::uint16_t timed = in.timed_read.load(std::memory_order_relaxed);
    if (timed != w) {
      const std::int64_t step_us = current_step_us(e);
      const std::int64_t latency = heard_latency_us(e);
      while (live != w) {
        const std::int64_t arrival = in.arrival_us[live];
        parse_byte(e, in.live, q[live], {Pass::live, arrival - latency, step_us, arrival});
        live = queue_next(live);
      }
      in.live_read.store(live, std::memory_order_relaxed);
      // Only what the live pass has seen: the producer may be adding more.
      while (timed != live) {
        const std::uint8_t b = q[timed];
        const std::int64_t arrival = in.arrival_us[timed];
        // What is played is taken where it was heard. An external clock
        // counts at once, even when its stamp lies ahead (a JACK event for a
        // later frame of the cycle): its ticks then go out with the master's
        // beat instead of a timer wake-up after it. Its tempo is measured from
        // the stamp.
        const std::int64_t at = realtime_byte(b) ? std::min(arrival, step_us) : arrival - latency;
        if (!timed_due(e, at, step_us)) break;
        parse_byte(e, in.timed, b, {Pass::timed, arrival - latency, step_us, arrival});
        timed = queue_next(timed);
      }
      in.timed_read.store(timed, std::memory_order_release);
    }
  }
  if (in.clock.held) release_held_start(e);
  if (in.clock.serve) serve_clock(e);
}

// Busy flag's holder (timer thread): no locks, no allocation, no logging.
void queue_input(Engine& e, std::uint8_t byte) noexcept {
  parse_byte(e, e.run.input.echo, byte, {Pass::echo, 0, 0, 0});
}

// Busy flag's holder (timer thread): no locks, no allocation, no logging.
void queue_input_message(Engine& e, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  queue_input(e, status);
  queue_input(e, data1);
  if ((status & 0xE0) != 0xC0) queue_input(e, data2);
}

// Either callback, holding the busy flag: no locks, no allocation, no logging.
void post_returned_buffers(Engine& e) noexcept {
  const std::uint16_t pending = e.run.buffers_to_post.exchange(0, std::memory_order_acq_rel);
  for (std::uint32_t k = 0; k < kInputBuffers; ++k)
    if ((pending >> k) & 1u) e.messages.post(kMsgInputBufferDone, k, 0);
}

// MIDI input thread: no locks, no allocation, no logging.
// Queues what arrived with its arrival time and drains the queue itself
// when the timer callback is not running. The arrival is the MIDI system's
// own stamp where the service gives one (a JACK event's frame), else the
// clock when the callback came; never later than the clock's reading plus
// the lead the service allows (MidiService::input_lead_us). A
// returned long buffer goes straight back to the input once its bytes are
// in the sysex ring; the program hears of it through message 1026.
void MIDIINFUNC(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t param1,
                std::uintptr_t param2) noexcept {
  auto* e = reinterpret_cast<Engine*>(user);
  EngineState& s = *e->s;
  InputState& in = e->run.input;
  if (in.in_callback.exchange(true, std::memory_order_acquire)) return;
  const auto now = static_cast<std::int64_t>(e->timer->time_get_time_us());
  const std::int64_t arrival =
      e->midi->input_times_on_clock()
          ? std::min(now + static_cast<std::int64_t>(e->midi->input_lead_us()), static_cast<std::int64_t>(param2))
          : now;
  // During internal recording the engine's own output is the input.
  const bool real_input = s.internal_record_port == 0;
  if (message == platform::kMimData) {
    if (real_input) queue_short(*e, param1, arrival);
  } else if (message == platform::kMimLongData) {
    auto* h = reinterpret_cast<MidiHeader*>(param1);
    if (h != nullptr && h->user < kInputBuffers) {
      if (real_input) queue_long(*e, h->data, h->bytes_recorded, arrival);
      const auto bit = static_cast<std::uint16_t>(1u << h->user);
      s.in_sysex_done_mask.fetch_or(bit);
      e->run.buffers_to_post.fetch_or(bit, std::memory_order_acq_rel);
      if (!in.closing.load(std::memory_order_acquire) && s.in_handle != 0) (void)e->midi->add_buffer(s.in_handle, h);
    }
  }
  std::uint8_t idle = 0;
  if (s.engine_busy.compare_exchange(idle, 1)) {
    post_returned_buffers(*e);
    drain_input(*e);
    s.engine_busy.store_release(0);
  }
  in.in_callback.store(false, std::memory_order_release);
}

}  // namespace qvx
