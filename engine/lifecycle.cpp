#include "engine/lifecycle.h"

#include "engine/sync_source.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/halt.h"
#include "engine/output.h"
#include "engine/sync_source.h"
#include "platform/midi_api.h"

namespace qvx {

namespace {

std::uint8_t* zeroed(std::size_t n) { return static_cast<std::uint8_t*>(std::calloc(1, n)); }

void set_caps_name(DeviceCaps& caps, const std::string& name) {
  std::memset(caps.name, 0, sizeof caps.name);
  std::memcpy(caps.name, name.data(), std::min(name.size(), sizeof caps.name - 1));
}

// Entry 0 "No device", then the devices in the service's order (Linux has no mapper).
DeviceCaps* caps_table(const std::vector<platform::DeviceInfo>& devices, std::uint16_t& count) {
  count = static_cast<std::uint16_t>(devices.size() + 1);
  auto* table = new (std::nothrow) DeviceCaps[count];
  if (table == nullptr) return nullptr;
  set_caps_name(table[0], "No device");
  for (std::size_t i = 0; i < devices.size(); ++i) set_caps_name(table[i + 1], devices[i].name);
  return table;
}

// The choice that names the device `name` in a list ("" keeps `choice`; a
// name no longer listed gives 0, no device).
int choice_by_name(const std::vector<platform::DeviceInfo>& devices, const char* name, int choice) {
  if (name[0] == '\0') return choice;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == name) return static_cast<int>(i) + 1;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (platform::same_device(devices[i].name, name)) return static_cast<int>(i) + 1;
  return 0;
}

// The full name of the device a choice opened, or "" for none.
void set_device_name(char (&out)[kDeviceNameBytes], const std::vector<platform::DeviceInfo>& devices, int choice) {
  std::memset(out, 0, sizeof out);
  if (choice < 1 || choice > static_cast<int>(devices.size())) return;
  const std::string& name = devices[static_cast<std::size_t>(choice - 1)].name;
  std::memcpy(out, name.data(), std::min(name.size(), sizeof out - 1));
}

// Opens the output device of a choice of `devices` with the engine's
// callback: 0 with `handle` set, else the service's error.
int open_output_choice(Engine& e, const std::vector<platform::DeviceInfo>& devices, int choice,
                       std::uint16_t& handle) {
  handle = 0;
  if (choice < 1 || choice > static_cast<int>(devices.size())) return -1;
  return e.midi->open_output(device_for_choice(choice), MIDIOUTFUNC, reinterpret_cast<std::uintptr_t>(&e), handle);
}

// Opens the input device of a choice, hands it the 16 buffers and starts
// it: 0 with `handle` set, else the service's error.
int open_input_choice(Engine& e, const std::vector<platform::DeviceInfo>& devices, int choice,
                      std::uint16_t& handle) {
  handle = 0;
  if (choice < 1 || choice > static_cast<int>(devices.size())) return -1;
  const int rc =
      e.midi->open_input(device_for_choice(choice), MIDIINFUNC, reinterpret_cast<std::uintptr_t>(&e), handle);
  if (rc != 0) return rc;
  for (int k = 0; k < kInputBuffers; ++k) (void)e.midi->add_buffer(handle, &e.memory.in_headers[k]);
  (void)e.midi->start_input(handle);
  return 0;
}

void open_ports(Engine& e, const std::vector<platform::DeviceInfo>& devices) {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  s.out_mapper_present = 0;
  for (int port = 0; port < kPorts; ++port) {
    m.out_buffers[port] = static_cast<std::uint8_t*>(std::malloc(kOutputBufferBytes));
    m.out_headers[port] = platform::MidiHeader{};
    m.out_headers[port].data = m.out_buffers[port];
    m.out_headers[port].buffer_length = kOutputBufferBytes;
    s.out_sysex_header[port] = &m.out_headers[port];
    s.out_handle[port] = 0;
    const int choice = choice_by_name(devices, s.out_device_name[port], s.out_device_choice[port]);
    s.out_device_choice[port] = static_cast<std::int16_t>(choice);
    s.out_refused[port] = EngineState::DeviceRefusal{};
    if (choice == 0 && s.out_device_name[port][0] != '\0') {
      // A device named but not listed now: the name, and why the list may
      // lack it (a MIDI system that did not answer says so).
      EngineState::DeviceRefusal& r = s.out_refused[port];
      std::memcpy(r.name, s.out_device_name[port], sizeof r.name);
      r.name[sizeof r.name - 1] = '\0';
      std::string why = "not in the list of MIDI outputs now";
      if (const std::string system = e.midi->list_problem(); !system.empty()) why += ": " + system;
      std::memcpy(r.reason, why.data(), std::min(why.size(), sizeof r.reason - 1));
    }
    if (choice >= 1) {
      std::uint16_t handle = 0;
      if (open_output_choice(e, devices, choice, handle) != 0) {
        if (choice <= static_cast<int>(devices.size())) {
          EngineState::DeviceRefusal& r = s.out_refused[port];
          set_device_name(r.name, devices, choice);
          const std::string why = e.midi->open_problem(device_for_choice(choice));
          std::memcpy(r.reason, why.data(), std::min(why.size(), sizeof r.reason - 1));
        }
        s.out_handle[port] = 0;
        s.out_device_choice[port] = 0;
        if (port == 0) s.device_warning = 1;
      } else {
        s.out_handle[port] = handle;
      }
    } else if (port == 0 && s.out_device_choice[1] <= 0) {
      s.device_warning = 1;
    }
    set_device_name(s.out_device_name[port], devices, s.out_device_choice[port]);
  }
}

void open_input(Engine& e) {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  for (int k = 0; k < kInputBuffers; ++k) {
    m.in_buffers[k] = static_cast<std::uint8_t*>(std::malloc(kInputBufferBytes));
    m.in_headers[k] = platform::MidiHeader{};
    m.in_headers[k].data = m.in_buffers[k];
    m.in_headers[k].buffer_length = kInputBufferBytes;
    m.in_headers[k].user = static_cast<std::uint32_t>(k);
    s.in_sysex_header[k] = &m.in_headers[k];
  }
}

}  // namespace

