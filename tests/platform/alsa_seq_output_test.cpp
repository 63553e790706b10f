// The ALSA sequencer output behind its seam: how messages become events, when
// they are scheduled on the queue, that order holds and a full buffer drops
// instead of waiting, and how a device that comes back under other numbers
// is bound again with its hanging notes released. A last test plays through
// the real sequencer where this machine has one.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/alsa_seq_output.h"

namespace qvx::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One event as the driver got it. A variable event carries only a pointer to the sender's bytes,
// so they are copied here and stay readable after that memory is gone.
struct Sent {
  snd_seq_event_t ev;
  Bytes data;  // a variable event's bytes
};

// Records what the output does to the sequencer and answers from public fields, which a test
// changes between calls to unplug a device or fill the buffer.
class FakeSeq final : public SeqDriver {
 public:
  // The Synth stands first because the unplug test removes the first entry.
  std::vector<PortInfo> listed = {{20, 0, "Synth:Synth MIDI 1 20:0"}, {14, 0, "Midi Through:Midi Through Port-0 14:0"}};
  std::vector<std::pair<int, std::pair<int, int>>> connects;  // our port -> (client, port)
  std::vector<Sent> sent;
  // Each refused output takes one off the count and leaves nothing in sent.
  int refuse = 0;  // outputs to refuse from now on
  // The engine-clock time at which the queue started, so a message due at 3'000'000 belongs at 2 s
  // of queue time.
  std::int64_t zero_us = 1'000'000;
  int next_port = 0;

  int create_port(int) override { return next_port++; }
  void delete_port(int) override {}
  int connect(int port, int client, int dest) override {
    connects.push_back({port, {client, dest}});
    return 0;
  }
  std::vector<PortInfo> ports(bool) override { return listed; }
  std::int64_t measure_queue_zero_us() override { return zero_us; }
  // Neither 0, which a cleared event holds, nor SND_SEQ_QUEUE_DIRECT, so a test can tell that the
  // queue number was really filled in.
  int queue() const noexcept override { return 3; }
  int output(snd_seq_event_t& ev) noexcept override {
    if (refuse > 0) {
      --refuse;
      // What ALSA returns from a non-blocking output when there is no room.
      return -EAGAIN;
    }
    Sent s{ev, {}};
    if (snd_seq_ev_is_variable(&ev)) {
      const auto* p = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
      s.data.assign(p, p + ev.data.ext.len);
    }
    sent.push_back(s);
    return 0;
  }
  int drain() noexcept override { return 0; }
};

