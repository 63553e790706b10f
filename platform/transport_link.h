#pragma once
// What a shared transport (JACK's) tells the engine each cycle, and what the
// engine and the program tell it back. Free of JACK's headers, so that the
// engine and the window can use it; platform/jack_transport.h fills it.
//
// Threads: the transport's cycle (JACK's process thread) publishes; the
// engine's timer thread reads and says which frame it is ready to roll from;
// the program asks for a start, a stop or a locate. No locks anywhere: the
// snapshot is a sequence lock over relaxed atomics.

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

  // The transport's cycle: no locks, no allocation.
  void publish(const TransportSnapshot& t) noexcept {
    const std::uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    state_.store(static_cast<std::uint8_t>(t.state), std::memory_order_relaxed);
    frame_.store(t.frame, std::memory_order_relaxed);
    cycle_us_.store(t.cycle_us, std::memory_order_relaxed);
    period_.store(t.period_frames, std::memory_order_relaxed);
    rate_.store(t.sample_rate, std::memory_order_relaxed);
    bbt_.store(t.bbt, std::memory_order_relaxed);
    bpm_.store(t.beats_per_minute, std::memory_order_relaxed);
    bar_.store(t.bar, std::memory_order_relaxed);
    beat_.store(t.beat, std::memory_order_relaxed);
    tick_.store(t.tick, std::memory_order_relaxed);
    tpb_.store(t.ticks_per_beat, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }
  // Any thread: the latest cycle's snapshot; false before the first one.
  bool read(TransportSnapshot& t) const noexcept {
    for (int tries = 0; tries < 64; ++tries) {
      const std::uint32_t before = seq_.load(std::memory_order_acquire);
      if (before == 0) return false;
      if ((before & 1) != 0) continue;
      t.state = static_cast<TransportState>(state_.load(std::memory_order_relaxed));
      t.frame = frame_.load(std::memory_order_relaxed);
      t.cycle_us = cycle_us_.load(std::memory_order_relaxed);
      t.period_frames = period_.load(std::memory_order_relaxed);
      t.sample_rate = rate_.load(std::memory_order_relaxed);
      t.bbt = bbt_.load(std::memory_order_relaxed);
      t.beats_per_minute = bpm_.load(std::memory_order_relaxed);
      t.bar = bar_.load(std::memory_order_relaxed);
      t.beat = beat_.load(std::memory_order_relaxed);
      t.tick = tick_.load(std::memory_order_relaxed);
      t.ticks_per_beat = tpb_.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == before) return true;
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
