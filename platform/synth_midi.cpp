#include "platform/synth_midi.h"

#include <time.h>

#include "platform/midi_input_assembler.h"
#include "platform/rtmidi_midi.h"

namespace qvx::platform {
namespace {

// The audio thread's entry into the synth.
// Audio thread: no allocation, no locks.
void render_synth(void* user, float* left, float* right, std::uint32_t frames, const FrameClock& clock) noexcept {
  static_cast<Synth*>(user)->render(left, right, frames, clock);
}

// The audio device's thread, when it came back: no render runs.
void silence_synth(void* user) noexcept { static_cast<Synth*>(user)->silence(); }

// The audio rate asked of a device that lets the synth choose.
constexpr std::uint32_t kPreferredRate = 48000;

// The engine's clock when the MIDI system brings none of its own.
class MonotonicClock final : public ClockSource {
 public:
  // Any thread; no locks.
  std::uint64_t now_us() noexcept override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
  }
};

}  // namespace

SynthMidiService::SynthMidiService(std::unique_ptr<MidiService> inner, std::string soundfont)
    : inner_(std::move(inner)), soundfont_(soundfont.empty() ? default_soundfont_path() : std::move(soundfont)) {}

SynthMidiService::SynthMidiService(Synth& synth, TimerService& clock)
    : offline_clock_(&clock), offline_(true), synth_(&synth) {}

SynthMidiService::~SynthMidiService() {
  for (int i = 0; i < kMaxRoutes; ++i)
    if (in_use_[i].load()) close_output(static_cast<std::uint16_t>(i + 1));
}

bool SynthMidiService::audio_lost() const noexcept { return audio_ != nullptr && audio_->lost(); }

std::vector<DeviceInfo> SynthMidiService::output_devices() {
  std::vector<DeviceInfo> list;
  DeviceInfo synth{kSynthName, {}};
  // Only the SoundFont is checked here: finding out whether an audio device
  // answers means opening it, and a JACK client opened and closed at every
  // listing disturbs the server; qvx devices asks synth_problem() for that.
  if (!offline_ && synth_users_ == 0) synth.unavailable = soundfont_problem(soundfont_);
  list.push_back(std::move(synth));
  if (inner_ != nullptr)
    for (DeviceInfo& d : inner_->output_devices()) list.push_back(std::move(d));
  return list;
}

std::vector<DeviceInfo> SynthMidiService::input_devices() {
  return inner_ != nullptr ? inner_->input_devices() : std::vector<DeviceInfo>{};
}

SynthMidiService::Route* SynthMidiService::route(std::uint16_t handle) const noexcept {
  if (handle < 1 || handle > kMaxRoutes || !in_use_[handle - 1].load(std::memory_order_acquire)) return nullptr;
  return const_cast<Route*>(&routes_[handle - 1]);
}

bool SynthMidiService::start_synth() {
  if (synth_users_ > 0 || offline_) return true;
  std::string error;
  std::string problem = soundfont_problem(soundfont_);
  if (!problem.empty()) {
    synth_error_ = std::move(problem);
    return false;
  }
  // Blocks are placed on the engine's clock, which is the MIDI system's
  // when it has one (JACK's frame clock).
  ClockSource* clock = inner_ != nullptr ? inner_->clock() : nullptr;
  if (clock == nullptr) {
    if (monotonic_ == nullptr) monotonic_ = std::make_unique<MonotonicClock>();
    clock = monotonic_.get();
  }
  std::unique_ptr<AudioOut> audio = open_audio_out(*clock, kPreferredRate, error);
  if (audio == nullptr) {
    synth_error_ = std::move(error);
    return false;
  }
  SynthConfig config;
  config.soundfont = soundfont_;
  config.sample_rate = audio->sample_rate();
  std::unique_ptr<Synth> synth = Synth::create(config, error);
  if (synth == nullptr) {
    synth_error_ = std::move(error);
    return false;
  }
  audio->on_return(&silence_synth);
  if (!audio->start(&render_synth, synth.get(), error)) {
    synth_error_ = std::move(error);
    return false;
  }
  live_synth_ = std::move(synth);
  audio_ = std::move(audio);
  synth_ = live_synth_.get();
  synth_error_.clear();
  return true;
}

void SynthMidiService::stop_synth() noexcept {
  if (offline_) return;
  // The audio thread stops before the synth it renders goes.
  if (audio_ != nullptr) audio_->stop();
  audio_.reset();
  synth_ = nullptr;
  live_synth_.reset();
}

int SynthMidiService::open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  int slot = -1;
  for (int i = 0; i < kMaxRoutes && slot < 0; ++i)
    if (!in_use_[i].load()) slot = i;
  if (slot < 0) return kMidiErrAllocated;
  Route r;
  r.callback = callback;
  r.user = user;
  r.handle = static_cast<std::uint16_t>(slot + 1);
  if (device == kSynthDevice) {
    // Groups in use by the other open ports; the first free one is ours.
    bool taken[kSynthGroups] = {};
    for (int i = 0; i < kMaxRoutes; ++i)
      if (in_use_[i].load() && routes_[i].to_synth) taken[routes_[i].group] = true;
    int group = 0;
    while (group < kSynthGroups && taken[group]) ++group;
    if (group == kSynthGroups) return kMidiErrAllocated;
    if (!start_synth()) return kMidiErrBadDevice;
    ++synth_users_;
    r.to_synth = true;
    r.group = group;
  } else {
    if (inner_ == nullptr || device < 1) return kMidiErrBadDevice;
    routes_[slot] = r;  // forward() finds the route through its user word
    const int rc = inner_->open_output(device - 1, &SynthMidiService::forward,
                                       reinterpret_cast<std::uintptr_t>(&routes_[slot]), r.inner_handle);
    if (rc != 0) return rc;
  }
  routes_[slot] = r;
  in_use_[slot].store(true, std::memory_order_release);
  handle = r.handle;
  return 0;
}