int device_for_choice(int choice) noexcept { return choice >= 1 ? choice - 1 : -1; }

std::uint16_t engine_init(Engine& e) {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  set_start_values(s);
  reset_engine_private(e.run);
  s.messages_dropped = 0;
  s.main_window = &e.messages;

  m.sounding_notes = zeroed(kSoundingNotesBytes);
  if (m.sounding_notes != nullptr) {
    for (int set = 0; set < kPlaySets; ++set) {
      for (int t = 0; t < kTracks; ++t) {
        std::uint8_t* list = m.sounding_notes + 4 + t * 3 * kSoundingListBytes + set * kSoundingListBytes;
        s.hanging_lists[set][t] = {list, list};
      }
    }
    s.thru_notes_start = m.sounding_notes + kThruNotesOffset;
    s.thru_notes_end = s.thru_notes_start;
  }
  m.spare = zeroed(kSpareBufferBytes);
  s.spare_buffer = m.spare;
  m.tables = new (std::nothrow) SongTables();
  std::uint16_t result = kInitOk;
  if (m.tables == nullptr || m.sounding_notes == nullptr) {
    result = kInitNoTrackTable;
  } else {
    s.track_params = m.tables->patterns;
    s.arrangement = &m.tables->rows[1];
  }
  if (result == kInitOk && pool_create(s.pool) != 0) result = kInitNoPool;

  m.in_queue = zeroed(kInQueueBytes);
  m.sysex_ring = zeroed(kSysexRingBytes);
  s.in_queue = m.in_queue;
  s.sysex_ring = m.sysex_ring;

  if (result == kInitOk) {
    std::uint16_t count = 0;
    const std::vector<platform::DeviceInfo> outputs = e.midi->output_devices();
    m.out_caps = caps_table(outputs, count);
    if (m.out_caps == nullptr) {
      result = kInitNoOutputTable;
    } else {
      s.out_caps_table = m.out_caps;
      s.out_caps_count = count;
      open_ports(e, outputs);
    }
  }
  if (result == kInitOk) {
    open_input(e);
    std::uint16_t count = 0;
    const std::vector<platform::DeviceInfo> inputs = e.midi->input_devices();
    m.in_caps = caps_table(inputs, count);
    if (m.in_caps == nullptr) {
      result = kInitNoInputTable;
    } else {
      s.in_caps_table = m.in_caps;
      s.in_caps_count = count;
      s.in_mapper_present = 0;
      const int choice = choice_by_name(inputs, s.in_device_name, s.in_device_choice);
      s.in_device_choice = static_cast<std::int16_t>(choice);
      std::uint16_t handle = 0;
      s.in_refused = EngineState::DeviceRefusal{};
      if (choice >= 1 && open_input_choice(e, inputs, choice, handle) == 0) {
        s.in_handle = handle;
      } else {
        if (choice >= 1 && choice <= static_cast<int>(inputs.size())) {
          EngineState::DeviceRefusal& r = s.in_refused;
          set_device_name(r.name, inputs, choice);
          const std::string why = e.midi->input_problem(device_for_choice(choice));
          std::memcpy(r.reason, why.data(), std::min(why.size(), sizeof r.reason - 1));
        }
        s.in_handle = 0;
        if (choice >= 1) s.in_device_choice = 0;
        s.device_warning = 1;
      }
      set_device_name(s.in_device_name, inputs, s.in_device_choice);
    }
  }
  if (result == kInitOk) s.device_binder = &e.binder;
  // The shared transport, held at a start only while it is followed.
  if (result == kInitOk && e.midi != nullptr) {
    s.transport_link = e.midi->transport();
    if (s.transport_link != nullptr)
      s.transport_link->set_following(sync_source(s) == SyncSource::jack_follow);
  }
  e.run.follow = TransportFollower{};
  // The step grid starts now; set before the timer can fire, or a first call
  // would try to catch up on every step since the clock began.
  s.next_step_time = e.timer->time_get_time();
  if (result == kInitOk) {
    platform::TimerCaps caps{};
    if (e.timer->get_caps(caps) != 0) {
      result = kInitNoTimerCaps;
    } else {
      s.timer_caps[0] = caps.period_min;
      s.timer_caps[1] = caps.period_max;
      s.timer_period = std::min(caps.period_min, caps.period_max);
      e.timer->begin_period(s.timer_period);
      m.timer_period_begun = true;
      if (s.timer_interval == 0) s.timer_interval = kDefaultTimerInterval;
      const std::uint16_t id = e.timer->set_event(s.timer_interval, s.timer_period, TIMEFUNC,
                                                  reinterpret_cast<std::uintptr_t>(&e));
      s.timer_id = id;
      if (id == 0) result = kInitNoTimer;
    }
  }
  return result;
}