TEST(AlsaSeqEncoding, every_kind_of_message_becomes_its_event) {
  struct Case {
    Bytes bytes;
    int type;
    // Channel -1 marks system messages, which have none; of those, only the song position has its
    // value checked.
    int channel, a, b;  // note / control fields as the type has them
  } cases[] = {
      {{0x91, 60, 100}, SND_SEQ_EVENT_NOTEON, 1, 60, 100},
      {{0x82, 61, 64}, SND_SEQ_EVENT_NOTEOFF, 2, 61, 64},
      {{0x90, 62, 0}, SND_SEQ_EVENT_NOTEON, 0, 62, 0},  // velocity 0 stays as sent
      {{0xA3, 63, 30}, SND_SEQ_EVENT_KEYPRESS, 3, 63, 30},
      {{0xB4, 7, 99}, SND_SEQ_EVENT_CONTROLLER, 4, 7, 99},
      {{0xC5, 12}, SND_SEQ_EVENT_PGMCHANGE, 5, 0, 12},
      {{0xD6, 40}, SND_SEQ_EVENT_CHANPRESS, 6, 0, 40},
      {{0xE7, 0, 64}, SND_SEQ_EVENT_PITCHBEND, 7, 0, 0},
      {{0xE7, 0, 0}, SND_SEQ_EVENT_PITCHBEND, 7, 0, -8192},
      {{0xE7, 0x7F, 0x7F}, SND_SEQ_EVENT_PITCHBEND, 7, 0, 8191},
      {{0xF2, 0x10, 0x02}, SND_SEQ_EVENT_SONGPOS, -1, 0, 0x110},
      {{0xF8}, SND_SEQ_EVENT_CLOCK, -1, 0, 0},
      {{0xFA}, SND_SEQ_EVENT_START, -1, 0, 0},
      {{0xFC}, SND_SEQ_EVENT_STOP, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.bytes[0]));
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    ASSERT_TRUE(encode_seq_event(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), ev));
    EXPECT_EQ(ev.type, c.type);
    EXPECT_FALSE(snd_seq_ev_is_variable(&ev));
    // The upper half of the status byte tells which member of the event's data union holds the
    // fields: note for 0x80, 0x90 and 0xA0, control for the rest.
    const int kind = c.bytes[0] & 0xF0;
    if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
      EXPECT_EQ(ev.data.note.channel, c.channel);
      EXPECT_EQ(ev.data.note.note, c.a);
      EXPECT_EQ(ev.data.note.velocity, c.b);
    } else if (c.channel >= 0) {
      // Program change and channel pressure have a single data byte, expected in value with param
      // left at 0. Pitch bend joins two 7-bit halves, low one first, and centres them on 0: bytes
      // 0, 64 give 64 * 128 - 8192 = 0, and 0x7F, 0x7F give 16383 - 8192 = 8191.
      EXPECT_EQ(ev.data.control.channel, c.channel);
      EXPECT_EQ(ev.data.control.param, static_cast<unsigned>(c.a));
      EXPECT_EQ(ev.data.control.value, c.b);
    } else if (c.type == SND_SEQ_EVENT_SONGPOS) {
      // Also low half first, but not centred: 0x02 * 128 + 0x10 = 0x110.
      EXPECT_EQ(ev.data.control.value, c.b);
    }
  }
  // System exclusive, whole or a later part of one, travels as its bytes.
  for (const Bytes& b : {Bytes{0xF0, 0x41, 0x10, 0xF7}, Bytes{0x01, 0x02, 0xF7}}) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    ASSERT_TRUE(encode_seq_event(b.data(), static_cast<std::uint32_t>(b.size()), ev));
    EXPECT_EQ(ev.type, SND_SEQ_EVENT_SYSEX);
    EXPECT_TRUE(snd_seq_ev_is_variable(&ev));
    EXPECT_EQ(ev.data.ext.len, b.size());
    // The event points at the caller's own bytes, so these must stay alive until the event has
    // been output.
    EXPECT_EQ(ev.data.ext.ptr, b.data());
  }
  // Refused: a note on without its velocity, a program change without its number, an undefined
  // status, and no bytes at all.
  for (const Bytes& b : {Bytes{0x90, 60}, Bytes{0xC0}, Bytes{0xF4}, Bytes{}}) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    EXPECT_FALSE(encode_seq_event(b.data(), static_cast<std::uint32_t>(b.size()), ev)) << b.size();
  }
}

TEST(AlsaSeqEncoding, queue_time_counts_from_the_queue_start_and_never_below_zero) {
  // 5'250'001 - 1'000'000 = 4'250'001 us, which splits into 4 s and 250'001 us, or 250'001'000 ns.
  const snd_seq_real_time_t t = queue_time(5'250'001, 1'000'000);
  EXPECT_EQ(t.tv_sec, 4u);
  EXPECT_EQ(t.tv_nsec, 250'001'000u);
  // A time before the queue's start would come out negative, which the unsigned fields cannot
  // hold; it becomes 0.
  const snd_seq_real_time_t past = queue_time(10, 1'000'000);
  EXPECT_EQ(past.tv_sec, 0u);
  EXPECT_EQ(past.tv_nsec, 0u);
}

// The output takes ownership of the fake, and seq is a plain pointer kept to look inside it, valid
// only while out lives.
class AlsaSeqOutputTest : public ::testing::Test {
 protected:
  AlsaSeqOutputTest() {
    auto d = std::make_unique<FakeSeq>();
    seq = d.get();
    out = std::make_unique<AlsaSeqOutput>(std::move(d));
  }
  int send(const Bytes& b, DueTime due) { return out->send(0, b.data(), static_cast<std::uint32_t>(b.size()), due); }
  // Turns an event's queue time back into microseconds, widening the seconds first so that the
  // product does not overflow 32 bits.
  static std::uint64_t at_us(const snd_seq_event_t& ev) {
    return std::uint64_t{ev.time.time.tv_sec} * 1'000'000u + ev.time.time.tv_nsec / 1000u;
  }

