#include "engine/program_messages.h"

#include <algorithm>

#include "engine/follow.h"
#include "engine/locate.h"
#include "model/tempo_map.h"

namespace qvx {

namespace {

// The follower's locate: the tick at the transport frame through the song's
// tempo track (bar 1 at frame 0), the cursors placed there, and what the
// engine anchors its start on. False when the engine did not pause.
bool locate_at_frame(EngineState& s) noexcept {
  const std::uint64_t frame = s.follow_locate_frame;
  const std::uint32_t rate = s.follow_locate_rate;
  if (rate == 0) return false;
  const TempoMap map = played_map(s);
  const auto frames = static_cast<std::int64_t>(frame);
  const std::int32_t tick = std::max(frames_to_tick(map, kSongStart, frames, rate), kSongStart);
  if (!locate(s, tick)) return false;
  // The tempo in force there, also where the song stood at the tick already.
  if (s.tempo_track_on != 0) s.track_tempo = static_cast<std::int16_t>(tempo_at_tick(map, tick));
  s.follow_located_tick = tick;
  s.follow_located_offset = std::max<std::int64_t>(frames - ticks_to_frames(map, kSongStart, tick, rate), 0);
  s.follow_located_frame = frame;
  return true;
}

}  // namespace

bool serve_engine_message(EngineState& s, EngineMessage& m) noexcept {
  EngineMessages* ring = s.main_window;
  if (ring == nullptr || !ring->take(m)) return false;
  switch (m.message) {
    case kMsgInputBufferDone:
      if (m.wparam < kInputBuffers) s.in_sysex_done_mask.fetch_and(static_cast<std::uint16_t>(~(1u << m.wparam)));
      s.in_sysex_aux = 0;
      break;
    case kMsgLocate:
      // A stopped engine already at the position has every cursor there:
      // the master's start then goes on at once.
      // A locate the engine refused (it did not pause) leaves the start held.
      if (m.wparam == kLocateAtFrame) {
        // An earlier message served this request already.
        if (s.sync_locate_pending.load_acquire() == 0) break;
        if (!locate_at_frame(s)) break;
      } else if ((s.stopped.load_seq_cst() == 0 || s.song_position != m.lparam) && !locate(s, m.lparam)) {
        break;
      }
      s.sync_locate_pending.store_release(0);
      break;
    default:
      break;
  }
  return true;
}

std::string engine_error_text(const EngineMessage& m) {
  std::string text = "Error " + std::to_string(m.wparam) + "!";
  if (m.wparam == kEngineErrorStall)
    text += "\nPlayback was held up for " + std::to_string(m.lparam) +
            " ms: the engine went on from there and released the sounding notes.";
  return text;
}

}  // namespace qvx
