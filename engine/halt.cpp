/*
 * Hands work between the program thread and the engine by polling shared atomics instead of taking
 * locks. A halt raises `stopped`, then waits for `engine_busy` to drop; requests and mixer posts
 * store a value for the engine to take. The waits share one pattern: test the atomic, give up
 * after kRequestWaitMs, pause, test again.
 */
#include "engine/halt.h"

#include <time.h>

namespace qvx {

void pause_briefly(EngineState& s) noexcept {
  if (s.wait_pump != nullptr) {
    s.wait_pump(s);
    return;
  }
  timespec ts{0, 500'000};
  nanosleep(&ts, nullptr);
}

bool post_mixer_port(EngineState& s, int port) noexcept {
  const auto wanted = static_cast<std::int16_t>(port);
  const std::uint32_t start = monotonic_ms();
  std::int16_t seen = s.mixer_pending_port.load();
  for (;;) {
    // A read-modify-write also when the port is pending already: the
    // engine's taking of the port then reads this write and sees every value
    // written before it.
    if (seen == -1 || seen == wanted) {
      if (s.mixer_pending_port.compare_exchange(seen, wanted)) return true;
      continue;
    }
    if (!engine_running(s) || monotonic_ms() - start >= kRequestWaitMs) return false;
    pause_briefly(s);
    seen = s.mixer_pending_port.load();
  }
}

std::uint32_t monotonic_ms() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast drops the high bits, but an unsigned difference stays right across the wrap: from
  // 4294967290 to 10 is 16 ms.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u);
}

bool engine_running(const EngineState& s) noexcept {
  return s.timer_id != 0 || s.wait_pump != nullptr;
}

bool wait_engine_pass(EngineState& s) noexcept {
  const std::uint32_t start = monotonic_ms();
  while (s.engine_busy.load_seq_cst() != 0) {
    if (monotonic_ms() - start >= kRequestWaitMs) return false;
    pause_briefly(s);
  }
  return true;
}

Halt halt_engine(EngineState& s) noexcept {
  // Read before the store overwrites it: resume_engine needs the old value to leave an already
  // stopped engine stopped.
  const bool was_running = s.stopped.load_seq_cst() == 0;
  s.stopped.store_seq_cst(1);
  return {wait_engine_pass(s), was_running};
}

void resume_engine(EngineState& s, bool was_running) noexcept {
  if (was_running) s.stopped.store_seq_cst(0);
}

bool request_and_wait(EngineState& s, Relaxed<std::uint8_t>& request) noexcept {
  if (!engine_running(s)) {
    request.store_release(0);
    return false;
  }
  request.store_release(1);
  const std::uint32_t start = monotonic_ms();
  while (request.load_acquire() != 0) {
    if (monotonic_ms() - start >= kRequestWaitMs) {
      // Withdrawn on timeout, so the byte does not stay set for a later pass once the caller was
      // told false.
      request.store_release(0);
      return false;
    }
    pause_briefly(s);
  }
  return true;
}

}  // namespace qvx
