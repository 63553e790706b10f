#pragma once
// MIDI output and input over JACK with a client of our own, and JACK's
// frame clock as the engine's clock.
//
// The clock: microseconds = frames x 1e6 / sample rate, from the server's
// frame counter (unwrapped to 64 bits), so that MIDI stays locked to the
// audio of the same graph however far the sound card's clock drifts from
// the system's. When the server goes away the clock runs on from the system
// clock, without a jump.
//
// Output: one JACK MIDI port per open output ("out 1" ...), connected to the
// device's port by its full name. The timer thread hands each message to
// the port's lock-free rings (timed messages in one, messages at once in the
// other); the process callback writes each at its frame offset in the cycle
// that contains its delivery time plus one period and 1 ms (a cycle is
// filled before it starts, so a message has to be known a period ahead to
// land on its frame; the margin covers the timer thread's wake-up). Messages at once go out at the start of the next cycle, ahead of
// timed ones not yet due. Thru (kSendByArrival) goes out at the frame it
// came in at, one period later: one constant latency, the timing it was
// played with kept within the cycle. A full ring or a server that stopped drops the
// message and counts it; the sender never waits. A message longer than the
// room left in a cycle (system exclusive) is split across cycles, and
// nothing else on that port is written in between.
//
// Input: one JACK MIDI port per open input ("in 1" ...), connected from the
// device's port by its full name. The process callback hands each event to
// the input's sink with its time on the clock above: the event at offset f
// arrived at the cycle's first frame plus f less the port's capture latency
// (JACK's figure along the connections: what a hardware port's driver
// reports, 0 for another client writing into the same cycle).
//
// Latencies: JACK's latency callback (its notification thread, on each
// change of the graph) reads the ports' ranges into atomics: the capture
// latency of each input, and the largest playback latency of the outputs
// (how much later than the port's buffer what we write reaches a hardware
// port), which the heard delay counts.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/jack_transport.h"
#include "platform/midi_output.h"
#include "platform/spsc_ring.h"

namespace qvx::platform {

// Any thread: how many JACK clients of this process lost their server and
// are not closed yet. libjack closes a dead client safely only while no
// client of the process has opened on a new server (it then tears down the
// new connection's shared state too), so none of ours opens a client while
// this is above 0. Only the shutdown callbacks raise it, by one each, and
// an activation connect gave up on, until the client is closed.
std::atomic<int>& jack_dead_clients() noexcept;

// The JACK server's frame clock in microseconds, on any thread.
//
// While a server runs: the microseconds at the anchor plus the frames since
// the anchor at the server's rate. The first server's anchor is frame 0 at
// 0 us. While no server runs the clock goes on from the system clock; a new
// server (whose frame counter starts again near 0, maybe at another rate)
// is anchored at the microseconds reached then, so that the clock never
// jumps and never goes backwards.
class JackClock final : public ClockSource {
 public:
  JackClock() = default;
  // Program or watch thread, with no process callback of `client` running
  // yet: `client`'s frames count from now on.
  void attach(jack_client_t* client) noexcept;
  // Any thread, also JACK's (on shutdown): the clock runs on from the system clock.
  void detach() noexcept { gone_.store(true, std::memory_order_seq_cst); }
  // Watch thread, after detach: whether no reader uses the client any more
  // (waits for one under way, bounded). The client may be closed once true.
  bool release() noexcept;

