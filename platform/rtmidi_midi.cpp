#include "platform/rtmidi_midi.h"

#include "platform/midi_input_assembler.h"
#include "platform/quiet_libraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <sched.h>
#include <time.h>

#include <RtMidi.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace qvx::platform {
namespace {

constexpr std::uint16_t kInputHandleBase = 0x100;

RtMidi::Api rtmidi_api(MidiApi api) noexcept { return api == MidiApi::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA; }

// Any thread; no locks.
std::uint32_t now_ms() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// Remembers that RtMidi reported an error. RtMidi calls this on whichever
// thread met the error; it only stores a flag.
struct ErrorFlag {
  std::atomic<int> count{0};
  static void callback(RtMidiError::Type, const std::string&, void* user) {
    static_cast<ErrorFlag*>(user)->count.fetch_add(1, std::memory_order_relaxed);
  }
};

template <class Midi>
std::vector<std::string> port_names(Midi& midi) {
  std::vector<std::string> names;
  const unsigned n = midi.getPortCount();
  for (unsigned i = 0; i < n; ++i) names.push_back(midi.getPortName(i));
  return names;
}

// The ports of one direction, listed through a short-lived RtMidi object.
// Empty when the MIDI system is not there.
template <class Midi>
std::vector<std::string> list_ports(RtMidi::Api api, const std::string& client) {
  try {
    Midi midi(api, client);
    ErrorFlag errors;
    midi.setErrorCallback(&ErrorFlag::callback, &errors);
    return port_names(midi);
  } catch (...) {
    return {};
  }
}

// The index of `name` among the ports the object sees now, or -1.
template <class Midi>
int find_port(Midi& midi, const std::string& name) {
  const std::vector<std::string> names = port_names(midi);
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

bool alsa_sequencer_present() noexcept {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(seq);
  return true;
}

}  // namespace

// Watches the JACK server for the output ports: RtMidi's JACK output queues
// messages into a 16 KB ring that its process callback empties once per
// cycle, and waits for room when the ring is full. A server that stopped
// would make that wait endless, so the service counts cycles here and never
// queues more than the ring can hold between two of them.
struct RtMidiService::JackWatch {
  jack_client_t* client = nullptr;
  std::atomic<std::uint32_t> cycles{0};
  std::atomic<bool> gone{false};

  // JACK's process thread.
  static int process(jack_nframes_t, void* arg) noexcept {
    static_cast<JackWatch*>(arg)->cycles.fetch_add(1, std::memory_order_release);
    return 0;
  }
  // JACK's thread, when the server goes away.
  static void shutdown(void* arg) noexcept { static_cast<JackWatch*>(arg)->gone.store(true); }

  bool start(const std::string& name) {
    jack_status_t status{};
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) return false;
    jack_set_process_callback(client, &JackWatch::process, this);
    jack_on_shutdown(client, &JackWatch::shutdown, this);
    if (jack_activate(client) != 0) {
      jack_client_close(client);
      client = nullptr;
      return false;
    }
    return true;
  }
  ~JackWatch() {
    if (client != nullptr) jack_client_close(client);
  }
};

struct RtMidiService::Output {
  std::unique_ptr<RtMidiOut> midi;
  ErrorFlag errors;
  MidiCallback callback = nullptr;
  std::uintptr_t user = 0;
  std::uint16_t handle = 0;
  JackWatch* watch = nullptr;  // JACK only
  // JACK budget (timer thread only): bytes queued while each of the last
  // three cycle counts was seen.
  std::uint32_t seen_cycle = 0;
  std::uint32_t queued[3] = {0, 0, 0};

  // Timer thread. True when `bytes` more may be queued without RtMidi
  // having to wait for room.
  bool take_room(std::uint32_t bytes) noexcept {
    if (watch == nullptr) return true;
    if (watch->gone.load(std::memory_order_relaxed)) return false;
    const std::uint32_t cycle = watch->cycles.load(std::memory_order_acquire);
    const std::uint32_t advanced = cycle - seen_cycle;
    if (advanced != 0) {
      if (advanced >= 3) {
        queued[0] = queued[1] = queued[2] = 0;
      } else if (advanced == 2) {
        queued[2] = queued[0];
        queued[1] = 0;
        queued[0] = 0;
      } else {
        queued[2] = queued[1];
        queued[1] = queued[0];
        queued[0] = 0;
      }
      seen_cycle = cycle;
    }
    // Each message also takes the 4-byte length RtMidi stores with it; half
    // the ring leaves room for the cycle in which our count is behind.
    constexpr std::uint32_t kBudget = 8192;
    const std::uint32_t need = bytes + 4;
    if (queued[0] + queued[1] + queued[2] + need > kBudget) return false;
    queued[0] += need;
    return true;
  }
};

struct RtMidiService::Input {
  std::unique_ptr<RtMidiIn> midi;
  ErrorFlag errors;
  MidiInputAssembler assembler;
  std::uint16_t handle = 0;

