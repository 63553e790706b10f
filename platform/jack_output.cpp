#include "platform/jack_output.h"

#include <string_view>

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/quiet_libraries.h"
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

std::atomic<int> dead_clients{0};

// An activation under way on a thread of its own, and the client it
// activates, which that thread closes when the program gave up waiting.
struct Activation {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  std::unique_ptr<JackOutput> out;
};

// What JACK said first during the step that failed, as "; JACK: ..." or "".
std::string jack_says() {
  std::string said = last_jack_message();
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return said.empty() ? std::string() : "; JACK: " + said;
}

}  // namespace

std::string jack_status_text(unsigned status) {
  static const struct {
    unsigned bit;
    const char* text;
  } kBits[] = {
      {JackServerFailed, "no JACK server answers"},
      {JackServerError, "the server failed the client's open"},
      {JackNameNotUnique, "the name is taken"},
      {JackInvalidOption, "an option JACK does not take"},
      {JackNoSuchClient, "no such client"},
      {JackLoadFailure, "a client does not load"},
      {JackInitFailure, "a client does not start"},
      {JackShmFailure, "JACK's shared memory does not open"},
      {JackVersionError, "the server speaks another protocol version"},
      {JackBackendError, "the server's backend failed"},
      {JackClientZombie, "the client was dropped by the server"},
  };
  std::string text;
  for (const auto& b : kBits)
    if ((status & b.bit) != 0) text += (text.empty() ? "" : ", ") + std::string(b.text);
  if (text.empty()) text = "the open failed";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", status);
  return text + " (JACK status " + hex + ")";
}

std::atomic<int>& jack_dead_clients() noexcept { return dead_clients; }

// ---- the clock

void JackClock::attach(jack_client_t* client) noexcept {
  std::uint32_t rate = jack_get_sample_rate(client);
  if (rate == 0) rate = 48000;
  const std::uint64_t first = jack_frame_time(client);
  const std::uint64_t sys = system_us();
  if (!anchored_.exchange(true)) {
    anchor_frames_.store(0);
    anchor_us_.store(0);
    last_us_.store(0);  // a system-clock reading before the first server does not count
  } else {
    // A later server: its frames go on from where the system clock took us.
    const auto ran_on = static_cast<std::uint64_t>(static_cast<std::int64_t>(sys) + system_offset_us_.load());
    anchor_frames_.store(first);
    anchor_us_.store(std::max(ran_on, last_us_.load()));
  }
  rate_.store(rate);
  last_frames_.store(first);
  system_offset_us_.store(static_cast<std::int64_t>(frames_to_us(first)) - static_cast<std::int64_t>(sys));
  gone_.store(false, std::memory_order_seq_cst);
  client_.store(client, std::memory_order_seq_cst);
}

bool JackClock::release() noexcept {
  client_.store(nullptr, std::memory_order_seq_cst);
  // A reading takes microseconds; one that took the client before it was
  // withdrawn ends well within this.
  for (int i = 0; i < 100 && readers_.load(std::memory_order_seq_cst) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  return readers_.load(std::memory_order_seq_cst) == 0;
}

std::uint64_t JackClock::unwrap(jack_nframes_t frames) noexcept {
  const std::uint64_t last = last_frames_.load(std::memory_order_relaxed);
  const auto diff = static_cast<std::int32_t>(frames - static_cast<std::uint32_t>(last));
  return last + static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
}

std::uint64_t JackClock::duration_us(std::uint64_t frames) const noexcept {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * 1000000u / sample_rate());
}

std::uint64_t JackClock::frames_to_us(std::uint64_t frames) const noexcept {
  const std::uint64_t af = anchor_frames_.load(std::memory_order_relaxed);
  const std::uint64_t au = anchor_us_.load(std::memory_order_relaxed);
  if (frames >= af) return au + duration_us(frames - af);
  const std::uint64_t back = duration_us(af - frames);
  return au > back ? au - back : 0;
}

