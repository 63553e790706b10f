#pragma once
// The millisecond clock and the periodic timer the engine runs on. The real
// service is a thread with absolute deadlines (CLOCK_MONOTONIC); the manual
// service lets a test set the time and fire the timer step by step.

#include <cstdint>

namespace qvx::platform {

// (timer id, message, user word, reserved, reserved)
using TimerCallback = void (*)(std::uint16_t id, std::uint32_t message, std::uintptr_t user, std::uintptr_t,
                               std::uintptr_t);

struct TimerCaps {
  std::uint16_t period_min;
  std::uint16_t period_max;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Milliseconds, wrapping at 32 bits. Any thread; no locks.
  virtual std::uint32_t time_get_time() noexcept = 0;
  // The same clock in microseconds, without the wrap: time_get_time() is
  // the low 32 bits of time_get_time_us() / 1000. Any thread; no locks.
  virtual std::uint64_t time_get_time_us() noexcept = 0;
  // 0 on success.
  virtual int get_caps(TimerCaps& caps) = 0;
  virtual void begin_period(std::uint16_t period) = 0;
  virtual void end_period(std::uint16_t period) = 0;
  // Starts a periodic timer; returns its id, 0 on failure.
  virtual std::uint16_t set_event(std::uint16_t interval, std::uint16_t period, TimerCallback callback,
                                  std::uintptr_t user) = 0;
  // Stops the timer and returns only when its callback is no longer running.
  virtual void kill_event(std::uint16_t id) = 0;
};

}  // namespace qvx::platform
