// The ring between the engine's thread and a device's thread, and the notes
// a device is left with when it goes away.

#include <gtest/gtest.h>

#include <vector>

#include "platform/spsc_ring.h"

namespace qvx::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pop(SpscRing& r, std::uint64_t* time = nullptr) {
  SpscRing::Header h{};
  if (!r.front(h)) return {};
  Bytes b(h.length);
  r.copy_out(0, b.data(), h.length);
  if (time != nullptr) *time = h.time;
  r.pop(h);
  return b;
}

TEST(SpscRing, records_come_out_whole_in_order_across_the_wrap_and_a_full_ring_refuses) {
  SpscRing r(64);
  ASSERT_EQ(r.capacity(), 64u);
  // 12-byte headers: three records of 6 bytes fill 54 of the 64 bytes.
  std::uint64_t t = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (std::uint8_t k = 0; k < 3; ++k) {
      const Bytes b(6, static_cast<std::uint8_t>(round * 3 + k));
      ASSERT_TRUE(r.push(1000u * round + k, b.data(), 6));
    }
    const Bytes one = {1};
    EXPECT_FALSE(r.push(0, one.data(), 1)) << "13 more bytes do not fit in 10";
    for (std::uint8_t k = 0; k < 3; ++k) {
      EXPECT_EQ(pop(r, &t), Bytes(6, static_cast<std::uint8_t>(round * 3 + k)));
      EXPECT_EQ(t, 1000u * round + k);
    }
    EXPECT_TRUE(pop(r).empty());
  }
}

TEST(SpscRing, a_record_is_read_in_pieces_before_it_is_freed) {
  SpscRing r(64);
  const Bytes b = {0xF0, 1, 2, 3, 4, 5, 0xF7};
  ASSERT_TRUE(r.push(7, b.data(), 7));
  SpscRing::Header h{};
  ASSERT_TRUE(r.front(h));
  EXPECT_EQ(r.first_byte(), 0xF0);
  Bytes got(7);
  r.copy_out(0, got.data(), 3);
  r.copy_out(3, got.data() + 3, 4);
  EXPECT_EQ(got, b);
  ASSERT_TRUE(r.front(h)) << "still there until popped";
  r.pop(h);
  EXPECT_FALSE(r.front(h));
}

TEST(DeviceNotes, what_is_left_sounding_is_released_and_a_release_counts_only_two_rounds_later) {
  DeviceNotes n;
  const std::uint8_t on1[3] = {0x90, 60, 100}, on2[3] = {0x93, 100, 1}, off1[3] = {0x80, 60, 0},
                     off2_v0[3] = {0x93, 100, 0}, cc[3] = {0xB0, 7, 100};
  n.note(on1, 3);
  n.note(on2, 3);
  n.note(cc, 3);
  n.note(off1, 3);  // released, but it may have been lost with the device
  n.settle(true);
  auto released = [&] {
    std::vector<Bytes> out;
    n.release_all([&](const std::uint8_t* b) { out.push_back(Bytes(b, b + 3)); });
    return out;
  };
  {
    DeviceNotes copy = n;
    std::vector<Bytes> out;
    copy.release_all([&](const std::uint8_t* b) { out.push_back(Bytes(b, b + 3)); });
    EXPECT_EQ(out, (std::vector<Bytes>{{0x80, 60, 64}, {0x83, 100, 64}})) << "one round is not enough";
  }
  n.settle(true);
  n.note(off2_v0, 3);
  n.settle(false);  // the device went: nothing counts while it is away
  n.settle(false);
  EXPECT_TRUE(n.any());
  EXPECT_EQ(released(), (std::vector<Bytes>{{0x83, 100, 64}}));
  EXPECT_FALSE(n.any());
  EXPECT_TRUE(released().empty());
}

}  // namespace
}  // namespace qvx::platform
