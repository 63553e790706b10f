#pragma once
// The timer callback's work: fixed 2 ms steps against the system clock, and
// per tick the cycle, the tempo and signature tracks, the song rows, the
// clock output, the three play sets and the bar counters.

#include <cstdint>

#include "engine/engine.h"
#include "engine/velocity.h"

namespace qvx {

// One 2 ms step: play the ticks that fell due, serve the housekeeping pass
// every 11th step, advance the clock.
// Timer thread: no locks, no allocation, no logging.
void engine_step(Engine& e) noexcept;

// The ticks the latest external clock granted, played at once, each due at
// the clock's stamp plus its place at the measured tick spacing: they are
// known at the clock, so they need no output latency to land on the
// master's grid (the JACK output adds its period and margin).
// Busy flag's holder: no locks, no allocation, no logging.
void serve_clock(Engine& e) noexcept;

// Plays the tick at `song_position` with everything it sends due at `due`
// (on the engine clock); false when the tick stopped playback.
// Busy flag's holder: no locks, no allocation, no logging.
bool play_tick_due(Engine& e, std::uint64_t due) noexcept;

// The current step's time in microseconds of the engine clock (from
// `next_step_time`, which wraps at 32 bits of milliseconds).
// Timer thread: no locks, no allocation, no logging.
std::uint64_t step_time_us(Engine& e) noexcept;

// The request's half of what each tick does first: every track of the
// play sets that play now whose sounding notes started with other values
// (port, channel, transpose, the row's transpose) or that may no longer
// sound (muted, not enabled, muted in its row) has them released; and
// every note that sounds on a port's channel the mixer mutes or solos away
// ends (with that channel's held sustain), the others sounding on.
// Timer thread: no locks, no allocation, no logging.
void release_changed_notes(Engine& e) noexcept;

// The most a late timer call catches up: beyond it the backlog is dropped.
inline constexpr std::int32_t kMaxCatchUpMs = 100;

// The first event at or after local time p of a chain, skipping whole
// blocks first (never into a block that starts inside a system-exclusive
// message).
// Timer thread: no locks, no allocation, no logging.
Event* seek_track(Event* first, std::int32_t p) noexcept;

}  // namespace qvx