std::uint64_t JackClock::us_to_frames(std::uint64_t us) const noexcept {
  const std::uint64_t af = anchor_frames_.load(std::memory_order_relaxed);
  const std::uint64_t au = anchor_us_.load(std::memory_order_relaxed);
  const std::uint32_t rate = sample_rate();
  const auto frames_in = [rate](std::uint64_t d) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(d) * rate / 1000000u);
  };
  if (us >= au) return af + frames_in(us - au);
  const std::uint64_t back = frames_in(au - us);
  return af > back ? af - back : 0;
}

// Any thread: no locks, no allocation.
std::uint64_t JackClock::raise(std::uint64_t us) noexcept {
  std::uint64_t prev = last_us_.load(std::memory_order_relaxed);
  while (us > prev && !last_us_.compare_exchange_weak(prev, us, std::memory_order_relaxed)) {
  }
  return std::max(us, prev);
}

// Any thread: no locks, no allocation.
std::uint64_t JackClock::now_us() noexcept {
  const std::uint64_t sys = system_us();
  readers_.fetch_add(1, std::memory_order_seq_cst);
  jack_client_t* c = client_.load(std::memory_order_seq_cst);
  if (c == nullptr || gone_.load(std::memory_order_seq_cst)) {
    readers_.fetch_sub(1, std::memory_order_seq_cst);
    return raise(static_cast<std::uint64_t>(static_cast<std::int64_t>(sys) +
                                            system_offset_us_.load(std::memory_order_relaxed)));
  }
  std::uint64_t frames = unwrap(jack_frame_time(c));
  readers_.fetch_sub(1, std::memory_order_seq_cst);
  std::uint64_t prev = last_frames_.load(std::memory_order_relaxed);
  while (frames > prev && !last_frames_.compare_exchange_weak(prev, frames, std::memory_order_relaxed)) {
  }
  if (frames < prev) frames = prev;
  const std::uint64_t us = frames_to_us(frames);
  system_offset_us_.store(static_cast<std::int64_t>(us) - static_cast<std::int64_t>(sys), std::memory_order_relaxed);
  return raise(us);
}

// ---- the output

struct JackOutput::Port {
  jack_port_t* port = nullptr;
  std::string device;  // the destination's full name
  std::string name;    // our port's full name
  std::string short_name;
  SpscRing timed{kTimedRingBytes};
  SpscRing now{kNowRingBytes};
  // Thru, stamped with its arrival: each goes out at the arrival's frame
  // one period later (and the input's capture latency), merged by frame
  // with the timed messages.
  SpscRing thru{kNowRingBytes};
  // Timer thread: the latest delivery time handed over, so order is kept.
  std::uint64_t last_time = 0;
  // Timer thread: a time on the timed ring's scale that lands after the
  // latest thru message handed over, so that a release sent in order does
  // not overtake the note it ends.
  std::uint64_t after_thru = 0;
  // Watch thread writes, timer thread reads.
  std::atomic<bool> present{true};
  // Process thread only.
  DeviceNotes notes;
  // Frames connected since the notes' last round: a round of DeviceNotes
  // is kReleaseRoundUs of cycles here, not one cycle.
  std::uint64_t round_frames = 0;
  bool delivering = true;
  std::uint32_t partial = 0;  // bytes of the oldest record already written
  bool partial_in_now = false;
  // A system-exclusive dump sent in parts has begun and not yet ended.
  bool dump_open = false;
  std::uint32_t last_offset = 0;
};

struct JackOutput::InputPort {
  jack_port_t* port = nullptr;
  std::string device;  // the source's full name
  std::string name;    // our port's full name
  std::string short_name;
  InputSink sink = nullptr;
  void* user = nullptr;
  // The latency callback writes, the process callback reads: frames.
  std::atomic<std::uint32_t> capture_frames{0};
  // Watch thread writes, any thread reads.
  std::atomic<bool> present{true};
};

