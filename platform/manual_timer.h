#pragma once
// A timer service whose clock the test sets: the periodic callback fires
// only when the test advances time (or asks for a call), on the test's own
// thread, so engine tests run deterministically.

#include <atomic>
#include <cstdint>

#include "platform/timer_service.h"

namespace qvx::platform {

class ManualTimer final : public TimerService {
 public:
  explicit ManualTimer(std::uint32_t start_ms = 1000) : now_us_(std::uint64_t{start_ms} * 1000u) {}

  // Moves the clock on one millisecond at a time, firing the periodic
  // callback every `interval` ms as a real timer would.
  void advance(std::uint32_t ms);
  // Sets the clock without firing (a callback that comes late).
  void set_time(std::uint32_t ms) noexcept { set_time_us(std::uint64_t{ms} * 1000u); }
  // The same in microseconds, for tests that place a moment between milliseconds.
  void set_time_us(std::uint64_t us) noexcept { now_us_.store(us, std::memory_order_relaxed); }
  // Calls the periodic callback once now.
  void fire();
  bool running() const noexcept { return id_ != 0; }
  std::uint16_t interval() const noexcept { return interval_; }

  // Make get_caps or set_event refuse, for the start-up error paths.
  bool refuse_caps = false;
  bool refuse_timer = false;

  std::uint32_t time_get_time() noexcept override { return static_cast<std::uint32_t>(time_get_time_us() / 1000u); }
  std::uint64_t time_get_time_us() noexcept override { return now_us_.load(std::memory_order_relaxed); }
  int get_caps(TimerCaps& caps) override;
  void begin_period(std::uint16_t) override {}
  void end_period(std::uint16_t) override {}
  std::uint16_t set_event(std::uint16_t interval, std::uint16_t period, TimerCallback callback,
                          std::uintptr_t user) override;
  void kill_event(std::uint16_t id) override;

 private:
  std::atomic<std::uint64_t> now_us_;
  std::uint16_t id_ = 0;
  std::uint16_t interval_ = 0;
  std::uint32_t next_fire_ = 0;
  TimerCallback callback_ = nullptr;
  std::uintptr_t user_ = 0;
};

}  // namespace qvx::platform
