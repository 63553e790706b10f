#include "engine/transport.h"

#include "engine/halt.h"
#include "engine/locate.h"

namespace qvx {

void transport_play(EngineState& s, std::int32_t position) noexcept {
  locate(s, position);
  s.song_end_reached = 0;
  s.position_overflow = 0;
  s.stopped.store_seq_cst(0);
}

bool transport_stop(EngineState& s) noexcept {
  halt_engine(s);
  // Served by the housekeeping pass, which runs while stopped too.
  return request_and_wait(s, s.req_release_all);
}

}  // namespace qvx
