#pragma once
// The MidiService over RtMidi 5, with the ALSA sequencer or JACK as the MIDI
// system. Device lists are that system's ports (outputs: ports we can write
// to; inputs: ports we can read from), in the order RtMidi reports them; a
// device number is an index into the list last returned (no mapper, so the
// engine's choice k opens device k - 1).
//
// Output handles are 1..kMaxOutputs, input handles 0x101..; each open port
// is its own RtMidi client. Short and long output go out at once; a long
// buffer is reported back with kMomDone on the sending thread before long_out
// returns. Input arrives on RtMidi's thread (ALSA's input thread or JACK's
// process thread): short messages as kMimData (param2 = ms since
// start_input), system-exclusive bytes into the buffers given by add_buffer,
// each returned with kMimLongData when it is full or the message ended.
//
// Nothing here throws: RtMidi's errors become error results on the program
// thread; a MIDI system that is not there lists no devices.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_api.h"
#include "platform/midi_service.h"

namespace qvx::platform {

// Results besides 0 (same meaning as the host's MIDI error numbers).
inline constexpr int kMidiErrBadDevice = 2;   // no such device (or it went away)
inline constexpr int kMidiErrAllocated = 4;   // no free handle
inline constexpr int kMidiErrInvalHandle = 5;
inline constexpr int kMidiErrNotReady = 67;   // the port cannot take the message now
inline constexpr int kMidiErrBadMessage = 11;  // not a complete message, or too long
inline constexpr int kMidiErrNoDriver = 6;    // the MIDI system did not answer

inline constexpr int kMaxOutputs = 8;
inline constexpr int kMaxInputs = 2;
// The longest buffer long_out takes; RtMidi's own buffers are grown to this
// when the port opens so that sending never allocates.
inline constexpr std::uint32_t kLongOutCapacity = 1024;

class RtMidiService final : public MidiService {
 public:
  explicit RtMidiService(MidiApi api, std::string client_name = "Quorvel");
  ~RtMidiService() override;
  RtMidiService(const RtMidiService&) = delete;
  RtMidiService& operator=(const RtMidiService&) = delete;

  MidiApi api() const noexcept { return api_; }
  // Program thread. Whether the MIDI system answers (the ALSA sequencer
  // opens, or a JACK server runs); for JACK this also connects the client
  // that watches the server.
  bool system_present();

  std::vector<DeviceInfo> output_devices() override;
  std::vector<DeviceInfo> input_devices() override;

  int open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  void close_output(std::uint16_t handle) override;
  // Timer thread: no allocation, no locks, no blocking.
  // RtMidi sends at once; the due time is not used.
  int short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept override;
  // Timer thread: no allocation, no locks, no blocking.
  int long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept override;

  int open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  int add_buffer(std::uint16_t handle, MidiHeader* header) override;
  int start_input(std::uint16_t handle) override;
  int stop_input(std::uint16_t handle) override;
  int reset_input(std::uint16_t handle) override;
  void close_input(std::uint16_t handle) override;

  struct Output;
  struct Input;
  struct JackWatch;

 private:
  Output* output(std::uint16_t handle) const noexcept;
  Input* input(std::uint16_t handle) const noexcept;

  MidiApi api_;
  std::string client_name_;
  std::vector<std::string> listed_outputs_;
  std::vector<std::string> listed_inputs_;
  std::array<std::atomic<Output*>, kMaxOutputs> outputs_{};
  std::array<std::atomic<Input*>, kMaxInputs> inputs_{};
  std::unique_ptr<JackWatch> jack_watch_;
};

}  // namespace qvx::platform
