/*
 * A timer driven by hand: time moves only when told to, and the callback runs on the caller's
 * thread. It holds one event at a time, with id 1, and 0 means refused.
 */
#include "platform/manual_timer.h"

namespace qvx::platform {

int ManualTimer::get_caps(TimerCaps& caps) {
  if (refuse_caps) return 1;
  caps = {1, 1000};
  return 0;
}

std::uint16_t ManualTimer::set_event(std::uint16_t interval, std::uint16_t, TimerCallback callback,
                                     std::uintptr_t user) {
  if (refuse_timer || interval == 0 || id_ != 0) return 0;
  id_ = 1;
  interval_ = interval;
  callback_ = callback;
  user_ = user;
  next_fire_ = time_get_time() + interval;
  return id_;
}

void ManualTimer::kill_event(std::uint16_t id) {
  if (id != id_ || id_ == 0) return;
  id_ = 0;
  callback_ = nullptr;
}

void ManualTimer::fire() {
  if (callback_ != nullptr) callback_(id_, 0, user_, 0, 0);
}

void ManualTimer::advance(std::uint32_t ms) {
  for (std::uint32_t i = 0; i < ms; ++i) {
    set_time_us(time_get_time_us() + 1000u);
    const std::uint32_t t = time_get_time();
    // The signed difference stays right when the millisecond counter wraps. Set at 100 with
    // interval 5, advancing by 12 fires at 105 and 110.
    if (callback_ != nullptr && static_cast<std::int32_t>(t - next_fire_) >= 0) {
      // Moved on before the callback, so that an event the callback sets anew keeps its own due
      // time.
      next_fire_ += interval_;
      fire();
    }
  }
}

}  // namespace qvx::platform
