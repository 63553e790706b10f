#include "engine/program_messages.h"

#include "engine/locate.h"

namespace qvx {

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
      if ((m.wparam == kLocateAlways || s.stopped.load_seq_cst() == 0 || s.song_position != m.lparam) &&
          !locate(s, m.lparam))
        break;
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
