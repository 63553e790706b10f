#pragma once
// MIDI input: the input callback's queue and system-exclusive ring, the
// parser that rebuilds messages with running status, the filters and the
// controller remap, the step-input chord collector, the capture into the
// free event pool, MIDI thru with the current track's values, and the
// engine's own output fed back under internal recording.
//
// Every incoming byte is queued with its arrival time and read twice. The
// live pass reads it at once (thru, the chord collector), so that what is
// played is heard without waiting for the timer. The timed pass reads it
// when the engine's 2 ms steps have reached its arrival (capture, the
// external clock), so that a message is captured at the song position of
// its arrival, under the punch and cycle state in force then, whatever the
// timer interval.

#include <cstdint>

#include "engine/engine.h"

namespace qvx {

// Back to the start values; program thread, before the input opens.
void reset_input_state(InputState& in) noexcept;

// Runs both passes over what the input queue holds, and reports a queue
// overflow (message 1028, code 10). Called by the input callback when it
// holds the busy flag and by the timer callback at its drain points.
// Busy flag's holder: no locks, no allocation, no logging.
void drain_input(Engine& e) noexcept;

// The engine's own output fed back into the input path (internal
// recording, the mixer's recorded moves): one byte, parsed at once and
// captured at the tick being played.
// Busy flag's holder (timer thread): no locks, no allocation, no logging.
void queue_input(Engine& e, std::uint8_t byte) noexcept;
// The same for a short message: status, data 1, and data 2 unless the
// status is 0xC0-0xDF.
// Busy flag's holder (timer thread): no locks, no allocation, no logging.
void queue_input_message(Engine& e, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

// The song position at an arrival time on the engine's clock, as the
// engine's steps run through it: interpolated within the step, held while
// stopped or while an external clock grants no ticks.
// Busy flag's holder: no locks, no allocation, no logging.
std::int32_t position_at(Engine& e, std::int64_t arrival_us) noexcept;

// The scheduler's cycle jump at the tick that fell due at `due_us`: what
// was heard before it but arrives after it goes to the next take, at the
// left locator (the pass it was played in has been filed).
// Timer thread: no locks, no allocation, no logging.
void note_cycle_jump(Engine& e, std::int32_t left, std::uint64_t due_us) noexcept;

// Named positions in EngineState::step_chord_state.
inline constexpr int kChordHeld = 0;
inline constexpr int kChordReady = 1;
inline constexpr int kChordSize = 2;
inline constexpr int kChordCollected = 3;
inline constexpr int kChordPositionLow = 4;
inline constexpr int kChordPositionHigh = 5;
inline constexpr int kChordPedal = 6;
inline constexpr int kChordNotes = 50;
// Bytes of one collected note in EngineState::step_chord.
inline constexpr int kChordNoteReleased = 4;
inline constexpr int kChordNoteStatus = 5;

// The chord's position as the collector stored it.
inline std::int32_t step_chord_position(const EngineState& s) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint16_t>(s.step_chord_state[kChordPositionLow].load()) |
                                   (static_cast<std::uint32_t>(static_cast<std::uint16_t>(
                                        s.step_chord_state[kChordPositionHigh].load()))
                                    << 16));
}

// Blocks that must stay free beyond the one the capture moves into, so that
// the commit can always end the captured run and the program can still take
// blocks at the tail.
inline constexpr int kCaptureReserveBlocks = 3;

}  // namespace qvx