void engine_cleanup(Engine& e) noexcept {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  s.device_binder = nullptr;
  if (s.transport_link != nullptr) s.transport_link->set_following(false);
  s.transport_link = nullptr;
  if (s.timer_id != 0) e.timer->kill_event(s.timer_id);
  s.timer_id = 0;
  if (m.timer_period_begun) e.timer->end_period(s.timer_period);
  m.timer_period_begun = false;
  // Buffers the input returns from now on stay with the engine.
  e.run.input.closing.store(true, std::memory_order_release);
  if (s.in_handle != 0) {
    (void)e.midi->stop_input(s.in_handle);
    (void)e.midi->reset_input(s.in_handle);
  }
  for (int k = 0; k < kInputBuffers; ++k) {
    std::free(m.in_buffers[k]);
    m.in_buffers[k] = nullptr;
    s.in_sysex_header[k] = nullptr;
  }
  for (int port = 0; port < kPorts; ++port) {
    std::free(m.out_buffers[port]);
    m.out_buffers[port] = nullptr;
    s.out_sysex_header[port] = nullptr;
    if (s.out_handle[port] != 0) e.midi->close_output(s.out_handle[port]);
    s.out_handle[port] = 0;
  }
  if (s.in_handle != 0) e.midi->close_input(s.in_handle);
  s.in_handle = 0;
  // The outputs are closed: what they had queued went out or was dropped.
  if (e.midi != nullptr) s.messages_dropped = e.midi->dropped_messages();
  delete[] m.out_caps;
  delete[] m.in_caps;
  m.out_caps = m.in_caps = nullptr;
  s.out_caps_table = nullptr;
  s.in_caps_table = nullptr;
  s.out_caps_count = s.in_caps_count = 0;
  pool_destroy(s.pool);
  // The tempo and signature chains went with the pool: a later start in the
  // same process must not hand them back to its new pool.
  for (MetaChain* c : {&s.signature_chain_a, &s.signature_chain_b, &s.signature_play, &s.tempo_play}) {
    c->first_event = nullptr;
    c->current_event = nullptr;
    c->cycle_event = nullptr;
    c->block_count = 0;
  }
  delete m.tables;
  m.tables = nullptr;
  s.track_params = nullptr;
  s.arrangement = nullptr;
  std::free(m.spare);
  std::free(m.sounding_notes);
  std::free(m.in_queue);
  std::free(m.sysex_ring);
  m.spare = m.sounding_notes = m.in_queue = m.sysex_ring = nullptr;
  s.spare_buffer = nullptr;
  s.in_queue = nullptr;
  s.sysex_ring = nullptr;
  for (auto& set : s.hanging_lists)
    for (HangingList& h : set) h = {};
  s.thru_notes_start = s.thru_notes_end = nullptr;
}

