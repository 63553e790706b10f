#pragma once
// One running engine: the shared record, the services it runs on, the
// memory it obtained at start, and its private state. The engine library
// holds one; tests make their own on the virtual MIDI backend and the manual
// clock.

#include <atomic>
#include <cstdint>

#include "engine/engine_state.h"
#include "engine/messages.h"
#include "model/song_tables.h"
#include "platform/midi_service.h"
#include "platform/timer_service.h"

namespace qvx {

inline constexpr int kSoundingNotesBytes = 7472;  // 4-byte lead + 24 tracks x 3 sets x 100
inline constexpr int kSoundingListBytes = 100;
inline constexpr int kInQueueBytes = 1026;
inline constexpr int kSysexRingBytes = 2048;
inline constexpr int kSpareBufferBytes = 1024;

// What engine_init obtained; engine_cleanup frees exactly what is here.
struct EngineMemory {
  SongTables* tables = nullptr;
  std::uint8_t* sounding_notes = nullptr;
  std::uint8_t* spare = nullptr;
  std::uint8_t* in_queue = nullptr;
  std::uint8_t* sysex_ring = nullptr;
  DeviceCaps* out_caps = nullptr;
  DeviceCaps* in_caps = nullptr;
  MidiHeader out_headers[kPorts];
  std::uint8_t* out_buffers[kPorts] = {};
  MidiHeader in_headers[kInputBuffers];
  std::uint8_t* in_buffers[kInputBuffers] = {};
  bool timer_period_begun = false;
};

// State only the engine's callbacks touch.
struct EnginePrivate {
  std::uint32_t steps = 0;  // 2 ms steps run since the start
  // Input buffers that came back and still have to be posted to the program;
  // whichever callback holds the busy flag posts them, so the message ring
  // keeps one producer at a time.
  std::atomic<std::uint16_t> buffers_to_post{0};
};

// Posts the buffer-done messages waiting in e.run; the caller holds the busy flag.
struct Engine;
void post_returned_buffers(Engine& e) noexcept;

struct Engine {
  EngineState* s = nullptr;
  platform::MidiService* midi = nullptr;
  platform::TimerService* timer = nullptr;
  EngineMemory memory;
  EngineMessages messages;  // where `main_window` points after the start
  EnginePrivate run;
};

}  // namespace qvx
