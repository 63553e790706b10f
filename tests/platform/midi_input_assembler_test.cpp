/*
 * Feeds raw MIDI bytes to the input assembler and checks what its callback receives. Short
 * messages arrive packed into one integer; system exclusive is written into buffers that the test
 * has added beforehand, and each goes back through the callback when it is full, when the message
 * ends or on reset. The callback appends to one global list, which the fixture clears before each
 * test, so the tests can check order as well as content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/midi_input_assembler.h"

namespace qvx::platform {
namespace {

struct Received {
  std::uint32_t message;
  std::uintptr_t param1;  // packed short message, or the header
  std::vector<std::uint8_t> bytes;  // a returned buffer's recorded bytes
};

std::vector<Received> g_received;

// The handle and user value must come back just as SetUp gave them to set_target. For a long
// message p1 is the header's address, and the bytes are copied at once.
void record(std::uint16_t handle, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1, std::uintptr_t) {
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(user, 99u);
  Received r{message, p1, {}};
  if (message == kMimLongData) {
    auto* h = reinterpret_cast<MidiHeader*>(p1);
    r.bytes.assign(h->data, h->data + h->bytes_recorded);
  }
  g_received.push_back(r);
}

// Each header points into storage, so neither vector may grow after construction. A copy's headers
// would still point into the original's storage.
struct Buffers {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<MidiHeader> headers;
  Buffers(int n, std::uint32_t size) : storage(static_cast<std::size_t>(n), std::vector<std::uint8_t>(size)),
                                       headers(static_cast<std::size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      headers[static_cast<std::size_t>(i)].data = storage[static_cast<std::size_t>(i)].data();
      headers[static_cast<std::size_t>(i)].buffer_length = size;
      headers[static_cast<std::size_t>(i)].user = static_cast<std::uint32_t>(i);
    }
  }
};

class Assembler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received.clear();
    a.set_target(&record, 7, 99);
  }
  void add(Buffers& b) {
    for (auto& h : b.headers) ASSERT_TRUE(a.add_buffer(&h));
  }
  void feed(std::vector<std::uint8_t> bytes) { a.deliver(bytes.data(), bytes.size(), 5); }
  MidiInputAssembler a;
};

// The status is the lowest byte and the data bytes follow upward: 0x90, 60, 100 gives 0x90 + (0x3C
// << 8) + (0x64 << 16) = 0x643C90. A message with fewer data bytes leaves the upper bytes 0.
TEST_F(Assembler, short_messages_are_packed_by_their_length) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::uint32_t packed;
  } cases[] = {
      {{0x90, 60, 100}, 0x643C90}, {{0xC3, 5}, 0x05C3},    {{0xD0, 7}, 0x07D0}, {{0xE1, 0, 64}, 0x4000E1},
      {{0xF2, 1, 2}, 0x0201F2},    {{0xF3, 4}, 0x04F3},    {{0xF8}, 0xF8},      {{0xFE}, 0xFE},
  };
  for (const Case& c : cases) {
    g_received.clear();
    feed(c.in);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].message, kMimData);
    EXPECT_EQ(g_received[0].param1, c.packed);
  }
  g_received.clear();
  feed({0x40, 0x41});     // data bytes without a status
  feed({0x90, 60});       // torn: one data byte short
  feed({0xF7});           // an end without a beginning
  EXPECT_TRUE(g_received.empty());
}

// Buffers are used in the order they were added, and the joined parts include the 0xF0 and the
// 0xF7.
TEST_F(Assembler, system_exclusive_fills_buffers_and_returns_each_full_or_ended) {
  Buffers b(3, 8);
  add(b);
  std::vector<std::uint8_t> msg = {0xF0};
  for (int i = 0; i < 17; ++i) msg.push_back(static_cast<std::uint8_t>(i));
  msg.push_back(0xF7);  // 19 bytes: 8 + 8 + 3
  feed(msg);
  ASSERT_EQ(g_received.size(), 3u);
  EXPECT_EQ(g_received[0].param1, reinterpret_cast<std::uintptr_t>(&b.headers[0]));
  EXPECT_EQ(g_received[1].param1, reinterpret_cast<std::uintptr_t>(&b.headers[1]));
  EXPECT_EQ(g_received[2].param1, reinterpret_cast<std::uintptr_t>(&b.headers[2]));
  std::vector<std::uint8_t> joined;
  for (const auto& r : g_received) {
    EXPECT_EQ(r.message, kMimLongData);
    joined.insert(joined.end(), r.bytes.begin(), r.bytes.end());
  }
  EXPECT_EQ(joined, msg);
  EXPECT_EQ(b.headers[2].bytes_recorded, 3u);
}

TEST_F(Assembler, real_time_inside_system_exclusive_goes_out_at_once) {
  Buffers b(2, 64);
  add(b);
  // A message may be spread over several deliveries; nothing is returned until it ends or its
  // buffer is full.
  feed({0xF0, 0x41, 0x10});
  feed({0xF8});              // clock in the middle, as its own message
  feed({0x42, 0xFE, 0x43, 0xF7});  // and inside one
  ASSERT_EQ(g_received.size(), 3u);
  // Both real-time bytes come before the long message they arrived in, and neither appears among
  // its bytes.
  EXPECT_EQ(g_received[0].message, kMimData);
  EXPECT_EQ(g_received[0].param1, 0xF8u);
  EXPECT_EQ(g_received[1].param1, 0xFEu);
  EXPECT_EQ(g_received[2].message, kMimLongData);
  EXPECT_EQ(g_received[2].bytes, (std::vector<std::uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x43, 0xF7}));
}

TEST_F(Assembler, a_status_byte_ends_an_unfinished_message) {
  Buffers b(3, 64);
  add(b);
  // The note's status byte closes the system exclusive, so its buffer goes back without a 0xF7,
  // and the note itself is then read as usual.
  feed({0xF0, 0x01, 0x02, 0x90, 60, 1});
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].message, kMimLongData);
  EXPECT_EQ(g_received[0].bytes, (std::vector<std::uint8_t>{0xF0, 0x01, 0x02}));
  EXPECT_EQ(g_received[1].param1, 0x013C90u);
  g_received.clear();
  feed({0xF0, 0x05, 0xF0, 0x06, 0xF7});  // a new message begins before the old one ended
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].bytes, (std::vector<std::uint8_t>{0xF0, 0x05}));
  EXPECT_EQ(g_received[1].bytes, (std::vector<std::uint8_t>{0xF0, 0x06, 0xF7}));
}

TEST_F(Assembler, bytes_without_a_buffer_are_lost_and_reset_returns_every_buffer) {
  feed({0xF0, 1, 2, 3, 0xF7});
  EXPECT_TRUE(g_received.empty()) << "no buffer added: the message is lost";

  Buffers b(3, 16);
  add(b);
  feed({0xF0, 9, 9});  // unfinished: held in buffer 0
  EXPECT_TRUE(g_received.empty());
  // Returns the partly filled buffer first with its three bytes, then the untouched ones in order
  // with nothing recorded, so the owner gets all of them back.
  a.reset(0);
  ASSERT_EQ(g_received.size(), 3u);
  EXPECT_EQ(g_received[0].bytes, (std::vector<std::uint8_t>{0xF0, 9, 9}));
  EXPECT_EQ(g_received[1].param1, reinterpret_cast<std::uintptr_t>(&b.headers[1]));
  EXPECT_TRUE(g_received[1].bytes.empty());
  EXPECT_EQ(g_received[2].param1, reinterpret_cast<std::uintptr_t>(&b.headers[2]));

  g_received.clear();
  feed({0x7F, 0xF7});  // after a reset no message is open
  EXPECT_TRUE(g_received.empty());
}

// Once bytes are lost, the rest of that message is skipped even if buffers are added meanwhile;
// only a new 0xF0 starts filling again.
TEST_F(Assembler, a_message_that_lost_bytes_loses_its_rest_too) {
  Buffers one(1, 4), more(2, 16);
  ASSERT_TRUE(a.add_buffer(&one.headers[0]));
  feed({0xF0, 1, 2, 3, 4, 5});  // 4 bytes fill the only buffer, 2 are lost
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].bytes, (std::vector<std::uint8_t>{0xF0, 1, 2, 3}));
  add(more);
  feed({6, 7, 0xF7});
  EXPECT_EQ(g_received.size(), 1u) << "no buffer may begin in the middle of a message";
  feed({0xF0, 8, 0xF7});
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[1].bytes, (std::vector<std::uint8_t>{0xF0, 8, 0xF7}));
}

TEST_F(Assembler, the_ring_refuses_beyond_its_size_and_bad_headers) {
  Buffers b(MidiInputAssembler::kRing + 1, 4);
  for (std::uint32_t i = 0; i < MidiInputAssembler::kRing; ++i) EXPECT_TRUE(a.add_buffer(&b.headers[i]));
  EXPECT_FALSE(a.add_buffer(&b.headers[MidiInputAssembler::kRing]));
  // No data pointer and no length, so there is nowhere to write.
  MidiHeader empty{};
  EXPECT_FALSE(a.add_buffer(&empty));
  EXPECT_FALSE(a.add_buffer(nullptr));
  // The message ends and fills its 4-byte buffer at the same moment, yet uses up just one place in
  // the ring.
  feed({0xF0, 1, 2, 0xF7});  // one buffer taken ...
  EXPECT_TRUE(a.add_buffer(&b.headers[MidiInputAssembler::kRing])) << "... so one more fits";
}

}  // namespace
}  // namespace qvx::platform
