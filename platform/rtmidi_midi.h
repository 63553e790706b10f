#pragma once
// The MidiService of the system: the ALSA sequencer or JACK. On ALSA device
// lists and the input go through RtMidi 5; on JACK lists and the input go
// through our own client (platform/jack_output.h), whose input ports stamp
// each event with its frame time. The outputs go through a backend of our
// own that places each message at its delivery time (platform/jack_output.h,
// platform/alsa_seq_output.h). Device lists are that system's ports
// (outputs: ports we can write to; inputs: ports we can read from), in the
// order RtMidi reports them; a device number is an index into the list last
// returned (no mapper, so the engine's choice k opens device k - 1), and
// opening binds the port to that device's name.
//
// Output handles are 1..kMaxOutputs, input handles 0x101..; a long buffer is
// reported back with kMomDone on the sending thread before long_out returns
// (its bytes are queued by then). Input arrives on RtMidi's input thread
// (ALSA; param2 = ms since start_input) or JACK's process thread (param2 =
// the event's arrival in microseconds on the JACK clock, the engine's:
// input_times_on_clock): short messages as kMimData, system-exclusive bytes
// into the buffers given by add_buffer, each returned with kMimLongData when
// it is full or the message ended.
//
// A watch thread looks at the open devices four times a second: a device
// that went away makes its port or the input missing (poll_output and
// poll_input say so), and one of the same name that comes back is bound
// again, also while playing. On JACK it runs from the start and also
// follows the server: when it stops, the dead client is closed and a new
// one is tried every round (never starting a server); on success the same
// ports come back, bound to their devices by name (platform/jack_output.h).
//
// Nothing here throws: RtMidi's errors become error results on the program
// thread; a MIDI system that is not there lists no devices.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi_api.h"
#include "platform/midi_output.h"
#include "platform/midi_service.h"

namespace qvx::platform {

inline constexpr int kMaxInputs = 2;

class JackOutput;

class RtMidiService final : public MidiService {
 public:
  explicit RtMidiService(MidiApi api, std::string client_name = "Quorvel");
  ~RtMidiService() override;
  RtMidiService(const RtMidiService&) = delete;
  RtMidiService& operator=(const RtMidiService&) = delete;

  MidiApi api() const noexcept { return api_; }
  // Program thread. Whether the MIDI system answers (the ALSA sequencer
  // opens, or a JACK server runs); connects the output client when it can.
  bool system_present();

  std::vector<DeviceInfo> output_devices() override;
  std::vector<DeviceInfo> input_devices() override;

  int open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  void close_output(std::uint16_t handle) override;
  // Which step of the last failed open_output of `device` failed, and what
  // the MIDI system said.
  std::string open_problem(int device) const override;
  std::string input_problem(int device) const override;
  std::string list_problem() const override;
  // Timer thread: no allocation, no locks, no blocking.
  int short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept override;
  // Timer thread: no allocation, no locks, no blocking.
  int long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept override;
  // Timer thread: no allocation, no locks, no blocking.
  bool poll_output(std::uint16_t handle) noexcept override;
  bool poll_input(std::uint16_t handle) noexcept override;
  ClockSource* clock() noexcept override;
  TransportLink* transport() noexcept override;
  std::uint64_t delivery_extra_us() const noexcept override;
  std::uint64_t dropped_messages() const noexcept override;
  bool device_changes(std::uint32_t& count) const noexcept override;
  bool input_times_on_clock() const noexcept override { return api_ == MidiApi::jack; }
  std::uint64_t input_lead_us() const noexcept override;

  int open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  int add_buffer(std::uint16_t handle, MidiHeader* header) override;
  int start_input(std::uint16_t handle) override;
  int stop_input(std::uint16_t handle) override;
  int reset_input(std::uint16_t handle) override;
  void close_input(std::uint16_t handle) override;

  // The output backend (nullptr while the system is not there).
  MidiOutputBackend* outputs() const noexcept { return out_.load(std::memory_order_acquire); }
  // Runs one pass of the watch thread at once (tests, and the program after
  // it heard of a change).
  void watch_now();

  struct Input;

 private:
  Input* input(std::uint16_t handle) const noexcept;
  // The JACK client (nullptr on ALSA or while the server is not there).
  JackOutput* jack() const noexcept;
  void ensure_watch();
  void watch_loop();
  void watch_pass();
  void reopen_input(Input& in);

  MidiApi api_;
  std::string client_name_;
  // The device names of one direction as the MIDI system lists them now.
  std::vector<std::string> device_names(bool input);
  std::vector<std::string> listed_outputs_;
  std::vector<std::string> listed_inputs_;
  // The backend is made once and kept: the engine's clock may be its.
  std::unique_ptr<MidiOutputBackend> backend_;
  std::atomic<MidiOutputBackend*> out_{nullptr};
  struct OpenOutput {
    MidiCallback callback = nullptr;
    std::uintptr_t user = 0;
  };
  std::array<OpenOutput, kMaxOutputs> open_outputs_{};
  std::array<std::atomic<bool>, kMaxOutputs> output_open_{};
  std::array<std::atomic<Input*>, kMaxInputs> inputs_{};
  // Program thread: why the system did not answer at the last look, and
  // why the last failed open_output (of device open_problem_device_) failed.
  std::string system_problem_;
  std::string open_problem_;
  int open_problem_device_ = -1;
  // The same for the last failed open_input.
  std::string input_problem_;
  int input_problem_device_ = -1;

  // Guards what the program thread and the watch thread both change.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_watch_ = false;
  std::thread watch_;
};

}  // namespace qvx::platform
