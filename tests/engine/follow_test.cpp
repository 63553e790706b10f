// Following a transport on the manual clock: the test publishes each 2 ms
// step's cycle as JACK's process callback would, and checks what the engine
// sends and when it is due.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/follow.h"
#include "engine/program_messages.h"
#include "engine/sync_source.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using platform::TransportLink;
using platform::TransportSnapshot;
using platform::TransportState;
using test::Sent;

constexpr std::uint32_t kRate = 48000;
// At 120 BPM a tick is 125 frames: a quarter 24000, half a second.
constexpr std::int64_t kQuarterFrames = 24000;

class ToldTransport final : public TransportLink {
 public:
  bool request_start() noexcept override { return true; }
  bool request_stop() noexcept override { return true; }
  bool request_locate(std::uint64_t) noexcept override { return true; }
};

// Quarter notes 40 + k from bar 1, a 16th long, and a pedal note 30
// through each bar but its last 8th (all on the track's channel 1).
class Follow : public ::testing::Test {
 protected:
  Follow() : h({"A"}, {}, {1, 0, 0, 0}, 0) {
    h.midi.set_transport(&link);
    h.start_stepping();
    s().thru_on = 0;
    s().tempo = 12000;
    set_clock_increment(s(), clock_increment_for(12000));
    std::vector<Event> slots;
    for (int k = 0; k < 24; ++k) {
      const auto t = static_cast<std::uint32_t>(kSongStart + 192 * k);
      if (k % 4 == 0) slots.push_back(test::note_on(t, 30, 90, 1));
      slots.push_back(test::note_on(t, static_cast<std::uint8_t>(40 + k)));
      slots.push_back(test::note_off(t + 48, static_cast<std::uint8_t>(40 + k)));
      if (k % 4 == 3) slots.push_back(test::note_off(t + 96, 30, 1));
    }
    h.fill_track(0, 0, slots);
    set_sync_source(s(), SyncSource::jack_follow);
  }
  EngineState& s() { return h.s(); }
  std::uint64_t now_us() { return h.clock.time_get_time_us(); }

  // Runs `ms` of 2 ms steps, publishing before each the cycle that starts
  // then: rolling from `frame0` at `t0`, or standing at `frame0`; the
  // program serves what the engine posted after each step.
  void run(int ms, TransportState state, std::int64_t frame0, std::uint64_t t0 = 0) {
    for (int i = 0; i < ms / 2; ++i) {
      TransportSnapshot t;
      t.state = state;
      t.cycle_us = now_us();
      t.frame = static_cast<std::uint64_t>(
          state == TransportState::rolling ? frame0 + static_cast<std::int64_t>((t.cycle_us - t0) * kRate / 1'000'000)
                                           : frame0);
      t.period_frames = 96;
      t.sample_rate = kRate;
      link.publish(t);
      h.steps(1);
      EngineMessage m{};
      while (serve_engine_message(s(), m)) {
      }
    }
  }
  // The note-ons sent since `from` (an index into sent()), with their due times.
  std::vector<Sent> note_ons(std::size_t from = 0) {
    std::vector<Sent> out;
    const std::vector<Sent> all = h.sent();
    for (std::size_t i = from; i < all.size(); ++i)
      if ((all[i].bytes[0] & 0xF0) == 0x90 && all[i].bytes[2] != 0) out.push_back(all[i]);
    return out;
  }
  // When the transport, rolling from frame0 at t0, reaches the quarter k's
  // frame, plus the output latency (the 2 ms timer's and 2 ms).
  std::uint64_t due_of(int k, std::int64_t frame0, std::uint64_t t0) {
    return t0 + static_cast<std::uint64_t>((k * kQuarterFrames - frame0) * 1'000'000 / kRate) + output_latency_us(s());
  }

  ToldTransport link;
  test::EngineHarness h;
};

// A transport that rolls without having waited for us is joined 200 ms on
// (bar 1's quarter and pedal are passed then); from there every note is
// due exactly when the transport reaches its frame plus the latency.
TEST_F(Follow, a_rolling_transport_is_joined_200_ms_on_with_every_note_due_at_its_frame) {
  ASSERT_EQ(s().transport_link, &link);
  const std::uint64_t t0 = now_us();
  run(2300, TransportState::rolling, 0, t0);
  const std::vector<Sent> ons = note_ons();
  ASSERT_EQ(ons.size(), 5u);  // quarters 1-4 and the pedal of bar 2
  int quarter = 1;
  for (const Sent& n : ons) {
    if (n.bytes[1] == 30) {
      EXPECT_EQ(n.due_us, due_of(4, 0, t0));
      continue;
    }
    EXPECT_EQ(n.bytes[1], 40 + quarter);
    EXPECT_EQ(n.due_us, due_of(quarter, 0, t0)) << "quarter " << quarter;
    ++quarter;
  }
  EXPECT_EQ(s().follow_state.load(), kFollowRolling);
}

