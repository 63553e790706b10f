// qvx record over a real JACK server: a phrase played into its input while
// the click plays is saved at its ticks, as qvx dump reads the song back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_support.h"
#include "qvx_process.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

using test::dumped_events;

// The click reaches the musician's ears the playback latency of its port
// after the frame it was written at; what they play reaches the keys' port
// the capture latency later. With other clients as the ports both are 0;
// ports that report latencies as hardware ones do test that the recording
// takes them off again.
TEST(QvxRecord, a_phrase_played_with_the_click_is_saved_at_its_ticks) {
  QVX_NEED_JACK();
  struct Peers {
    const char* what;
    jack_nframes_t capture;   // of the keys' port
    jack_nframes_t playback;  // of the click's port
  } peers[] = {{"JACK clients", 0, 0}, {"ports with latencies", 700, 900}};
  for (const Peers& pe : peers) {
    SCOPED_TRACE(pe.what);
    test::Recorder click("qvx-record-click", pe.playback);
    test::TimedSender keys("qvx-record-keys", pe.capture);
    const std::string out = ::testing::TempDir() + "qvx-record-" + std::to_string(getpid()) + ".sng";
    test::QvxProcess qvx({"record", out, "--midi-api", "jack", "--in", keys.port_name(), "--port",
                          "A=" + click.port_name(), "--tempo", "120", "--count-in", "1", "--seconds", "5"});
    for (int i = 0; i < 500 && !keys.connected(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(keys.connected());
    // The count-in's four clicks, from 3072 - 768 on, each a note on and off.
    auto clicks = click.wait_for(2 * 4);
    for (int i = 0; i < 3 && clicks.size() < 8; ++i) clicks = click.wait_for(2 * 4);
    ASSERT_GE(clicks.size(), 8u);
    const double rate = click.rate();
    // A tick at 120.00 BPM: 384 a second.
    const double frames_per_tick = rate / 384.0;
    // Each click lands on the frame of its tick's delivery time, or later
    // when it was sent late: the earliest tells where the engine's grid lies.
    std::vector<test::Click> onsets;
    const auto frames = click.frames();
    for (std::size_t i = 0; i < clicks.size(); ++i)
      if (clicks[i].size() == 3 && clicks[i][0] == 0x99 && clicks[i][2] != 0) onsets.push_back({frames[i], clicks[i][2]});
    ASSERT_GE(onsets.size(), 4u);
    // The frame of tick 3072 - 768.
    const double origin = test::count_in_origin(onsets, 192 * frames_per_tick, 4);
    // Each message is played in the middle of its tick as the click is heard,
    // and reaches the keys' port the capture latency later.
    auto frame_of = [&](int tick) {
      return static_cast<std::uint64_t>(std::llround(origin + pe.playback + pe.capture +
                                                     (tick - (3072 - 768) + 0.5) * frames_per_tick));
    };
    struct Played {
      int tick;
      Bytes bytes;
    } phrase[] = {{3072 + 96, {0x90, 60, 100}},  {3072 + 186, {0x80, 60, 0}},  {3072 + 288, {0x90, 62, 90}},
                  {3072 + 346, {0xB0, 1, 30}},   {3072 + 396, {0x80, 62, 0}},  {3072 + 576, {0x90, 64, 80}},
                  {3072 + 596, {0x90, 67, 80}},  {3072 + 700, {0x80, 64, 0}},  {3072 + 705, {0x80, 67, 0}},
                  {3072 + 778, {0x90, 72, 110}}, {3072 + 900, {0x80, 72, 0}}};
    // The first note lies 96 ticks after the fourth click, the last one
    // waited for; the sender needs it before its cycle begins.
    ASSERT_LT(static_cast<double>(keys.frame_now()) + rate * 0.1, static_cast<double>(frame_of(phrase[0].tick)))
        << "the phrase lies ahead";
    for (const Played& p : phrase) keys.at(frame_of(p.tick), p.bytes);
    const test::QvxRun r = qvx.wait(20s);
    ASSERT_EQ(r.status, 0) << r.err;

    // Each was played half a tick (62 frames) from either edge of its tick,
    // and the way from the click to the saved tick is exact to a few frames:
    // each lands on its own tick.
    const auto events = dumped_events(out, "1.1");
    ASSERT_EQ(events.size(), std::size(phrase)) << "every message, nothing else";
    int lo = 0, hi = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::istringstream line(events[i]);
      int ticks = 0;
      std::string position, kind;
      unsigned status = 0, d1 = 0, d2 = 0;
      line >> ticks >> position >> kind >> std::hex >> status >> d1 >> d2;
      EXPECT_EQ(status, phrase[i].bytes[0]) << events[i];
      EXPECT_EQ(d1, phrase[i].bytes[1]) << events[i];
      EXPECT_EQ(d2, phrase[i].bytes[2]) << events[i];
      EXPECT_EQ(ticks, phrase[i].tick) << events[i];
      const int off = ticks - phrase[i].tick;
      lo = i == 0 ? off : std::min(lo, off);
      hi = i == 0 ? off : std::max(hi, off);
    }
    std::printf("%s: saved %+d to %+d ticks from where they were played (120 BPM, JACK period %.1f ms)\n", pe.what,
                lo, hi, test::jack_period_ms());
    std::fflush(stdout);  // before the next qvx forks
    std::remove(out.c_str());
  }
}

TEST(QvxRecord, wrong_arguments_end_qvx_before_anything_starts) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"record"}, "record takes the file to save the recording in"},
      {{"record", "out.pat"}, "record saves a song file (.sng) or a MIDI file (.mid)"},
      {{"record", "out.sng", "--count-in", "3"}, "--count-in takes 0, 1 or 2 bars"},
      {{"record", "out.sng", "--tempo", "0"}, "--tempo takes beats per minute from 1 to 250"},
      {{"record", "out.sng", "--cycle", "1:1"}, "--cycle needs a value"},
      {{"record", "out.sng", "--punch", "1:1", "x"}, "--punch takes two positions"},
      {{"record", "out.sng", "--cycle", "1:1", "2:1", "--punch", "1:1", "2:1"}, "--cycle and --punch do not go together"},
      {{"record", "out.sng", "--from"}, "--from needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const test::QvxRun r = test::run_qvx(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qvx
