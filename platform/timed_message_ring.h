#pragma once
// The hand-over from the engine's sending thread to the synth's rendering
// thread: a single-producer single-consumer ring of MIDI messages, each with
// its due time. A short message takes one 16-byte cell; a long one a header
// cell and its bytes in the cells after it (wrapping around the end).
// Neither side allocates, locks or waits; a message that finds no room is
// refused whole.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/midi_service.h"

namespace qvx::platform {

class TimedMessageRing {
 public:
  static constexpr std::uint32_t kCells = 16384;  // 256 KB: far more than one engine step sends
  static constexpr std::uint32_t kCellBytes = 16;
  static constexpr std::uint32_t kMaxLong = 4096;

  // What the consumer sees of the oldest message.
  struct Header {
    DueTime due;
    std::uint32_t message;  // short: status | data1 << 8 | data2 << 16
    std::uint16_t length;   // long: bytes; short: 0
    std::uint8_t group;     // the channel group a short message is for
    std::uint8_t is_long;
  };
  static_assert(sizeof(Header) == kCellBytes);

  // Producer. False when the ring has no room.
  bool push_short(DueTime due, std::uint8_t group, std::uint32_t message) noexcept {
    const Header h{due, message, 0, group, 0};
    return push(h, nullptr);
  }
  // Producer. False when the ring has no room or the message is empty or
  // longer than kMaxLong.
  bool push_long(DueTime due, const std::uint8_t* bytes, std::uint32_t n) noexcept {
    if (bytes == nullptr || n == 0 || n > kMaxLong) return false;
    const Header h{due, 0, static_cast<std::uint16_t>(n), 0, 1};
    return push(h, bytes);
  }

  // Consumer. The oldest message, left in the ring; false when it is empty.
  bool peek(Header& h) const noexcept {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    std::memcpy(&h, cells_[head % kCells], kCellBytes);
    return true;
  }
  // Consumer. The bytes of the peeked long message (h.length of them).
  void copy_long(const Header& h, std::uint8_t* out) const noexcept {
    const std::uint32_t first = head_.load(std::memory_order_relaxed) + 1;
    for (std::uint32_t done = 0, cell = first; done < h.length; ++cell) {
      const std::uint32_t n = h.length - done < kCellBytes ? h.length - done : kCellBytes;
      std::memcpy(out + done, cells_[cell % kCells], n);
      done += n;
    }
  }
  // Consumer. Drops the peeked message.
  void pop(const Header& h) noexcept {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    head_.store(head + cells_for(h.length), std::memory_order_release);
  }

 private:
  static constexpr std::uint32_t cells_for(std::uint32_t long_bytes) noexcept {
    return 1 + (long_bytes + kCellBytes - 1) / kCellBytes;
  }

  bool push(const Header& h, const std::uint8_t* bytes) noexcept {
    const std::uint32_t need = cells_for(h.length);
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (kCells - (tail - head_.load(std::memory_order_acquire)) < need) return false;
    std::memcpy(cells_[tail % kCells], &h, kCellBytes);
    for (std::uint32_t done = 0, cell = tail + 1; done < h.length; ++cell) {
      const std::uint32_t n = h.length - done < kCellBytes ? h.length - done : kCellBytes;
      std::memcpy(cells_[cell % kCells], bytes + done, n);
      done += n;
    }
    tail_.store(tail + need, std::memory_order_release);
    return true;
  }

  alignas(64) std::atomic<std::uint32_t> head_{0};  // next cell to read (consumer)
  alignas(64) std::atomic<std::uint32_t> tail_{0};  // next cell to write (producer)
  alignas(64) std::uint8_t cells_[kCells][kCellBytes] = {};
};

}  // namespace qvx::platform
