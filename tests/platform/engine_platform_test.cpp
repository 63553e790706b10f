// The engine over the real platform services: the POSIX timer thread and the
// RtMidi backend on a MIDI system that offers no device at all.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "platform/posix_timer.h"
#include "platform/rtmidi_midi.h"
#include "support/thread_count.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

// JACK with a server name nobody runs: a MIDI system with no device, the
// same on every machine.
void point_jack_nowhere() {
  const std::string name = "qvx-no-server-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

struct RealEngine {
  std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
  platform::PosixTimerService timer;
  platform::RtMidiService midi{platform::MidiApi::jack};
  Engine e;
  explicit RealEngine(std::uint16_t interval = 6) {
    e.s = state.get();
    e.midi = &midi;
    e.timer = &timer;
    state->pool.segments_requested = 1;
    state->timer_interval = interval;
    for (auto& c : state->out_device_choice) c = 1;  // asks for devices that are not there
    state->in_device_choice = 1;
  }
};

TEST(EnginePlatform, without_any_device_every_port_is_no_device_and_the_engine_runs_silently) {
  point_jack_nowhere();
  RealEngine r;
  ASSERT_EQ(engine_init(r.e), kInitOk);
  EngineState& s = *r.state;
  ASSERT_EQ(s.out_caps_count, 1);
  ASSERT_EQ(s.in_caps_count, 1);
  EXPECT_STREQ(s.out_caps_table.load()[0].name, "No device");
  EXPECT_STREQ(s.in_caps_table.load()[0].name, "No device");
  for (int p = 0; p < kPorts; ++p) {
    EXPECT_EQ(s.out_device_choice[p], 0) << "port " << p;
    EXPECT_EQ(s.out_handle[p], 0) << "port " << p;
  }
  EXPECT_EQ(s.in_device_choice, 0);
  EXPECT_EQ(s.in_handle, 0);
  EXPECT_EQ(s.device_warning, 1);
  EXPECT_NE(s.timer_id, 0);

  // Requests are still served on the silent ports.
  EXPECT_TRUE(request_and_wait(s, s.req_all_notes_off));
  s.send_message[0] = 0x90;
  s.send_message[1] = 60;
  s.send_message[2] = 100;
  EXPECT_TRUE(request_and_wait(s, s.send_request));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.stopped, 1);
  engine_cleanup(r.e);
  EXPECT_GE(r.e.run.steps, 90u) << "about 100 steps in 200 ms";
  EngineMessage m{};
  EXPECT_FALSE(r.e.messages.take(m)) << "no engine error was posted";
}

// A port named by its device that the list lacks because the MIDI system
// did not answer: the refusal names the device and says why, with JACK's
// status, instead of an empty reason.
TEST(EnginePlatform, a_named_device_missing_from_the_list_says_why_the_list_lacks_it) {
  point_jack_nowhere();
  RealEngine r;
  EngineState& s = *r.state;
  std::snprintf(s.out_device_name[1], sizeof s.out_device_name[1], "%s", "synth:midi_in");
  ASSERT_EQ(engine_init(r.e), kInitOk);
  EXPECT_EQ(s.out_handle[1], 0);
  EXPECT_STREQ(s.out_refused[1].name, "synth:midi_in");
  const std::string why = s.out_refused[1].reason;
  EXPECT_EQ(why.find("not in the list of MIDI outputs now: the JACK client 'Quorvel' does not open: no JACK server "
                     "answers (JACK status 0x11); JACK: "),
            0u)
      << why;
  EXPECT_STREQ(s.out_refused[2].reason, "") << "a port chosen by number alone has no name to report";
  engine_cleanup(r.e);
}

TEST(EnginePlatform, hundred_starts_and_stops_leave_no_thread_and_no_memory) {
  point_jack_nowhere();
  const int threads_before = test::thread_baseline();
  for (int i = 0; i < 100; ++i) {
    RealEngine r(1);
    ASSERT_EQ(engine_init(r.e), kInitOk) << "start " << i;
    EXPECT_EQ(test::thread_count(), threads_before + 1) << "start " << i << ": one timer thread";
    std::this_thread::sleep_for(3ms);
    engine_cleanup(r.e);
    ASSERT_EQ(test::thread_count_settled(threads_before), threads_before) << "stop " << i;
    EXPECT_EQ(r.state->pool.blocks, nullptr);
    EXPECT_EQ(r.state->track_params.load(), nullptr);
    EXPECT_EQ(r.state->timer_id, 0);
  }
  // Leaks are AddressSanitizer's to find at exit.
}

TEST(EnginePlatform, a_timer_the_service_refuses_gives_8) {
  point_jack_nowhere();
  RealEngine r(1001);  // above the 1000 ms the POSIX timer takes
  EXPECT_EQ(engine_init(r.e), kInitNoTimer);
  EXPECT_EQ(r.state->timer_id, 0);
  engine_cleanup(r.e);
  EXPECT_EQ(r.state->pool.blocks, nullptr);
}

}  // namespace
}  // namespace qvx