// A start the transport asks for waits until the song stands at its frame;
// a stop releases the pedal in order after what was sent; a start from the
// stop goes on with the next quarter at its frame; a jump while rolling
// releases the pedal again before anything of the new place sounds.
TEST_F(Follow, a_start_waits_for_the_locate_and_a_stop_or_a_jump_releases_first) {
  run(20, TransportState::stopped, 0);
  EXPECT_EQ(link.ready_frame(), TransportLink::kNotReady);  // standing: nothing to wait for
  EXPECT_EQ(s().follow_state.load(), kFollowStands);
  run(10, TransportState::starting, 0);
  EXPECT_EQ(link.ready_frame(), 0u);
  EXPECT_EQ(s().follow_state.load(), kFollowLocating);
  EXPECT_EQ(s().stopped.load(), 1);
  EXPECT_TRUE(note_ons().empty());

  const std::uint64_t t1 = now_us();
  run(1300, TransportState::rolling, 0, t1);
  std::vector<Sent> ons = note_ons();
  ASSERT_EQ(ons.size(), 4u);  // the pedal, quarters 0, 1, 2
  EXPECT_EQ(ons[0].bytes[1], 30);
  EXPECT_EQ(ons[0].due_us, due_of(0, 0, t1));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ons[static_cast<std::size_t>(k) + 1].due_us, due_of(k, 0, t1));

  // Stop at frame 62400 (beat 2.6): the pedal ends, in order after the rest.
  const std::int64_t stop_frame = static_cast<std::int64_t>((now_us() - t1) * kRate / 1'000'000);
  std::size_t mark = h.sent().size();
  const int stop_step = h.step_now() + 1;
  run(200, TransportState::stopped, stop_frame);
  EXPECT_EQ(s().stopped.load(), 1);
  EXPECT_TRUE(test::no_hanging_notes(h.sent()));
  const std::vector<Sent> after_stop = h.sent();
  ASSERT_GT(after_stop.size(), mark);
  // Released by the engine in the step that saw the stop, not later by the
  // program's locate.
  EXPECT_EQ(after_stop[mark].bytes, (std::vector<std::uint8_t>{0x80, 30, 64}));
  EXPECT_EQ(after_stop[mark].step, stop_step);
  EXPECT_EQ(after_stop[mark].due_us, platform::kSendInOrder);
  EXPECT_TRUE(note_ons(mark).empty());

  // On from where it stopped: quarter 3 at its frame after the new start.
  run(10, TransportState::starting, stop_frame);
  EXPECT_EQ(link.ready_frame(), static_cast<std::uint64_t>(stop_frame));
  const std::uint64_t t2 = now_us();
  mark = h.sent().size();
  run(1200, TransportState::rolling, stop_frame, t2);
  ons = note_ons(mark);
  ASSERT_GE(ons.size(), 2u);
  EXPECT_EQ(ons[0].bytes[1], 43);
  EXPECT_EQ(ons[0].due_us, due_of(3, stop_frame, t2));
  EXPECT_EQ(ons[1].bytes[1], 30);  // bar 2's pedal
  EXPECT_EQ(ons[1].due_us, due_of(4, stop_frame, t2));

  // A jump while rolling to bar 4, beat 1.3 (no start request): the pedal
  // of bar 2 ends first; the song joins 200 ms on, before quarter 13's frame.
  const std::int64_t jump = 12 * kQuarterFrames + 7200;
  const std::uint64_t t3 = now_us();
  mark = h.sent().size();
  const int jump_step = h.step_now() + 1;
  run(1000, TransportState::rolling, jump, t3);
  const std::vector<Sent> all = h.sent();
  bool released = false;
  for (std::size_t i = mark; i < all.size(); ++i) {
    const Sent& m = all[i];
    if (m.bytes[1] == 30 && ((m.bytes[0] & 0xF0) == 0x80 || m.bytes[2] == 0)) {
      EXPECT_EQ(m.step, jump_step);
      released = true;
    }
    if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0) {
      EXPECT_TRUE(released) << "a note of the new place before the release";
      EXPECT_EQ(m.bytes[1], 53);  // quarter 13
      EXPECT_EQ(m.due_us, due_of(13, jump, t3));
      break;
    }
  }
  EXPECT_TRUE(released);
  run(200, TransportState::stopped, jump);
  EXPECT_TRUE(test::no_hanging_notes(h.sent()));
}

// Another source takes over: what the follower had is forgotten, and a
// second follow starts from the transport as it is then.
TEST_F(Follow, choosing_another_source_and_back_starts_afresh) {
  const std::uint64_t t0 = now_us();
  run(700, TransportState::rolling, 0, t0);
  ASSERT_FALSE(note_ons().empty());
  set_sync_source(s(), SyncSource::internal);
  s().stopped = 1;
  run(20, TransportState::rolling, 0, t0);
  set_sync_source(s(), SyncSource::jack_follow);
  const std::size_t mark = h.sent().size();
  run(1200, TransportState::rolling, 0, t0);
  const std::vector<Sent> ons = note_ons(mark);
  ASSERT_FALSE(ons.empty());
  // Joined 200 ms after where the transport stood at the switch back, never
  // a burst of what was passed meanwhile.
  for (const Sent& n : ons) EXPECT_GE(n.due_us, now_us() - 1200000 + 200000);
  EXPECT_EQ(ons[0].bytes[1], 42);
  EXPECT_EQ(ons[0].due_us, due_of(2, 0, t0));
}

}  // namespace
}  // namespace qvx
