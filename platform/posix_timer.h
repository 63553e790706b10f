#pragma once
// The TimerService over POSIX: the millisecond clock is CLOCK_MONOTONIC (in
// 32-bit milliseconds, wrapping like the host's), or the clock a MIDI service's
// devices run on (the JACK frame clock) when one is given; every periodic timer is
// a thread of its own that sleeps to absolute deadlines, so that lateness of
// one call does not shift the next. The thread asks for SCHED_FIFO and runs
// without it when the system refuses.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/midi_service.h"
#include "platform/timer_service.h"

namespace qvx::platform {

inline constexpr std::uint16_t kTimerPeriodMin = 1;
inline constexpr std::uint16_t kTimerPeriodMax = 1000;
inline constexpr int kMaxTimers = 8;

class PosixTimerService final : public TimerService {
 public:
  // `realtime`: ask for SCHED_FIFO for the timer threads. `clock`: counts the
  // time instead of CLOCK_MONOTONIC (it must outlive the service); the
  // threads still sleep on CLOCK_MONOTONIC, and the engine runs its steps by
  // the clock's time.
  explicit PosixTimerService(bool realtime = true, ClockSource* clock = nullptr) noexcept;
  ~PosixTimerService() override;
  PosixTimerService(const PosixTimerService&) = delete;
  PosixTimerService& operator=(const PosixTimerService&) = delete;

  // Any thread; no locks.
  std::uint32_t time_get_time() noexcept override;
  std::uint64_t time_get_time_us() noexcept override;
  // Always {1, 1000}.
  int get_caps(TimerCaps& caps) override;
  // Nothing to do: the threads sleep to the nanosecond clock.
  void begin_period(std::uint16_t) override {}
  void end_period(std::uint16_t) override {}
  // Program thread. 0 when the interval lies outside 1..1000 ms, every timer
  // is in use, or the thread cannot start.
  std::uint16_t set_event(std::uint16_t interval, std::uint16_t period, TimerCallback callback,
                          std::uintptr_t user) override;
  // Program thread. Joins the timer's thread; from then on its callback is
  // not running and will not run again. Unknown ids are ignored.
  void kill_event(std::uint16_t id) override;

  // Timers whose thread got SCHED_FIFO (for diagnostics and tests).
  int realtime_timers() const noexcept { return realtime_granted_.load(); }

  struct Timer;

 private:
  bool realtime_;
  ClockSource* clock_;
  std::uint16_t next_id_ = 1;
  std::array<std::unique_ptr<Timer>, kMaxTimers> timers_;  // each starts empty; no initializer, so that clang need not see Timer here
  std::atomic<int> realtime_granted_{0};
};

}  // namespace qvx::platform
