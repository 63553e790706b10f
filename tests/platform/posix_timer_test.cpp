/*
 * Runs the timer service against the machine's real clock and threads, so its bounds leave room
 * for scheduling delays. Each test that starts a timer passes the address of a local Calls object
 * as the user value; count_call fills it in from the timer's thread, and the test kills the timer
 * before that object goes out of scope.
 */
#include "platform/posix_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/thread_count.h"

namespace qvx::platform {
namespace {

using namespace std::chrono_literals;

struct Calls {
  std::atomic<int> count{0};
  std::atomic<std::uint16_t> id{0};
  std::atomic<std::uintptr_t> user{0};
};

// The count goes up last, so a thread that sees a new count also sees the id and user stored by
// that call.
void count_call(std::uint16_t id, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  auto* c = reinterpret_cast<Calls*>(user);
  c->id.store(id);
  c->user.store(user);
  c->count.fetch_add(1);
}

TEST(PosixTimer, caps_are_1_to_1000_and_intervals_outside_are_refused) {
  PosixTimerService t(false);
  TimerCaps caps{};
  ASSERT_EQ(t.get_caps(caps), 0);
  EXPECT_EQ(caps.period_min, 1);
  EXPECT_EQ(caps.period_max, 1000);
  Calls c;
  const auto user = reinterpret_cast<std::uintptr_t>(&c);
  // Zero is the refusal result. 0 and 1001 lie just outside the range; 6 lies inside it, so there
  // the null callback alone is the cause.
  EXPECT_EQ(t.set_event(0, 1, count_call, user), 0);
  EXPECT_EQ(t.set_event(1001, 1, count_call, user), 0);
  EXPECT_EQ(t.set_event(6, 1, nullptr, user), 0);
  t.kill_event(0);
  t.kill_event(12345);  // unknown ids are ignored
}

TEST(PosixTimer, clock_runs_with_real_time_in_milliseconds) {
  PosixTimerService t(false);
  const auto s0 = std::chrono::steady_clock::now();
  const std::uint32_t m0 = t.time_get_time();
  std::this_thread::sleep_for(300ms);
  const std::uint32_t m1 = t.time_get_time();
  const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s0);
  // The unsigned difference stays right even if the 32-bit clock wraps between the readings. The
  // steady clock is read outside both, so its span is slightly longer.
  EXPECT_NEAR(static_cast<double>(m1 - m0), static_cast<double>(real.count()), 2.0);
  EXPECT_GE(m1 - m0, 300u);
}

TEST(PosixTimer, fires_periodically_with_its_id_and_user_and_kill_joins) {
  // Taken before the service exists, so the one extra thread below covers the constructor and
  // set_event together.
  const int threads_before = test::thread_baseline();
  PosixTimerService t;
  Calls c;
  const auto user = reinterpret_cast<std::uintptr_t>(&c);
  const auto started = std::chrono::steady_clock::now();
  const std::uint16_t id = t.set_event(5, 1, count_call, user);
  ASSERT_NE(id, 0);
  EXPECT_EQ(test::thread_count(), threads_before + 1);
  std::this_thread::sleep_for(200ms);
  t.kill_event(id);
  // The test's own sleep may last longer on a loaded machine: the calls
  // are counted against the time the timer really ran.
  const double ran_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const int after_kill = c.count.load();
  EXPECT_GE(after_kill, 30) << "about 40 calls in 200 ms at 5 ms";
  // For a run of exactly 200 ms the limit is 200 / 5 + 2 = 42 calls.
  EXPECT_LE(after_kill, ran_ms / 5.0 + 2.0) << "no more calls than 5 ms periods in " << ran_ms << " ms";
  EXPECT_EQ(c.id.load(), id);
  EXPECT_EQ(c.user.load(), user);
  EXPECT_EQ(test::thread_count_settled(threads_before), threads_before) << "kill_event leaves no thread behind";
  // Six periods, long enough for a timer still running to show itself.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(c.count.load(), after_kill) << "no call after kill_event returned";
  t.kill_event(id);  // a second kill of the same id does nothing
}

TEST(PosixTimer, ids_stay_unique_and_every_slot_can_be_used) {
  PosixTimerService t(false);
  Calls c;
  const auto user = reinterpret_cast<std::uintptr_t>(&c);
  std::uint16_t ids[kMaxTimers];
  for (auto& id : ids) {
    id = t.set_event(1000, 1, count_call, user);
    ASSERT_NE(id, 0);
  }
  EXPECT_EQ(t.set_event(1000, 1, count_call, user), 0) << "every timer in use";
  // With every other slot taken, the new timer must reuse this one's, yet under a different id.
  const std::uint16_t old = ids[3];
  t.kill_event(old);
  const std::uint16_t fresh = t.set_event(1000, 1, count_call, user);
  ASSERT_NE(fresh, 0);
  EXPECT_NE(fresh, old);
  t.kill_event(old);  // stale: must not stop the new timer in the same slot
  // ids[3] still holds the old id, so this loop leaves the fresh timer for the timed kill below.
  for (std::uint16_t id : ids) t.kill_event(id);
  const auto t0 = std::chrono::steady_clock::now();
  t.kill_event(fresh);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms) << "a 1000 ms timer stops without waiting its period";
}

}  // namespace
}  // namespace qvx::platform
