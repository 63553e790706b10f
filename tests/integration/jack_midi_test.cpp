// The rtmidi backend and the engine over a real JACK server: what goes out
// arrives at another client's port byte for byte, and what another client
// sends comes in as short messages and returned buffers.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "jack_engine.h"
#include "jack_support.h"
#include "platform/jack_output.h"
#include "platform/midi_api.h"
#include "platform/posix_timer.h"
#include "platform/rtmidi_midi.h"
#include "support/test_song.h"
#include "support/thread_count.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using platform::MidiApi;
using platform::RtMidiService;

Bytes sysex(std::size_t length, unsigned char seed) {
  Bytes b(length);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < length; ++i) b[i] = static_cast<unsigned char>((seed + i * 7) & 0x7F);
  b.back() = 0xF7;
  return b;
}

std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(JackMidi, qvx_devices_lists_the_recorders_port_with_its_choice_number) {
  QVX_NEED_JACK();
  test::Recorder rec;
  // The list the engine and qvx see: the built-in synth first.
  const auto svc = platform::make_midi_service(MidiApi::jack);
  const int index = test::index_of(svc->output_devices(), rec.port_name());
  ASSERT_GE(index, 1);
  const std::string out = run_and_read(std::string(QVX_BINARY) + " devices --midi-api jack");
  const std::string outputs = out.substr(0, out.find("MIDI inputs"));
  char line[256];
  std::snprintf(line, sizeof line, "  %2d  %s\n", index + 1, rec.port_name().c_str());
  EXPECT_NE(outputs.find("MIDI outputs (jack):\n   0  No device\n   1  Quorvel Synth\n"), std::string::npos) << out;
  EXPECT_NE(outputs.find(line), std::string::npos) << out;
  // The same through the environment variable.
  const std::string env_out = run_and_read("QUORVEL_MIDI_API=jack " + std::string(QVX_BINARY) + " devices");
  EXPECT_NE(env_out.find(line), std::string::npos) << env_out;
}

struct Done {
  std::atomic<int> count{0};
  std::atomic<std::uintptr_t> header{0};
};

void on_output(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1, std::uintptr_t) {
  if (message != platform::kMomDone) return;
  auto* d = reinterpret_cast<Done*>(user);
  d->header.store(p1);
  d->count.fetch_add(1);
}

TEST(JackMidi, short_and_long_messages_arrive_byte_for_byte_in_order) {
  QVX_NEED_JACK();
  test::Recorder rec;
  RtMidiService svc(MidiApi::jack);
  const int index = test::index_of(svc.output_devices(), rec.port_name());
  ASSERT_GE(index, 0);
  Done done;
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_output(index, on_output, reinterpret_cast<std::uintptr_t>(&done), handle), 0);
  ASSERT_NE(handle, 0);

  const std::vector<std::pair<std::uint32_t, Bytes>> shorts = {
      {0x7F3C90, {0x90, 0x3C, 0x7F}}, {0x003C80, {0x80, 0x3C, 0x00}}, {0x5A07B3, {0xB3, 0x07, 0x5A}},
      {0x0012C9, {0xC9, 0x12}},       {0x0040D2, {0xD2, 0x40}},       {0x4000EF, {0xEF, 0x00, 0x40}},
      {0x0000F8, {0xF8}},             {0x0010F2, {0xF2, 0x10, 0x00}},
  };
  Bytes long_data = sysex(1000, 3);
  platform::MidiHeader header{};
  header.data = long_data.data();
  header.buffer_length = static_cast<std::uint32_t>(long_data.size());

  for (const auto& s : shorts) EXPECT_EQ(svc.short_out(handle, s.first), 0);
  EXPECT_EQ(svc.long_out(handle, &header), 0);
  EXPECT_EQ(done.count.load(), 1) << "kMomDone before long_out returns";
  EXPECT_EQ(done.header.load(), reinterpret_cast<std::uintptr_t>(&header));
  EXPECT_EQ(svc.short_out(handle, 0x403C90), 0);

  const auto got = rec.wait_for(shorts.size() + 2);
  ASSERT_EQ(got.size(), shorts.size() + 2);
  for (std::size_t i = 0; i < shorts.size(); ++i) EXPECT_EQ(got[i], shorts[i].second) << "message " << i;
  EXPECT_EQ(got[shorts.size()], long_data);
  EXPECT_EQ(got.back(), (Bytes{0x90, 0x3C, 0x40}));

  // What cannot go out is refused, not sent.
  EXPECT_EQ(svc.short_out(handle, 0x3C), platform::kMidiErrBadMessage) << "no status byte";
  EXPECT_EQ(svc.short_out(handle, 0xF0), platform::kMidiErrBadMessage) << "system exclusive is long";
  Bytes too_long = sysex(platform::kLongOutCapacity + 1, 1);
  platform::MidiHeader big{};
  big.data = too_long.data();
  big.buffer_length = static_cast<std::uint32_t>(too_long.size());
  EXPECT_EQ(svc.long_out(handle, &big), platform::kMidiErrBadMessage);
  EXPECT_EQ(svc.short_out(0, 0x403C90), platform::kMidiErrInvalHandle);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.messages().size(), shorts.size() + 2);
  svc.close_output(handle);
  EXPECT_EQ(svc.short_out(handle, 0x403C90), platform::kMidiErrInvalHandle);
}