void SynthMidiService::close_output(std::uint16_t handle) {
  Route* r = route(handle);
  if (r == nullptr) return;
  in_use_[handle - 1].store(false, std::memory_order_release);
  if (!r->to_synth) {
    inner_->close_output(r->inner_handle);
  } else if (--synth_users_ == 0) {
    stop_synth();
  }
  *r = Route{};
}

std::string SynthMidiService::open_problem(int device) const {
  if (device == kSynthDevice) return synth_error_;
  return inner_ != nullptr && device >= 1 ? inner_->open_problem(device - 1) : std::string();
}

// The synth has no input: the inputs are the inner service's, by the same number.
std::string SynthMidiService::input_problem(int device) const {
  return inner_ != nullptr ? inner_->input_problem(device) : std::string();
}

// Timer thread: no allocation, no locks, no blocking.
int SynthMidiService::short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept {
  Route* r = route(handle);
  if (r == nullptr) return kMidiErrInvalHandle;
  if (!r->to_synth) return inner_->short_out_at(r->inner_handle, message, due);
  if (short_message_length(static_cast<std::uint8_t>(message)) == 0) return kMidiErrBadMessage;
  if (by_arrival(due)) due = kSendNow;  // thru plays at the next block's start
  if (offline_ && due == kSendNow) due = offline_clock_->time_get_time_us();
  return synth_->post_short(r->group, message, due) ? 0 : kMidiErrNotReady;
}

// Timer thread: no allocation, no locks, no blocking.
int SynthMidiService::long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept {
  Route* r = route(handle);
  if (r == nullptr) return kMidiErrInvalHandle;
  if (!r->to_synth) return inner_->long_out_at(r->inner_handle, header, due);
  if (header == nullptr || header->data == nullptr || header->buffer_length == 0) return kMidiErrBadMessage;
  if (by_arrival(due)) due = kSendNow;
  if (offline_ && due == kSendNow) due = offline_clock_->time_get_time_us();
  if (!synth_->post_long(header->data, header->buffer_length, due)) return kMidiErrNotReady;
  if (r->callback != nullptr) r->callback(r->handle, kMomDone, r->user, reinterpret_cast<std::uintptr_t>(header), 0);
  return 0;
}

// Timer thread: no allocation, no locks, no blocking.
bool SynthMidiService::poll_output(std::uint16_t handle) noexcept {
  Route* r = route(handle);
  if (r == nullptr) return false;
  if (!r->to_synth) return inner_->poll_output(r->inner_handle);
  return offline_ || !audio_->lost();
}

// Timer thread: no allocation, no locks, no blocking.
bool SynthMidiService::poll_input(std::uint16_t handle) noexcept {
  return inner_ != nullptr && inner_->poll_input(handle);
}

ClockSource* SynthMidiService::clock() noexcept { return inner_ != nullptr ? inner_->clock() : nullptr; }

std::uint64_t SynthMidiService::delivery_extra_us() const noexcept {
  return inner_ != nullptr ? inner_->delivery_extra_us() : 0;
}

std::uint64_t SynthMidiService::dropped_messages() const noexcept {
  const Synth* s = synth_;
  return (inner_ != nullptr ? inner_->dropped_messages() : 0) + (s != nullptr ? s->dropped() : 0);
}

// The inner service's thread (or the sender's).
void SynthMidiService::forward(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1,
                               std::uintptr_t p2) noexcept {
  const Route* r = reinterpret_cast<const Route*>(user);
  if (r->callback != nullptr) r->callback(r->handle, message, r->user, p1, p2);
}

int SynthMidiService::open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  return inner_ != nullptr ? inner_->open_input(device, callback, user, handle) : kMidiErrBadDevice;
}
int SynthMidiService::add_buffer(std::uint16_t handle, MidiHeader* header) {
  return inner_ != nullptr ? inner_->add_buffer(handle, header) : kMidiErrInvalHandle;
}
int SynthMidiService::start_input(std::uint16_t handle) {
  return inner_ != nullptr ? inner_->start_input(handle) : kMidiErrInvalHandle;
}
int SynthMidiService::stop_input(std::uint16_t handle) {
  return inner_ != nullptr ? inner_->stop_input(handle) : kMidiErrInvalHandle;
}
int SynthMidiService::reset_input(std::uint16_t handle) {
  return inner_ != nullptr ? inner_->reset_input(handle) : kMidiErrInvalHandle;
}
void SynthMidiService::close_input(std::uint16_t handle) {
  if (inner_ != nullptr) inner_->close_input(handle);
}

std::string synth_problem(const std::string& soundfont) {
  std::string problem = soundfont_problem(soundfont);
  return problem.empty() ? audio_out_problem() : problem;
}

std::unique_ptr<MidiService> with_synth(std::unique_ptr<MidiService> service, const std::string& soundfont) {
  return std::make_unique<SynthMidiService>(std::move(service), soundfont);
}

}  // namespace qvx::platform