  FakeSeq* seq;
  std::unique_ptr<AlsaSeqOutput> out;
};

TEST_F(AlsaSeqOutputTest, opens_by_name_even_under_other_numbers_and_refuses_a_name_not_listed) {
  EXPECT_EQ(out->open(0, "Synth:Synth MIDI 1 20:0"), 0);
  // Listed as 14:0 but asked for as 15:0: the numbers at the end of a name do not decide the
  // match.
  EXPECT_EQ(out->open(1, "Midi Through:Midi Through Port-0 15:0"), 0);
  EXPECT_EQ(out->open(2, "Nothing:here 1:0"), kMidiErrBadDevice);
  ASSERT_EQ(seq->connects.size(), 2u);
  EXPECT_EQ(seq->connects[0].second, std::make_pair(20, 0));
  EXPECT_EQ(seq->connects[1].second, std::make_pair(14, 0));
}

TEST_F(AlsaSeqOutputTest, timed_messages_go_on_the_queue_in_order_and_at_once_ones_around_it) {
  ASSERT_EQ(out->open(0, "Synth:Synth MIDI 1 20:0"), 0);
  ASSERT_EQ(send({0x90, 60, 100}, 3'000'000), 0);
  ASSERT_EQ(send({0x90, 61, 100}, 2'500'000), 0);  // earlier than the one before: kept behind it
  // Carries no time of its own and takes that of the last timed message, so this controller cannot
  // overtake the notes before it.
  ASSERT_EQ(send({0xB0, 123, 0}, kSendInOrder), 0);
  ASSERT_EQ(send({0x90, 62, 100}, kSendNow), 0);
  ASSERT_EQ(seq->sent.size(), 4u);
  // The second message alone would be due at 1.5 s, but all three land on 2 s.
  for (int i = 0; i < 3; ++i) {
    const snd_seq_event_t& ev = seq->sent[static_cast<std::size_t>(i)].ev;
    EXPECT_EQ(ev.queue, 3);
    EXPECT_TRUE(snd_seq_ev_is_real(&ev));
    EXPECT_TRUE(snd_seq_ev_is_abstime(&ev));
    EXPECT_EQ(at_us(ev), 2'000'000u) << i << ": 3 s of the engine clock is 2 s on a queue that started at 1 s";
    EXPECT_EQ(ev.source.port, 0);
    // Events go to whoever is subscribed to our port, so the connection made by open decides the
    // receiver, not the event.
    EXPECT_EQ(ev.dest.client, SND_SEQ_ADDRESS_SUBSCRIBERS);
  }
  EXPECT_EQ(seq->sent[3].ev.queue, SND_SEQ_QUEUE_DIRECT);
  EXPECT_EQ(out->dropped(), 0u);
}