TEST(JackMidi, messages_go_out_when_sent_not_later) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-recorder-timing");
  RtMidiService svc(MidiApi::jack);
  const int index = test::index_of(svc.output_devices(), rec.port_name());
  ASSERT_GE(index, 0);
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_output(index, on_output, 0, handle), 0);
  // The test's own sleeps may last longer on a loaded machine: each gap is
  // judged against the time between the sends.
  std::vector<double> sent;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    sent.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_EQ(svc.short_out(handle, 0x403C90), 0);
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_EQ(rec.wait_for(5).size(), 5u);
  const std::vector<double> d = rec.deltas();
  // JACK delivers at the next period (256 frames, 5.3 ms): each gap stays
  // within two periods of the gap between the sends.
  for (std::size_t i = 1; i < d.size(); ++i) EXPECT_NEAR(d[i], sent[i] - sent[i - 1], 0.011) << "gap " << i;
  svc.close_output(handle);
}

TEST(JackMidi, devices_that_are_gone_or_never_were_give_errors) {
  QVX_NEED_JACK();
  RtMidiService svc(MidiApi::jack);
  std::uint16_t handle = 1;
  EXPECT_EQ(svc.open_output(9999, on_output, 0, handle), platform::kMidiErrBadDevice);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(svc.open_input(-1, nullptr, 0, handle), platform::kMidiErrBadDevice);
  EXPECT_EQ(svc.input_problem(-1), "not in the list of MIDI inputs");

  // An input listed a moment ago whose port is gone when it opens: the
  // step and the port's name, as for an output.
  {
    auto sender = std::make_unique<test::Sender>("qvx-sender-gone");
    const std::string name = sender->port_name();
    const int input = test::index_of(svc.input_devices(), name);
    ASSERT_GE(input, 0);
    sender.reset();
    EXPECT_EQ(svc.open_input(input, nullptr, 0, handle), platform::kMidiErrBadDevice);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(svc.input_problem(input), "JACK has no port '" + name + "' now");
    EXPECT_EQ(svc.input_problem(input + 1), "") << "the reason belongs to the device that failed";
  }

  auto rec = std::make_unique<test::Recorder>("qvx-recorder-gone");
  const int index = test::index_of(svc.output_devices(), rec->port_name());
  ASSERT_GE(index, 0);
  ASSERT_EQ(svc.open_output(index, on_output, 0, handle), 0);
  rec.reset();  // the device goes away while the port is open
  std::this_thread::sleep_for(50ms);
  const std::uint64_t before = svc.dropped_messages();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) (void)svc.short_out(handle, 0x403C90);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms) << "sending to a vanished port does not hang";
  // Refused once the port shows missing, or taken and dropped by the next
  // cycle before that: each counted once.
  auto dropped = [&] { return svc.dropped_messages() - before; };
  for (int i = 0; i < 100 && dropped() < 100; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(dropped(), 100u);
  svc.close_output(handle);

  std::uint16_t again = 0;
  EXPECT_EQ(svc.open_output(index, on_output, 0, again), platform::kMidiErrBadDevice)
      << "the listed device is not there any more";
  EXPECT_EQ(again, 0);
}