std::unique_ptr<JackOutput> JackOutput::connect(const std::string& client_name, std::string& why) {
  why.clear();
  if (dead_clients.load() != 0) {
    why = "a JACK client of ours lost its server and is not closed yet";
    return nullptr;
  }
  // A server that answers and still fails the open may have met a client
  // of the same name opening at that moment (libjack gives each client's
  // notification socket a path from its name alone): the next try finds
  // the name free. No server at all is not tried again.
  jack_status_t status{};
  jack_client_t* c = nullptr;
  for (int attempt = 0; attempt < 3 && c == nullptr; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    clear_jack_message();
    status = jack_status_t{};
    c = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (c == nullptr && (status & JackServerFailed) != 0) break;
  }
  if (c == nullptr) {
    why = "the JACK client '" + client_name + "' does not open: " + jack_status_text(status) + jack_says();
    return nullptr;
  }
  return activate(c, client_name, why);
}

std::unique_ptr<JackOutput> JackOutput::activate(jack_client_t* c, const std::string& client_name, std::string& why) {
  why.clear();
  std::unique_ptr<JackOutput> out(new JackOutput(c, client_name));
  clear_jack_message();
  // The server takes a client into its graph at its next cycle. One that
  // stops at that moment runs no cycle any more and answers only after its
  // own time-out (ten client time-outs: 5 s by default), so the activation
  // runs on a thread of its own while this one watches the server's frame
  // counter; one that stands still that long gives up with the reason and
  // leaves the client to that thread, which closes it when JACK answers.
  auto a = std::make_shared<Activation>();
  a->out = std::move(out);
  std::thread([a, c] {
    const int rc = jack_activate(c);
    std::unique_ptr<JackOutput> left;
    {
      std::lock_guard<std::mutex> lock(a->mutex);
      a->done = true;
      a->rc = rc;
      if (a->abandoned) left = std::move(a->out);
    }
    if (left != nullptr) {
      left.reset();
      dead_clients.fetch_sub(1);
    }
  }).detach();
  jack_nframes_t frames = jack_last_frame_time(c);
  auto moved = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(a->mutex);
      if (a->done) {
        if (a->rc != 0) {
          why = "the JACK client '" + client_name + "' does not activate" + jack_says();
          return nullptr;
        }
        return std::move(a->out);
      }
      if (std::chrono::steady_clock::now() - moved > std::chrono::milliseconds(kStandstillMs)) {
        // Counted as dead until that thread closed it: libjack opens no
        // client safely while another of the process is being closed.
        a->abandoned = true;
        dead_clients.fetch_add(1);
        why = "the JACK server stopped running cycles while the client '" + client_name + "' activated";
        return nullptr;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (const jack_nframes_t now = jack_last_frame_time(c); now != frames) {
      frames = now;
      moved = std::chrono::steady_clock::now();
    }
  }
}

JackOutput::JackOutput(jack_client_t* client, std::string name) : name_(std::move(name)) { take(client); }

// Program or watch thread, before the client is activated.
void JackOutput::take(jack_client_t* client) {
  period_frames_.store(jack_get_buffer_size(client), std::memory_order_relaxed);
  clock_.attach(client);
  client_ = client;
  jack_set_process_callback(client, &JackOutput::process, this);
  transport_.attach(client);
  jack_on_shutdown(client, &JackOutput::on_shutdown, this);
  jack_set_latency_callback(client, &JackOutput::on_latency, this);
  jack_set_port_registration_callback(client, &JackOutput::on_registration, this);
}

void JackOutput::on_registration(jack_port_id_t, int, void* self) noexcept {
  static_cast<JackOutput*>(self)->registrations_.fetch_add(1, std::memory_order_release);
}

JackOutput::~JackOutput() {
  if (client_ == nullptr) return;
  if (!gone_.load()) jack_deactivate(client_);
  transport_.detach();
  jack_client_close(client_);
  if (dead_.exchange(false)) dead_clients.fetch_sub(1);
}