  // Any thread: no locks, no allocation.
  std::uint64_t now_us() noexcept override;
  // Any thread: the server's frame near the frames last read, on the clock.
  bool frame_time_us(std::uint32_t frame, std::uint64_t& us) noexcept override {
    if (gone_.load(std::memory_order_acquire)) return false;
    us = frames_to_us(unwrap(frame));
    return true;
  }
  // Any thread: a 32-bit frame time of the server as 64 bits, near the
  // frames last read.
  std::uint64_t unwrap(jack_nframes_t frames) noexcept;
  // Any thread: a server frame (unwrapped) as a time on the clock, and back.
  std::uint64_t frames_to_us(std::uint64_t frames) const noexcept;
  std::uint64_t us_to_frames(std::uint64_t us) const noexcept;
  // Any thread: a number of frames as a duration at the server's rate.
  std::uint64_t duration_us(std::uint64_t frames) const noexcept;
  std::uint32_t sample_rate() const noexcept { return rate_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t raise(std::uint64_t us) noexcept;
  std::atomic<jack_client_t*> client_{nullptr};
  std::atomic<std::uint32_t> rate_{48000};
  std::atomic<bool> gone_{false};
  // Readers inside a call on client_: release waits for them.
  std::atomic<int> readers_{0};
  std::atomic<std::uint64_t> last_frames_{0};
  // The anchor: server frame and clock time.
  std::atomic<std::uint64_t> anchor_frames_{0};
  std::atomic<std::uint64_t> anchor_us_{0};
  std::atomic<bool> anchored_{false};
  // The latest time read, for never going backwards.
  std::atomic<std::uint64_t> last_us_{0};
  // Clock minus the system clock at the last reading, for running on.
  std::atomic<std::int64_t> system_offset_us_{0};
};

class JackOutput final : public MidiOutputBackend {
 public:
  // JACK's process thread: no allocation, no locks. One event's bytes and
  // its arrival in microseconds on the clock.
  using InputSink = void (*)(void* user, const std::uint8_t* bytes, std::size_t n, std::uint64_t time_us) noexcept;
  static constexpr int kMaxInputPorts = 2;

  // A client on the running server, or nullptr when none answers (or a
  // client of ours whose server went away is not closed yet); then `why`
  // says which, with JACK's status.
  static std::unique_ptr<JackOutput> connect(const std::string& client_name, std::string& why);
  // The second half of connect: our output on `client`, opened and not yet
  // activated, once the server has taken it into its graph; nullptr with
  // `why` when it refuses, or when its frame counter stands still for
  // kStandstillMs meanwhile (a server that stopped): the client is then
  // closed once JACK answers, and counts in jack_dead_clients() till then.
  static std::unique_ptr<JackOutput> activate(jack_client_t* client, const std::string& client_name, std::string& why);
  ~JackOutput() override;
  JackOutput(const JackOutput&) = delete;
  JackOutput& operator=(const JackOutput&) = delete;

  int open(int slot, const std::string& device) override;
  std::string open_problem() const override { return problem_; }
  void close(int slot) override;
  int send(int slot, const std::uint8_t* bytes, std::uint32_t length, DueTime due) noexcept override;
  bool poll(int slot) noexcept override;
  void watch() override;
  bool device_listed(const std::string& name, bool input) override;
  // Every port registration and unregistration the server told of.
  bool device_changes(std::uint32_t& count) const noexcept override {
    count = registrations_.load(std::memory_order_acquire);
    return true;
  }
  ClockSource* clock() noexcept override { return &clock_; }
  TransportLink* transport() noexcept override { return &transport_; }
  // What a message waits for after its delivery time until it is heard:
  // one period, as the last cycle had it, the wake-up margin, and the
  // largest playback latency of the outputs' connections.
  std::uint64_t delivery_extra_us() const noexcept override {
    return clock_.duration_us(std::uint64_t{period_frames_.load(std::memory_order_relaxed)} +
                              playback_frames_.load(std::memory_order_relaxed)) +
           kWakeMarginUs;
  }
  // An event another client wrote for the last frame of the cycle under way
  // lies up to a period ahead of the clock.
  std::uint64_t input_lead_us() const noexcept override {
    return clock_.duration_us(period_frames_.load(std::memory_order_relaxed));
  }
  std::uint64_t dropped() const noexcept override { return dropped_.load(std::memory_order_relaxed); }

  bool server_gone() const noexcept { return gone_.load(std::memory_order_acquire); }
  // Full names of the MIDI ports of other clients: those an output can send
  // to (`input` false) or those an input can listen to (`input` true).
  // Listed through this client, so that a list opens no client of its own.
  std::vector<std::string> device_ports(bool input);

