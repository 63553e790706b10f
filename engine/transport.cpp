#include "engine/transport.h"

#include "engine/halt.h"
#include "engine/locate.h"

namespace qvx {

bool transport_play(EngineState& s, std::int32_t position) noexcept {
  if (!locate(s, position)) return false;
  s.song_end_reached = 0;
  s.position_overflow = 0;
  s.stopped.store_seq_cst(0);
  return true;
}

bool transport_stop(EngineState& s) noexcept {
  // A stop keeps `stopped` set even when the engine is slow to pause.
  const Halt halt = halt_engine(s);
  // Served by the housekeeping pass, which runs while stopped too.
  const bool released = request_and_wait(s, s.req_release_all);
  return halt.paused && released;
}

}  // namespace qvx
