#pragma once
// The in-process MIDI loopback for tests: named fake devices, every message
// sent recorded with the clock time it went out at, input injected by the
// test. Recording never allocates: records and long-message bytes go into
// arrays sized at construction.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/midi_service.h"
#include "platform/timer_service.h"

namespace qvx::platform {

struct SentMessage {
  std::uint32_t time_ms;           // when the engine handed it over
  DueTime due_us;                  // when it was to reach the device (kSendNow: at once)
  int device;                      // output device index
  std::vector<std::uint8_t> bytes;  // the whole message
};

class VirtualMidi final : public MidiService {
 public:
  explicit VirtualMidi(TimerService& clock, std::size_t max_messages = 1 << 18,
                       std::size_t max_long_bytes = 1 << 20);

  // Devices, in the order the lists show them.
  void add_output(const std::string& name);
  void add_input(const std::string& name);
  // The device goes away: opening it fails from now on, sends to an open
  // handle of it return an error, and poll_output says it is missing.
  void remove_output(const std::string& name);
  // It comes back: open handles of it deliver again.
  void restore_output(const std::string& name);
  // The device stays listed but refuses to open (busy, say), or opens again.
  void set_output_refuses(const std::string& name, bool refuses);
  // The open input's device goes away (false) or comes back: poll_input says so.
  void set_input_present(bool present) noexcept { input_present_ = present; }

  // Everything sent so far, in order.
  std::vector<SentMessage> sent() const;
  void clear_sent() noexcept;

  // Input from the test: a short message, or a system-exclusive message that
  // fills the added buffers one after another (each is returned full or at
  // the message's end).
  // Arrives now, on the clock; or at `time_us` on it, as a MIDI system that
  // stamps its messages hands over a batch (a JACK cycle's) after they came.
  void inject_short(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  void inject_short_at(std::uint64_t time_us, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  void inject_long(const std::vector<std::uint8_t>& bytes);
  bool input_started() const noexcept { return input_started_; }
  // The input device open now (its index in the list), -1 for none.
  int open_input_device() const noexcept { return input_open_ ? input_device_ : -1; }
  int buffers_held() const noexcept { return static_cast<int>(buffers_.size()); }

  std::vector<DeviceInfo> output_devices() override;
  std::vector<DeviceInfo> input_devices() override;
  int open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  void close_output(std::uint16_t handle) override;
  int short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept override;
  int long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept override;
  bool poll_output(std::uint16_t handle) noexcept override { return port(handle) != nullptr; }
  bool poll_input(std::uint16_t handle) noexcept override {
    return handle == kInputHandle && input_open_ && input_present_.load();
  }
  // Inputs carry their arrival on the clock the loopback was made with.
  bool input_times_on_clock() const noexcept override { return true; }
  // A transport the test drives (null: none, as by default).
  void set_transport(TransportLink* t) noexcept { transport_ = t; }
  TransportLink* transport() noexcept override { return transport_; }
  // A clock that counts an audio server's frames, for the tests of a start
  // placed on a frame (null: none, as before).
  ClockSource* clock() noexcept override { return frame_clock_; }
  void set_frame_clock(ClockSource* c) noexcept { frame_clock_ = c; }
  // How far ahead of the clock an injected time may lie (0 unless set).
  std::uint64_t input_lead_us() const noexcept override { return input_lead_us_; }
  void set_input_lead_us(std::uint64_t us) noexcept { input_lead_us_ = us; }
  int open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) override;
  int add_buffer(std::uint16_t handle, MidiHeader* header) override;
  int start_input(std::uint16_t handle) override;
  int stop_input(std::uint16_t handle) override;
  int reset_input(std::uint16_t handle) override;
  void close_input(std::uint16_t handle) override;

  int open_outputs() const noexcept;

 private:
  TransportLink* transport_ = nullptr;
  ClockSource* frame_clock_ = nullptr;
  struct Record {
    std::uint32_t time_ms;
    DueTime due_us;
    std::int32_t device;
    std::uint32_t offset;  // into long_bytes_, for long messages
    std::uint32_t length;
    std::uint8_t bytes[3];
    bool is_long;
  };
  struct Output {
    std::string name;
    std::atomic<bool> present{true};
    bool refuses = false;
    Output(std::string n) : name(std::move(n)) {}
    Output(const Output& o) : name(o.name), present(o.present.load()), refuses(o.refuses) {}
  };
  // `device` is set last, with release: a timer thread that finds the
  // handle open sees its callback (a port may open while the engine runs).
  struct OpenPort {
    std::atomic<int> device{-1};
    MidiCallback callback = nullptr;
    std::uintptr_t user = 0;
  };
  static constexpr int kMaxPorts = 8;
  static constexpr std::uint16_t kInputHandle = 100;

  const OpenPort* port(std::uint16_t handle) const noexcept;
  void record(int device, const std::uint8_t* bytes, std::uint32_t length, bool is_long, DueTime due) noexcept;

  TimerService& clock_;
  std::vector<Output> outputs_;
  std::vector<std::string> inputs_;
  OpenPort ports_[kMaxPorts];
  std::vector<Record> records_;
  std::vector<std::uint8_t> long_bytes_;
  std::atomic<std::size_t> record_count_{0};
  std::size_t long_used_ = 0;

  bool input_open_ = false;
  std::atomic<bool> input_present_{true};
  int input_device_ = -1;
  bool input_started_ = false;
  std::uint64_t input_lead_us_ = 0;
  MidiCallback input_callback_ = nullptr;
  std::uintptr_t input_user_ = 0;
  std::vector<MidiHeader*> buffers_;
};

}  // namespace qvx::platform
