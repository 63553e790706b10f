#pragma once
// The MIDI service the engine sees: the built-in synth (Quorvel Synth) as
// output device 0, then the outputs of the MIDI system's own service, whose
// device k is device k + 1 here; inputs are that service's, unchanged.
// Every device list goes through here, so the synth keeps its place and
// device numbers mean the same everywhere.
//
// Each port that opens the synth gets a handle of its own and its own 16
// of the synth's channels. Short and long output to the synth only go into
// the synth's ring (see platform/synth.h); a long message is reported done
// at once, since its bytes are copied.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_out.h"
#include "platform/midi_service.h"
#include "platform/synth.h"
#include "platform/timer_service.h"

namespace qvx::platform {

inline constexpr int kSynthDevice = 0;

class SynthMidiService final : public MidiService {
 public:
  // Live: the first port to open the synth loads `soundfont` (empty:
  // default_soundfont_path()) and starts the audio output (audio_out.h),
  // whose blocks are placed on the engine's clock: `inner`'s clock(), else
  // CLOCK_MONOTONIC; the last port to close stops both. `inner` may be null.
  explicit SynthMidiService(std::unique_ptr<MidiService> inner, std::string soundfont = {});
  // Offline: the synth is `synth`, rendered by the caller; messages sent
  // without a due time are due at `clock`'s time. No other device.
  SynthMidiService(Synth& synth, TimerService& clock);
  ~SynthMidiService() override;
  SynthMidiService(const SynthMidiService&) = delete;
  SynthMidiService& operator=(const SynthMidiService&) = delete;

  MidiService* inner() const noexcept { return inner_.get(); }
  const std::string& soundfont() const noexcept { return soundfont_; }
  // Program thread. Why the synth did not open, after open_output failed on it.
  const std::string& synth_error() const noexcept { return synth_error_; }
  // Program thread. The live synth's audio output went away.
  bool audio_lost() const noexcept;
  // Program thread. The synth while a port has it open (live) or always
  // (offline); null otherwise.
  const Synth* synth() const noexcept { return synth_; }

  // The synth first, `unavailable` saying why when its SoundFont is not
  // there (synth_problem() also tries the audio device).
  std::vector<DeviceInfo> output_devices() override;
  std::vector<DeviceInfo> input_devices() override;

  int open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  void close_output(std::uint16_t handle) override;
  // The synth's synth_error(); the inner service's answer for its devices.
  std::string open_problem(int device) const override;
  std::string input_problem(int device) const override;
  std::string list_problem() const override { return inner_ != nullptr ? inner_->list_problem() : std::string(); }
  // Timer thread: no allocation, no locks, no blocking.
  int short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept override;
  // Timer thread: no allocation, no locks, no blocking.
  int long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept override;
  // Timer thread. The synth is missing while its audio output is lost.
  bool poll_output(std::uint16_t handle) noexcept override;
  bool poll_input(std::uint16_t handle) noexcept override;
  // The inner service's clock: the engine counts time on it.
  ClockSource* clock() noexcept override;
  TransportLink* transport() noexcept override { return inner_ != nullptr ? inner_->transport() : nullptr; }
  // The inner service's: what it adds before a message is heard.
  std::uint64_t delivery_extra_us() const noexcept override;
  // The inner service's drops and the synth's (a full ring).
  std::uint64_t dropped_messages() const noexcept override;
  bool device_changes(std::uint32_t& count) const noexcept override {
    return inner_ != nullptr && inner_->device_changes(count);
  }
  // The input is the inner service's, with its times.
  bool input_times_on_clock() const noexcept override { return inner_ != nullptr && inner_->input_times_on_clock(); }
  std::uint64_t input_lead_us() const noexcept override { return inner_ != nullptr ? inner_->input_lead_us() : 0; }

  int open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  int add_buffer(std::uint16_t handle, MidiHeader* header) override;
  int start_input(std::uint16_t handle) override;
  int stop_input(std::uint16_t handle) override;
  int reset_input(std::uint16_t handle) override;
  void close_input(std::uint16_t handle) override;

  // One open output: the synth (with its channel group) or a port of `inner`.
  struct Route {
    bool to_synth = false;
    int group = 0;
    std::uint16_t inner_handle = 0;
    MidiCallback callback = nullptr;
    std::uintptr_t user = 0;
    std::uint16_t handle = 0;
  };

 private:
  static constexpr int kMaxRoutes = 16;
  Route* route(std::uint16_t handle) const noexcept;
  // Program thread: load the SoundFont and start the audio (live) the first time.
  bool start_synth();
  void stop_synth() noexcept;
  // The inner service's completions, with our handle.
  static void forward(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1,
                      std::uintptr_t p2) noexcept;

  std::unique_ptr<MidiService> inner_;
  TimerService* offline_clock_ = nullptr;
  std::string soundfont_;
  std::unique_ptr<ClockSource> monotonic_;
  bool offline_ = false;
  Synth* synth_ = nullptr;
  std::unique_ptr<Synth> live_synth_;
  std::unique_ptr<AudioOut> audio_;
  int synth_users_ = 0;
  std::string synth_error_;
  std::array<Route, kMaxRoutes> routes_{};
  std::array<std::atomic<bool>, kMaxRoutes> in_use_{};
};

// Program thread. Empty when the live synth would open now with
// `soundfont` (its file and an audio device are there); otherwise why not.
[[nodiscard]] std::string synth_problem(const std::string& soundfont);

// Program thread. `service` behind the synth, for the engine and every list.
[[nodiscard]] std::unique_ptr<MidiService> with_synth(std::unique_ptr<MidiService> service,
                                                      const std::string& soundfont = {});

}  // namespace qvx::platform
