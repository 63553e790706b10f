#pragma once
// Synchronisation in the engine: following an external MIDI clock (start,
// continue, stop, clock with the tempo measurement and the 8-tick credit,
// song position pointer) and the metronome click. The clock output on the
// tick grid is the scheduler's; the transport messages the program sends
// are in engine/transport.h.

#include <cstdint>

#include "engine/engine.h"

namespace qvx {

// A real-time byte (0xF8, 0xFA-0xFC) that arrived at `arrival_us` on the
// engine's clock; ignored unless `ext_sync` is set.
// Busy flag's holder: no locks, no allocation, no logging.
void follow_realtime(Engine& e, std::uint8_t status, std::int64_t arrival_us) noexcept;

// A complete song position pointer (in sixteenths); ignored unless `ext_sync` is set.
// Busy flag's holder: no locks, no allocation, no logging.
void follow_song_position(Engine& e, int pointer) noexcept;

// Starts playback held at the first clock once the program has done the
// locate the engine asked for (`sync_locate_pending` cleared).
// Busy flag's holder: no locks, no allocation, no logging.
void release_held_start(Engine& e) noexcept;

// The tempo in whole BPM that `intervals` clock intervals spanning
// `span_us` give, rounded to the nearest; at least 1.
constexpr int clock_bpm(int intervals, std::int64_t span_us) noexcept {
  if (span_us < 1000) span_us = 1000;
  const std::int64_t bpm = (std::int64_t{2'500'000} * intervals + span_us / 2) / span_us;
  return bpm < 1 ? 1 : static_cast<int>(bpm);
}
inline constexpr int kClockCorrection = 5;       // BPM above the measured tempo while behind
inline constexpr int kClockIncrementPerBpm = 27;  // a little above the nominal 26.2
inline constexpr int kTicksPerClock = 8;

// The click of one tick: on the first tick of a beat while `click_now` or
// `click_always` is set, a note on and at once its note off on
// `click_port`, accented on the downbeat.
// Timer thread: no locks, no allocation, no logging.
void click_step(Engine& e) noexcept;
// Velocity of a click: `click_velocity` on the downbeat, 40 less (at least 1) otherwise.
constexpr std::uint8_t click_velocity_for(int click_velocity, bool downbeat) noexcept {
  const int v = downbeat ? click_velocity : click_velocity - 40;
  return static_cast<std::uint8_t>(v < 1 ? 1 : v > 127 ? 127 : v);
}

}  // namespace qvx