// Far more than the queue holds, sent at once: to a running server, at once
// (beyond what it drains in a cycle), and to one that stalled (no cycle runs
// until it goes on), due a second later. What does not fit is refused and
// counted once, the sender never waits, and every message is either
// delivered or counted. (The stalled case's messages fall due after the
// cycles the server loses when it goes on, which lose what they carry.)
TEST(JackMidi, a_flood_or_a_stalled_server_drops_and_counts_what_does_not_fit_without_waiting) {
  QVX_NEED_JACK();
  test::OwnServer server;
  ASSERT_TRUE(server.wait_up());
  test::ServerScope scope(server.name());
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "a stalled server" : "a flood");
    test::Recorder rec("qvx-recorder-flood");
    RtMidiService svc(MidiApi::jack);
    const int index = test::index_of(svc.output_devices(), rec.port_name());
    ASSERT_GE(index, 0);
    std::uint16_t handle = 0;
    ASSERT_EQ(svc.open_output(index, on_output, 0, handle), 0);
    const std::uint64_t before = svc.dropped_messages();
    if (stall) {
      server.pause();
      std::this_thread::sleep_for(20ms);  // a cycle under way ends
    }
    const platform::DueTime due = stall ? svc.clock()->now_us() + 1'000'000 : platform::kSendNow;
    constexpr int kSent = 20000;
    int refused = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSent; ++i)
      if (svc.short_out_at(handle, 0x403C90, due) == platform::kMidiErrNotReady) ++refused;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    if (stall) {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(rec.messages().size(), 0u) << "nothing went out while the server stood still";
      server.resume();
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(svc.dropped_messages() - before, static_cast<std::uint64_t>(refused)) << "each refusal counted once";
    const auto delivered = static_cast<std::size_t>(kSent - refused);
    EXPECT_EQ(rec.wait_for(delivered).size(), delivered) << "what was taken arrives";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.messages().size(), delivered) << "and nothing more";
    EXPECT_EQ(svc.short_out(handle, 0x403C90), 0) << "once JACK has taken the queue, sending works again";
    EXPECT_EQ(svc.dropped_messages() - before, static_cast<std::uint64_t>(refused));
    std::printf("%s: %d of %d refused and counted\n", stall ? "stalled" : "flood", refused, kSent);
    svc.close_output(handle);
  }
}

TEST(JackMidi, a_server_that_dies_under_an_open_port_hangs_nothing) {
  QVX_NEED_JACK();
  test::OwnServer server;
  ASSERT_TRUE(server.wait_up());
  const std::string shared = std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  {
    auto rec = std::make_unique<test::Recorder>("qvx-recorder-dies");
    RtMidiService svc(MidiApi::jack);
    const int index = test::index_of(svc.output_devices(), rec->port_name());
    ASSERT_GE(index, 0);
    std::uint16_t handle = 0;
    ASSERT_EQ(svc.open_output(index, on_output, 0, handle), 0);
    ASSERT_EQ(svc.short_out(handle, 0x403C90), 0);
    server.stop();
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    int refused = 0;
    for (int i = 0; i < 20000; ++i)
      if (svc.short_out(handle, 0x403C90) != 0) ++refused;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the timer thread would hang here";
    EXPECT_GT(refused, 19000) << "with the server gone, sends are refused";
    const auto t1 = std::chrono::steady_clock::now();
    svc.close_output(handle);
    rec.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
    EXPECT_TRUE(svc.output_devices().empty());
  }
  setenv("JACK_DEFAULT_SERVER", shared.c_str(), 1);
}

