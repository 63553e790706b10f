#pragma once
// A lock-free single-producer single-consumer ring of byte records, for
// handing MIDI messages from the engine's thread to a device's own thread
// (the JACK process callback). The producer writes a record whole or not at
// all; the consumer reads a record's bytes in place, in as many pieces as it
// likes, and frees it when done. Neither side ever waits.
//
// A record is a fixed header (time and length) followed by its bytes; the
// storage wraps, so a record may lie in two parts, which `copy_out` joins.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qvx::platform {

class SpscRing {
 public:
  struct Header {
    std::uint64_t time;    // the delivery time the producer gave
    std::uint32_t length;  // bytes that follow the header
  };
  static constexpr std::size_t kHeaderBytes = sizeof(std::uint64_t) + sizeof(std::uint32_t);

  // `capacity` is rounded up to a power of two. Program thread.
  explicit SpscRing(std::size_t capacity) {
    std::size_t c = 64;
    while (c < capacity) c <<= 1;
    size_ = c;
    mask_ = c - 1;
    data_ = std::make_unique<std::uint8_t[]>(c);
  }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return size_; }

  // Producer: no allocation, no locks. False (nothing written) when the
  // record does not fit in the free space.
  bool push(std::uint64_t time, const std::uint8_t* bytes, std::uint32_t length) noexcept {
    const std::size_t need = kHeaderBytes + length;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    if (size_ - (head - tail) < need) return false;
    std::uint8_t header[kHeaderBytes];
    std::memcpy(header, &time, sizeof time);
    std::memcpy(header + sizeof time, &length, sizeof length);
    put(head, header, kHeaderBytes);
    put(head + kHeaderBytes, bytes, length);
    head_.store(head + need, std::memory_order_release);
    return true;
  }

  // Consumer: the oldest record's header, false when the ring is empty.
  bool front(Header& h) const noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    std::uint8_t header[kHeaderBytes];
    get(tail, header, kHeaderBytes);
    std::memcpy(&h.time, header, sizeof h.time);
    std::memcpy(&h.length, header + sizeof h.time, sizeof h.length);
    return true;
  }
  // Consumer: bytes [from, from + n) of the oldest record into `out`.
  void copy_out(std::uint32_t from, std::uint8_t* out, std::uint32_t n) const noexcept {
    get(tail_.load(std::memory_order_relaxed) + kHeaderBytes + from, out, n);
  }
  // Consumer: the first byte of the oldest record (it must have one).
  std::uint8_t first_byte() const noexcept { return data_[(tail_.load(std::memory_order_relaxed) + kHeaderBytes) & mask_]; }
  // Consumer: frees the oldest record.
  void pop(const Header& h) noexcept {
    tail_.store(tail_.load(std::memory_order_relaxed) + kHeaderBytes + h.length, std::memory_order_release);
  }
  // Consumer: frees every record.
  void clear() noexcept { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  void put(std::size_t at, const std::uint8_t* src, std::size_t n) noexcept {
    const std::size_t i = at & mask_;
    const std::size_t first = n < size_ - i ? n : size_ - i;
    std::memcpy(data_.get() + i, src, first);
    if (first < n) std::memcpy(data_.get(), src + first, n - first);
  }
  void get(std::size_t at, std::uint8_t* dst, std::size_t n) const noexcept {
    const std::size_t i = at & mask_;
    const std::size_t first = n < size_ - i ? n : size_ - i;
    std::memcpy(dst, data_.get() + i, first);
    if (first < n) std::memcpy(dst + first, data_.get(), n - first);
  }

  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
  // Free-running byte counts; their difference is the bytes in use.
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

// The notes a device was sent and not yet released, per channel: what to
// release when a device that went away comes back, since the releases sent
// meanwhile never reached it. A release counts only once the device was
// still there two rounds later (JACK: rounds of 100 ms of cycles; ALSA: the
// engine's housekeeping passes): the last ones before it went may have been
// lost with it. One thread only (the one that writes to the device).
class DeviceNotes {
 public:
  // Notes on, notes off and their velocity-0 form; everything else is left alone.
  void note(const std::uint8_t* bytes, std::uint32_t length) noexcept {
    if (length < 3) return;
    const int kind = bytes[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) return;
    const int channel = bytes[0] & 0x0F;
    const int key = bytes[1] & 0x7F;
    const int half = key >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (kind == 0x90 && bytes[2] != 0) {
      on_[channel][half] |= bit;
      pending_[0][channel][half] &= ~bit;
      pending_[1][channel][half] &= ~bit;
    } else if ((on_[channel][half] & bit) != 0) {
      pending_[0][channel][half] |= bit;
    }
  }
  // One round later: while the device is still there, the releases of two
  // rounds ago count.
  void settle(bool still_there) noexcept {
    if (!still_there) return;
    for (int c = 0; c < 16; ++c) {
      for (int h = 0; h < 2; ++h) {
        on_[c][h] &= ~pending_[1][c][h];
        pending_[1][c][h] = pending_[0][c][h];
        pending_[0][c][h] = 0;
      }
    }
  }
  bool any() const noexcept {
    for (const auto& c : on_)
      if ((c[0] | c[1]) != 0) return true;
    return false;
  }
  // Calls out(note-off bytes) for every note that may still sound, then
  // forgets them.
  template <class Out>
  void release_all(Out&& out) noexcept {
    for (int channel = 0; channel < 16; ++channel) {
      for (int half = 0; half < 2; ++half) {
        std::uint64_t w = on_[channel][half];
        while (w != 0) {
          const int b = __builtin_ctzll(w);
          w &= w - 1;
          const std::uint8_t off[3] = {static_cast<std::uint8_t>(0x80 | channel),
                                       static_cast<std::uint8_t>(half * 64 + b), 64};
          out(off);
        }
        on_[channel][half] = 0;
        pending_[0][channel][half] = pending_[1][channel][half] = 0;
      }
    }
  }

 private:
  std::uint64_t on_[16][2] = {};
  std::uint64_t pending_[2][16][2] = {};  // released this round, and the round before
};

}  // namespace qvx::platform
