/*
 * Starts and stops playback and sends the MIDI clock messages that go with it. Play locates first,
 * sends its messages while the engine still stands, and clears `stopped` last; stop halts the
 * engine before it sends anything. The messages share one send buffer in the state, so these calls
 * must not overlap.
 */
#include "engine/transport.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "engine/halt.h"
#include "engine/locate.h"

namespace qvx {

namespace {

// The spacing between transport messages that the receiving devices need.
// A test's pump stands for one millisecond per call.
void pause_ms(EngineState& s, int ms) noexcept {
  if (s.wait_pump != nullptr) {
    for (int i = 0; i < ms; ++i) s.wait_pump(s);
    return;
  }
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  // nanosleep writes the time left back into `ts`, so an interrupted pause goes on instead of
  // starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void send_to_clock_ports(EngineState& s, std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0) noexcept {
  for (int port = 0; port < kPorts; ++port) {
    if (s.clock_out_port[port] == 0) continue;
    // Each port's request is waited for before the next port overwrites the buffer; a failed one
    // does not keep the rest from being sent.
    s.send_message[0] = status;
    s.send_message[1] = data1;
    s.send_message[2] = data2;
    s.send_port = static_cast<std::uint8_t>(port);
    (void)request_and_wait(s, s.send_request);
  }
}

}  // namespace

// For p = 3172 and offset 1, d is 100: the pointer is 100 / 48 + 1 = 3 and the hold 48 - 4 = 44
// ticks, which ends at 3216, exactly sixteenth 3.
SongPointerStart song_pointer_start(std::int32_t p, int spp_offset) noexcept {
  const int offset = std::clamp(spp_offset, 1, 8);
  if (p <= kSongStart) return {0, kSongStart - p};
  const std::int32_t d = p - kSongStart;
  // The pointer has 14 bits.
  return {std::min<int>(d / 48 + offset, 16383), offset * 48 - d % 48};
}

void clock_out_start(EngineState& s, std::int32_t p, const SyncSettings& sync) noexcept {
  if (s.clock_out_on == 0) return;
  s.clock_out_phase = 0;
  s.clock_out_shift = static_cast<std::int8_t>(std::clamp(sync.sync_out_delay, -7, 7));
  // 0xFA means the song's beginning, so an earlier p takes the other path, with pointer 0 and a
  // hold up to 3072.
  if (p == kSongStart) {
    send_to_clock_ports(s, 0xFA);
    pause_ms(s, 100);
    s.clock_out_hold = 0;
    return;
  }
  s.clock_out_hold = song_pointer_start(p, sync.spp_offset).hold;
  clock_out_position(s, p, sync);
  pause_ms(s, 100);
  send_to_clock_ports(s, 0xFB);
  pause_ms(s, 100);
}

void clock_out_position(EngineState& s, std::int32_t p, const SyncSettings& sync) noexcept {
  if (s.clock_out_on == 0) return;
  const SongPointerStart sp = song_pointer_start(p, sync.spp_offset);
  // Seven bits a byte, low part first: 300 goes out as 44, 2.
  send_to_clock_ports(s, 0xF2, static_cast<std::uint8_t>(sp.pointer & 0x7F), static_cast<std::uint8_t>(sp.pointer >> 7));
  s.sync_aux = p;
}

void clock_out_resume(EngineState& s, const SyncSettings& sync) noexcept {
  if (s.clock_out_on == 0) return;
  s.clock_out_phase = 0;
  s.clock_out_shift = static_cast<std::int8_t>(std::clamp(sync.sync_out_delay, -7, 7));
  send_to_clock_ports(s, 0xFB);
  pause_ms(s, 50);
}

void clock_out_stop(EngineState& s, bool pause) noexcept {
  if (s.clock_out_on == 0) return;
  send_to_clock_ports(s, 0xFC);
  pause_ms(s, 20);
  s.sync_aux = -1;
  // A pause keeps the hold, because clock_out_resume does not work out a new one.
  if (!pause) s.clock_out_hold = 0;
}

bool transport_play(EngineState& s, std::int32_t position, const SyncSettings& sync) noexcept {
  if (!locate(s, position)) return false;
  clock_out_start(s, s.song_position, sync);
  s.song_end_reached = 0;
  s.position_overflow = 0;
  // Last, since the engine may play from this store on.
  s.stopped.store_seq_cst(0);
  return true;
}

bool transport_stop(EngineState& s) noexcept {
  // A stop keeps `stopped` set even when the engine is slow to pause.
  const Halt halt = halt_engine(s);
  // An engine that already stood gets no second 0xFC.
  if (halt.was_running) clock_out_stop(s, false);
  // Served by the housekeeping pass, which runs while stopped too.
  const bool released = request_and_wait(s, s.req_release_all);
  return halt.paused && released;
}

}  // namespace qvx