  // Program thread: a port of ours listening to `device`, delivering to
  // `sink` from the next cycle on. 0, or an error like open's.
  int open_input(int slot, const std::string& device, InputSink sink, void* user);
  // Program thread: no delivery runs once this returns.
  void close_input(int slot);
  // Any thread: whether the input's device is connected; the watch binds
  // it again when a port of its name comes back.
  bool input_present(int slot) const noexcept;

  // What a message's delivery waits for on top of its time: one period (the
  // cycle is filled before it starts), and this margin for the timer
  // thread's wake-up, which the output latency does not cover: the engine
  // clock is JACK's, the timer sleeps on the system clock.
  static constexpr std::uint64_t kWakeMarginUs = 1000;
  // How much later than a thru message a release sent in order after it is
  // placed, so that rounding to frames cannot put the release first.
  static constexpr std::uint64_t kThruOrderUs = 50;
  // How long a device stays connected after a release before the release
  // counts as heard (DeviceNotes' round): a device that goes away within
  // that time gets the release again when it comes back.
  static constexpr std::uint32_t kReleaseRoundUs = 100000;
  // How long the server's frame counter may stand still while our client
  // activates before connect gives up on the server: far beyond any cycle,
  // and well before JACK's own time-out.
  static constexpr int kStandstillMs = 1000;
  static constexpr std::size_t kTimedRingBytes = 1 << 17;
  static constexpr std::size_t kNowRingBytes = 1 << 14;

  struct Port;
  struct InputPort;

 private:
  JackOutput(jack_client_t* client, std::string name);
  void take(jack_client_t* client);
  bool reconnect();
  // JACK's process thread: no allocation, no locks.
  static int process(jack_nframes_t frames, void* self) noexcept;
  void process_port(Port& p, jack_nframes_t frames, std::uint64_t cycle_start) noexcept;
  void process_input(InputPort& p, jack_nframes_t frames, std::uint64_t cycle_start) noexcept;
  // Program thread: waits (bounded) for a cycle or a latency callback
  // under way to end.
  void wait_cycle_end() noexcept;
  static void on_shutdown(void* self) noexcept;
  // JACK's notification thread: no locks, no allocation.
  static void on_latency(jack_latency_callback_mode_t mode, void* self) noexcept;
  // JACK's notification thread: a port of any client appeared or went.
  static void on_registration(jack_port_id_t port, int registered, void* self) noexcept;

  std::string name_;  // the client name asked for, again on a new server
  // The process thread reads it; the program and watch threads change it
  // (under the service's lock) only while no process callback runs.
  std::atomic<jack_client_t*> client_{nullptr};
  JackClock clock_;
  JackTransport transport_;
  std::atomic<std::uint32_t> period_frames_{0};
  std::array<std::atomic<Port*>, kMaxOutputs> ports_{};
  std::array<std::unique_ptr<Port>, kMaxOutputs> owned_;
  std::array<std::atomic<InputPort*>, kMaxInputPorts> inputs_{};
  std::array<std::unique_ptr<InputPort>, kMaxInputPorts> owned_inputs_;
  std::atomic<bool> in_process_{false};
  std::atomic<bool> in_latency_{false};
  // The largest capture latency of the inputs, in frames.
  std::atomic<std::uint32_t> capture_frames_{0};
  // The largest playback latency of the outputs, in frames.
  std::atomic<std::uint32_t> playback_frames_{0};
  std::atomic<std::uint32_t> cycles_{0};
  std::atomic<bool> gone_{false};
  // The shutdown callback counted this client in jack_dead_clients().
  std::atomic<bool> dead_{false};
  std::atomic<std::uint64_t> dropped_{0};
  // Program thread: why the last open or open_input failed.
  std::string problem_;
  std::atomic<std::uint32_t> registrations_{0};
};

// A jack_status_t in words ("the server failed the client's open, ...").
std::string jack_status_text(unsigned status);

}  // namespace qvx::platform
