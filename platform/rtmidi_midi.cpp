#include "platform/rtmidi_midi.h"

#include "platform/alsa_seq_output.h"
#include "platform/jack_output.h"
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

// RtMidi serves ALSA only: JACK goes through our own client.
constexpr RtMidi::Api kRtMidiApi = RtMidi::LINUX_ALSA;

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


// The index among the ports the object sees now of `name`, or of a port of
// the same name under other ALSA numbers; -1 when there is none.
template <class Midi>
int find_device(Midi& midi, const std::string& name) {
  const int exact = find_port(midi, name);
  if (exact >= 0) return exact;
  const std::vector<std::string> names = port_names(midi);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (same_device(names[i], name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

struct RtMidiService::Input {
  std::unique_ptr<RtMidiIn> midi;  // ALSA; on JACK a port of our own client
  int jack_slot = -1;
  ErrorFlag errors;
  std::string device;  // the full name it was opened by
  // Watch thread writes, timer thread reads: the source went away.
  std::atomic<bool> missing{false};
  MidiInputAssembler assembler;
  std::uint16_t handle = 0;

  std::atomic<bool> started{false};
  std::atomic<bool> in_callback{false};
  std::atomic<std::uint32_t> start_time{0};

  // RtMidi's input thread (ALSA) or JACK's process thread: no allocation,
  // no locks. `started` and `in_callback` are sequentially consistent so
  // that stop() sees a delivery that began before it cleared `started`.
  void deliver(const std::uint8_t* bytes, std::size_t n, std::uint64_t time) noexcept {
    in_callback.store(true);
    if (started.load() && n != 0) assembler.deliver(bytes, n, time);
    in_callback.store(false);
  }
  static void on_message(double, std::vector<unsigned char>* message, void* arg) {
    auto* in = static_cast<Input*>(arg);
    if (message != nullptr)
      in->deliver(message->data(), message->size(), now_ms() - in->start_time.load(std::memory_order_relaxed));
  }
  // JACK's process thread: no allocation, no locks. `time_us` is on the
  // JACK clock, the engine's.
  static void on_jack_event(void* arg, const std::uint8_t* bytes, std::size_t n, std::uint64_t time_us) noexcept {
    static_cast<Input*>(arg)->deliver(bytes, n, time_us);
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
  // The output client comes first: with JACK its clock becomes the engine's.
  (void)system_present();
}

RtMidiService::~RtMidiService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_watch_ = true;
  }
  wake_.notify_all();
  if (watch_.joinable()) watch_.join();
  for (int i = 0; i < kMaxInputs; ++i)
    if (inputs_[i].load() != nullptr) close_input(static_cast<std::uint16_t>(kInputHandleBase + 1 + i));
  for (int i = 0; i < kMaxOutputs; ++i)
    if (output_open_[i].load()) close_output(static_cast<std::uint16_t>(i + 1));
}

bool RtMidiService::system_present() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (backend_ == nullptr) {
      system_problem_.clear();
      if (api_ == MidiApi::alsa) {
        backend_ = AlsaSeqOutput::open_system(client_name_);
        if (backend_ == nullptr) system_problem_ = "the ALSA sequencer does not open";
      } else {
        backend_ = JackOutput::connect(client_name_, system_problem_);
      }
      out_.store(backend_.get(), std::memory_order_release);
    }
    if (backend_ == nullptr) return false;
    if (api_ == MidiApi::alsa) return alsa_sequencer_present();
  }
  // The JACK client is watched from the start, open ports or not: a server
  // that goes away leaves it dead, and it has to be closed before any
  // client of ours opens on the next server.
  ensure_watch();
  return !jack()->server_gone();
}

std::string RtMidiService::list_problem() const {
  if (outputs() == nullptr) return system_problem_;
  if (api_ == MidiApi::jack && jack()->server_gone()) return "the JACK server stopped";
  return {};
}

std::string RtMidiService::open_problem(int device) const {
  return device == open_problem_device_ ? open_problem_ : std::string();
}

std::string RtMidiService::input_problem(int device) const {
  return device == input_problem_device_ ? input_problem_ : std::string();
}

JackOutput* RtMidiService::jack() const noexcept {
  return api_ == MidiApi::jack ? static_cast<JackOutput*>(outputs()) : nullptr;
}

ClockSource* RtMidiService::clock() noexcept {
  MidiOutputBackend* b = outputs();
  return b != nullptr ? b->clock() : nullptr;
}

TransportLink* RtMidiService::transport() noexcept {
  MidiOutputBackend* b = outputs();
  return b != nullptr ? b->transport() : nullptr;
}

std::uint64_t RtMidiService::delivery_extra_us() const noexcept {
  const MidiOutputBackend* b = outputs();
  return b != nullptr ? b->delivery_extra_us() : 0;
}

std::uint64_t RtMidiService::input_lead_us() const noexcept {
  const MidiOutputBackend* b = outputs();
  return b != nullptr ? b->input_lead_us() : 0;
}

std::uint64_t RtMidiService::dropped_messages() const noexcept {
  MidiOutputBackend* b = outputs();
  return b != nullptr ? b->dropped() : 0;
}