// A server that runs no cycle any more while our client activates (one
// stopping, here one the system stopped): the activation gives up within a
// second or so with the reason, instead of waiting out JACK's time-out, and
// the client counts as not closed until JACK answers, when it is closed.
TEST(JackMidi, an_activation_on_a_server_that_runs_no_cycle_gives_up_with_the_reason) {
  QVX_NEED_JACK();
  test::OwnServer server;
  ASSERT_TRUE(server.wait_up());
  test::ServerScope scope(server.name());
  const std::string name = "qvx-stalled-" + std::to_string(getpid());
  jack_status_t status{};
  jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, &status);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(platform::jack_dead_clients().load(), 0);
  server.pause();
  std::string why;
  const auto t0 = std::chrono::steady_clock::now();
  auto out = platform::JackOutput::activate(c, name, why);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(why, "the JACK server stopped running cycles while the client '" + name + "' activated");
  EXPECT_GE(waited, std::chrono::milliseconds(platform::JackOutput::kStandstillMs));
  EXPECT_LT(waited, std::chrono::milliseconds(platform::JackOutput::kStandstillMs + 1000));
  EXPECT_EQ(platform::jack_dead_clients().load(), 1) << "no client of ours opens while this one is not closed";
  server.resume();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (platform::jack_dead_clients().load() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(platform::jack_dead_clients().load(), 0) << "closed once the server answered";
}

struct InputLog {
  static constexpr int kMax = 64;
  std::array<std::uint32_t, kMax> message{};
  std::array<std::uintptr_t, kMax> param1{};
  std::atomic<int> count{0};
};

// JACK's process thread.
void on_input(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1, std::uintptr_t) {
  auto* log = reinterpret_cast<InputLog*>(user);
  const int i = log->count.load(std::memory_order_relaxed);
  if (i >= InputLog::kMax) return;
  log->message[static_cast<std::size_t>(i)] = message;
  log->param1[static_cast<std::size_t>(i)] = p1;
  log->count.store(i + 1, std::memory_order_release);
}

TEST(JackMidi, input_gives_short_messages_and_fills_buffers_with_system_exclusive) {
  QVX_NEED_JACK();
  test::Sender sender;
  RtMidiService svc(MidiApi::jack);
  const int index = test::index_of(svc.input_devices(), sender.port_name());
  ASSERT_GE(index, 0);
  InputLog log;
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_input(index, on_input, reinterpret_cast<std::uintptr_t>(&log), handle), 0);
  std::vector<Bytes> storage(4, Bytes(64));
  std::vector<platform::MidiHeader> headers(4);
  for (std::size_t k = 0; k < headers.size(); ++k) {
    headers[k].data = storage[k].data();
    headers[k].buffer_length = 64;
    headers[k].user = static_cast<std::uint32_t>(k);
    ASSERT_EQ(svc.add_buffer(handle, &headers[k]), 0);
  }
  sender.send({0x90, 0x3C, 0x64});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.count.load(), 0) << "nothing before start_input";
  ASSERT_EQ(svc.start_input(handle), 0);
  std::this_thread::sleep_for(20ms);

  const Bytes long_data = sysex(150, 9);
  sender.send({0x91, 0x40, 0x20});
  sender.send(long_data);
  sender.send({0xF8});
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (log.count.load(std::memory_order_acquire) < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(log.count.load(std::memory_order_acquire), 5);
  EXPECT_EQ(log.message[0], platform::kMimData);
  EXPECT_EQ(log.param1[0], 0x204091u);
  Bytes joined;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(log.message[static_cast<std::size_t>(i)], platform::kMimLongData);
    const auto* h = reinterpret_cast<const platform::MidiHeader*>(log.param1[static_cast<std::size_t>(i)]);
    EXPECT_EQ(h, &headers[static_cast<std::size_t>(i - 1)]);
    joined.insert(joined.end(), h->data, h->data + h->bytes_recorded);
  }
  EXPECT_EQ(joined, long_data) << "150 bytes in buffers of 64: 64, 64, 22";
  EXPECT_EQ(log.message[4], platform::kMimData);
  EXPECT_EQ(log.param1[4], 0xF8u);

  ASSERT_EQ(svc.stop_input(handle), 0);
  ASSERT_EQ(svc.reset_input(handle), 0);
  ASSERT_EQ(log.count.load(), 6) << "reset returns the one buffer still held";
  EXPECT_EQ(log.param1[5], reinterpret_cast<std::uintptr_t>(&headers[3]));
  sender.send({0x90, 0x3C, 0x64});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.count.load(), 6) << "nothing after stop_input";
  svc.close_input(handle);
}

