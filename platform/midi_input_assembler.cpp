/*
 * Splits incoming bytes into packed short messages and system-exclusive runs, and copies the runs
 * into caller-owned buffers taken from a ring. The open message and the buffer being filled are
 * kept between calls of deliver, so a long message may come in several pieces. A buffer goes back
 * through the callback when it is full, when its run is closed or cut off, or on reset.
 */
#include "platform/midi_input_assembler.h"

namespace qvx::platform {

int short_message_length(std::uint8_t status) noexcept {
  if (status < 0x80) return 0;
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  switch (status) {
    case 0xF0:
    case 0xF7:
      return 0;
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    // This also covers the undefined 0xF4 and 0xF5, so deliver passes them on as one byte and
    // continues behind them.
    default:
      return 1;
  }
}

bool MidiInputAssembler::add_buffer(MidiHeader* header) noexcept {
  if (header == nullptr || header->data == nullptr || header->buffer_length == 0) return false;
  const std::uint32_t tail = ring_tail_.load(std::memory_order_relaxed);
  // The indices run freely and are reduced only on access; their unsigned difference stays the
  // fill level even when they overflow, because kRing divides 2^32.
  if (tail - ring_head_.load(std::memory_order_acquire) >= kRing) return false;
  header->bytes_recorded = 0;
  ring_[tail % kRing] = header;
  ring_tail_.store(tail + 1, std::memory_order_release);
  return true;
}

MidiHeader* MidiInputAssembler::next_buffer() noexcept {
  const std::uint32_t head = ring_head_.load(std::memory_order_relaxed);
  if (head == ring_tail_.load(std::memory_order_acquire)) return nullptr;
  MidiHeader* h = ring_[head % kRing];
  ring_head_.store(head + 1, std::memory_order_release);
  return h;
}

void MidiInputAssembler::return_filling(std::uint64_t time) noexcept {
  if (filling_ == nullptr) return;
  MidiHeader* h = filling_;
  // Detached before the callback, because the receiver may queue the same header again from inside
  // it.
  filling_ = nullptr;
  if (callback_ != nullptr) callback_(handle_, kMimLongData, user_, reinterpret_cast<std::uintptr_t>(h), time);
}

void MidiInputAssembler::feed_sysex(const std::uint8_t* bytes, std::size_t n, std::uint64_t time) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    // Within the stream only a new 0xF0 ends the loss; buffers queued in the meantime wait for
    // that message.
    if (bytes[i] == 0xF0) losing_ = false;
    if (losing_) continue;
    if (filling_ == nullptr) {
      filling_ = next_buffer();
      if (filling_ == nullptr) {
        losing_ = true;  // the rest of this message would start a buffer in its middle
        continue;
      }
      filling_->bytes_recorded = 0;
    }
    filling_->data[filling_->bytes_recorded++] = bytes[i];
    // With 4-byte buffers, a 6-byte message comes back as 4 and 2 bytes; one of exactly 4 comes
    // back here, and the closing return_filling finds nothing to do.
    if (filling_->bytes_recorded >= filling_->buffer_length) return_filling(time);
  }
}

void MidiInputAssembler::deliver(const std::uint8_t* bytes, std::size_t n, std::uint64_t time) noexcept {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b >= 0xF8) {
      if (callback_ != nullptr) callback_(handle_, kMimData, user_, b, time);
      ++i;
      continue;
    }
    if (b == 0xF0 || (sysex_open_ && b < 0x80)) {
      if (b == 0xF0 && sysex_open_) return_filling(time);  // a new message ends the unfinished one
      sysex_open_ = true;
      // The run of this message's bytes up to its end, a real-time byte or
      // another status byte.
      std::size_t end = i + 1;
      while (end < n && bytes[end] < 0x80) ++end;
      const bool closed = end < n && bytes[end] == 0xF7;
      if (closed) ++end;
      feed_sysex(bytes + i, end - i, time);
      if (closed) {
        sysex_open_ = false;
        return_filling(time);
      }
      i = end;
      continue;
    }
    if (b == 0xF7) {  // an end without a beginning
      ++i;
      continue;
    }
    if (sysex_open_) {
      sysex_open_ = false;
      return_filling(time);
    }
    const int len = short_message_length(b);
    if (len == 0 || i + static_cast<std::size_t>(len) > n) return;  // stray data or a torn message
    std::uint32_t packed = b;
    // 0x90 0x3C 0x64 packs to 0x643C90.
    for (int k = 1; k < len; ++k) packed |= static_cast<std::uint32_t>(bytes[i + k]) << (8 * k);
    if (callback_ != nullptr) callback_(handle_, kMimData, user_, packed, time);
    i += static_cast<std::size_t>(len);
  }
}

void MidiInputAssembler::reset(std::uint64_t time) noexcept {
  sysex_open_ = false;
  losing_ = false;
  return_filling(time);
  // The callback must not call add_buffer during a reset: each header queued again would be taken
  // out again, and the loop would not end.
  while (MidiHeader* h = next_buffer()) {
    h->bytes_recorded = 0;
    if (callback_ != nullptr) callback_(handle_, kMimLongData, user_, reinterpret_cast<std::uintptr_t>(h), time);
  }
}

}  // namespace qvx::platform