namespace {

// Whether a port bound to `bound` is on the device named `wanted` already.
bool bound_to(const char* bound, const char* wanted) noexcept {
  return std::strcmp(bound, wanted) == 0 || (bound[0] != '\0' && platform::same_device(bound, wanted));
}

// The choice of the device named `name` in a list, 0 when none is.
int listed_choice(const std::vector<platform::DeviceInfo>& devices, const char* name) {
  return name[0] == '\0' ? 0 : choice_by_name(devices, name, 0);
}

// A change of devices, made ready before the engine is disturbed: the
// lists as they are now, new capability tables for them, and each port's
// new device opened beside its old one.
struct Rebinding {
  std::vector<platform::DeviceInfo> outputs, inputs;
  DeviceCaps* out_table = nullptr;
  DeviceCaps* in_table = nullptr;
  std::uint16_t out_count = 0, in_count = 0;
  int out_choice[kPorts] = {};
  std::uint16_t opened[kPorts] = {};  // 0: the port stays
  int in_choice = 0;                  // 0: the input stays

  bool changes() const noexcept {
    for (std::uint16_t h : opened)
      if (h != 0) return true;
    return in_choice != 0;
  }
  // What was made ready and is not taken into use.
  void drop(Engine& e) noexcept {
    for (std::uint16_t& h : opened)
      if (h != 0) e.midi->close_output(std::exchange(h, 0));
    delete[] out_table;
    delete[] in_table;
    out_table = in_table = nullptr;
  }
};

void prepare(Engine& e, const WantedDevices& wanted, std::uint8_t moving, bool input, Rebinding& b,
             DeviceBinding& r) {
  if (moving != 0) {
    b.outputs = e.midi->output_devices();
    b.out_table = caps_table(b.outputs, b.out_count);
    for (int port = 0; port < kPorts; ++port) {
      const auto bit = static_cast<std::uint8_t>(1u << port);
      if ((moving & bit) == 0) continue;
      b.out_choice[port] = listed_choice(b.outputs, wanted.out[port]);
      if (b.out_choice[port] == 0) {
        r.not_here |= bit;
      } else if (b.out_table == nullptr || open_output_choice(e, b.outputs, b.out_choice[port], b.opened[port]) != 0) {
        r.not_opened |= bit;
        b.opened[port] = 0;
      }
    }
  }
  if (input) {
    b.inputs = e.midi->input_devices();
    b.in_table = caps_table(b.inputs, b.in_count);
    b.in_choice = listed_choice(b.inputs, wanted.in);
    if (b.in_choice == 0) {
      r.not_here |= kInputMissingBit;
    } else if (b.in_table == nullptr) {
      r.not_opened |= kInputMissingBit;
      b.in_choice = 0;
    }
  }
}

// Each port that opened its new device leaves the old one. Engine halted.
void move_outputs(Engine& e, Rebinding& b, DeviceBinding& r) {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  std::uint16_t old[kPorts] = {};
  bool any = false;
  for (int port = 0; port < kPorts; ++port) {
    if (b.opened[port] == 0) continue;
    old[port] = s.out_handle[port];
    s.out_handle[port] = 0;  // the engine skips the port from its next pass on
    any = true;
  }
  if (!any) return;
  // A pass still sending to an old handle ends before the handle closes.
  if (!wait_engine_pass(s)) {
    for (int port = 0; port < kPorts; ++port) {
      if (b.opened[port] == 0) continue;
      s.out_handle[port] = old[port];
      r.not_opened = static_cast<std::uint8_t>(r.not_opened | (1u << port));
    }
    return;
  }
  for (int port = 0; port < kPorts; ++port) {
    if (b.opened[port] == 0) continue;
    if (old[port] != 0) e.midi->close_output(old[port]);
    set_device_name(s.out_device_name[port], b.outputs, b.out_choice[port]);
    s.out_handle[port].store_release(std::exchange(b.opened[port], 0));
    r.rebound = static_cast<std::uint8_t>(r.rebound | (1u << port));
  }
  // The choices number the list as it is now; each port keeps its device by
  // name (one that is missing now counts as no device in the list).
  for (int port = 0; port < kPorts; ++port)
    s.out_device_choice[port] = static_cast<std::int16_t>(listed_choice(b.outputs, s.out_device_name[port]));
  delete[] m.out_caps;
  m.out_caps = std::exchange(b.out_table, nullptr);
  s.out_caps_table = m.out_caps;
  s.out_caps_count = b.out_count;
}

// The input moves. There is one, so the old one closes first, and it opens
// again when the new one does not. Engine halted.
void move_input(Engine& e, Rebinding& b, DeviceBinding& r) {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  if (b.in_choice == 0) return;
  const std::uint16_t old = s.in_handle;
  if (old != 0) {
    // With the handle 0 the input callback hands no returned buffer back to
    // it, and no pass polls it once the one in progress ended.
    s.in_handle = 0;
    if (!wait_engine_pass(s)) {
      s.in_handle = old;
      r.not_opened |= kInputMissingBit;
      return;
    }
    (void)e.midi->stop_input(old);
    (void)e.midi->reset_input(old);
    e.midi->close_input(old);
  }
  std::uint16_t handle = 0;
  if (open_input_choice(e, b.inputs, b.in_choice, handle) == 0) {
    set_device_name(s.in_device_name, b.inputs, b.in_choice);
    r.rebound |= kInputMissingBit;
  } else {
    r.not_opened |= kInputMissingBit;
    const int back = listed_choice(b.inputs, s.in_device_name);
    if (back == 0 || open_input_choice(e, b.inputs, back, handle) != 0) {
      handle = 0;
      s.in_device_name[0] = '\0';
    }
  }
  s.in_handle.store_release(handle);
  s.in_device_choice = static_cast<std::int16_t>(listed_choice(b.inputs, s.in_device_name));
  delete[] m.in_caps;
  m.in_caps = std::exchange(b.in_table, nullptr);
  s.in_caps_table = m.in_caps;
  s.in_caps_count = b.in_count;
}

}  // namespace

