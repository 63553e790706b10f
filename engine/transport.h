#pragma once
// The transport's minimum for headless use: play from a position and stop
// with every sounding note released, and the MIDI clock transport messages
// (start, song position pointer, continue, stop) that go out on the clock
// output ports while `clock_out_on` is set. Pattern or song mode is
// whatever `song_mode` says when play starts. Program thread.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx {

// The program's synchronisation settings (MIDI setup).
struct SyncSettings {
  int sync_out_delay = 0;  // ticks the clock output runs behind (+) or ahead (-) of the grid, -7..7
  int spp_offset = 1;      // sixteenths a song position pointer points ahead, 1..8
};

// Points every cursor at the position (locate), sends the clock start when
// clock output is on, and lets the engine play. False, and the transport
// stays as it was, when the engine did not pause.
[[nodiscard]] bool transport_play(EngineState& s, std::int32_t position, const SyncSettings& sync = {}) noexcept;

// Halts the engine, sends the clock stop when clock output is on and the
// engine was playing, and has the engine release every sounding note of
// every play set and cancel every sustain (bounded wait). True when the
// engine paused and served the release.
[[nodiscard]] bool transport_stop(EngineState& s) noexcept;

// Clock output transport messages, each to every port whose
// `clock_out_port` is set; nothing unless `clock_out_on` is set. The engine
// is stopped meanwhile (the messages go out through the immediate send).
// Start at p: 0xFA at 3072; elsewhere a song position pointer `spp_offset`
// sixteenths ahead and 0xFB, with the clock held back until the song gets
// there. 100 ms after each message.
void clock_out_start(EngineState& s, std::int32_t p, const SyncSettings& sync) noexcept;
// The song position pointer of p alone (a position chosen while the
// transport stands, or moved to while it runs), remembered as the last one
// sent.
void clock_out_position(EngineState& s, std::int32_t p, const SyncSettings& sync) noexcept;
// Resume after a pause: 0xFB, 50 ms.
void clock_out_resume(EngineState& s, const SyncSettings& sync) noexcept;
// Stop or pause: 0xFC, 20 ms; a stop also ends any hold.
void clock_out_stop(EngineState& s, bool pause) noexcept;

// The song position pointer (sixteenths after 3072) and the clock hold (ticks)
// of a start at p.
struct SongPointerStart {
  int pointer;
  std::int32_t hold;
};
SongPointerStart song_pointer_start(std::int32_t p, int spp_offset) noexcept;

}  // namespace qvx