// Watch thread, holding the service's lock, with the server gone. The dead
// client is closed (all JACK allows after a shutdown), then a client on a
// server that runs now, if any, gets our ports again. Never starts a server
// and never waits on one that is not there.
bool JackOutput::reconnect() {
  if (client_ != nullptr) {
    // The clock may be reading it on another thread: it lets go first.
    if (!clock_.release()) return false;
    transport_.detach();
    jack_client_close(client_);
    client_ = nullptr;
    if (dead_.exchange(false)) dead_clients.fetch_sub(1);
    for (auto& p : owned_)
      if (p != nullptr) p->port = nullptr;
    for (auto& p : owned_inputs_)
      if (p != nullptr) p->port = nullptr;
  }
  if (dead_clients.load() != 0) return false;
  jack_status_t status{};
  jack_client_t* c = jack_client_open(name_.c_str(), JackNoStartServer, &status);
  if (c == nullptr) return false;
  bool ok = true;
  for (auto& p : owned_) {
    if (p == nullptr || !ok) continue;
    p->port = jack_port_register(c, p->short_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ok = p->port != nullptr;
    if (ok) p->name = jack_port_name(p->port);
  }
  for (auto& p : owned_inputs_) {
    if (p == nullptr || !ok) continue;
    p->port = jack_port_register(c, p->short_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ok = p->port != nullptr;
    if (ok) p->name = jack_port_name(p->port);
  }
  if (!ok) {
    jack_client_close(c);
    for (auto& p : owned_)
      if (p != nullptr) p->port = nullptr;
    for (auto& p : owned_inputs_)
      if (p != nullptr) p->port = nullptr;
    return false;
  }
  // No process callback runs now: what the last server left queued is
  // dropped (it is late, and the notes it had sounding are released on the
  // first cycle that finds the device connected again).
  for (auto& p : owned_) {
    if (p == nullptr) continue;
    SpscRing::Header h{};
    for (SpscRing* ring : {&p->timed, &p->now, &p->thru})
      while (ring->front(h)) {
        ring->pop(h);
        dropped_.fetch_add(1, std::memory_order_relaxed);
      }
    p->partial = 0;
    p->delivering = false;
    p->round_frames = 0;
    p->last_offset = 0;
  }
  take(c);
  in_process_.store(false);
  gone_.store(false, std::memory_order_release);
  if (jack_activate(c) != 0) {
    gone_.store(true, std::memory_order_release);
    clock_.detach();
    return false;  // closed on the next round
  }
  return true;
}

// JACK has set our ports' own latencies from their connections when it calls
// this; the other direction (an input's playback latency, an output's
// capture latency) stays 0: what we send is not what came in delayed, and
// what comes in ends here.
void JackOutput::on_latency(jack_latency_callback_mode_t mode, void* self) noexcept {
  auto* o = static_cast<JackOutput*>(self);
  o->in_latency_.store(true, std::memory_order_seq_cst);
  jack_latency_range_t range{};
  if (mode == JackCaptureLatency) {
    std::uint32_t most = 0;
    for (auto& slot : o->inputs_) {
      InputPort* p = slot.load(std::memory_order_seq_cst);
      if (p == nullptr || p->port == nullptr) continue;
      jack_port_get_latency_range(p->port, JackCaptureLatency, &range);
      p->capture_frames.store(range.max, std::memory_order_relaxed);
      most = std::max(most, range.max);
    }
    o->capture_frames_.store(most, std::memory_order_relaxed);
  } else {
    std::uint32_t most = 0;
    for (auto& slot : o->ports_) {
      Port* p = slot.load(std::memory_order_seq_cst);
      if (p == nullptr || p->port == nullptr) continue;
      jack_port_get_latency_range(p->port, JackPlaybackLatency, &range);
      most = std::max(most, range.max);
    }
    o->playback_frames_.store(most, std::memory_order_relaxed);
  }
  o->in_latency_.store(false, std::memory_order_seq_cst);
}

void JackOutput::on_shutdown(void* self) noexcept {
  auto* o = static_cast<JackOutput*>(self);
  o->gone_.store(true, std::memory_order_release);
  o->clock_.detach();
  if (!o->dead_.exchange(true)) dead_clients.fetch_add(1);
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
  problem_.clear();
  if (slot < 0 || slot >= kMaxOutputs || owned_[slot] != nullptr) {
    problem_ = "no free output of ours";
    return kMidiErrAllocated;
  }
  if (gone_.load()) {
    problem_ = "the JACK server stopped";
    return kMidiErrNoDriver;
  }
  if (jack_port_by_name(client_, device.c_str()) == nullptr) {
    problem_ = "JACK has no port '" + device + "' now";
    return kMidiErrBadDevice;
  }
  auto p = std::make_unique<Port>();
  p->device = device;
  p->short_name = "out " + std::to_string(slot + 1);
  clear_jack_message();
  p->port = jack_port_register(client_, p->short_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (p->port == nullptr) {
    problem_ = "JACK refused our port '" + p->short_name + "'" + jack_says();
    return kMidiErrBadDevice;
  }
  p->name = jack_port_name(p->port);
  clear_jack_message();
  if (const int rc = jack_connect(client_, p->name.c_str(), device.c_str()); rc != 0) {
    problem_ = "JACK refused to connect " + p->name + " to " + device + " (jack_connect error " +
               std::to_string(rc) + "; the JACK server's log says why)" + jack_says();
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
  for (int i = 0; i < 2000 && !gone_.load() && (p.timed.front(h) || p.now.front(h) || p.thru.front(h)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint32_t seen = cycles_.load();
  for (int i = 0; i < 200 && !gone_.load() && cycles_.load() - seen < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ports_[slot].store(nullptr, std::memory_order_seq_cst);
  wait_cycle_end();
  if (!gone_.load()) jack_port_unregister(client_, owned_[slot]->port);
  owned_[slot].reset();
}

// A cycle or a latency callback that took a port before it was withdrawn
// ends before the port goes: each raises its flag before it reads a port's
// pointer.
void JackOutput::wait_cycle_end() noexcept {
  for (int i = 0; i < 500 && !gone_.load() &&
                  (in_process_.load(std::memory_order_seq_cst) || in_latency_.load(std::memory_order_seq_cst));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int JackOutput::open_input(int slot, const std::string& device, InputSink sink, void* user) {
  problem_.clear();
  if (slot < 0 || slot >= kMaxInputPorts || owned_inputs_[slot] != nullptr) {
    problem_ = "no free input of ours";
    return kMidiErrAllocated;
  }
  if (gone_.load()) {
    problem_ = "the JACK server stopped";
    return kMidiErrNoDriver;
  }
  if (sink == nullptr || jack_port_by_name(client_, device.c_str()) == nullptr) {
    problem_ = "JACK has no port '" + device + "' now";
    return kMidiErrBadDevice;
  }
  auto p = std::make_unique<InputPort>();
  p->device = device;
  p->sink = sink;
  p->user = user;
  p->short_name = "in " + std::to_string(slot + 1);
  clear_jack_message();
  p->port = jack_port_register(client_, p->short_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (p->port == nullptr) {
    problem_ = "JACK refused our port '" + p->short_name + "'" + jack_says();
    return kMidiErrBadDevice;
  }
  p->name = jack_port_name(p->port);
  clear_jack_message();
  if (const int rc = jack_connect(client_, device.c_str(), p->name.c_str()); rc != 0) {
    problem_ = "JACK refused to connect " + device + " to " + p->name + " (jack_connect error " +
               std::to_string(rc) + "; the JACK server's log says why)" + jack_says();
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
  if (by_arrival(due) && length <= 3) {
    const std::uint64_t arrival = arrival_of(due);
    queued = p->thru.push(arrival, bytes, length);
    // The thru frame on the timed ring's scale, and a little after it.
    const std::uint64_t shift = clock_.duration_us(capture_frames_.load(std::memory_order_relaxed)) + kThruOrderUs;
    p->after_thru = arrival + shift > kWakeMarginUs ? arrival + shift - kWakeMarginUs : 0;
  } else if (due == kSendNow || by_arrival(due)) {
    queued = p->now.push(0, bytes, length);
  } else {
    const std::uint64_t last = std::max(p->last_time, due == kSendInOrder ? p->after_thru : 0);
    const std::uint64_t t = due == kSendInOrder ? last : std::max<std::uint64_t>(due, last);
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
  const bool gone = gone_.load() && !reconnect();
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
  jack_client_t* client = o->client_.load(std::memory_order_relaxed);
  const std::uint64_t start = o->clock_.unwrap(jack_last_frame_time(client));
  o->transport_.cycle(client, start, frames, o->clock_);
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
  // An event's frame less the capture latency: when it came in.
  const std::uint64_t back = p.capture_frames.load(std::memory_order_relaxed);
  const std::uint64_t first = cycle_start >= back ? cycle_start - back : 0;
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
  // A device reads its port until the server has taken the connection
  // away, and that takes a round trip to the server (longer on a loaded
  // machine, or behind a bridge that notices its hardware gone late): what
  // the last cycles before carried may not have reached it. A release
  // therefore counts only once the device stayed connected a round of
  // kReleaseRoundUs after it.
  if (delivering && p.delivering) {
    p.round_frames += frames;
    if (p.round_frames * 1000000u >= std::uint64_t{kReleaseRoundUs} * clock_.sample_rate()) {
      p.notes.settle(true);
      p.round_frames = 0;
    }
  } else {
    p.round_frames = 0;
  }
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
    if (&ring == &p.timed && !(p.partial == 0 && dst[0] >= 0xF8)) {
      // The engine sends a long dump in parts: one that starts or goes on
      // without its end leaves the dump open for the parts after it (a
      // real-time byte between the parts changes nothing).
      const std::uint8_t first = p.partial == 0 ? dst[0] : std::uint8_t{0};
      const bool part_of_dump = first == 0xF0 || first < 0x80;
      p.dump_open = part_of_dump && dst[n - 1] != 0xF7;
    }
    p.partial = 0;
    ring.pop(h);
    return true;
  };
  // While a dump's next part waits in the timed ring, what goes at once
  // (thru) waits for the dump's end, all but real-time bytes, so that no
  // message lands inside it. A part that never comes holds nothing up.
  auto inside_dump = [&]() noexcept {
    SpscRing::Header next{};
    return p.dump_open && p.timed.front(next) && p.timed.first_byte() < 0x80;
  };
  // False when the cycle has no room left.
  auto write_now = [&]() noexcept {
    SpscRing::Header n{};
    while (p.now.front(n)) {
      if (inside_dump() && p.now.first_byte() < 0xF8) return true;
      if (!write(p.now, n, 0)) return false;
    }
    return true;
  };

  SpscRing::Header h{};
  // A message split over cycles goes on before anything else.
  if (p.partial != 0) {
    SpscRing& ring = p.partial_in_now ? p.now : p.timed;
    if (!ring.front(h) || !write(ring, h, 0)) return;
  }
  if (!write_now()) return;
  const std::uint64_t end = cycle_start + frames;
  // A thru message arrived at its stamp's frame (+1 us undoes the rounding
  // down of frames to microseconds) less the capture latency: it goes out
  // that frame a period later, so every thru message has the same latency
  // wherever in the cycle it came and whichever thread passed it on.
  const std::uint64_t thru_shift = std::uint64_t{capture_frames_.load(std::memory_order_relaxed)} + frames;
  SpscRing::Header x{};
  for (;;) {
    const bool have_timed = p.timed.front(h);
    const std::uint64_t timed_frame = have_timed ? clock_.us_to_frames(h.time + kWakeMarginUs) + frames : end;
    const bool have_thru = !inside_dump() && p.thru.front(x);
    const std::uint64_t thru_frame = have_thru ? clock_.us_to_frames(x.time + 1) + thru_shift : end;
    const bool thru_first = have_thru && thru_frame < end && thru_frame <= timed_frame;
    if (!thru_first && (!have_timed || timed_frame >= end)) break;
    const std::uint64_t frame = thru_first ? thru_frame : timed_frame;
    // A message already late goes out at the cycle's start.
    const auto offset = frame >= cycle_start ? static_cast<std::uint32_t>(frame - cycle_start) : 0u;
    if (thru_first) {
      if (!write(p.thru, x, offset)) return;
      continue;
    }
    const bool was_inside = inside_dump();
    if (!write(p.timed, h, offset)) return;
    // What waited for the dump's end goes out right after it.
    if (was_inside && !inside_dump() && !write_now()) return;
  }
}

}  // namespace qvx::platform
