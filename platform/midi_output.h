#pragma once
// The output side of a MIDI system: ports bound to devices by name, each
// message delivered at its delivery time (platform/midi_service.h says what
// a DueTime is). Backends: our own JACK client (platform/jack_output.h) and
// the ALSA sequencer through a queue (platform/alsa_seq_output.h).
//
// A port's device may go away while it is open (a USB interface unplugged,
// a JACK client gone): the port is then missing, what is sent to it is
// dropped, and watch() binds it again when a device of that name comes
// back; the notes it had sounding on the device before are released first.

#include <cstdint>
#include <string>

#include "platform/midi_service.h"

namespace qvx::platform {

// Results besides 0 (same meaning as the host's MIDI error numbers).
inline constexpr int kMidiErrBadDevice = 2;    // no such device (or it went away)
inline constexpr int kMidiErrAllocated = 4;    // no free handle
inline constexpr int kMidiErrInvalHandle = 5;
inline constexpr int kMidiErrNoDriver = 6;     // the MIDI system did not answer
inline constexpr int kMidiErrBadMessage = 11;  // not a complete message, or too long
inline constexpr int kMidiErrNotReady = 67;    // dropped: a full queue, a missing device, a stopped server

inline constexpr int kMaxOutputs = 8;
// The longest message send takes; longer system-exclusive messages come in
// parts (the engine's are at most 1000 bytes).
inline constexpr std::uint32_t kLongOutCapacity = 1024;

class MidiOutputBackend {
 public:
  virtual ~MidiOutputBackend() = default;

  // Program thread. Binds port `slot` (0 .. kMaxOutputs - 1) to the device of
  // that name and opens it; 0, or an error number when no such device answers.
  virtual int open(int slot, const std::string& device) = 0;
  // Program thread, after open failed: which step failed and what the MIDI
  // system said, in words for the user; empty where the backend cannot say.
  virtual std::string open_problem() const { return {}; }
  // Program thread. What was handed over before still reaches the device
  // (the close waits, bounded, for it); nothing after.
  virtual void close(int slot) = 0;
  // Timer thread: no allocation, no locks, no blocking. 0, or an error
  // number when the message was dropped (a full queue, a missing device).
  virtual int send(int slot, const std::uint8_t* bytes, std::uint32_t length, DueTime due) noexcept = 0;
  // Timer thread: no allocation, no locks, no blocking. Whether the port's
  // device is there; does the work a rebinding left for this thread.
  virtual bool poll(int slot) noexcept = 0;
  // Watch thread (the service's, not real time), every few hundred ms:
  // notices devices that went away and binds ports again to devices of their
  // name that came back.
  virtual void watch() = 0;
  // Watch thread: whether a device of that name is listed now, as an input
  // (a port we can read from) or an output.
  virtual bool device_listed(const std::string& name, bool input) = 0;
  virtual ClockSource* clock() noexcept { return nullptr; }
  // The transport shared with other clients (JACK's), where there is one.
  virtual TransportLink* transport() noexcept { return nullptr; }
  // Any thread: what delivery adds to a message's delivery time until it is
  // heard, in microseconds (the JACK output's period, wake-up margin and
  // its ports' playback latency).
  virtual std::uint64_t delivery_extra_us() const noexcept { return 0; }
  // Any thread: how far ahead of the clock an input's times may lie
  // (MidiService::input_lead_us).
  virtual std::uint64_t input_lead_us() const noexcept { return 0; }
  virtual std::uint64_t dropped() const noexcept = 0;
  // As MidiService::device_changes.
  virtual bool device_changes(std::uint32_t& count) const noexcept {
    (void)count;
    return false;
  }
};

}  // namespace qvx::platform