DeviceBinding bind_devices_by_name(Engine& e, const WantedDevices& wanted) {
  EngineState& s = *e.s;
  DeviceBinding r;
  std::uint8_t moving = 0;
  for (int port = 0; port < kPorts; ++port) {
    const char* name = wanted.out[port];
    if (name != nullptr && name[0] != '\0' && !bound_to(s.out_device_name[port], name))
      moving = static_cast<std::uint8_t>(moving | (1u << port));
  }
  const bool input = wanted.in != nullptr && wanted.in[0] != '\0' && !bound_to(s.in_device_name, wanted.in);
  if (moving == 0 && !input) return r;
  Rebinding b;
  prepare(e, wanted, moving, input, b, r);
  if (!b.changes()) {
    b.drop(e);
    return r;
  }
  const Halt halt = halt_engine(s);
  if (!halt.paused) {
    resume_engine(s, halt.was_running);
    b.drop(e);
    return DeviceBinding{false, 0, 0, 0};
  }
  // Nothing may go on sounding on a device that a port leaves.
  (void)request_and_wait(s, s.req_release_all);
  (void)request_and_wait(s, s.req_release_thru);
  move_outputs(e, b, r);
  move_input(e, b, r);
  b.drop(e);
  // One housekeeping pass on the new handles: `devices_missing` is theirs.
  if (r.rebound != 0) (void)request_and_wait(s, s.req_release_thru);
  resume_engine(s, halt.was_running);
  return r;
}