// The clients and services a test makes from here on use a server of its
// own at a long period (1024 frames at 48 kHz, 21.3 ms), where a cycle's
// events lie far apart; the shared server comes back at the end.
class LongPeriodServer {
 public:
  static constexpr jack_nframes_t kPeriod = 1024;
  LongPeriodServer() : server_(48000, kPeriod) {
    if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) shared_ = s;
    up_ = server_.wait_up();
    setenv("JACK_DEFAULT_SERVER", server_.name().c_str(), 1);
  }
  ~LongPeriodServer() { setenv("JACK_DEFAULT_SERVER", shared_.c_str(), 1); }
  bool up() const { return up_; }

 private:
  test::OwnServer server_;
  std::string shared_;
  bool up_ = false;
};

// The frames, inside one cycle, that the tests below place notes at.
constexpr jack_nframes_t kNoteOffsets[] = {0, 100, 400, 1000};

// Waits (up to 3 s) until `done` holds.
template <class Done>
bool wait_for(Done done) {
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return done();
}

// Notes on 60, 61, ... at kNoteOffsets in a cycle some way ahead; returns
// the first frame of that cycle.
std::uint64_t place_notes_in_one_cycle(test::TimedSender& keys) {
  if (!wait_for([&] { return keys.cycle_start() != 0; })) return 0;
  const std::uint64_t base = keys.cycle_start() + 8u * keys.period();
  for (std::size_t k = 0; k < std::size(kNoteOffsets); ++k)
    keys.at(base + kNoteOffsets[k], {0x90, static_cast<unsigned char>(60 + k), 100});
  return base;
}

struct StampLog {
  static constexpr int kMax = 16;
  platform::ClockSource* clock = nullptr;
  std::array<std::uintptr_t, kMax> stamp{};
  std::array<std::uint64_t, kMax> clock_then{};
  std::atomic<int> count{0};
  // JACK's process thread.
  static void callback(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t, std::uintptr_t p2) {
    auto* log = reinterpret_cast<StampLog*>(user);
    const int i = log->count.load(std::memory_order_relaxed);
    if (message != platform::kMimData || i >= kMax) return;
    log->stamp[static_cast<std::size_t>(i)] = p2;
    log->clock_then[static_cast<std::size_t>(i)] = log->clock->now_us();
    log->count.store(i + 1, std::memory_order_release);
  }
};

// Each event comes with its own time on the engine's clock: the frame it
// was written at less the capture latency JACK gives our port (none from
// another client writing into the same cycle, a hardware port's from its
// driver), so at most the service's lead ahead of the clock when it is
// handed over.
TEST(JackMidi, input_events_carry_their_frame_times_less_the_capture_latency_on_the_engine_clock) {
  QVX_NEED_JACK();
  LongPeriodServer server;
  ASSERT_TRUE(server.up());
  // Frames of capture latency the source's port reports: none (a client),
  // a period (a bridge of hardware input), a part of one.
  for (const jack_nframes_t latency : {0u, LongPeriodServer::kPeriod, 300u}) {
    SCOPED_TRACE("capture latency " + std::to_string(latency));
    test::TimedSender keys("qvx-stamped-keys-" + std::to_string(latency), latency);
    RtMidiService svc(MidiApi::jack);
    EXPECT_TRUE(svc.input_times_on_clock());
    const int index = test::index_of(svc.input_devices(), keys.port_name());
    ASSERT_GE(index, 0);
    ASSERT_NE(svc.clock(), nullptr);
    StampLog log;
    log.clock = svc.clock();
    std::uint16_t handle = 0;
    ASSERT_EQ(svc.open_input(index, &StampLog::callback, reinterpret_cast<std::uintptr_t>(&log), handle), 0);
    ASSERT_EQ(svc.start_input(handle), 0);
    ASSERT_EQ(keys.period(), LongPeriodServer::kPeriod);
    ASSERT_TRUE(wait_for([&] { return keys.reader_capture_latency() == static_cast<long>(latency); }))
        << "JACK gives our port the source's latency";
    const std::uint64_t base = place_notes_in_one_cycle(keys);
    ASSERT_NE(base, 0u);
    const auto n = static_cast<int>(std::size(kNoteOffsets));
    ASSERT_TRUE(wait_for([&] { return log.count.load(std::memory_order_acquire) == n; }));
    const auto rate = static_cast<std::uint64_t>(keys.rate());
    for (int k = 0; k < n; ++k) {
      const std::uint64_t frame = base + kNoteOffsets[k] - latency;
      const auto i = static_cast<std::size_t>(k);
      EXPECT_EQ(log.stamp[i], frame * 1'000'000u / rate) << "note " << k;
      EXPECT_LE(log.stamp[i], log.clock_then[i] + svc.input_lead_us()) << "note " << k;
    }
    std::printf("capture latency %u: stamps %+.0f %+.0f %+.0f %+.0f us from the cycle's first frame, the first "
                "handed over %+.0f us after it\n",
                latency, static_cast<double>(log.stamp[0]) - static_cast<double>(base * 1'000'000u / rate),
                static_cast<double>(log.stamp[1]) - static_cast<double>(base * 1'000'000u / rate),
                static_cast<double>(log.stamp[2]) - static_cast<double>(base * 1'000'000u / rate),
                static_cast<double>(log.stamp[3]) - static_cast<double>(base * 1'000'000u / rate),
                static_cast<double>(log.clock_then[0]) - static_cast<double>(log.stamp[0]));
    (void)svc.stop_input(handle);
    svc.close_input(handle);
  }
}

