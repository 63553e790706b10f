#pragma once
// One running engine: the shared record, the services it runs on, the
// memory it obtained at start, and its private state. The engine library
// holds one; tests make their own on the virtual MIDI backend and the manual
// clock.

#include <atomic>
#include <cstdint>

#include "engine/engine_state.h"
#include "engine/follow_state.h"
#include "engine/input_state.h"
#include "engine/messages.h"
#include "model/song_tables.h"
#include "platform/midi_service.h"
#include "platform/timer_service.h"

namespace qvx {

inline constexpr int kSoundingNotesBytes = 7472;  // 4-byte lead + 24 tracks x 3 sets x 100, then MIDI thru's
inline constexpr int kSoundingListBytes = 100;
inline constexpr int kThruNotesOffset = 4 + kTracks * 3 * kSoundingListBytes;
static_assert(kThruNotesOffset + 2 * 45 + 1 <= kSoundingNotesBytes);
inline constexpr int kInQueueBytes = 1026;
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

inline constexpr int kSoundingEntries = 45;  // two bytes each, a zero byte ends the list
inline constexpr int kHousekeepingSteps = 11;
inline constexpr std::uint32_t kImmediateNoteMs = 250;

// What a track's sounding notes were started with (port, channel, transpose,
// the row's transpose): when the track's values
// differ at a tick, or the track may not sound, its notes are released
// before that tick's events (release_if_changed in engine/output.h).
struct ListParams {
  std::uint8_t port = 0;
  std::uint8_t channel = 0;
  std::int8_t transpose = 0;
  std::int8_t row_transpose = 0;
  bool operator==(const ListParams&) const = default;
};

// State only the engine's callbacks touch.
struct EnginePrivate {
  std::uint32_t steps = 0;  // 2 ms steps run since the start
  // Per port and channel: a track's controller 64 above 63 went out.
  bool sustain[kPorts][kChannels] = {};
  // Per play set, track and sounding-notes entry, the port the note sounds
  // on: a track whose port changes while its notes sound still releases
  // them where they sound.
  std::uint8_t entry_port[kPlaySets][kTracks][kSoundingEntries] = {};
  // Per entry, the note that started it (note_source in engine/output.h), by
  // which its stop finds it.
  std::uint16_t entry_source[kPlaySets][kTracks][kSoundingEntries] = {};
  // Per play set and track, the port, channel and transpose its sounding
  // notes were started with.
  ListParams list_params[kPlaySets][kTracks] = {};
  // Immediate send: the last note sent, due a note-off at `immediate_off_time`.
  bool immediate_pending = false;
  std::uint8_t immediate_port = 0;
  std::uint8_t immediate_status = 0;
  std::uint8_t immediate_note = 0;
  std::uint32_t immediate_off_time = 0;
  // Clock output: ticks during which a shifted clock grid sends no second clock.
  std::int8_t clock_holdoff = 0;
  // When what is sent now is to reach its device: the tick's delivery time
  // while a tick plays, kSendInOrder while requests are served, kSendNow
  // otherwise (thru, the immediate send, mixer values, the chase).
  platform::DueTime send_due = platform::kSendNow;
  // Where a tick served by an external clock goes (its place after the
  // clock's stamp); 0 while the timer's steps play.
  std::uint64_t served_tick_due = 0;
  // The step being run, in microseconds of the engine clock.
  std::uint64_t step_us = 0;
  // What the clock advanced by at the last step: the due time of a tick
  // inside a step follows from it and the clock's excess over the tick.
  std::uint64_t last_increment = 0;
  // Input buffers that came back and still have to be posted to the program;
  // whichever callback holds the busy flag posts them, so the message ring
  // keeps one producer at a time.
  std::atomic<std::uint16_t> buffers_to_post{0};
  // The MIDI input path (engine/input.h).
  InputState input;
  // Following the JACK transport (engine/follow.h).
  TransportFollower follow;
};

// Posts the buffer-done messages waiting in e.run; the caller holds the busy flag.
struct Engine;
void post_returned_buffers(Engine& e) noexcept;

// Where EngineState::device_binder points after the start
// (engine/lifecycle.h bind_devices_by_name).
class EngineDeviceBinder final : public DeviceBinder {
 public:
  explicit EngineDeviceBinder(Engine& e) noexcept : e_(e) {}
  DeviceBinding bind_by_name(const WantedDevices& wanted) override;
  void list_devices(std::vector<platform::DeviceInfo>& outputs, std::vector<platform::DeviceInfo>& inputs) override;
  DeviceBinding set_devices(const WantedDevices& chosen) override;
  bool device_changes(std::uint32_t& count) override;

 private:
  Engine& e_;
};

struct Engine {
  EngineState* s = nullptr;
  platform::MidiService* midi = nullptr;
  platform::TimerService* timer = nullptr;
  EngineMemory memory;
  EngineMessages messages;  // where `main_window` points after the start
  EnginePrivate run;
  EngineDeviceBinder binder{*this};
};

}  // namespace qvx