  std::atomic<bool> started{false};
  std::atomic<bool> in_callback{false};
  std::atomic<std::uint32_t> start_time{0};

  // RtMidi's input thread (ALSA) or JACK's process thread: no allocation,
  // no locks. `started` and `in_callback` are sequentially consistent so
  // that stop() sees a delivery that began before it cleared `started`.
  static void on_message(double, std::vector<unsigned char>* message, void* arg) {
    auto* in = static_cast<Input*>(arg);
    in->in_callback.store(true);
    if (in->started.load() && message != nullptr && !message->empty())
      in->assembler.deliver(message->data(), message->size(),
                            now_ms() - in->start_time.load(std::memory_order_relaxed));
    in->in_callback.store(false);
  }

  // Program thread. Stops delivery and waits (bounded) for a delivery in
  // progress to end, so that the program may take over the buffers.
  void stop() noexcept {
    started.store(false);
    for (int i = 0; i < 2000 && in_callback.load(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
};

RtMidiService::RtMidiService(MidiApi api, std::string client_name) : api_(api), client_name_(std::move(client_name)) {
  quiet_alsa_and_jack();
}

RtMidiService::~RtMidiService() {
  for (int i = 0; i < kMaxInputs; ++i)
    if (inputs_[i].load() != nullptr) close_input(static_cast<std::uint16_t>(kInputHandleBase + 1 + i));
  for (int i = 0; i < kMaxOutputs; ++i)
    if (outputs_[i].load() != nullptr) close_output(static_cast<std::uint16_t>(i + 1));
}

bool RtMidiService::system_present() {
  if (api_ == MidiApi::alsa) return alsa_sequencer_present();
  if (jack_watch_ != nullptr && jack_watch_->gone.load()) {
    // Ports still open on the old server keep their pointer to the watch.
    for (const auto& o : outputs_)
      if (o.load() != nullptr) return false;
    jack_watch_.reset();
  }
  if (jack_watch_ == nullptr) {
    auto watch = std::make_unique<JackWatch>();
    if (!watch->start(client_name_ + " watch")) return false;
    jack_watch_ = std::move(watch);
  }
  return true;
}

std::vector<DeviceInfo> RtMidiService::output_devices() {
  listed_outputs_.clear();
  if (system_present()) listed_outputs_ = list_ports<RtMidiOut>(rtmidi_api(api_), client_name_);
  std::vector<DeviceInfo> out;
  for (const auto& n : listed_outputs_) out.push_back({n});
  return out;
}

std::vector<DeviceInfo> RtMidiService::input_devices() {
  listed_inputs_.clear();
  if (system_present()) listed_inputs_ = list_ports<RtMidiIn>(rtmidi_api(api_), client_name_);
  std::vector<DeviceInfo> out;
  for (const auto& n : listed_inputs_) out.push_back({n});
  return out;
}

RtMidiService::Output* RtMidiService::output(std::uint16_t handle) const noexcept {
  if (handle < 1 || handle > kMaxOutputs) return nullptr;
  return outputs_[handle - 1].load(std::memory_order_acquire);
}

RtMidiService::Input* RtMidiService::input(std::uint16_t handle) const noexcept {
  if (handle <= kInputHandleBase || handle > kInputHandleBase + kMaxInputs) return nullptr;
  return inputs_[handle - kInputHandleBase - 1].load(std::memory_order_acquire);
}

int RtMidiService::open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  if (listed_outputs_.empty()) output_devices();
  if (device < 0 || device >= static_cast<int>(listed_outputs_.size())) return kMidiErrBadDevice;
  int slot = -1;
  for (int i = 0; i < kMaxOutputs && slot < 0; ++i)
    if (outputs_[i].load() == nullptr) slot = i;
  if (slot < 0) return kMidiErrAllocated;

  if (!system_present()) return kMidiErrNoDriver;

  auto out = std::make_unique<Output>();
  try {
    out->midi = std::make_unique<RtMidiOut>(rtmidi_api(api_), client_name_);
    out->midi->setErrorCallback(&ErrorFlag::callback, &out->errors);
    const int port = find_port(*out->midi, listed_outputs_[static_cast<std::size_t>(device)]);
    if (port < 0) return kMidiErrBadDevice;
    out->midi->openPort(static_cast<unsigned>(port), "out " + std::to_string(slot + 1));
    if (!out->midi->isPortOpen() || out->errors.count.load() != 0) return kMidiErrBadDevice;
    if (api_ == MidiApi::alsa) {
      // RtMidi's ALSA output grows its buffers on the first message that is
      // longer than any before. A message of undefined real-time bytes makes
      // it grow them now; ALSA encodes no event from such bytes, so nothing
      // goes out, and RtMidi reports that as an incomplete message.
      std::uint8_t filler[kLongOutCapacity];
      std::memset(filler, 0xFD, sizeof filler);
      out->midi->sendMessage(filler, sizeof filler);
      out->errors.count.store(0);
    }
  } catch (...) {
    return kMidiErrBadDevice;
  }
  out->callback = callback;
  out->user = user;
  out->handle = static_cast<std::uint16_t>(slot + 1);
  if (api_ == MidiApi::jack) {
    out->watch = jack_watch_.get();
    out->seen_cycle = out->watch->cycles.load();
  }
  handle = out->handle;
  outputs_[slot].store(out.release(), std::memory_order_release);
  return 0;
}

void RtMidiService::close_output(std::uint16_t handle) {
  Output* out = output(handle);
  if (out == nullptr) return;
  outputs_[handle - 1].store(nullptr, std::memory_order_release);
  try {
    out->midi->closePort();
  } catch (...) {
  }
  delete out;
}

int RtMidiService::short_out_at(std::uint16_t handle, std::uint32_t message, DueTime) noexcept {
  Output* out = output(handle);
  if (out == nullptr) return kMidiErrInvalHandle;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                                 static_cast<std::uint8_t>(message >> 16)};
  const int len = short_message_length(bytes[0]);
  if (len == 0) return kMidiErrBadMessage;
  if (!out->take_room(static_cast<std::uint32_t>(len))) return kMidiErrNotReady;
  out->midi->sendMessage(bytes, static_cast<std::size_t>(len));
  return 0;
}

int RtMidiService::long_out_at(std::uint16_t handle, MidiHeader* header, DueTime) noexcept {
  Output* out = output(handle);
  if (out == nullptr) return kMidiErrInvalHandle;
  if (header == nullptr || header->data == nullptr || header->buffer_length == 0 ||
      header->buffer_length > kLongOutCapacity)
    return kMidiErrBadMessage;
  if (!out->take_room(header->buffer_length)) return kMidiErrNotReady;
  out->midi->sendMessage(header->data, header->buffer_length);
  if (out->callback != nullptr)
    out->callback(out->handle, kMomDone, out->user, reinterpret_cast<std::uintptr_t>(header), 0);
  return 0;
}

int RtMidiService::open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  if (listed_inputs_.empty()) input_devices();
  if (device < 0 || device >= static_cast<int>(listed_inputs_.size())) return kMidiErrBadDevice;
  int slot = -1;
  for (int i = 0; i < kMaxInputs && slot < 0; ++i)
    if (inputs_[i].load() == nullptr) slot = i;
  if (slot < 0) return kMidiErrAllocated;
  if (!system_present()) return kMidiErrNoDriver;

