#pragma once
// The engine's way out: the send operations over the four output ports, the
// controller memory the mixer shows, sounding-notes lists and sustain
// memory, the requests the program hands over, the mixer's pending values,
// the immediate send, the chase send and system-exclusive output of track
// data. Everything here runs in the timer callback.

#include <cstdint>

#include "engine/engine.h"

namespace qvx {

// Back to the start values of the engine-private output state.
// Program thread, before the timer starts.
void reset_engine_private(EnginePrivate& run) noexcept;

// Track data, releases, sustain cancels and the click: echo into the input
// queue under internal recording, the port's device, then controller memory.
// Timer thread: no locks, no allocation, no logging.
void send_short(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
// Requests, chase, thru and the immediate send: device, then controller memory.
// Busy flag's holder (the timer thread, or the input thread for thru): no
// locks, no allocation, no logging.
void send_engine(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
// The mixer's pending values: device only.
// Timer thread: no locks, no allocation, no logging.
void send_raw(Engine& e, int port, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

// What the send operations remember of controller and program changes.
// Timer thread: no locks, no allocation, no logging.
void update_controller_memory(EngineState& s, int port, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2) noexcept;

// Sends the system-exclusive message at the track's `current_event` on the
// track's port in parts of at most 1000 bytes, each after the previous long
// message was reported done (bounded wait), and leaves `current_event` on
// the message's last slot. `track` is the index for the activity display.
// Timer thread: no locks, no allocation, no logging (the bounded wait is the
// one wait the engine has).
void send_sysex(Engine& e, TrackParams& tp, int track) noexcept;
inline constexpr int kSysexPartBytes = 1000;
inline constexpr std::uint32_t kLongOutWaitMs = 20;

// A sounding-notes list: from `start` to `end` in the shared block, two
// bytes an entry (the note-off status and the note exactly as the note went
// out; a zero byte ends it; at most 45 entries), and beside it, per entry,
// the port the note sounds on and the note that started it (`note_source`:
// the event's channel and note before any mapping). A stop finds its entry
// by that source, so its note-off goes out where and as its note went out,
// whatever the track's transpose, channel or port became meanwhile.
struct SoundingList {
  std::uint8_t* start;
  std::uint8_t*& end;
  std::uint8_t* ports;
  std::uint16_t* sources;
};
struct SoundingEntry {
  bool found = false;
  std::uint8_t port = 0;
  std::uint8_t off_status = 0;
  std::uint8_t note = 0;
};
inline std::uint16_t note_source(std::uint8_t status, std::uint8_t note) noexcept {
  return static_cast<std::uint16_t>(((status & 0x0F) << 8) | note);
}
// Appends an entry. A full list gives its last entry to the new note and
// returns the entry it displaced, whose note the caller ends (a note with no
// entry could never be ended).
// Busy flag's holder: no locks, no allocation, no logging.
SoundingEntry list_note_started(SoundingList l, int port, std::uint8_t off_status, std::uint8_t note,
                                std::uint16_t source) noexcept;
// The first entry started by `source`, or -1.
// Busy flag's holder: no locks, no allocation, no logging.
int list_find(const SoundingList& l, std::uint16_t source) noexcept;
// Removes entry `j` (the last entry takes its place) and returns it.
// Busy flag's holder: no locks, no allocation, no logging.
SoundingEntry list_take(SoundingList l, int j) noexcept;

// A play set's track list (hanging_lists with the engine's per-entry arrays).
// Timer thread: no locks, no allocation, no logging.
SoundingList track_list(Engine& e, int set, int track) noexcept;

// Releases the track's sounding notes when it may not sound or its values
// are not those its notes started with (`list_params`, which each note
// start sets).
// Timer thread: no locks, no allocation, no logging.
void release_if_changed(Engine& e, int set, int track, const ListParams& now, bool sounds) noexcept;

// Note-offs (velocity 64) for every entry of one track's list in a play set; empties it.
// Timer thread: no locks, no allocation, no logging.
void release_track(Engine& e, int set, int track) noexcept;
// Controller 64 value 0 when a track's sustain on that port and channel is on.
// Timer thread: no locks, no allocation, no logging.
void cancel_sustain(Engine& e, int port, int channel) noexcept;
// Every sustain that is on.
// Timer thread: no locks, no allocation, no logging.
void cancel_all_sustain(Engine& e) noexcept;

// Which ports' devices are missing, into `devices_missing`.
// Timer thread: no locks, no allocation, no logging.
void note_device_states(Engine& e) noexcept;

// What a stop releases: the sounding notes of every play set's tracks, every
// sustain that is on, and the ports' running status.
// Timer thread: no locks, no allocation, no logging.
void release_all_notes(Engine& e) noexcept;

// The housekeeping pass of every 11th step: the device states, the requests in their order
// (release all, one track, the changed tracks, thru, all notes off, reset, full volume;
// and the release of what thru has sounding when the input just went missing),
// the pending mixer values, then the immediate send.
// Timer thread: no locks, no allocation, no logging.
void housekeeping(Engine& e) noexcept;

// The chase table's values, channel by channel and port by port.
// Timer thread: no locks, no allocation, no logging.
void send_chase(Engine& e) noexcept;

}  // namespace qvx
