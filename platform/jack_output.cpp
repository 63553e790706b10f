#include "platform/jack_output.h"

#include <string_view>

#include <jack/midiport.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/rtmidi_midi.h"

namespace qvx::platform {
namespace {

std::uint64_t system_us() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// A record that may be cut into pieces: system exclusive, or the later part
// of one (data bytes without a status).
bool splittable(std::uint8_t first) noexcept { return first == 0xF0 || first < 0x80; }

// Watch thread. Whether `port` of ours is connected to `device`, connecting
// them again when a port of that name is there; `from` and `to` are the
// connection's ends.
bool bind(jack_client_t* client, jack_port_t* port, const std::string& device, const std::string& from,
          const std::string& to) {
  if (jack_port_connected_to(port, device.c_str()) != 0) return true;
  if (jack_port_by_name(client, device.c_str()) == nullptr) return false;
  const int rc = jack_connect(client, from.c_str(), to.c_str());
  return rc == 0 || rc == EEXIST;
}

}  // namespace

// ---- the clock

void JackClock::attach(jack_client_t* client) noexcept {
  client_ = client;
  rate_ = jack_get_sample_rate(client);
  if (rate_ == 0) rate_ = 48000;
  last_frames_.store(jack_frame_time(client));
  system_offset_us_.store(static_cast<std::int64_t>(frames_to_us(last_frames_.load())) -
                          static_cast<std::int64_t>(system_us()));
}

std::uint64_t JackClock::unwrap(jack_nframes_t frames) noexcept {
  const std::uint64_t last = last_frames_.load(std::memory_order_relaxed);
  const auto diff = static_cast<std::int32_t>(frames - static_cast<std::uint32_t>(last));
  return last + static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
}

std::uint64_t JackClock::frames_to_us(std::uint64_t frames) const noexcept {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * 1000000u / rate_);
}

std::uint64_t JackClock::us_to_frames(std::uint64_t us) const noexcept {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(us) * rate_ / 1000000u);
}

// Any thread: no locks, no allocation.
std::uint64_t JackClock::now_us() noexcept {
  const std::uint64_t sys = system_us();
  if (client_ == nullptr || gone_.load(std::memory_order_acquire))
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(sys) + system_offset_us_.load(std::memory_order_relaxed));
  std::uint64_t frames = unwrap(jack_frame_time(client_));
  // Never backwards, whichever thread read last.
  std::uint64_t prev = last_frames_.load(std::memory_order_relaxed);
  while (frames > prev && !last_frames_.compare_exchange_weak(prev, frames, std::memory_order_relaxed)) {
  }
  if (frames < prev) frames = prev;
  const std::uint64_t us = frames_to_us(frames);
  system_offset_us_.store(static_cast<std::int64_t>(us) - static_cast<std::int64_t>(sys), std::memory_order_relaxed);
  return us;
}

// ---- the output

struct JackOutput::Port {
  jack_port_t* port = nullptr;
  std::string device;  // the destination's full name
  std::string name;    // our port's full name
  SpscRing timed{kTimedRingBytes};
  SpscRing now{kNowRingBytes};
  // Timer thread: the latest delivery time handed over, so order is kept.
  std::uint64_t last_time = 0;
  // Watch thread writes, timer thread reads.
  std::atomic<bool> present{true};
  // Process thread only.
  DeviceNotes notes;
  bool delivering = true;
  std::uint32_t partial = 0;  // bytes of the oldest record already written
  bool partial_in_now = false;
  std::uint32_t last_offset = 0;
};

struct JackOutput::InputPort {
  jack_port_t* port = nullptr;
  std::string device;  // the source's full name
  std::string name;    // our port's full name
  InputSink sink = nullptr;
  void* user = nullptr;
  // Watch thread writes, any thread reads.
  std::atomic<bool> present{true};
};

std::unique_ptr<JackOutput> JackOutput::connect(const std::string& client_name) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
  if (c == nullptr) return nullptr;
  std::unique_ptr<JackOutput> out(new JackOutput(c));
  if (jack_activate(c) != 0) return nullptr;
  return out;
}

JackOutput::JackOutput(jack_client_t* client) : client_(client) {
  clock_.attach(client);
  period_frames_.store(jack_get_buffer_size(client), std::memory_order_relaxed);
  jack_set_process_callback(client, &JackOutput::process, this);
  jack_on_shutdown(client, &JackOutput::on_shutdown, this);
}

JackOutput::~JackOutput() {
  if (!gone_.load()) jack_deactivate(client_);
  jack_client_close(client_);
}

void JackOutput::on_shutdown(void* self) noexcept {
  auto* o = static_cast<JackOutput*>(self);
  o->gone_.store(true, std::memory_order_release);
  o->clock_.detach();
}

std::vector<std::string> JackOutput::device_ports(bool input) {
  std::vector<std::string> names;
  if (gone_.load()) return names;
  const char** ports =
      jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsOutput : JackPortIsInput);
  if (ports == nullptr) return names;
  const std::string own = std::string(jack_get_client_name(client_)) + ":";
  for (const char** p = ports; *p != nullptr; ++p)
    if (std::string_view(*p).substr(0, own.size()) != own) names.emplace_back(*p);
  jack_free(ports);
  return names;
}

