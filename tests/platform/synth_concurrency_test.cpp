// The built-in synth's hand-over between threads, for ThreadSanitizer
// (label `concurrency`): the real engine's timer thread feeds the synth
// while its audio thread renders to ALSA's "null" device (which takes sound
// as fast as it comes, so the test needs no sound card).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "platform/posix_timer.h"
#include "platform/synth_midi.h"

namespace qvx::platform {
namespace {

using namespace std::chrono_literals;

TEST(SynthConcurrency, the_timer_thread_feeds_the_synth_while_its_audio_thread_renders) {
  setenv("JACK_DEFAULT_SERVER", ("qvx-no-server-" + std::to_string(getpid())).c_str(), 1);
  setenv("QUORVEL_AUDIO_DEVICE", "null", 1);
  unsetenv("QUORVEL_SOUNDFONT");
  auto state = std::make_unique<EngineState>();
  PosixTimerService timer(false);
  SynthMidiService midi(nullptr);
  Engine e;
  e.s = state.get();
  e.midi = &midi;
  e.timer = &timer;
  EngineState& s = *state;
  s.pool.segments_requested = 1;
  s.timer_interval = 2;
  s.out_device_choice[0] = kSynthDevice + 1;
  ASSERT_EQ(engine_init(e), kInitOk);
  ASSERT_NE(s.out_handle[0], 0) << midi.synth_error();
  const Synth* synth = midi.synth();
  ASSERT_NE(synth, nullptr);

  // Bursts of 320 messages (the reset request) and single notes, each sent
  // by the engine's timer thread, while the audio thread takes them out.
  const std::uint64_t frames_before = synth->frames_rendered();
  int served = 0;
  for (int k = 0; k < 8; ++k) {
    s.send_message[0] = 0x90;
    s.send_message[1] = static_cast<std::uint8_t>(40 + k);
    s.send_message[2] = 100;
    served += request_and_wait(s, s.send_request) ? 1 : 0;
    served += request_and_wait(s, s.req_reset) ? 1 : 0;
  }
  EXPECT_EQ(served, 16);
  EXPECT_GT(synth->frames_rendered() - frames_before, 4800u) << "the audio thread rendered meanwhile";
  EXPECT_FALSE(midi.audio_lost());
  const auto t0 = std::chrono::steady_clock::now();
  engine_cleanup(e);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the audio thread stops at once";
  unsetenv("QUORVEL_AUDIO_DEVICE");
}

}  // namespace
}  // namespace qvx::platform