bool RtMidiService::device_changes(std::uint32_t& count) const noexcept {
  MidiOutputBackend* b = outputs();
  return b != nullptr && b->device_changes(count);
}

std::vector<std::string> RtMidiService::device_names(bool input) {
  if (!system_present()) return {};
  // On JACK our own client lists the ports: RtMidi would open (and on a
  // failed open leak) a client of its own for every list.
  if (api_ == MidiApi::jack) {
    std::lock_guard<std::mutex> lock(mutex_);
    return jack()->device_ports(input);
  }
  return input ? list_ports<RtMidiIn>(kRtMidiApi, client_name_)
               : list_ports<RtMidiOut>(kRtMidiApi, client_name_);
}

std::vector<DeviceInfo> RtMidiService::output_devices() {
  listed_outputs_ = device_names(false);
  std::vector<DeviceInfo> out;
  for (const auto& n : listed_outputs_) out.push_back({n});
  return out;
}

std::vector<DeviceInfo> RtMidiService::input_devices() {
  listed_inputs_ = device_names(true);
  std::vector<DeviceInfo> out;
  for (const auto& n : listed_inputs_) out.push_back({n});
  return out;
}

RtMidiService::Input* RtMidiService::input(std::uint16_t handle) const noexcept {
  if (handle <= kInputHandleBase || handle > kInputHandleBase + kMaxInputs) return nullptr;
  return inputs_[handle - kInputHandleBase - 1].load(std::memory_order_acquire);
}

int RtMidiService::open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  open_problem_device_ = device;
  open_problem_.clear();
  if (listed_outputs_.empty()) output_devices();
  if (device < 0 || device >= static_cast<int>(listed_outputs_.size())) {
    open_problem_ = "not in the list of MIDI outputs";
    if (const std::string why = list_problem(); !why.empty()) open_problem_ += ": " + why;
    return kMidiErrBadDevice;
  }
  int slot = -1;
  for (int i = 0; i < kMaxOutputs && slot < 0; ++i)
    if (!output_open_[i].load()) slot = i;
  if (slot < 0) {
    open_problem_ = "every output of ours is in use";
    return kMidiErrAllocated;
  }
  if (!system_present()) {
    open_problem_ = list_problem();
    if (open_problem_.empty()) open_problem_ = "the MIDI system does not answer";
    return kMidiErrNoDriver;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int rc = backend_->open(slot, listed_outputs_[static_cast<std::size_t>(device)]);
    if (rc != 0) {
      open_problem_ = backend_->open_problem();
      return rc;
    }
    open_outputs_[slot] = {callback, user};
    output_open_[slot].store(true, std::memory_order_release);
  }
  handle = static_cast<std::uint16_t>(slot + 1);
  ensure_watch();
  return 0;
}

void RtMidiService::close_output(std::uint16_t handle) {
  if (handle < 1 || handle > kMaxOutputs || !output_open_[handle - 1].load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  output_open_[handle - 1].store(false, std::memory_order_release);
  backend_->close(handle - 1);
  open_outputs_[handle - 1] = {};
}

// Timer thread: no allocation, no locks, no blocking.
int RtMidiService::short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept {
  if (handle < 1 || handle > kMaxOutputs || !output_open_[handle - 1].load(std::memory_order_acquire))
    return kMidiErrInvalHandle;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                                 static_cast<std::uint8_t>(message >> 16)};
  const int len = short_message_length(bytes[0]);
  if (len == 0) return kMidiErrBadMessage;
  return outputs()->send(handle - 1, bytes, static_cast<std::uint32_t>(len), due);
}

// Timer thread: no allocation, no locks, no blocking.
int RtMidiService::long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept {
  if (handle < 1 || handle > kMaxOutputs || !output_open_[handle - 1].load(std::memory_order_acquire))
    return kMidiErrInvalHandle;
  if (header == nullptr || header->data == nullptr || header->buffer_length == 0 ||
      header->buffer_length > kLongOutCapacity)
    return kMidiErrBadMessage;
  const int rc = outputs()->send(handle - 1, header->data, header->buffer_length, due);
  if (rc != 0) return rc;
  // The bytes are queued: the buffer is free again.
  const OpenOutput& o = open_outputs_[handle - 1];
  if (o.callback != nullptr) o.callback(handle, kMomDone, o.user, reinterpret_cast<std::uintptr_t>(header), 0);
  return 0;
}

// Timer thread: no allocation, no locks, no blocking.
bool RtMidiService::poll_output(std::uint16_t handle) noexcept {
  if (handle < 1 || handle > kMaxOutputs || !output_open_[handle - 1].load(std::memory_order_acquire)) return false;
  return outputs()->poll(handle - 1);
}

// Timer thread: no allocation, no locks, no blocking.
bool RtMidiService::poll_input(std::uint16_t handle) noexcept {
  Input* in = input(handle);
  return in != nullptr && !in->missing.load(std::memory_order_relaxed);
}

