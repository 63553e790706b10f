#include "engine/scheduler.h"

#include "engine/lifecycle.h"

namespace qvx {

// Timer thread: no locks, no allocation, no logging.
void engine_step(Engine& e) noexcept {
  EngineState& s = *e.s;
  e.run.steps += 1;
  const bool playing = s.stopped.load_seq_cst() == 0;
  if (playing && (s.ext_sync == 0 || s.ext_clock_credit > 0)) s.clock_accumulator += s.tick_increment;
  const auto target = static_cast<std::int32_t>(s.clock_accumulator.load() >> 12);
  s.target_position = target;
  if (target >= kEndOfTimeline) {
    s.position_overflow = 1;
    s.stopped.store_seq_cst(1);
  }
  s.next_step_time += 2;
}

// Timer thread: no locks, no allocation, no logging.
void TIMEFUNC(std::uint16_t, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) noexcept {
  auto* e = reinterpret_cast<Engine*>(user);
  EngineState& s = *e->s;
  std::uint8_t idle = 0;
  if (!s.engine_busy.compare_exchange(idle, 1)) return;
  post_returned_buffers(*e);
  // A late call runs every step that has fallen due since.
  while (static_cast<std::int32_t>(e->timer->time_get_time() - s.next_step_time) > 0) engine_step(*e);
  s.engine_busy.store_release(0);
}

}  // namespace qvx