  auto in = std::make_unique<Input>();
  in->handle = static_cast<std::uint16_t>(kInputHandleBase + 1 + slot);
  in->assembler.set_target(callback, in->handle, user);
  try {
    in->midi = std::make_unique<RtMidiIn>(rtmidi_api(api_), client_name_);
    in->midi->setErrorCallback(&ErrorFlag::callback, &in->errors);
    in->midi->ignoreTypes(false, false, false);
    in->midi->setCallback(&Input::on_message, in.get());
    const int port = find_port(*in->midi, listed_inputs_[static_cast<std::size_t>(device)]);
    if (port < 0) return kMidiErrBadDevice;
    in->midi->openPort(static_cast<unsigned>(port), "in");
    if (!in->midi->isPortOpen() || in->errors.count.load() != 0) return kMidiErrBadDevice;
  } catch (...) {
    return kMidiErrBadDevice;
  }
  handle = in->handle;
  inputs_[slot].store(in.release(), std::memory_order_release);
  return 0;
}

int RtMidiService::add_buffer(std::uint16_t handle, MidiHeader* header) {
  Input* in = input(handle);
  if (in == nullptr) return kMidiErrInvalHandle;
  return in->assembler.add_buffer(header) ? 0 : kMidiErrNotReady;
}

int RtMidiService::start_input(std::uint16_t handle) {
  Input* in = input(handle);
  if (in == nullptr) return kMidiErrInvalHandle;
  in->start_time.store(now_ms(), std::memory_order_relaxed);
  in->started.store(true);
  return 0;
}

int RtMidiService::stop_input(std::uint16_t handle) {
  Input* in = input(handle);
  if (in == nullptr) return kMidiErrInvalHandle;
  in->stop();
  return 0;
}

int RtMidiService::reset_input(std::uint16_t handle) {
  Input* in = input(handle);
  if (in == nullptr) return kMidiErrInvalHandle;
  in->stop();
  in->assembler.reset(now_ms() - in->start_time.load(std::memory_order_relaxed));
  return 0;
}

void RtMidiService::close_input(std::uint16_t handle) {
  Input* in = input(handle);
  if (in == nullptr) return;
  in->stop();
  inputs_[handle - kInputHandleBase - 1].store(nullptr, std::memory_order_release);
  try {
    in->midi->closePort();
    in->midi.reset();
  } catch (...) {
  }
  delete in;
}

}  // namespace qvx::platform