int RtMidiService::open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  input_problem_device_ = device;
  input_problem_.clear();
  if (listed_inputs_.empty()) input_devices();
  if (device < 0 || device >= static_cast<int>(listed_inputs_.size())) {
    input_problem_ = "not in the list of MIDI inputs";
    if (const std::string why = list_problem(); !why.empty()) input_problem_ += ": " + why;
    return kMidiErrBadDevice;
  }
  int slot = -1;
  for (int i = 0; i < kMaxInputs && slot < 0; ++i)
    if (inputs_[i].load() == nullptr) slot = i;
  if (slot < 0) {
    input_problem_ = "every input of ours is in use";
    return kMidiErrAllocated;
  }
  if (!system_present()) {
    input_problem_ = list_problem();
    if (input_problem_.empty()) input_problem_ = "the MIDI system does not answer";
    return kMidiErrNoDriver;
  }

  auto in = std::make_unique<Input>();
  in->handle = static_cast<std::uint16_t>(kInputHandleBase + 1 + slot);
  in->device = listed_inputs_[static_cast<std::size_t>(device)];
  in->assembler.set_target(callback, in->handle, user);
  if (api_ == MidiApi::jack) {
    static_assert(kMaxInputs <= JackOutput::kMaxInputPorts);
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is delivered to `in` before start_input.
    const int rc = jack()->open_input(slot, in->device, &Input::on_jack_event, in.get());
    if (rc != 0) {
      input_problem_ = jack()->open_problem();
      return rc;
    }
    in->jack_slot = slot;
  } else {
    try {
      in->midi = std::make_unique<RtMidiIn>(kRtMidiApi, client_name_);
      in->midi->setErrorCallback(&ErrorFlag::callback, &in->errors);
      in->midi->ignoreTypes(false, false, false);
      in->midi->setCallback(&Input::on_message, in.get());
      const int port = find_port(*in->midi, in->device);
      if (port < 0) {
        input_problem_ = "the ALSA sequencer has no port '" + in->device + "' now";
        return kMidiErrBadDevice;
      }
      in->midi->openPort(static_cast<unsigned>(port), "in");
      if (!in->midi->isPortOpen() || in->errors.count.load() != 0) {
        input_problem_ = "the ALSA sequencer refused to connect '" + in->device + "' to our input";
        return kMidiErrBadDevice;
      }
    } catch (const RtMidiError& e) {
      input_problem_ = "the ALSA sequencer does not open an input: " + e.getMessage();
      return kMidiErrBadDevice;
    } catch (...) {
      input_problem_ = "the ALSA sequencer does not open an input";
      return kMidiErrBadDevice;
    }
  }
  handle = in->handle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inputs_[slot].store(in.release(), std::memory_order_release);
  }
  ensure_watch();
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
  ClockSource* c = clock();
  in->assembler.reset(in->jack_slot >= 0 && c != nullptr ? c->now_us()
                                                         : now_ms() - in->start_time.load(std::memory_order_relaxed));
  return 0;
}

void RtMidiService::close_input(std::uint16_t handle) {
  Input* in = input(handle);
  if (in == nullptr) return;
  in->stop();
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_[handle - kInputHandleBase - 1].store(nullptr, std::memory_order_release);
  if (in->jack_slot >= 0) jack()->close_input(in->jack_slot);
  try {
    if (in->midi != nullptr) in->midi->closePort();
    in->midi.reset();
  } catch (...) {
  }
  delete in;
}

// ---- the watch thread

void RtMidiService::ensure_watch() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!watch_.joinable() && !stop_watch_) watch_ = std::thread([this] { watch_loop(); });
}

void RtMidiService::watch_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_watch_) {
    wake_.wait_for(lock, std::chrono::milliseconds(250));
    if (stop_watch_) break;
    lock.unlock();
    watch_pass();
    lock.lock();
  }
}

void RtMidiService::watch_now() { watch_pass(); }

void RtMidiService::watch_pass() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (backend_ == nullptr) return;
  backend_->watch();
  for (auto& slot : inputs_) {
    Input* in = slot.load();
    if (in == nullptr) continue;
    if (in->jack_slot >= 0) {
      // The backend's watch above has connected the port again where it could.
      in->missing.store(!jack()->input_present(in->jack_slot));
      continue;
    }
    const bool listed = backend_->device_listed(in->device, true);
    if (!listed) {
      in->missing.store(true);
    } else if (in->missing.load()) {
      reopen_input(*in);
    }
  }
}

// Watch thread, holding mutex_. A new RtMidi input (ALSA) on the device
// that came back; the old one's client is closed first, so no delivery
// overlaps.
void RtMidiService::reopen_input(Input& in) {
  try {
    in.midi.reset();
    in.errors.count.store(0);
    auto midi = std::make_unique<RtMidiIn>(kRtMidiApi, client_name_);
    midi->setErrorCallback(&ErrorFlag::callback, &in.errors);
    midi->ignoreTypes(false, false, false);
    midi->setCallback(&Input::on_message, &in);
    const int port = find_device(*midi, in.device);
    if (port < 0) return;
    midi->openPort(static_cast<unsigned>(port), "in");
    if (!midi->isPortOpen() || in.errors.count.load() != 0) return;
    in.midi = std::move(midi);
    in.missing.store(false);
  } catch (...) {
  }
}

}  // namespace qvx::platform