// Notes that come in one cycle are captured at the ticks of their frames:
// as far apart as the frames are at the tempo, not all at the tick of the
// cycle that handed them over.
TEST(JackMidi, notes_of_one_cycle_are_captured_at_the_ticks_of_their_frames) {
  QVX_NEED_JACK();
  LongPeriodServer server;
  ASSERT_TRUE(server.up());
  test::TimedSender keys("qvx-capture-keys");
  test::JackEngine je;
  EngineState& s = *je.state;
  const int index = test::index_of(je.midi.input_devices(), keys.port_name());
  ASSERT_GE(index, 0);
  s.in_device_choice = static_cast<std::int16_t>(index + 1);
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.in_handle, 0);
  ASSERT_TRUE(start_song_model(s));
  s.tempo = 12000;  // 384 ticks a second: 0.008 a frame
  s.thru_on = 0;
  const Event* from = test::start_capture(s);
  ASSERT_TRUE(transport_play(s, kSongStart));
  const std::uint64_t base = place_notes_in_one_cycle(keys);
  ASSERT_NE(base, 0u);
  const std::size_t n = std::size(kNoteOffsets);
  ASSERT_TRUE(wait_for([&] { return test::captured_slots(from, s.capture_ptr.load()).size() >= n; }));
  ASSERT_TRUE(transport_stop(s));
  const auto got = test::captured_slots(from, s.capture_ptr.load());
  ASSERT_EQ(got.size(), n);
  EXPECT_EQ(keys.xruns(), 0) << "a lost cycle moves the notes";
  const auto first = static_cast<double>(test::slot_time(got[0]));
  std::printf("captured at ticks");
  for (std::size_t k = 0; k < n; ++k) {
    const double apart = (static_cast<double>(test::slot_time(got[k])) - first);
    const double want = kNoteOffsets[k] * 384.0 / keys.rate();
    EXPECT_EQ(got[k].b[0], 60 + k);
    EXPECT_NEAR(apart, want, 1.0) << "note " << k << ", " << kNoteOffsets[k] << " frames after the first";
    std::printf(" %+.0f (frames give %+.2f)", apart, want);
  }
  std::printf("\n");
}

