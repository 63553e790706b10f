#pragma once
// The engine-private state of the MIDI input path: the queue's indexes and
// arrival times, the system-exclusive ring's indexes, the parsers, the
// external-clock follower and the thru notes' ports. Touched by the busy
// flag's holder only, except the fields the input callback writes as the
// queue's and the ring's producer (marked below).

#include <atomic>
#include <cstdint>

#include "model/event.h"

namespace qvx {

// The MIDI input queue: 1025 positions in the 1026-byte `in_queue`, empty
// when the write index equals the read index, so 1024 bytes fit.
inline constexpr int kInQueuePositions = 1025;
// The system-exclusive ring. It holds what the input buffers bring until the
// engine's step reaches the bytes' arrival, so it takes the sixteen input
// buffers' worth.
inline constexpr std::uint32_t kSysexRingBytes = 32768;
static_assert((kSysexRingBytes & (kSysexRingBytes - 1)) == 0);
// A queue entry of our own (an undefined real-time status on the wire, never
// queued from the input): "the next n bytes of the sysex ring arrived here",
// followed by two data bytes holding n and a lost flag.
inline constexpr std::uint8_t kSysexChunkMarker = 0xF9;
inline constexpr int kThruEntries = 45;

// A system-exclusive message being written into the capture.
struct SysexCapture {
  bool active = false;     // between its 0xF0 and its 0xF7
  bool capturing = false;  // its bytes go into the capture
  bool first_slot = false; // the next bytes go into the 0xF0 event itself
  int index = 0;           // byte index within the current slot
  Event* slot = nullptr;   // the slot being filled
};

// One byte parser (running status, system-common counts, the message being
// rebuilt). Each reader of the queue keeps its own.
struct InputParser {
  std::uint8_t status = 0;       // input status; 0 = none yet
  std::uint8_t expected = 0;     // data bytes of a channel message
  std::uint8_t common_left = 0;  // system-common data bytes still expected
  std::uint8_t have = 0;         // data bytes of the message stored so far
  std::uint8_t data[2] = {};
  std::int32_t time = 0;         // the message's capture time
  std::uint8_t spp_lsb = 0;
  std::uint8_t marker_left = 0;  // data bytes of a sysex chunk marker still expected
  std::uint16_t marker_count = 0;
  SysexCapture sysex;            // a message from the queue itself (internal recording)
};

// Following an external MIDI clock.
struct ClockFollower {
  bool running = false;
  bool first_clock_pending = false;
  bool held = false;  // a clock came while a locate posted to the program was pending
  std::uint32_t count = 0;
  std::int64_t times_us[9] = {};  // arrival of the last 9 clocks
  int write = 0;
  int oldest = 1;
  int correction = 0;  // BPM
  // The ticks of the latest clock are served as soon as it is counted, each
  // placed from the clock's own stamp at the measured tick spacing.
  bool serve = false;         // a clock granted ticks not served yet
  bool serving = false;       // serve_clock is under way
  std::int64_t stamp_us = 0;  // the clock's arrival
  std::int64_t spacing_ns = 0;  // one tick at the measured tempo
  std::int32_t grant_position = 0;  // the song position of its first tick
  std::int32_t next_k = 0;    // the next tick's place after the stamp, in ticks
};

struct InputState {
  // --- the queue: the input callback produces, the busy flag's holder reads
  // it twice: the live pass at once (thru, step input), the timed pass when
  // the engine's step has reached each byte's arrival (capture, sync).
  std::atomic<std::uint16_t> write{0};  // producer
  std::atomic<std::uint16_t> live_read{0};
  std::atomic<std::uint16_t> timed_read{0};
  std::atomic<bool> overflow{false};  // producer sets, the busy holder reports
  std::int64_t arrival_us[kInQueuePositions] = {};  // producer writes with the bytes

  // --- the sysex ring: the input callback produces, the timed pass reads.
  std::atomic<std::uint32_t> ring_write{0};
  std::atomic<std::uint32_t> ring_read{0};

  // --- the input callback's own
  std::atomic<bool> in_callback{false};
  std::atomic<bool> closing{false};  // the engine is shutting the input down
  bool long_open = false;            // a system-exclusive message is arriving
  bool long_lost = false;            // a buffer of the arriving message was lost

  // --- the busy flag's holder's
  InputParser live;
  InputParser timed;
  InputParser echo;  // the engine's own output fed back (internal recording, mixer moves)
  SysexCapture ring_sysex;
  bool ring_lost = false;  // a chunk of the open message found no room
  ClockFollower clock;
  std::uint8_t thru_port_of[kThruEntries] = {};      // the port each thru note sounds on
  std::uint16_t thru_source_of[kThruEntries] = {};   // the key that started it (channel, note as played)
  // The last cycle jump: when its tick fell due, and the left locator.
  bool jump_valid = false;
  std::uint64_t jump_due_us = 0;
  std::int32_t jump_left = 0;
};

}  // namespace qvx
