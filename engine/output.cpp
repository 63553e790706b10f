#include "engine/output.h"

#include "engine/halt.h"
#include "engine/input.h"
#include "engine/scheduler.h"

namespace qvx {

namespace {

inline std::uint32_t pack(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  return status | (static_cast<std::uint32_t>(data1) << 8) | (static_cast<std::uint32_t>(data2) << 16);
}

// Timer thread: no locks, no allocation, no logging.
void device_out(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  const std::uint16_t handle = e.s->out_handle[port];
  if (handle != 0) (void)e.midi->short_out_at(handle, pack(status, data1, data2), e.run.send_due);
}

inline std::int16_t clamp_bank(int v) noexcept { return static_cast<std::int16_t>(v > 16383 ? 16383 : v); }

// Timer thread: no locks, no allocation, no logging.
void long_part_out(Engine& e, int port, std::uint32_t length) noexcept {
  EngineState& s = *e.s;
  MidiHeader* h = s.out_sysex_header[port];
  const std::uint16_t handle = s.out_handle[port];
  // A port that is not open has no prepared header: the part is dropped.
  if (h == nullptr || handle == 0 || length == 0) return;
  // Parts go out one after another on any port. The wait is bounded so that
  // a device that never reports completion cannot stall the engine; after
  // the bound the part goes out anyway.
  const std::uint32_t start = monotonic_ms();
  while (s.long_out_done.load_acquire() != 1 && monotonic_ms() - start < kLongOutWaitMs) {
  }
  s.long_out_done.store_release(0);
  h->buffer_length = length;
  if (e.midi->long_out_at(handle, h, e.run.send_due) != 0) s.long_out_done.store_release(1);
}

// Timer thread: no locks, no allocation, no logging.
void send_request_messages(Engine& e, std::uint8_t status_base, std::uint8_t data1, std::uint8_t data2) noexcept {
  for (int c = 0; c < kChannels; ++c)
    for (int port = 0; port < kPorts; ++port)
      send_engine(e, port, static_cast<std::uint8_t>(status_base + c), data1, data2);
}

// Timer thread: no locks, no allocation, no logging.
void mixer_out(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  // While recording is armed they travel the input path instead: thru to
  // the current track's port, and into the capture.
  if (e.s->record_armed != 0)
    queue_input_message(e, status, data1, data2);
  else
    send_raw(e, port, status, data1, data2);
}

// The port is taken (compare-exchange to -1) before its values, and each
// value is taken with an exchange: whatever the program sets while they go
// out, a value or the port again or another port, stays for the next pass.
// Timer thread: no locks, no allocation, no logging.
void send_pending_mixer(Engine& e) noexcept {
  EngineState& s = *e.s;
  std::int16_t port = s.mixer_pending_port.load_acquire();
  if (port < 0 || !s.mixer_pending_port.compare_exchange(port, -1)) return;
  if (port >= kPorts) return;
  MixerMemory& m = s.mixer_memory[port];
  for (int c = 0; c < kChannels; ++c) {
    const auto cc_status = static_cast<std::uint8_t>(0xB0 + c);
    const auto pc_status = static_cast<std::uint8_t>(0xC0 + c);
    const std::int16_t bank = m.bank.pending[c].exchange(-1);
    if (bank != -1) {
      mixer_out(e, port, cc_status, s.mixer_cc_numbers[0], static_cast<std::uint8_t>((bank / 128) & 0x7F));
      mixer_out(e, port, cc_status, s.mixer_cc_numbers[1], static_cast<std::uint8_t>(bank % 128));
      mixer_out(e, port, pc_status, static_cast<std::uint8_t>(m.program.shown[c] & 0x7F), 0);
    }
    const std::int16_t program = m.program.pending[c].exchange(-1);
    if (program != -1) mixer_out(e, port, pc_status, static_cast<std::uint8_t>(program & 0x7F), 0);
    struct Item {
      MixerMemory::Triple& triple;
      int cc_index;
    } const items[] = {{m.fader, 5}, {m.pan, 2}, {m.reverb, 3}, {m.chorus, 4}};
    for (const Item& it : items) {
      const std::int16_t v = it.triple.pending[c].exchange(-1);
      if (v != -1)
        mixer_out(e, port, cc_status, s.mixer_cc_numbers[it.cc_index], static_cast<std::uint8_t>(v & 0x7F));
    }
  }
}

// Timer thread: no locks, no allocation, no logging.
void immediate_send(Engine& e) noexcept {
  EngineState& s = *e.s;
  EnginePrivate& run = e.run;
  const std::uint32_t now = s.next_step_time;
  if (s.send_request.load_acquire() != 0) {
    if (run.immediate_pending) {
      send_engine(e, run.immediate_port, run.immediate_status, run.immediate_note, 0);
      run.immediate_pending = false;
    }
    const std::uint8_t status = s.send_message[0];
    const std::uint8_t data1 = s.send_message[1] & 0x7F;
    const std::uint8_t data2 = s.send_message[2] & 0x7F;
    const int port = s.send_port & 3;
    if (status >= 0x80 && status < 0xA0) {
      // The port is remembered with the note, so that its note-off goes
      // where the note went even when the program changes `send_port`.
      run.immediate_pending = true;
      run.immediate_port = static_cast<std::uint8_t>(port);
      run.immediate_status = status;
      run.immediate_note = data1;
      run.immediate_off_time = now + kImmediateNoteMs;
    }
    if (status >= 0x80) {
      s.last_status[port] = status;
      send_engine(e, port, status, data1, data2);
    }
    s.send_request.store_release(0);
    s.send_done = 1;
  } else if (run.immediate_pending && static_cast<std::int32_t>(now - run.immediate_off_time) >= 0) {
    send_engine(e, run.immediate_port, run.immediate_status, run.immediate_note, 0);
    run.immediate_pending = false;
  }
}

}  // namespace

// Program thread, before the timer starts.
void reset_engine_private(EnginePrivate& run) noexcept {
  run.steps = 0;
  run.buffers_to_post.store(0);
  for (auto& port : run.sustain)
    for (bool& f : port) f = false;
  for (auto& set : run.entry_port)
    for (auto& track : set)
      for (std::uint8_t& p : track) p = 0;
  for (auto& set : run.entry_source)
    for (auto& track : set)
      for (std::uint16_t& k : track) k = 0;
  for (auto& set : run.list_params)
    for (ListParams& p : set) p = {};
  reset_input_state(run.input);
  run.immediate_pending = false;
  run.immediate_port = run.immediate_status = run.immediate_note = 0;
  run.immediate_off_time = 0;
  run.clock_holdoff = 0;
  run.send_due = platform::kSendNow;
  run.step_us = 0;
  run.last_increment = 0;
}

// Timer thread: no locks, no allocation, no logging.
void update_controller_memory(EngineState& s, int port, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2) noexcept {
  MixerMemory& m = s.mixer_memory[port];
  const int c = status & 0x0F;
  if ((status & 0xF0) == 0xB0) {
    const std::uint8_t cc = data1;
    const std::int16_t v = data2;
    if (cc == s.mixer_cc_numbers[5]) {
      if (m.fader_seen == 0) {
        for (auto& g : m.group_offset) g = 0;
        m.fader_seen = 1;
      }
      m.fader.sent[c] = v;
    } else if (cc == s.mixer_cc_numbers[2]) {
      m.pan.sent[c] = v;
    } else if (cc == s.mixer_cc_numbers[4]) {
      m.chorus.sent[c] = v;
    } else if (cc == s.mixer_cc_numbers[3]) {
      m.reverb.sent[c] = v;
    } else if (cc == s.mixer_cc_numbers[0]) {
      m.bank.sent[c] = clamp_bank(v * 128);
    } else if (cc == s.mixer_cc_numbers[1]) {
      m.bank.sent[c] = clamp_bank(m.bank.sent[c] + v);
    } else {
      return;
    }
  } else if ((status & 0xF0) == 0xC0) {
    m.program.sent[c] = data1;
  } else {
    return;
  }
  s.mixer_changed_mask.fetch_or(s.bit16[port]);
}

// Timer thread: no locks, no allocation, no logging.
void send_short(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  // Under internal recording the engine records its own output.
  if (e.s->internal_record_port == port + 1) queue_input_message(e, status, data1, data2);
  device_out(e, port, status, data1, data2);
  update_controller_memory(*e.s, port, status, data1, data2);
}

// Timer thread: no locks, no allocation, no logging.
void send_engine(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  device_out(e, port, status, data1, data2);
  update_controller_memory(*e.s, port, status, data1, data2);
}

// Timer thread: no locks, no allocation, no logging.
void send_raw(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  device_out(e, port, status, data1, data2);
}

// Timer thread: no locks, no allocation, no logging.
void send_sysex(Engine& e, TrackParams& tp, int track) noexcept {
  EngineState& s = *e.s;
  const int port = tp.port & 3;
  MidiHeader* h = s.out_sysex_header[port];
  std::uint8_t* buf = h != nullptr ? h->data : nullptr;
  std::uint32_t used = 0;
  s.last_status[port] = EV_SYSEX;
  const bool echo = s.internal_record_port == port + 1;
  auto put = [&](std::uint8_t b) noexcept {
    if (echo) queue_input(e, b);
    if (buf != nullptr) buf[used] = b;
    ++used;
    s.track_activity[track] = 1;
    s.track_level[track] = 128;
    if (b == kSysexEnd || used == kSysexPartBytes) {
      long_part_out(e, port, used);
      used = 0;
    }
  };
  if (buf != nullptr) buf[0] = EV_SYSEX;
  if (echo) queue_input(e, EV_SYSEX);
  used = 1;

  Event* ev = tp.current_event;
  bool ended = false;
  for (int i = 0; i < 2 && !ended; ++i) {
    const std::uint8_t b = slot_byte(ev, i);
    put(b);
    ended = b == kSysexEnd;
  }
  while (!ended) {
    Event* next = next_slot(ev);
    // A chain whose message lacks its end byte: close the message where its
    // continuation slots stop instead of sending the next event's bytes.
    if (slot_index(next) == kLinkNextSlot || !is_continuation_kind(event_kind(next))) {
      put(kSysexEnd);
      break;
    }
    ev = next;
    for (int i = 0; i < 6 && !ended; ++i) {
      const std::uint8_t b = slot_byte(ev, i);
      put(b);
      ended = b == kSysexEnd;
    }
  }
  tp.current_event = ev;
  s.last_status[port] = kSysexEnd;
}

// Busy flag's holder: no locks, no allocation, no logging.
SoundingEntry list_note_started(SoundingList l, int port, std::uint8_t off_status, std::uint8_t note,
                                std::uint16_t source) noexcept {
  auto entry = static_cast<int>((l.end - l.start) / 2);
  SoundingEntry displaced;
  if (entry >= kSoundingEntries) {
    entry = kSoundingEntries - 1;  // full: the newest note takes the last entry's place
    displaced = {true, l.ports[entry], l.start[2 * entry], l.start[2 * entry + 1]};
  } else {
    l.end += 2;
  }
  l.start[2 * entry] = off_status;
  l.start[2 * entry + 1] = note;
  l.ports[entry] = static_cast<std::uint8_t>(port);
  l.sources[entry] = source;
  l.end[0] = 0;
  return displaced;
}

// Busy flag's holder: no locks, no allocation, no logging.
int list_find(const SoundingList& l, std::uint16_t source) noexcept {
  const auto count = static_cast<int>((l.end - l.start) / 2);
  for (int j = 0; j < count; ++j)
    if (l.sources[j] == source) return j;
  return -1;
}

// Busy flag's holder: no locks, no allocation, no logging.
SoundingEntry list_take(SoundingList l, int j) noexcept {
  const auto count = static_cast<int>((l.end - l.start) / 2);
  if (j < 0 || j >= count) return {};
  std::uint8_t* q = l.start + 2 * j;
  const SoundingEntry taken{true, l.ports[j], q[0], q[1]};
  l.end -= 2;
  q[0] = l.end[0];
  q[1] = l.end[1];
  l.ports[j] = l.ports[count - 1];
  l.sources[j] = l.sources[count - 1];
  l.end[0] = 0;
  return taken;
}

// Timer thread: no locks, no allocation, no logging.
SoundingList track_list(Engine& e, int set, int track) noexcept {
  HangingList& list = e.s->hanging_lists[set][track];
  return {list.start, list.end, e.run.entry_port[set][track], e.run.entry_source[set][track]};
}

// Timer thread: no locks, no allocation, no logging.
void release_track(Engine& e, int set, int track) noexcept {
  HangingList& list = e.s->hanging_lists[set][track];
  if (list.start == nullptr) return;
  const std::uint8_t* ports = e.run.entry_port[set][track];
  const auto count = static_cast<int>((list.end - list.start) / 2);
  for (int j = 0; j < count; ++j) send_short(e, ports[j], list.start[2 * j], list.start[2 * j + 1], 64);
  list.end = list.start;
  list.start[0] = 0;
}

// Timer thread: no locks, no allocation, no logging.
void release_if_changed(Engine& e, int set, int track, const ListParams& now, bool sounds) noexcept {
  const HangingList& list = e.s->hanging_lists[set][track];
  if (list.start != list.end && (!sounds || !(e.run.list_params[set][track] == now))) release_track(e, set, track);
}

// Timer thread: no locks, no allocation, no logging.
void cancel_sustain(Engine& e, int port, int channel) noexcept {
  if (channel < 0 || channel >= kChannels || !e.run.sustain[port][channel]) return;
  e.run.sustain[port][channel] = false;
  send_short(e, port, static_cast<std::uint8_t>(0xB0 + channel), 64, 0);
}

// Timer thread: no locks, no allocation, no logging.
void cancel_all_sustain(Engine& e) noexcept {
  for (int port = 0; port < kPorts; ++port)
    for (int c = 0; c < kChannels; ++c) cancel_sustain(e, port, c);
}

// Timer thread: no locks, no allocation, no logging.
void note_device_states(Engine& e) noexcept {
  EngineState& s = *e.s;
  std::uint8_t missing = 0;
  // Acquire: a handle the program has just moved to another device comes
  // with the service's state of that device.
  for (int port = 0; port < kPorts; ++port) {
    const std::uint16_t handle = s.out_handle[port].load_acquire();
    if (handle != 0 && !e.midi->poll_output(handle)) missing = static_cast<std::uint8_t>(missing | (1u << port));
  }
  const std::uint16_t in = s.in_handle.load_acquire();
  if (in != 0 && !e.midi->poll_input(in)) missing = static_cast<std::uint8_t>(missing | kInputMissingBit);
  if (missing != s.devices_missing) s.devices_missing = missing;
}

// Timer thread: no locks, no allocation, no logging.
void release_all_notes(Engine& e) noexcept {
  for (int set = 0; set < kPlaySets; ++set)
    for (int t = 0; t < kTracks; ++t) release_track(e, set, t);
  cancel_all_sustain(e);
  for (std::uint8_t& st : e.s->last_status) st = 0;
}

namespace {

// Note-offs (velocity 64) for what thru has sounding, each on the port it
// sounds on; empties the list.
// Timer thread: no locks, no allocation, no logging.
void release_thru_notes(Engine& e) noexcept {
  EngineState& s = *e.s;
  if (s.thru_notes_start == nullptr) return;
  const auto count = static_cast<int>((s.thru_notes_end - s.thru_notes_start) / 2);
  for (int j = 0; j < count; ++j)
    send_engine(e, e.run.input.thru_port_of[j], s.thru_notes_start[2 * j], s.thru_notes_start[2 * j + 1], 64);
  s.thru_notes_end = s.thru_notes_start;
  s.thru_notes_start[0] = 0;
}

}  // namespace

// Timer thread: no locks, no allocation, no logging.
void housekeeping(Engine& e) noexcept {
  EngineState& s = *e.s;
  const std::uint8_t was_missing = s.devices_missing;
  note_device_states(e);
  // What silences goes out after everything handed over before it, so that
  // no release overtakes a note still on its way.
  e.run.send_due = platform::kSendInOrder;
  if (s.req_release_all.load_acquire() != 0) {
    release_all_notes(e);
    s.req_release_all.store_release(0);
  }
  if (s.req_release_track.load_acquire() != 0) {
    const int set = s.req_release_set;
    const int track = s.req_release_index;
    if (set < kPlaySets && track < kTracks) release_track(e, set, track);
    s.req_release_track.store_release(0);
  }
  if (s.req_release_changed.load_acquire() != 0) {
    release_changed_notes(e);
    s.req_release_changed.store_release(0);
  }
  if (s.req_release_thru.load_acquire() != 0) {
    release_thru_notes(e);
    s.req_release_thru.store_release(0);
  }
  // A key held on an input that went away never sends its release.
  if ((s.devices_missing & ~was_missing & kInputMissingBit) != 0) release_thru_notes(e);
  if (s.req_all_notes_off.load_acquire() != 0) {
    send_request_messages(e, 0xB0, 123, 0);
    s.req_all_notes_off.store_release(0);
  }
  if (s.req_reset.load_acquire() != 0) {
    for (int c = 0; c < kChannels; ++c) {
      for (int port = 0; port < kPorts; ++port) {
        send_engine(e, port, static_cast<std::uint8_t>(0xE0 + c), 0, 64);
        send_engine(e, port, static_cast<std::uint8_t>(0xB0 + c), 1, 0);
        send_engine(e, port, static_cast<std::uint8_t>(0xD0 + c), 0, 0);
        send_engine(e, port, static_cast<std::uint8_t>(0xB0 + c), 64, 0);
        send_engine(e, port, static_cast<std::uint8_t>(0xB0 + c), 123, 0);
      }
    }
    s.req_reset.store_release(0);
  }
  if (s.req_full_volume.load_acquire() != 0) {
    send_request_messages(e, 0xB0, 7, 127);
    s.req_full_volume.store_release(0);
  }
  e.run.send_due = platform::kSendNow;
  send_pending_mixer(e);
  immediate_send(e);
}

// Timer thread: no locks, no allocation, no logging.
void send_chase(Engine& e) noexcept {
  EngineState& s = *e.s;
  // Sent order and controller numbers per item of the table (program, bank
  // MSB, bank LSB, volume, reverb, chorus, pan, expression, sustain).
  struct Item {
    int index;
    int controller;  // -1: program change
  };
  static constexpr Item kOrder[kChaseItems] = {{1, 0}, {2, 32}, {0, -1}, {3, 7},  {4, 91},
                                               {6, 10}, {7, 11}, {5, 93}, {8, 64}};
  for (int c = 0; c < kChannels; ++c) {
    for (int port = 0; port < kPorts; ++port) {
      for (const Item& it : kOrder) {
        const ChaseItem& item = s.chase_table[port][c][it.index];
        if (item.position == -1) continue;
        const std::uint8_t value = item.value & 0x7F;
        if (it.controller < 0)
          send_engine(e, port, item.status, value, 0);
        else
          send_engine(e, port, item.status, static_cast<std::uint8_t>(it.controller), value);
      }
    }
  }
}

}  // namespace qvx