bool JackOutput::device_listed(const std::string& name, bool) {
  return !gone_.load() && jack_port_by_name(client_, name.c_str()) != nullptr;
}

int JackOutput::open(int slot, const std::string& device) {
  if (slot < 0 || slot >= kMaxOutputs || owned_[slot] != nullptr) return kMidiErrAllocated;
  if (gone_.load()) return kMidiErrNoDriver;
  if (jack_port_by_name(client_, device.c_str()) == nullptr) return kMidiErrBadDevice;
  auto p = std::make_unique<Port>();
  p->device = device;
  const std::string short_name = "out " + std::to_string(slot + 1);
  p->port = jack_port_register(client_, short_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (p->port == nullptr) return kMidiErrBadDevice;
  p->name = jack_port_name(p->port);
  if (jack_connect(client_, p->name.c_str(), device.c_str()) != 0) {
    jack_port_unregister(client_, p->port);
    return kMidiErrBadDevice;
  }
  ports_[slot].store(p.get(), std::memory_order_seq_cst);
  owned_[slot] = std::move(p);
  return 0;
}

void JackOutput::close(int slot) {
  if (slot < 0 || slot >= kMaxOutputs || owned_[slot] == nullptr) return;
  // What was handed over still goes out (the releases at the end of a
  // playback are the last thing sent): the rings empty within the latency,
  // and the cycle that wrote their last message ends. Bounded, for a server
  // that stalled.
  Port& p = *owned_[slot];
  SpscRing::Header h{};
  for (int i = 0; i < 2000 && !gone_.load() && (p.timed.front(h) || p.now.front(h)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint32_t seen = cycles_.load();
  for (int i = 0; i < 200 && !gone_.load() && cycles_.load() - seen < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ports_[slot].store(nullptr, std::memory_order_seq_cst);
  wait_cycle_end();
  if (!gone_.load()) jack_port_unregister(client_, owned_[slot]->port);
  owned_[slot].reset();
}

// A cycle that took a port before it was withdrawn ends before the port goes:
// the process callback raises in_process_ before it reads a port's pointer.
void JackOutput::wait_cycle_end() noexcept {
  for (int i = 0; i < 500 && in_process_.load(std::memory_order_seq_cst) && !gone_.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int JackOutput::open_input(int slot, const std::string& device, InputSink sink, void* user) {
  if (slot < 0 || slot >= kMaxInputPorts || owned_inputs_[slot] != nullptr) return kMidiErrAllocated;
  if (gone_.load()) return kMidiErrNoDriver;
  if (sink == nullptr || jack_port_by_name(client_, device.c_str()) == nullptr) return kMidiErrBadDevice;
  auto p = std::make_unique<InputPort>();
  p->device = device;
  p->sink = sink;
  p->user = user;
  const std::string short_name = "in " + std::to_string(slot + 1);
  p->port = jack_port_register(client_, short_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (p->port == nullptr) return kMidiErrBadDevice;
  p->name = jack_port_name(p->port);
  if (jack_connect(client_, device.c_str(), p->name.c_str()) != 0) {
    jack_port_unregister(client_, p->port);
    return kMidiErrBadDevice;
  }
  inputs_[slot].store(p.get(), std::memory_order_seq_cst);
  owned_inputs_[slot] = std::move(p);
  return 0;
}

void JackOutput::close_input(int slot) {
  if (slot < 0 || slot >= kMaxInputPorts || owned_inputs_[slot] == nullptr) return;
  inputs_[slot].store(nullptr, std::memory_order_seq_cst);
  wait_cycle_end();
  if (!gone_.load()) jack_port_unregister(client_, owned_inputs_[slot]->port);
  owned_inputs_[slot].reset();
}

bool JackOutput::input_present(int slot) const noexcept {
  if (slot < 0 || slot >= kMaxInputPorts || gone_.load(std::memory_order_relaxed)) return false;
  const InputPort* p = inputs_[slot].load(std::memory_order_acquire);
  return p != nullptr && p->present.load(std::memory_order_relaxed);
}

// Timer thread: no allocation, no locks, no blocking.
int JackOutput::send(int slot, const std::uint8_t* bytes, std::uint32_t length, DueTime due) noexcept {
  Port* p = slot >= 0 && slot < kMaxOutputs ? ports_[slot].load(std::memory_order_acquire) : nullptr;
  if (p == nullptr) return kMidiErrInvalHandle;
  if (length == 0 || length > kLongOutCapacity) return kMidiErrBadMessage;
  if (gone_.load(std::memory_order_relaxed) || !p->present.load(std::memory_order_relaxed)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return kMidiErrNotReady;
  }
  bool queued = false;
  if (due == kSendNow) {
    queued = p->now.push(0, bytes, length);
  } else {
    const std::uint64_t t = due == kSendInOrder ? p->last_time : std::max<std::uint64_t>(due, p->last_time);
    p->last_time = t;
    queued = p->timed.push(t, bytes, length);
  }
  if (!queued) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return kMidiErrNotReady;
  }
  return 0;
}

// Timer thread: no allocation, no locks, no blocking.
bool JackOutput::poll(int slot) noexcept {
  Port* p = slot >= 0 && slot < kMaxOutputs ? ports_[slot].load(std::memory_order_acquire) : nullptr;
  return p != nullptr && !gone_.load(std::memory_order_relaxed) && p->present.load(std::memory_order_relaxed);
}

void JackOutput::watch() {
  const bool gone = gone_.load();
  for (auto& p : owned_)
    if (p != nullptr) p->present.store(!gone && bind(client_, p->port, p->device, p->name, p->device));
  for (auto& p : owned_inputs_)
    if (p != nullptr) p->present.store(!gone && bind(client_, p->port, p->device, p->device, p->name));
}

// JACK's process thread: no allocation, no locks.
int JackOutput::process(jack_nframes_t frames, void* self) noexcept {
  auto* o = static_cast<JackOutput*>(self);
  o->in_process_.store(true, std::memory_order_seq_cst);
  o->period_frames_.store(frames, std::memory_order_relaxed);
  const std::uint64_t start = o->clock_.unwrap(jack_last_frame_time(o->client_));
  for (auto& slot : o->inputs_) {
    InputPort* p = slot.load(std::memory_order_seq_cst);
    if (p != nullptr) o->process_input(*p, frames, start);
  }
  for (auto& slot : o->ports_) {
    Port* p = slot.load(std::memory_order_seq_cst);
    if (p != nullptr) o->process_port(*p, frames, start);
  }
  o->cycles_.fetch_add(1, std::memory_order_release);
  o->in_process_.store(false, std::memory_order_seq_cst);
  return 0;
}

// JACK's process thread: no allocation, no locks.
void JackOutput::process_input(InputPort& p, jack_nframes_t frames, std::uint64_t cycle_start) noexcept {
  void* buf = jack_port_get_buffer(p.port, frames);
  if (buf == nullptr) return;
  // The frames of the period before this cycle: what came in meanwhile.
  const std::uint64_t first = cycle_start >= frames ? cycle_start - frames : 0;
  const std::uint32_t n = jack_midi_get_event_count(buf);
  for (std::uint32_t i = 0; i < n; ++i) {
    jack_midi_event_t ev{};
    if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0) continue;
    p.sink(p.user, ev.buffer, ev.size, clock_.frames_to_us(first + ev.time));
  }
}

// JACK's process thread: no allocation, no locks.
void JackOutput::process_port(Port& p, jack_nframes_t frames, std::uint64_t cycle_start) noexcept {
  void* buf = jack_port_get_buffer(p.port, frames);
  jack_midi_clear_buffer(buf);
  const bool delivering = jack_port_connected(p.port) > 0;
  p.notes.settle(delivering && p.delivering);
  if (delivering && !p.delivering && p.notes.any()) {
    // The device is back: what it had sounding when it went away is released
    // first, since the releases sent meanwhile never reached it.
    p.notes.release_all([&](const std::uint8_t* off) noexcept { (void)jack_midi_event_write(buf, 0, off, 3); });
  }
  p.delivering = delivering;
  p.last_offset = 0;

  // Writes the oldest record of `ring` (or what is left of it) at `offset`.
  // False when the cycle has no room for (the rest of) it.
  auto write = [&](SpscRing& ring, const SpscRing::Header& h, std::uint32_t offset) noexcept {
    if (offset < p.last_offset) offset = p.last_offset;
    if (offset >= frames) offset = frames - 1;
    const std::uint32_t left = h.length - p.partial;
    const std::size_t room = jack_midi_max_event_size(buf);
    std::uint32_t n = left;
    if (room < left) {
      if (room == 0 || !splittable(ring.first_byte())) return false;
      n = static_cast<std::uint32_t>(room);
    }
    jack_midi_data_t* dst = jack_midi_event_reserve(buf, offset, n);
    if (dst == nullptr) return false;
    ring.copy_out(p.partial, dst, n);
    p.last_offset = offset;
    if (n < left) {
      p.partial += n;
      p.partial_in_now = &ring == &p.now;
      return false;
    }
    if (delivering)
      p.notes.note(dst, n);
    else
      dropped_.fetch_add(1, std::memory_order_relaxed);
    p.partial = 0;
    ring.pop(h);
    return true;
  };

  SpscRing::Header h{};
  // A message split over cycles goes on before anything else.
  if (p.partial != 0) {
    SpscRing& ring = p.partial_in_now ? p.now : p.timed;
    if (!ring.front(h) || !write(ring, h, 0)) return;
  }
  while (p.now.front(h))
    if (!write(p.now, h, 0)) return;
  const std::uint64_t end = cycle_start + frames;
  while (p.timed.front(h)) {
    const std::uint64_t frame = clock_.us_to_frames(h.time + kWakeMarginUs) + frames;
    if (frame >= end) break;
    // A message already late goes out at the cycle's start.
    const auto offset = frame >= cycle_start ? static_cast<std::uint32_t>(frame - cycle_start) : 0u;
    if (!write(p.timed, h, offset)) return;
  }
}

}  // namespace qvx::platform
