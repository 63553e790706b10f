// Cross-thread hand-overs of the platform layer, for ThreadSanitizer (label
// `concurrency`): timers started and killed while their callbacks run, the
// input buffer ring between the program thread and the input thread, and the
// output ring between the engine's thread and a device's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/midi_input_assembler.h"
#include "platform/spsc_ring.h"
#include "platform/posix_timer.h"

namespace qvx::platform {
namespace {

struct Work {
  std::uint64_t plain_sum = 0;  // written by the timer thread only, read after kill_event
  std::atomic<int> calls{0};
};

void add_work(std::uint16_t, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  auto* w = reinterpret_cast<Work*>(user);
  w->plain_sum += 3;
  w->calls.fetch_add(1, std::memory_order_relaxed);
}

TEST(PlatformConcurrency, kill_event_orders_the_callbacks_writes_before_it_returns) {
  PosixTimerService t(false);
  for (int round = 0; round < 100; ++round) {
    Work w;
    const std::uint16_t id = t.set_event(1, 1, add_work, reinterpret_cast<std::uintptr_t>(&w));
    ASSERT_NE(id, 0);
    while (w.calls.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    t.kill_event(id);
    EXPECT_EQ(w.plain_sum, 3u * static_cast<std::uint64_t>(w.calls.load())) << "round " << round;
  }
}

// The engine's way with input buffers: the input thread returns them, the
// program thread hands each back, as the main window does on message 1026.
struct Returned {
  static constexpr int kBuffers = 16;
  std::atomic<int> pending[kBuffers] = {};
  std::atomic<int> whole{0};
  std::atomic<int> damaged{0};
};

void on_input(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1, std::uintptr_t) {
  if (message != kMimLongData) return;
  auto* r = reinterpret_cast<Returned*>(user);
  auto* h = reinterpret_cast<MidiHeader*>(p1);
  // Each message is F0, 100 bytes of its number, F7; a buffer holds a whole one.
  const bool ok = h->bytes_recorded == 102 && h->data[0] == 0xF0 && h->data[101] == 0xF7 &&
                  std::all_of(h->data + 1, h->data + 101, [&](std::uint8_t b) { return b == h->data[1]; });
  (ok ? r->whole : r->damaged).fetch_add(1, std::memory_order_relaxed);
  r->pending[h->user].store(1, std::memory_order_release);
}

TEST(PlatformConcurrency, input_buffers_pass_between_program_and_input_threads) {
  Returned r;
  MidiInputAssembler a;
  a.set_target(on_input, 1, reinterpret_cast<std::uintptr_t>(&r));
  std::vector<std::vector<std::uint8_t>> storage(Returned::kBuffers, std::vector<std::uint8_t>(128));
  std::vector<MidiHeader> headers(Returned::kBuffers);
  for (int k = 0; k < Returned::kBuffers; ++k) {
    headers[k].data = storage[k].data();
    headers[k].buffer_length = 128;
    headers[k].user = static_cast<std::uint32_t>(k);
    ASSERT_TRUE(a.add_buffer(&headers[k]));
  }
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> passes{0};
  constexpr int kMessages = 20000;
  std::thread input([&] {
    std::uint8_t msg[102];
    for (int i = 0; i < kMessages; ++i) {
      msg[0] = 0xF0;
      std::fill(msg + 1, msg + 101, static_cast<std::uint8_t>(i & 0x7F));
      msg[101] = 0xF7;
      a.deliver(msg, sizeof msg, 0);
      // Now and then the program thread gets a pass at handing buffers
      // back, however busy the machine: else a loaded run could deliver
      // everything before the program thread is ever scheduled.
      if (i % 64 == 0) {
        const std::uint32_t seen = passes.load(std::memory_order_acquire);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (passes.load(std::memory_order_acquire) - seen < 2 && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
      }
    }
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) {
    for (int k = 0; k < Returned::kBuffers; ++k)
      if (r.pending[k].exchange(0, std::memory_order_acq_rel) == 1) {
        EXPECT_TRUE(a.add_buffer(&headers[k]));
      }
    passes.fetch_add(1, std::memory_order_release);
  }
  input.join();
  EXPECT_EQ(r.damaged.load(), 0);
  EXPECT_GT(r.whole.load(), kMessages / 100) << "most messages find a buffer handed back in time";
  EXPECT_LE(r.whole.load(), kMessages);
}

TEST(PlatformConcurrency, the_output_ring_hands_over_every_record_whole_and_in_order) {
  SpscRing ring(256);  // small, so that it is full often and wraps all the time
  constexpr std::uint32_t kRecords = 200000;
  std::atomic<bool> bad{false};
  std::thread consumer([&] {
    std::uint32_t next = 0;
    std::uint8_t buf[16];
    while (next < kRecords) {
      SpscRing::Header h{};
      if (!ring.front(h)) {
        std::this_thread::yield();
        continue;
      }
      ring.copy_out(0, buf, h.length);
      bool whole = h.time == next && h.length == 1 + next % 11;
      for (std::uint32_t i = 0; i < h.length && whole; ++i) whole = buf[i] == static_cast<std::uint8_t>(next + i);
      if (!whole) bad = true;
      ring.pop(h);
      ++next;
    }
  });
  std::uint8_t rec[16];
  int refused = 0;
  for (std::uint32_t k = 0; k < kRecords;) {
    const std::uint32_t n = 1 + k % 11;
    for (std::uint32_t i = 0; i < n; ++i) rec[i] = static_cast<std::uint8_t>(k + i);
    if (ring.push(k, rec, n)) {
      ++k;
    } else {
      ++refused;  // full: the producer never waits, it tries again later
      std::this_thread::yield();
    }
  }
  consumer.join();
  EXPECT_FALSE(bad.load());
  EXPECT_GT(refused, 0) << "the ring was full at times";
}

}  // namespace
}  // namespace qvx::platform
