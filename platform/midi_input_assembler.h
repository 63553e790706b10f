#pragma once
// Turns the byte messages an input backend receives into the callbacks of the
// MIDI service: short messages as kMimData (packed status | data1 << 8 |
// data2 << 16), system-exclusive bytes into the buffers handed in with
// add_buffer, each returned with kMimLongData when it is full or the message
// ended. Real-time bytes inside a system-exclusive message go out as short
// messages at once; a status byte ends an unfinished system-exclusive
// message. Bytes that find no buffer are lost, as with the host's driver,
// and so is the rest of their message: no buffer begins in the middle of one.
//
// Threads: deliver runs on the input thread; add_buffer on the program
// thread before the input starts, and then only from the callback deliver
// calls (a single-producer single-consumer ring either way); reset runs on
// the program thread while deliver is known not to run.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/midi_service.h"

namespace qvx::platform {

class MidiInputAssembler {
 public:
  static constexpr std::uint32_t kRing = 32;  // a power of two above the engine's 16 buffers

  void set_target(MidiCallback callback, std::uint16_t handle, std::uintptr_t user) noexcept {
    callback_ = callback;
    handle_ = handle;
    user_ = user;
  }

  // See above for the threads. False when the ring is full or the buffer unusable.
  [[nodiscard]] bool add_buffer(MidiHeader* header) noexcept;

  // Input thread: no allocation, no locks. `time` goes out as param2.
  void deliver(const std::uint8_t* bytes, std::size_t n, std::uint64_t time) noexcept;

  // Program thread, with deliver not running: returns the buffer being
  // filled and every waiting one through the callback.
  void reset(std::uint64_t time) noexcept;

 private:
  MidiHeader* next_buffer() noexcept;
  void return_filling(std::uint64_t time) noexcept;
  void feed_sysex(const std::uint8_t* bytes, std::size_t n, std::uint64_t time) noexcept;

  MidiCallback callback_ = nullptr;
  std::uint16_t handle_ = 0;
  std::uintptr_t user_ = 0;
  MidiHeader* ring_[kRing] = {};
  std::atomic<std::uint32_t> ring_head_{0};  // next to fill (consumer)
  std::atomic<std::uint32_t> ring_tail_{0};  // next free slot (producer)
  MidiHeader* filling_ = nullptr;
  bool sysex_open_ = false;
  bool losing_ = false;  // a byte of the open message found no buffer
};

// Bytes of a short message from its status byte; 0 for a data byte and for
// the system-exclusive bytes 0xF0 and 0xF7.
[[nodiscard]] int short_message_length(std::uint8_t status) noexcept;

}  // namespace qvx::platform
