/*
 * Runs each periodic timer on a thread of its own, which sleeps until a deadline, calls back and
 * moves the deadline on by one interval. set_event fills a free slot and starts the thread;
 * kill_event raises the stop flag, joins the thread and only then frees the Timer it reads. The
 * slots and ids have no lock, so these two calls must not overlap.
 */
#include "platform/posix_timer.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

namespace qvx::platform {
namespace {

constexpr long kNsPerMs = 1000000;
constexpr long kNsPerSec = 1000000000;
// A long interval is slept in slices, so that kill_event need not wait for it.
constexpr long kSliceNs = 50 * kNsPerMs;

// Keeps tv_nsec below one second, as clock_nanosleep requires: 10.9 s plus 200 ms becomes 11 s and
// 100000000 ns.
void add_ns(timespec& t, long ns) noexcept {
  t.tv_nsec += ns;
  while (t.tv_nsec >= kNsPerSec) {
    t.tv_nsec -= kNsPerSec;
    ++t.tv_sec;
  }
}

bool before(const timespec& a, const timespec& b) noexcept {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

long diff_ns(const timespec& a, const timespec& b) noexcept {
  return (a.tv_sec - b.tv_sec) * kNsPerSec + (a.tv_nsec - b.tv_nsec);
}

}  // namespace

struct PosixTimerService::Timer {
  std::uint16_t id = 0;
  long interval_ns = 0;
  TimerCallback callback = nullptr;
  std::uintptr_t user = 0;
  bool want_realtime = false;
  std::atomic<bool> stop{false};
  std::atomic<int>* granted = nullptr;
  pthread_t thread{};

  // Timer thread: sleeps to absolute deadlines and calls the callback.
  static void* run(void* arg) noexcept {
    auto* t = static_cast<Timer*>(arg);
    if (t->want_realtime) {
      sched_param p{};
      p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
      // A refusal leaves the thread on its ordinary scheduling and uncounted. The count is not
      // lowered when a timer is killed.
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) t->granted->fetch_add(1);
    }
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    add_ns(next, t->interval_ns);
    while (!t->stop.load(std::memory_order_acquire)) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (before(now, next)) {
        timespec wake = next;
        if (diff_ns(next, now) > kSliceNs) {
          wake = now;
          add_ns(wake, kSliceNs);
        }
        // The result can be ignored: after a slice, a signal or the full sleep, the loop tests
        // stop and the deadline again, so an early wake makes no early call.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        continue;
      }
      // The callback must not kill its own timer, since kill_event would then join the thread it
      // runs on.
      t->callback(t->id, 0, t->user, 0, 0);
      add_ns(next, t->interval_ns);
      // After a long stall the missed calls are dropped rather than made in a
      // burst; the engine catches up on its own step grid.
      clock_gettime(CLOCK_MONOTONIC, &now);
      // At 10 ms, a deadline up to 40 ms behind is made up call by call without sleeping; further
      // behind, the grid starts afresh from now.
      if (diff_ns(now, next) > 4 * t->interval_ns) {
        next = now;
        add_ns(next, t->interval_ns);
      }
    }
    return nullptr;
  }
};

PosixTimerService::PosixTimerService(bool realtime, ClockSource* clock) noexcept
    : realtime_(realtime), clock_(clock) {}

PosixTimerService::~PosixTimerService() {
  // The threads use their Timer and realtime_granted_, so they must be joined before the members
  // are destroyed.
  for (auto& t : timers_)
    if (t != nullptr) kill_event(t->id);
}

std::uint32_t PosixTimerService::time_get_time() noexcept {
  // Divided in 64 bits before the cast, so the result wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(time_get_time_us() / 1000u);
}

std::uint64_t PosixTimerService::time_get_time_us() noexcept {
  if (clock_ != nullptr) return clock_->now_us();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int PosixTimerService::get_caps(TimerCaps& caps) {
  caps.period_min = kTimerPeriodMin;
  caps.period_max = kTimerPeriodMax;
  return 0;
}

std::uint16_t PosixTimerService::set_event(std::uint16_t interval, std::uint16_t, TimerCallback callback,
                                           std::uintptr_t user) {
  if (interval < kTimerPeriodMin || interval > kTimerPeriodMax || callback == nullptr) return 0;
  int slot = -1;
  for (int i = 0; i < kMaxTimers && slot < 0; ++i)
    if (timers_[i] == nullptr) slot = i;
  if (slot < 0) return 0;

  auto t = std::make_unique<Timer>();
  t->id = next_id_;
  t->interval_ns = static_cast<long>(interval) * kNsPerMs;
  t->callback = callback;
  t->user = user;
  t->want_realtime = realtime_;
  t->granted = &realtime_granted_;
  // Every field the thread reads is set before this, as the first callback may come before
  // set_event returns. Moving the pointer into its slot later leaves the Timer at the same
  // address.
  if (pthread_create(&t->thread, nullptr, &Timer::run, t.get()) != 0) return 0;
  // Ids stay unique for a long time, so that a stale id never stops a newer timer.
  next_id_ = static_cast<std::uint16_t>(next_id_ == 0xFFFF ? 1 : next_id_ + 1);
  timers_[slot] = std::move(t);
  return timers_[slot]->id;
}

void PosixTimerService::kill_event(std::uint16_t id) {
  if (id == 0) return;
  for (auto& t : timers_) {
    if (t == nullptr || t->id != id) continue;
    t->stop.store(true, std::memory_order_release);
    pthread_join(t->thread, nullptr);
    t.reset();
    return;
  }
}

}  // namespace qvx::platform
