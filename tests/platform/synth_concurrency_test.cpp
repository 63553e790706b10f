// The built-in synth's hand-over between threads, for ThreadSanitizer
// (label `concurrency`): the real engine's timer thread feeds the synth
// while its audio thread renders to ALSA's "null" device (which takes sound
// as fast as it comes, so the test needs no sound card); offline, the
// parts' threads render what the program thread schedules and takes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "platform/posix_timer.h"
#include "platform/synth.h"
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

// Offline: the program thread schedules and takes the sound back while the
// parts render on their threads; the sound is the same as on one thread.
std::vector<float> offline_notes(int threads) {
  constexpr std::uint32_t kRate = 44100;
  SynthConfig c;
  c.soundfont = kDefaultSoundFont;
  c.sample_rate = kRate;
  c.lock_memory = false;
  c.offline = true;
  c.parts = 4;
  c.threads = threads;
  std::string error;
  const std::unique_ptr<Synth> synth = Synth::create(c, error);
  std::vector<float> sound;
  if (synth == nullptr) {
    ADD_FAILURE() << error;
    return sound;
  }
  // Notes on eight channels, a new one every 50 ms, each for 200 ms.
  for (int k = 0; k < 40; ++k) {
    const int ch = k % 8;
    const std::uint64_t at = 1'000'000 + static_cast<std::uint64_t>(k) * 50'000;
    EXPECT_TRUE(synth->post_short(0, static_cast<std::uint32_t>((0x90 | ch) | ((50 + k) << 8) | (100 << 16)), at));
    EXPECT_TRUE(synth->post_short(0, static_cast<std::uint32_t>((0x80 | ch) | ((50 + k) << 8)), at + 200'000));
  }
  SynthChunk chunk;
  auto take = [&](bool wait) {
    while (synth->next_chunk(chunk, wait)) sound.insert(sound.end(), chunk.left, chunk.left + chunk.frames);
  };
  constexpr std::uint32_t kSpan = 88;
  constexpr std::uint64_t kFrames = 3 * kRate;
  for (std::uint64_t done = 0; done < kFrames; done += kSpan) {
    FrameClock clock;
    clock.origin_us = 1'000'000;
    clock.origin_frame = -static_cast<std::int64_t>(done);
    clock.rate = kRate;
    synth->schedule(kSpan, clock);
    take(false);
  }
  synth->end_schedule();
  take(true);
  EXPECT_EQ(sound.size(), (kFrames + kSpan - 1) / kSpan * kSpan) << "every frame scheduled comes back";
  return sound;
}

TEST(SynthConcurrency, the_offline_parts_render_on_their_threads_as_on_one) {
  unsetenv("QUORVEL_SOUNDFONT");
  const std::vector<float> one = offline_notes(1);
  ASSERT_FALSE(one.empty());
  EXPECT_GT(*std::max_element(one.begin(), one.end()), 0.01f);
  EXPECT_EQ(offline_notes(4), one);
}

}  // namespace
}  // namespace qvx::platform