TEST_F(AlsaSeqOutputTest, a_full_buffer_drops_and_counts_and_a_long_message_goes_whole) {
  ASSERT_EQ(out->open(0, "Synth:Synth MIDI 1 20:0"), 0);
  // Two refusals cost only one message: the long one after it still gets through, so a refused
  // output is tried again.
  seq->refuse = 2;
  EXPECT_EQ(send({0x90, 60, 100}, 2'000'000), kMidiErrNotReady);
  EXPECT_EQ(out->dropped(), 1u);
  Bytes sysex(1000, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  EXPECT_EQ(send(sysex, 2'000'000), 0);
  ASSERT_EQ(seq->sent.size(), 1u);
  EXPECT_EQ(seq->sent[0].data, sysex);
  // One byte more than the capacity is an error of the message itself, unlike the full buffer
  // above.
  EXPECT_EQ(send(Bytes(kLongOutCapacity + 1, 0x11), 2'000'000), kMidiErrBadMessage);
}

// The order of calls matters: watch compares the device list and binds the port again, while poll
// reports whether the device is there and, after a return, sends the releases.
TEST_F(AlsaSeqOutputTest, a_device_that_comes_back_under_other_numbers_is_bound_again_and_its_notes_released) {
  ASSERT_EQ(out->open(0, "Synth:Synth MIDI 1 20:0"), 0);
  ASSERT_EQ(send({0x90, 60, 100}, 2'000'000), 0);
  ASSERT_EQ(send({0x91, 70, 100}, 2'000'000), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(out->poll(0));
  seq->listed.erase(seq->listed.begin());  // unplugged
  out->watch();
  EXPECT_FALSE(out->poll(0));
  // This note off never reaches the device, so note 60 must still count as sounding and be
  // released later.
  EXPECT_EQ(send({0x80, 60, 0}, 2'100'000), kMidiErrNotReady) << "dropped while missing";
  EXPECT_FALSE(out->device_listed("Synth:Synth MIDI 1 20:0", false));
  seq->listed.push_back({24, 0, "Synth:Synth MIDI 1 24:0"});  // back, with another client number
  EXPECT_TRUE(out->device_listed("Synth:Synth MIDI 1 20:0", false));
  out->watch();
  ASSERT_EQ(seq->connects.size(), 2u);
  EXPECT_EQ(seq->connects[1].second, std::make_pair(24, 0));
  // Drops the two recorded note ons, so that what follows holds only what poll sends.
  seq->sent.clear();
  EXPECT_TRUE(out->poll(0));
  // Both notes were sounding on the device when it went: released at once.
  ASSERT_EQ(seq->sent.size(), 2u);
  for (const Sent& s : seq->sent) {
    EXPECT_EQ(s.ev.type, SND_SEQ_EVENT_NOTEOFF);
    // Sent past the queue, so the releases do not wait for a queue time.
    EXPECT_EQ(s.ev.queue, SND_SEQ_QUEUE_DIRECT);
  }
  // The releases come in the order the notes were played: note 60 on channel 0, then note 70 on
  // channel 1.
  EXPECT_EQ(seq->sent[0].ev.data.note.note, 60);
  EXPECT_EQ(seq->sent[1].ev.data.note.channel, 1);
  EXPECT_EQ(send({0x90, 64, 100}, 2'200'000), 0);
  EXPECT_EQ(seq->sent.size(), 3u);
}

TEST(AlsaSeqSystem, plays_through_the_real_sequencer_where_there_is_one) {
  struct stat st{};
  if (stat("/dev/snd/seq", &st) != 0) GTEST_SKIP() << "no /dev/snd/seq on this machine";
  auto out = AlsaSeqOutput::open_system("qvx-test");
  ASSERT_NE(out, nullptr) << "the sequencer device is there but does not open";
  // A receiving port of the test's own.
  snd_seq_t* rx = nullptr;
  // Mode 0 opens the client blocking, so the read further down waits for the event instead of
  // returning empty-handed.
  ASSERT_GE(snd_seq_open(&rx, "default", SND_SEQ_OPEN_INPUT, 0), 0);
  snd_seq_set_client_name(rx, "qvx-test-rx");
  // Both capabilities are needed: WRITE lets events in, SUBS_WRITE lets another client subscribe
  // the port as a receiver.
  const int rx_port = snd_seq_create_simple_port(rx, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(rx_port, 0);
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  snd_seq_get_client_info(rx, info);
  // Built with the client and port numbers the system just gave out, so that open finds this port
  // in the real list.
  const std::string name = seq_port_name("qvx-test-rx", "in", snd_seq_client_id(rx), rx_port);
  ASSERT_EQ(out->open(0, name), 0);
  timespec now{};
  // Due times are microseconds of the monotonic clock, so the test has to read the same one.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_us = std::uint64_t(now.tv_sec) * 1'000'000u + std::uint64_t(now.tv_nsec) / 1000u;
  const Bytes on = {0x90, 60, 100};
  ASSERT_EQ(out->send(0, on.data(), 3, now_us + 50'000), 0);
  snd_seq_event_t* ev = nullptr;
  ASSERT_GE(snd_seq_event_input(rx, &ev), 0);
  EXPECT_EQ(ev->type, SND_SEQ_EVENT_NOTEON);
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t got_us = std::uint64_t(now.tv_sec) * 1'000'000u + std::uint64_t(now.tv_nsec) / 1000u;
  // Arrival up to 2 ms early is accepted as slack between the clocks. There is no upper limit, so
  // a busy machine does not fail the test.
  EXPECT_GE(got_us + 2000, now_us + 50'000) << "not before its time";
  out->close(0);
  snd_seq_close(rx);
}

}  // namespace
}  // namespace qvx::platform
