#pragma once
// Messages from the engine to the program (a MIDI-in buffer came back, locate
// after an external start, engine error): a single-producer single-consumer
// ring. The engine posts only while it holds its busy flag, so there is one
// producer at a time; the program drains it on its timer tick.

#include <array>
#include <atomic>
#include <cstdint>

namespace qvx {

inline constexpr std::uint32_t kMsgInputBufferDone = 1026;  // wparam: buffer index 0-15
inline constexpr std::uint32_t kMsgLocate = 1027;           // lparam: position
// wparam of a 1027 from the JACK transport's follower: the program finds the
// song position of the transport frame in `EngineState::follow_locate_frame`
// (through the tempo chain, which only the program may read while the
// engine stands) and locates there always, as the cursors may not be where
// a locate puts them; lparam unused.
inline constexpr std::uint32_t kLocateAtFrame = 1;
inline constexpr std::uint32_t kMsgEngineError = 1028;      // wparam: error code

// Engine error codes (wparam of kMsgEngineError).
// The timer came so late (a suspended process, a machine under load) that
// the engine dropped the missed steps instead of playing them all at once;
// lparam: the milliseconds dropped. Playback goes on from where it was,
// with every sounding note released.
inline constexpr std::uint32_t kEngineErrorStall = 12;

struct EngineMessage {
  std::uint32_t message;
  std::uint32_t wparam;
  std::int32_t lparam;
};

class EngineMessages {
 public:
  // Engine threads: no allocation, no locks. False when the ring is full.
  bool post(std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) noexcept {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == kCapacity) return false;
    ring_[head % kCapacity] = {message, wparam, lparam};
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Program thread.
  bool take(EngineMessage& out) noexcept {
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = ring_[tail % kCapacity];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  static constexpr std::uint32_t kCapacity = 64;
  std::array<EngineMessage, kCapacity> ring_{};
  std::atomic<std::uint32_t> head_{0};
  std::atomic<std::uint32_t> tail_{0};
};

}  // namespace qvx
