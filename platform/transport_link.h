#pragma once
// What a shared transport (JACK's) tells the engine each cycle, and what the
// engine and the program tell it back. Free of JACK's headers, so that the
// engine and the window can use it; platform/jack_transport.h fills it.
//
// Threads: the transport's cycle (JACK's process thread) publishes; the
// engine's timer thread reads and says which frame it is ready to roll from;
// the program asks for a start, a stop or a locate. No locks anywhere: the
// snapshot is a sequence lock over atomics.

#include <atomic>
#include <cstdint>

namespace qvx::platform {

enum class TransportState : std::uint8_t { stopped = 0, rolling = 1, starting = 2 };

struct TransportSnapshot {
  TransportState state = TransportState::stopped;
  std::uint64_t frame = 0;          // the transport's frame at the cycle's first frame
  std::uint64_t cycle_us = 0;       // that first frame's time on the engine's clock
  std::uint32_t period_frames = 0;  // the cycle's length
  std::uint32_t sample_rate = 0;
  // A timebase master's bars and tempo, when it publishes them.
  bool bbt = false;
  double beats_per_minute = 0;
  std::int32_t bar = 0, beat = 0, tick = 0;
  double ticks_per_beat = 0;
};

class TransportLink {
 public:
  virtual ~TransportLink() = default;

  // The transport's cycle: no locks, no allocation. A sequence lock whose
  // fields are all sequentially consistent atomics, so a reader that saw the
  // same even count before and after has one cycle's values.
  void publish(const TransportSnapshot& t) noexcept {
    const std::uint32_t seq = seq_.load();
    seq_.store(seq + 1);
    state_.store(static_cast<std::uint8_t>(t.state));
    frame_.store(t.frame);
    cycle_us_.store(t.cycle_us);
    period_.store(t.period_frames);
    rate_.store(t.sample_rate);
    bbt_.store(t.bbt);
    bpm_.store(t.beats_per_minute);
    bar_.store(t.bar);
    beat_.store(t.beat);
    tick_.store(t.tick);
    tpb_.store(t.ticks_per_beat);
    seq_.store(seq + 2);
  }
  // Any thread: the latest cycle's snapshot; false before the first one.
  bool read(TransportSnapshot& t) const noexcept {
    for (int tries = 0; tries < 64; ++tries) {
      const std::uint32_t before = seq_.load();
      if (before == 0) return false;
      if ((before & 1) != 0) continue;
      t.state = static_cast<TransportState>(state_.load());
      t.frame = frame_.load();
      t.cycle_us = cycle_us_.load();
      t.period_frames = period_.load();
      t.sample_rate = rate_.load();
      t.bbt = bbt_.load();
      t.beats_per_minute = bpm_.load();
      t.bar = bar_.load();
      t.beat = beat_.load();
      t.tick = tick_.load();
      t.ticks_per_beat = tpb_.load();
      if (seq_.load() == before) return true;
    }
    return false;
  }

  // Engine: whether the transport waits for us at a start or a locate
  // (only while following), and the frame we are located at and ready to
  // roll from (kNotReady: none).
  static constexpr std::uint64_t kNotReady = ~std::uint64_t{0};
  void set_following(bool on) noexcept { following_.store(on, std::memory_order_release); }
  bool following() const noexcept { return following_.load(std::memory_order_acquire); }
  void set_ready(std::uint64_t frame) noexcept { ready_.store(frame, std::memory_order_release); }
  std::uint64_t ready_frame() const noexcept { return ready_.load(std::memory_order_acquire); }

  // Program thread: ask the transport to roll, to stop, to move to a frame.
  // False when there is no transport to ask (its server went away).
  virtual bool request_start() noexcept = 0;
  virtual bool request_stop() noexcept = 0;
  virtual bool request_locate(std::uint64_t frame) noexcept = 0;

 private:
  std::atomic<std::uint32_t> seq_{0};
  std::atomic<std::uint8_t> state_{0};
  std::atomic<std::uint64_t> frame_{0};
  std::atomic<std::uint64_t> cycle_us_{0};
  std::atomic<std::uint32_t> period_{0};
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<bool> bbt_{false};
  std::atomic<double> bpm_{0};
  std::atomic<std::int32_t> bar_{0}, beat_{0}, tick_{0};
  std::atomic<double> tpb_{0};
  std::atomic<bool> following_{false};
  std::atomic<std::uint64_t> ready_{kNotReady};
};

}  // namespace qvx::platform
