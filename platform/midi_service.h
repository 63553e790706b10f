#pragma once
// The MIDI service the engine runs on: device lists, output ports with short
// and long (system-exclusive) messages, and one input delivering short
// messages and returned long buffers. Two backends: `rtmidi` (the ALSA
// sequencer or JACK: on ALSA lists and input through RtMidi, on JACK all
// through a client of our own; output of our own on both) and
// `virtual` (an in-process loopback for tests that records every message
// with the clock time it was sent at and its delivery time).
//
// Threads: short_out and long_out are called from the engine's timer thread
// and must not allocate, lock or block. Callbacks arrive on the backend's
// own thread (ALSA input through RtMidi's thread, JACK's process thread, or
// the caller's thread for `virtual`).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvx::platform {

// Messages a callback receives, numbered like the host's MIDI callbacks.
inline constexpr std::uint32_t kMimData = 963;      // short input message in param1
inline constexpr std::uint32_t kMimLongData = 964;  // long buffer (MidiHeader*) in param1 came back
inline constexpr std::uint32_t kMomDone = 969;      // long output buffer (MidiHeader*) in param1 sent

// A long-message buffer. The engine owns the memory; the service fills
// `bytes_recorded` for input and reports the buffer back through the callback.
struct MidiHeader {
  std::uint8_t* data = nullptr;
  std::uint32_t buffer_length = 0;
  std::uint32_t bytes_recorded = 0;
  std::uint32_t user = 0;  // the engine's index of the buffer
  std::uint32_t flags = 0;
};

// (handle, message, user word, param1, param2); param1 is the packed short
// message (status | data1 << 8 | data2 << 16) or a MidiHeader*. For input,
// param2 is the time the message arrived: in microseconds on the engine's
// clock where the service says so (MidiService::input_times_on_clock),
// otherwise milliseconds since start_input.
using MidiCallback = void (*)(std::uint16_t handle, std::uint32_t message, std::uintptr_t user,
                              std::uintptr_t param1, std::uintptr_t param2);
static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t), "param2 carries a 64-bit clock time");

// When an output message is to reach its device, in microseconds on the
// engine's clock (TimerService::time_get_time_us; with JACK that clock is
// JACK's frame clock). For what the scheduler plays, the engine gives the
// delivery time: the exact moment the message's tick fell due plus the fixed
// output latency (EngineState::output_latency_us), so the service adds
// nothing of its own but what its device needs to place a message exactly
// (the JACK output fills a cycle before it starts: it adds one period, and
// 1 ms for the timer thread's wake-up). A delivery time already past goes
// out at once. Messages of one handle with delivery times keep the order
// they were handed over in.
using DueTime = std::uint64_t;
// At once, ahead of messages handed over before that are not due yet (thru,
// the immediate send, mixer values, the chase).
inline constexpr DueTime kSendNow = 0;
// At once, but after every message handed over before it on the handle (the
// requests that silence: a release must not overtake the note it ends).
inline constexpr DueTime kSendInOrder = 1;
// At once, but placed by the arrival of the input that caused it (thru):
// the low bits are that arrival on the engine's clock. A service that can
// place it keeps the time between the arrival and the delivery the same for
// every message (JACK: the arrival's frame, one period later); the others
// send it as kSendNow.
inline constexpr DueTime kSendByArrival = DueTime{1} << 63;
constexpr DueTime send_by_arrival(std::uint64_t arrival_us) noexcept {
  return kSendByArrival | (arrival_us & ~kSendByArrival);
}
constexpr bool by_arrival(DueTime due) noexcept { return (due & kSendByArrival) != 0; }
constexpr std::uint64_t arrival_of(DueTime due) noexcept { return due & ~kSendByArrival; }

// A clock other than CLOCK_MONOTONIC that a service's devices run on (the
// JACK frame clock). Any thread; no locks, no allocation.
class TransportLink;

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual std::uint64_t now_us() noexcept = 0;
  // A frame of the audio server the clock counts (its 32-bit frame time)
  // as a time on the clock; false when the clock counts no frames.
  virtual bool frame_time_us(std::uint32_t frame, std::uint64_t& us) noexcept {
    (void)frame;
    (void)us;
    return false;
  }
};

struct DeviceInfo {
  std::string name;
  // Empty when the device can be opened; otherwise why it cannot now.
  std::string unavailable{};
};

class MidiService {
 public:
  virtual ~MidiService() = default;