namespace {

const char* name_or_none(const char* name) noexcept { return name != nullptr ? name : ""; }

// Whether a port or the input is where a setup wants it: on the device of
// that name (also while it is missing), or without a device for "".
bool placed_as_chosen(const char* bound, std::uint16_t handle, const char* chosen) noexcept {
  return chosen[0] == '\0' ? bound[0] == '\0' && handle == 0 : bound_to(bound, chosen);
}

void set_reason(EngineState::DeviceRefusal& r, const std::string& name, const std::string& why) noexcept {
  r = EngineState::DeviceRefusal{};
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
  std::memcpy(r.reason, why.data(), std::min(why.size(), sizeof r.reason - 1));
}

}  // namespace

DeviceBinding set_devices_chosen(Engine& e, const WantedDevices& chosen) {
  EngineState& s = *e.s;
  EngineMemory& m = e.memory;
  DeviceBinding r;
  std::uint8_t moving = 0;
  bool open_port_moves = false;
  for (int port = 0; port < kPorts; ++port) {
    if (placed_as_chosen(s.out_device_name[port], s.out_handle[port], name_or_none(chosen.out[port]))) continue;
    moving = static_cast<std::uint8_t>(moving | (1u << port));
    open_port_moves = open_port_moves || s.out_handle[port] != 0;
  }
  const char* in_name = name_or_none(chosen.in);
  const bool input = !placed_as_chosen(s.in_device_name, s.in_handle, in_name);
  if (moving == 0 && !input) return r;

  // Everything that can fail before the engine is disturbed.
  Rebinding b;
  b.outputs = e.midi->output_devices();
  b.inputs = e.midi->input_devices();
  b.out_table = caps_table(b.outputs, b.out_count);
  b.in_table = caps_table(b.inputs, b.in_count);
  if (b.out_table == nullptr || b.in_table == nullptr) {
    b.drop(e);
    r.not_opened = static_cast<std::uint8_t>(moving | (input ? kInputMissingBit : 0));
    return r;
  }
  EngineState::DeviceRefusal refused[kPorts] = {};
  for (int port = 0; port < kPorts; ++port) {
    const auto bit = static_cast<std::uint8_t>(1u << port);
    const char* name = name_or_none(chosen.out[port]);
    if ((moving & bit) == 0 || name[0] == '\0') continue;
    b.out_choice[port] = listed_choice(b.outputs, name);
    if (b.out_choice[port] == 0) {
      r.not_here |= bit;
    } else if (open_output_choice(e, b.outputs, b.out_choice[port], b.opened[port]) != 0) {
      b.opened[port] = 0;
      r.not_opened |= bit;
      const std::size_t k = static_cast<std::size_t>(b.out_choice[port] - 1);
      set_reason(refused[port], b.outputs[k].name, e.midi->open_problem(device_for_choice(b.out_choice[port])));
    }
  }
  b.in_choice = listed_choice(b.inputs, in_name);
  if (input && in_name[0] != '\0' && b.in_choice == 0) r.not_here |= kInputMissingBit;

  const Halt halt = halt_engine(s);
  if (!halt.paused) {
    resume_engine(s, halt.was_running);
    b.drop(e);
    return DeviceBinding{false, 0, 0, 0};
  }
  // Nothing may go on sounding on a device a port leaves, and its channels
  // are left as a fresh start finds them.
  (void)request_and_wait(s, s.req_release_all);
  (void)request_and_wait(s, s.req_release_thru);
  if (open_port_moves) (void)request_and_wait(s, s.req_reset);

  std::uint16_t old[kPorts] = {};
  for (int port = 0; port < kPorts; ++port) {
    if ((moving & (1u << port)) == 0) continue;
    old[port] = s.out_handle[port];
    s.out_handle[port] = 0;  // the engine skips the port from its next pass on
  }
  const std::uint16_t old_in = s.in_handle;
  if (input) s.in_handle = 0;
  // A pass still sending to an old handle ends before the handle closes.
  if (!wait_engine_pass(s)) {
    for (int port = 0; port < kPorts; ++port)
      if ((moving & (1u << port)) != 0) s.out_handle[port] = old[port];
    if (input) s.in_handle = old_in;
    b.drop(e);
    resume_engine(s, halt.was_running);
    return DeviceBinding{false, 0, 0, 0};
  }
  for (int port = 0; port < kPorts; ++port) {
    const auto bit = static_cast<std::uint8_t>(1u << port);
    if ((moving & bit) == 0) continue;
    if (old[port] != 0) e.midi->close_output(old[port]);
    const std::uint16_t handle = std::exchange(b.opened[port], std::uint16_t{0});
    if (handle != 0) {
      set_device_name(s.out_device_name[port], b.outputs, b.out_choice[port]);
      r.rebound |= bit;
    } else {
      std::memset(s.out_device_name[port], 0, sizeof s.out_device_name[port]);
    }
    s.out_refused[port] = refused[port];
    s.out_handle[port].store_release(handle);
  }
  for (int port = 0; port < kPorts; ++port)
    s.out_device_choice[port] = static_cast<std::int16_t>(listed_choice(b.outputs, s.out_device_name[port]));
  delete[] m.out_caps;
  m.out_caps = std::exchange(b.out_table, nullptr);
  s.out_caps_table = m.out_caps;
  s.out_caps_count = b.out_count;

  if (input) {
    if (old_in != 0) {
      (void)e.midi->stop_input(old_in);
      (void)e.midi->reset_input(old_in);
      e.midi->close_input(old_in);
    }
    std::memset(s.in_device_name, 0, sizeof s.in_device_name);
    std::uint16_t handle = 0;
    if (b.in_choice != 0) {
      if (open_input_choice(e, b.inputs, b.in_choice, handle) == 0) {
        set_device_name(s.in_device_name, b.inputs, b.in_choice);
        r.rebound |= kInputMissingBit;
      } else {
        handle = 0;
        r.not_opened |= kInputMissingBit;
      }
    }
    s.in_handle.store_release(handle);
  }
  s.in_device_choice = static_cast<std::int16_t>(listed_choice(b.inputs, s.in_device_name));
  delete[] m.in_caps;
  m.in_caps = std::exchange(b.in_table, nullptr);
  s.in_caps_table = m.in_caps;
  s.in_caps_count = b.in_count;
  b.drop(e);
  // One housekeeping pass on the new handles: `devices_missing` is theirs.
  (void)request_and_wait(s, s.req_release_thru);
  resume_engine(s, halt.was_running);
  return r;
}

DeviceBinding EngineDeviceBinder::bind_by_name(const WantedDevices& wanted) { return bind_devices_by_name(e_, wanted); }

void EngineDeviceBinder::list_devices(std::vector<platform::DeviceInfo>& outputs,
                                      std::vector<platform::DeviceInfo>& inputs) {
  outputs = e_.midi->output_devices();
  inputs = e_.midi->input_devices();
}

DeviceBinding EngineDeviceBinder::set_devices(const WantedDevices& chosen) { return set_devices_chosen(e_, chosen); }

bool EngineDeviceBinder::device_changes(std::uint32_t& count) { return e_.midi->device_changes(count); }

// Output callback of all four ports.
void MIDIOUTFUNC(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t, std::uintptr_t) noexcept {
  if (message != platform::kMomDone) return;
  auto* e = reinterpret_cast<Engine*>(user);
  e->s->long_out_done.store_release(1);
}

}  // namespace qvx
