// The engine's 2 ms step grid on the real timer thread: over 10 s of real
// time the steps run match real time whatever the timer interval. Takes 10 s
// per interval (label `timing`).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "platform/posix_timer.h"
#include "platform/virtual_midi.h"

namespace qvx {
namespace {

using Clock = std::chrono::steady_clock;

// One timer call seen through the trampoline: steps run so far, and when.
struct CallRecord {
  std::uint32_t steps;
  Clock::time_point at;
};

// A TimerService that hands the engine's callback to the real one through a
// trampoline, which notes the engine's step count after every call.
class ObservedTimer final : public platform::TimerService {
 public:
  explicit ObservedTimer(Engine& e) : engine_(e) { records_.resize(30000); }
  std::uint32_t time_get_time() noexcept override { return real_.time_get_time(); }
  std::uint64_t time_get_time_us() noexcept override { return real_.time_get_time_us(); }
  int get_caps(platform::TimerCaps& caps) override { return real_.get_caps(caps); }
  void begin_period(std::uint16_t p) override { real_.begin_period(p); }
  void end_period(std::uint16_t p) override { real_.end_period(p); }
  std::uint16_t set_event(std::uint16_t interval, std::uint16_t period, platform::TimerCallback cb,
                          std::uintptr_t user) override {
    callback_ = cb;
    user_ = user;
    return real_.set_event(interval, period, &ObservedTimer::trampoline, reinterpret_cast<std::uintptr_t>(this));
  }
  void kill_event(std::uint16_t id) override { real_.kill_event(id); }

  // Valid after kill_event (the join orders the timer thread's writes).
  std::vector<CallRecord> calls() const { return {records_.begin(), records_.begin() + used_.load()}; }

 private:
  // Timer thread.
  static void trampoline(std::uint16_t id, std::uint32_t msg, std::uintptr_t self, std::uintptr_t a,
                         std::uintptr_t b) {
    auto* t = reinterpret_cast<ObservedTimer*>(self);
    t->callback_(id, msg, t->user_, a, b);
    const std::size_t i = t->used_.load(std::memory_order_relaxed);
    if (i < t->records_.size()) {
      t->records_[i] = {t->engine_.run.steps, Clock::now()};
      t->used_.store(i + 1, std::memory_order_release);
    }
  }

  Engine& engine_;
  platform::PosixTimerService real_;
  platform::TimerCallback callback_ = nullptr;
  std::uintptr_t user_ = 0;
  std::vector<CallRecord> records_;
  std::atomic<std::size_t> used_{0};
};

class TimerGrid : public ::testing::TestWithParam<int> {};

TEST_P(TimerGrid, ten_seconds_run_5000_steps) {
  const int interval = GetParam();
  auto state_owner = std::make_unique<EngineState>();
  EngineState& state = *state_owner;
  Engine e;
  ObservedTimer timer(e);
  platform::VirtualMidi midi(timer);
  e.s = &state;
  e.midi = &midi;
  e.timer = &timer;
  state.pool.segments_requested = 1;
  state.timer_interval = static_cast<std::uint16_t>(interval);
  ASSERT_EQ(engine_init(e), kInitOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(10000 + 3 * interval + 50));
  engine_cleanup(e);

  const std::vector<CallRecord> calls = timer.calls();
  ASSERT_GT(calls.size(), 10u);
  // Real time from the first call, against the steps run since it.
  const CallRecord& first = calls.front();
  const CallRecord* at10 = nullptr;
  for (const CallRecord& c : calls) {
    if (c.at - first.at >= std::chrono::seconds(10)) {
      at10 = &c;
      break;
    }
  }
  ASSERT_NE(at10, nullptr) << "the timer stopped calling before 10 s";
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::microseconds>(at10->at - first.at).count() / 1000.0;
  const double expected = elapsed_ms / 2.0;
  EXPECT_NEAR(static_cast<double>(at10->steps - first.steps), expected, 1.0) << "interval " << interval;
  EXPECT_LT(elapsed_ms, 10000.0 + interval + 100) << "the first call after 10 s came late";

  // The calls themselves keep the interval: their number, and no long gap.
  const auto n_calls = static_cast<double>(at10 - &calls.front());
  EXPECT_NEAR(n_calls, 10000.0 / interval, 0.1 * 10000.0 / interval + 2) << "interval " << interval;
  Clock::duration worst{};
  for (std::size_t i = 1; i < calls.size(); ++i) worst = std::max(worst, calls[i].at - calls[i - 1].at);
  EXPECT_LT(worst, std::chrono::milliseconds(interval + 100)) << "interval " << interval;
}

INSTANTIATE_TEST_SUITE_P(Intervals, TimerGrid, ::testing::Values(1, 6, 20));

}  // namespace
}  // namespace qvx