TEST(JackMidi, a_timed_message_lands_one_period_and_1_ms_after_its_delivery_time_on_the_frame_clock) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-recorder-frames");
  RtMidiService svc(MidiApi::jack);
  const int index = test::index_of(svc.output_devices(), rec.port_name());
  ASSERT_GE(index, 0);
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_output(index, on_output, 0, handle), 0);
  ASSERT_NE(svc.clock(), nullptr) << "on JACK the service's clock is the frame clock";
  // Deliveries 50 ms ahead and 7.3 ms apart, so that they fall anywhere in a cycle.
  const std::uint64_t first = svc.clock()->now_us() + 50'000;
  constexpr int kNotes = 40;
  for (int k = 0; k < kNotes; ++k)
    ASSERT_EQ(svc.short_out_at(handle, 0x403C90 | (static_cast<std::uint32_t>(k) << 8), first + 7'300u * k), 0);
  ASSERT_EQ(rec.wait_for(kNotes).size(), static_cast<std::size_t>(kNotes));
  jack_status_t status{};
  jack_client_t* c = jack_client_open("qvx-frames-probe", JackNoStartServer, &status);
  ASSERT_NE(c, nullptr);
  const double period_us = 1e6 * jack_get_buffer_size(c) / jack_get_sample_rate(c);
  jack_client_close(c);
  const auto frames = rec.frames();
  const double rate = rec.rate();
  // The frame holds the delivery time rounded down: up to one frame early.
  const double want_us = period_us + 1000.0 - 0.5e6 / rate, within_us = 0.5e6 / rate + 1.0;
  int moved = 0;
  for (int k = 0; k < kNotes; ++k) {
    const double landed_us = static_cast<double>(frames[static_cast<std::size_t>(k)]) * 1e6 / rate;
    const double delay_us = landed_us - static_cast<double>(first + 7'300u * k);
    if (std::abs(delay_us - want_us) <= within_us) continue;
    // A cycle the server lost carries its message at the next cycle's
    // start: later, by less than a period.
    ++moved;
    EXPECT_GT(delay_us, want_us) << "message " << k << " early";
    EXPECT_LT(delay_us, want_us + period_us) << "message " << k << " later than a lost cycle moves it";
  }
  EXPECT_LE(moved, rec.xruns()) << "messages off their frames with no cycle lost";
  std::printf("landed %.1f us after delivery time (period %.1f us + 1 ms)\n",
              static_cast<double>(frames[0]) * 1e6 / rate - static_cast<double>(first), period_us);
  svc.close_output(handle);
}

// A message is heard later than its delivery time by what the output adds:
// the period and 1 ms it is placed later, and the playback latency JACK gives
// our port: none to another client, a hardware port's from its driver; the
// largest of the open outputs', as one delay serves them all.
TEST(JackMidi, the_heard_delay_adds_the_largest_playback_latency_of_the_outputs) {
  QVX_NEED_JACK();
  constexpr jack_nframes_t kLate = 900;
  test::Recorder plain("qvx-heard-plain");
  test::Recorder late("qvx-heard-late", kLate);
  RtMidiService svc(MidiApi::jack);
  jack_status_t status{};
  jack_client_t* c = jack_client_open("qvx-heard-probe", JackNoStartServer, &status);
  ASSERT_NE(c, nullptr);
  const double period = jack_get_buffer_size(c);
  const double rate = jack_get_sample_rate(c);
  jack_client_close(c);
  // Waits (up to 3 s) for the delay to come to `frames` on top of the period and 1 ms.
  auto delay_settles_at = [&](double frames) {
    const double want = (period + frames) * 1e6 / rate + 1000.0;
    (void)wait_for([&] { return std::abs(static_cast<double>(svc.delivery_extra_us()) - want) <= 1.0; });
    return static_cast<double>(svc.delivery_extra_us()) - want;
  };
  std::uint16_t to_plain = 0, to_late = 0;
  ASSERT_EQ(svc.open_output(test::index_of(svc.output_devices(), plain.port_name()), on_output, 0, to_plain), 0);
  EXPECT_NEAR(delay_settles_at(0), 0.0, 1.0) << "to another client";
  ASSERT_EQ(svc.open_output(test::index_of(svc.output_devices(), late.port_name()), on_output, 0, to_late), 0);
  EXPECT_NEAR(delay_settles_at(kLate), 0.0, 1.0) << "one output to a port with playback latency";
  svc.close_output(to_late);
  EXPECT_NEAR(delay_settles_at(0), 0.0, 1.0) << "that output closed";
  svc.close_output(to_plain);
}

using test::JackEngine;

TEST(JackMidi, the_engine_opens_the_recorder_as_port_a_and_its_messages_arrive) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-recorder-engine");
  test::Sender sender("qvx-sender-engine");
  RtMidiService lister(MidiApi::jack);
  const int out_index = test::index_of(lister.output_devices(), rec.port_name());
  const int in_index = test::index_of(lister.input_devices(), sender.port_name());
  ASSERT_GE(out_index, 0);
  ASSERT_GE(in_index, 0);

  JackEngine je(out_index + 1, in_index + 1);
  ASSERT_EQ(engine_init(je.e), kInitOk);
  EngineState& s = *je.state;
  ASSERT_NE(s.out_handle[0], 0);
  EXPECT_EQ(s.out_device_choice[0], out_index + 1);
  EXPECT_STREQ(s.out_caps_table.load()[out_index + 1].name, rec.port_name().substr(0, 31).c_str());
  ASSERT_NE(s.in_handle, 0);
  EXPECT_EQ(s.device_warning, 0);

  // An immediate send: the request is served by the engine's housekeeping
  // pass, and a note gets its note-off 250 ms later.
  s.send_message[0] = 0xB0;
  s.send_message[1] = 0x7F;
  s.send_message[2] = 0x45;
  s.send_port = 0;
  ASSERT_TRUE(request_and_wait(s, s.send_request));
  s.send_message[0] = 0x92;
  s.send_message[1] = 0x3C;
  s.send_message[2] = 0x64;
  ASSERT_TRUE(request_and_wait(s, s.send_request));
  const auto got = rec.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Bytes{0xB0, 0x7F, 0x45}));
  EXPECT_EQ(got[1], (Bytes{0x92, 0x3C, 0x64}));
  EXPECT_EQ(got[2], (Bytes{0x92, 0x3C, 0x00}));
  EXPECT_NEAR(rec.deltas()[2], 0.250, 0.030) << "the note-off of an immediate note";

  // A long message through port A's header goes out whole, and its
  // completion reaches MIDIOUTFUNC.
  platform::MidiHeader* h = s.out_sysex_header[0];
  const Bytes long_data = sysex(1000, 5);
  std::copy(long_data.begin(), long_data.end(), h->data);
  h->buffer_length = 1000;
  s.long_out_done = 0;
  ASSERT_EQ(je.midi.long_out(s.out_handle[0], h), 0);
  EXPECT_EQ(s.long_out_done, 1);
  ASSERT_EQ(rec.wait_for(4).size(), 4u);
  EXPECT_EQ(rec.messages()[3], long_data);

  // A system-exclusive message from the sender fills input buffer 0 and the
  // program hears of it through message 1026.
  sender.send(sysex(40, 1));
  EngineMessage m{};
  const auto until = std::chrono::steady_clock::now() + 3s;
  bool posted = false;
  while (!posted && std::chrono::steady_clock::now() < until) {
    posted = je.e.messages.take(m);
    if (!posted) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(posted);
  EXPECT_EQ(m.message, kMsgInputBufferDone);
  EXPECT_EQ(m.wparam, 0u);
  // Its bytes went into the engine's sysex ring, and the buffer back to the input.
  for (int i = 0; i < 200 && s.sysex_bytes_in != 40; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(s.sysex_bytes_in, 40);
}

// Each start opens and closes several JACK clients (about 130 ms); twenty
// starts find a client or thread that outlives its engine.
TEST(JackMidi, repeated_engine_starts_and_stops_on_jack_ports_leave_no_thread_behind) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-recorder-cycle");
  test::Sender sender("qvx-sender-cycle");
  RtMidiService lister(MidiApi::jack);
  const int out_index = test::index_of(lister.output_devices(), rec.port_name());
  const int in_index = test::index_of(lister.input_devices(), sender.port_name());
  ASSERT_GE(out_index, 0);
  ASSERT_GE(in_index, 0);
  const int threads_before = test::thread_baseline();
  for (int i = 0; i < 20; ++i) {
    {
      JackEngine je(out_index + 1, in_index + 1);
      ASSERT_EQ(engine_init(je.e), kInitOk) << "start " << i;
      ASSERT_NE(je.state->out_handle[0], 0) << "start " << i;
      ASSERT_NE(je.state->in_handle, 0) << "start " << i;
      ASSERT_EQ(je.midi.short_out(je.state->out_handle[0], 0x7F3C90), 0);
    }
    ASSERT_EQ(test::thread_count_settled(threads_before), threads_before) << "stop " << i;
  }
  EXPECT_EQ(rec.wait_for(20).size(), 20u) << "every start's note arrived";
}

}  // namespace
}  // namespace qvx
