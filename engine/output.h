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

// A sounding-notes list from `start` to `end` (two bytes an entry: note-off
// status, note; a zero byte ends it; at most 45 entries, a 46th overwrites
// the 45th) with the port of each entry in `ports`. The play sets' lists
// and MIDI thru's.
// Busy flag's holder: no locks, no allocation, no logging.
void list_note_started(std::uint8_t* start, std::uint8_t*& end, std::uint8_t* ports, int port, std::uint8_t off_status,
                       std::uint8_t note) noexcept;
// Removes the first entry of that port, status and note.
// Busy flag's holder: no locks, no allocation, no logging.
void list_note_stopped(std::uint8_t* start, std::uint8_t*& end, std::uint8_t* ports, int port, std::uint8_t off_status,
                       std::uint8_t note) noexcept;

// Sounding-notes lists of a play set's track (two bytes an entry: note-off
// status, note; a zero byte ends the list; at most 45 entries, a 46th
// overwrites the 45th), each entry with the port it sounds on.
// Timer thread: no locks, no allocation, no logging.
void note_started(Engine& e, int set, int track, int port, std::uint8_t off_status, std::uint8_t note) noexcept;
// Removes the first entry of that port, status and note.
// Timer thread: no locks, no allocation, no logging.
void note_stopped(Engine& e, int set, int track, int port, std::uint8_t off_status, std::uint8_t note) noexcept;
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
// (and the release of what thru has sounding when the input just went missing),
// the pending mixer values, then the immediate send.
// Timer thread: no locks, no allocation, no logging.
void housekeeping(Engine& e) noexcept;

// The chase table's values, channel by channel and port by port.
// Timer thread: no locks, no allocation, no logging.
void send_chase(Engine& e) noexcept;

}  // namespace qvx
