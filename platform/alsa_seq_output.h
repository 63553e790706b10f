#pragma once
// MIDI output through the ALSA sequencer with a queue of our own: every timed
// message is an event scheduled in real time on the queue (started when the
// sequencer client opens), so the kernel delivers it at its time, however late the
// timer thread ran; messages at once bypass the queue. Each open output is a
// port of our client subscribed to the device's port.
//
// The sequencer calls stand behind SeqDriver, so that the encoding, the
// scheduling, the order of messages and the rebinding of a device that came
// back are tested without a sequencer device.

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_api.h"
#include "platform/midi_output.h"
#include "platform/spsc_ring.h"

namespace qvx::platform {

// A complete MIDI message as a sequencer event (its type and data; no
// address, no time). System exclusive, or a later part of one (data bytes
// without a status), becomes a variable-length event pointing at `bytes`.
// False for bytes that make no message.
// Any thread: no allocation.
bool encode_seq_event(const std::uint8_t* bytes, std::uint32_t length, snd_seq_event_t& ev) noexcept;

// The queue time of a delivery time: engine microseconds less the engine
// time at which the queue read 0, never below 0.
snd_seq_real_time_t queue_time(std::uint64_t delivery_us, std::int64_t queue_zero_us) noexcept;

// A port name as the device lists show it, "client:port C:P" (a device that
// comes back may get other numbers: platform/midi_api.h, same_device).
std::string seq_port_name(const std::string& client, const std::string& port, int c, int p);

class SeqDriver {
 public:
  struct PortInfo {
    int client;
    int port;
    std::string name;  // seq_port_name
  };
  virtual ~SeqDriver() = default;

  // Program and watch threads.
  virtual int create_port(int slot) = 0;  // our port number; < 0 on failure
  virtual void delete_port(int port) = 0;
  virtual int connect(int port, int client, int dest_port) = 0;  // subscribe; 0 on success
  // Other clients' ports we can read from (input) or write to.
  virtual std::vector<PortInfo> ports(bool input) = 0;
  // The engine time (CLOCK_MONOTONIC microseconds) at which the queue read 0.
  virtual std::int64_t measure_queue_zero_us() = 0;

  // Timer thread: no allocation, no locks, no blocking.
  virtual int queue() const noexcept = 0;
  // Into the output buffer; < 0 (-EAGAIN) when it is full.
  virtual int output(snd_seq_event_t& ev) noexcept = 0;
  // The buffer to the kernel; < 0 (-EAGAIN) when the kernel takes no more now
  // (what is left goes with the next drain).
  virtual int drain() noexcept = 0;
};

class AlsaSeqOutput final : public MidiOutputBackend {
 public:
  // Over the system's sequencer; nullptr when there is none.
  static std::unique_ptr<AlsaSeqOutput> open_system(const std::string& client_name);
  explicit AlsaSeqOutput(std::unique_ptr<SeqDriver> driver);
  ~AlsaSeqOutput() override;

  int open(int slot, const std::string& device) override;
  void close(int slot) override;
  int send(int slot, const std::uint8_t* bytes, std::uint32_t length, DueTime due) noexcept override;
  bool poll(int slot) noexcept override;
  void watch() override;
  bool device_listed(const std::string& name, bool input) override;
  std::uint64_t dropped() const noexcept override { return dropped_.load(std::memory_order_relaxed); }

  struct Port {
    int port = -1;  // ours
    int dest_client = -1;
    int dest_port = -1;
    std::string device;  // the name it was opened by
    std::atomic<bool> present{true};
    std::atomic<bool> release_due{false};  // the device came back: release what it had sounding
    // Timer thread only.
    std::uint64_t last_time = 0;
    DeviceNotes notes;
  };

 private:
  void release_notes(Port& p) noexcept;
  int out(Port& p, snd_seq_event_t& ev) noexcept;

  std::unique_ptr<SeqDriver> driver_;
  std::array<std::atomic<Port*>, kMaxOutputs> ports_{};
  std::array<std::unique_ptr<Port>, kMaxOutputs> owned_;
  std::atomic<std::int64_t> queue_zero_us_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace qvx::platform