  virtual std::vector<DeviceInfo> output_devices() = 0;
  virtual std::vector<DeviceInfo> input_devices() = 0;

  // 0 on success with a non-zero handle; non-zero error otherwise.
  virtual int open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) = 0;
  virtual void close_output(std::uint16_t handle) = 0;
  // Program thread, after open_output failed on `device`: why, where the
  // service can say (a SoundFont that does not load, no audio device);
  // empty otherwise.
  virtual std::string open_problem(int device) const {
    (void)device;
    return {};
  }
  // Program thread, after open_input failed on `device`: why (the step
  // that failed and what the MIDI system said), where the service can say.
  virtual std::string input_problem(int device) const {
    (void)device;
    return {};
  }
  // Program thread: why the device lists lack the system's devices now (its
  // MIDI system did not answer, and what it said); empty when they are whole.
  virtual std::string list_problem() const { return {}; }
  // Timer thread: no allocation, no locks, no blocking. The message reaches
  // the device at `due`; messages of one handle keep their order.
  virtual int short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept = 0;
  // Timer thread. Sends header->data[0 .. buffer_length) whole, from `due`
  // on; completion is reported through the output callback with kMomDone.
  virtual int long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept = 0;
  // Timer thread: no allocation, no locks, no blocking. Whether the device
  // of an open output is there; a missing device (unplugged, its JACK client
  // gone) drops what is sent to it and is reopened by its name when it comes
  // back. Backends that have deferred work of a reopening do it here.
  virtual bool poll_output(std::uint16_t handle) noexcept {
    (void)handle;
    return true;
  }
  // The same for the open input.
  virtual bool poll_input(std::uint16_t handle) noexcept {
    (void)handle;
    return true;
  }
  // The clock the devices run on, when it is not CLOCK_MONOTONIC; the engine's
  // timer service counts time on it. Program thread.
  virtual ClockSource* clock() noexcept { return nullptr; }
  // The transport shared with other clients of the MIDI system (JACK's),
  // null where there is none. It lives as long as the service.
  virtual TransportLink* transport() noexcept { return nullptr; }
  // Any thread: what the output adds to a message's delivery time before it
  // is heard, in microseconds (0 for a device that takes it at its time; on
  // JACK the period and 1 ms it is placed later, and the playback latency
  // of the ports it goes to). The engine counts it as part of the latency
  // that a musician hears.
  virtual std::uint64_t delivery_extra_us() const noexcept { return 0; }
  // Messages dropped so far because a queue was full or the device missing.
  virtual std::uint64_t dropped_messages() const noexcept { return 0; }
  // Program thread. True where the MIDI system tells when ports appear or
  // go (JACK's port registrations), with `count` the changes told so far:
  // a list is worth asking for only after it moved. False: ask by listing.
  virtual bool device_changes(std::uint32_t& count) const noexcept {
    (void)count;
    return false;
  }
  // Any thread: whether the input callbacks' param2 is each message's
  // arrival in microseconds on the engine's clock (TimerService::
  // time_get_time_us, which counts on clock() where there is one), taken
  // from the MIDI system's own timestamp; it may lie ahead of the clock's
  // reading in the callback, by up to input_lead_us. Otherwise param2 is
  // milliseconds since start_input, and the engine takes the time the
  // callback came.
  virtual bool input_times_on_clock() const noexcept { return false; }
  // Any thread, where input times are on the clock: how far ahead of the
  // clock's reading in the callback a time may lie (on JACK one period: an
  // event another client wrote for a later frame of the cycle under way).
  virtual std::uint64_t input_lead_us() const noexcept { return 0; }

  int short_out(std::uint16_t handle, std::uint32_t message) noexcept {
    return short_out_at(handle, message, kSendNow);
  }
  int long_out(std::uint16_t handle, MidiHeader* header) noexcept { return long_out_at(handle, header, kSendNow); }

  virtual int open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) = 0;
  // Program thread before start_input; afterwards only from the input
  // callback, with a buffer it was just handed back (one producer at a time).
  virtual int add_buffer(std::uint16_t handle, MidiHeader* header) = 0;
  virtual int start_input(std::uint16_t handle) = 0;
  virtual int stop_input(std::uint16_t handle) = 0;
  // Returns every buffer still held through the callback (kMimLongData).
  virtual int reset_input(std::uint16_t handle) = 0;
  virtual void close_input(std::uint16_t handle) = 0;
};

}  // namespace qvx::platform
