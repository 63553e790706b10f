// qvx play with MIDI input and synchronisation over a real JACK server: the
// input played thru with the current track's values, playback following a
// master's MIDI clock, MIDI clock sent at the song's tempo, and the click.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jack_support.h"
#include "model/time_base.h"
#include "qvx_process.h"
#include "song_files.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using test::write_song;

// Waits until qvx has connected to the sender's port (its input is open).
bool wait_connected(test::TimedSender& sender) {
  for (int i = 0; i < 500 && !sender.connected(); ++i) std::this_thread::sleep_for(10ms);
  return sender.connected();
}

TEST(QvxSync, the_input_plays_thru_to_port_a_with_the_current_tracks_values) {
  QVX_NEED_JACK();
  test::TimedSender keys("qvx-sync-thru-keys");
  // The current track (pattern 1, track 1): channel 3, transpose +5; its
  // one note lies far ahead, so that nothing else plays meanwhile.
  const std::string song = write_song("qvx-sync-thru", {test::note_on(3072 + 40 * 768, 30)},
                                      [](EngineState& s, SongSettings&) {
                                        TrackParams& t = s.track_params.load()[0].tracks[0];
                                        t.channel = 2;
                                        t.transpose = 5;
                                      });
  for (const bool thru : {true, false}) {
    SCOPED_TRACE(thru ? "thru" : "--no-thru");
    test::Recorder out(thru ? "qvx-sync-thru-a" : "qvx-sync-nothru-a");
    std::vector<std::string> args = {"play", song, "--midi-api", "jack", "--port", "A=" + out.port_name(), "--in",
                                     keys.port_name(), "--seconds", "2"};
    if (!thru) args.push_back("--no-thru");
    test::QvxProcess qvx(args);
    ASSERT_TRUE(wait_connected(keys));
    std::this_thread::sleep_for(200ms);
    const std::uint64_t t = keys.frame_now() + 2400;
    keys.at(t, {0x90, 60, 100});
    keys.at(t + 4800, {0xB0, 7, 90});
    keys.at(t + 9600, {0x80, 60, 64});
    const test::QvxRun r = qvx.wait(10s);
    ASSERT_EQ(r.status, 0) << r.err;
    if (thru) {
      EXPECT_EQ(out.messages(), (std::vector<Bytes>{{0x92, 65, 100}, {0xB2, 7, 90}, {0x82, 65, 64}}));
    } else {
      EXPECT_TRUE(out.messages().empty());
    }
  }
}

// Notes written into qvx's input at random frames of their cycles, several
// in one cycle: each comes out once, with the current track's channel and
// transpose, all after one latency (within 2 frames), so that what was
// played apart inside a cycle stays apart.
TEST(QvxSync, thru_keeps_the_timing_it_was_played_with) {
  QVX_NEED_JACK();
  test::TimedSender keys("qvx-sync-thru-timing-keys");
  test::Recorder out("qvx-sync-thru-timing-a");
  const std::string song = write_song("qvx-sync-thru-timing", {test::note_on(3072 + 40 * 768, 30)},
                                      [](EngineState& s, SongSettings&) {
                                        TrackParams& t = s.track_params.load()[0].tracks[0];
                                        t.channel = 2;
                                        t.transpose = 5;
                                      });
  test::QvxProcess qvx({"play", song, "--midi-api", "jack", "--port", "A=" + out.port_name(), "--in",
                        keys.port_name(), "--seconds", "20"});
  ASSERT_TRUE(wait_connected(keys));
  std::this_thread::sleep_for(200ms);
  const std::uint64_t period = keys.period();
  std::mt19937 random(26);
  std::uniform_int_distribution<std::uint64_t> gap(0, 2 * period);
  struct Sent {
    std::uint64_t frame;
    Bytes bytes;
  };
  std::vector<Sent> sent;
  std::uint64_t at = keys.frame_now() + 4 * period;
  for (int k = 0; k < 40; ++k) {
    const auto note = static_cast<unsigned char>(40 + k);
    at += gap(random);
    sent.push_back({at, {0x90, note, 100}});
    at += gap(random);
    sent.push_back({at, {0x80, note, 64}});
  }
  for (const Sent& m : sent) keys.at(m.frame, m.bytes);
  const auto got = out.wait_for(sent.size());
  const auto frames = out.frames();
  qvx.signal(SIGTERM);
  const test::QvxRun r = qvx.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(got.size(), sent.size()) << "every message once";
  std::vector<std::int64_t> latency;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Bytes& in = sent[i].bytes;
    const Bytes want = {static_cast<unsigned char>((in[0] & 0xF0) | 2), static_cast<unsigned char>(in[1] + 5), in[2]};
    EXPECT_EQ(got[i], want) << "message " << i;
    latency.push_back(static_cast<std::int64_t>(frames[i]) - static_cast<std::int64_t>(sent[i].frame));
  }
  const auto [lo, hi] = std::minmax_element(latency.begin(), latency.end());
  std::vector<std::int64_t> sorted = latency;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t median = sorted[sorted.size() / 2];
  const auto near = std::count_if(latency.begin(), latency.end(),
                                  [&](std::int64_t l) { return std::llabs(l - median) <= 1; });
  // A cycle the server lost (a loaded machine) may move what it held: such
  // a run still needs nine in ten on the one latency.
  const bool clean = keys.xruns() == 0 && out.xruns() == 0;
  if (clean) {
    EXPECT_LE(*hi - *lo, 2) << "thru latency from " << *lo << " to " << *hi << " frames";
  }
  EXPECT_GE(near * 10, static_cast<long>(latency.size()) * 9) << near << " of " << latency.size() << " on " << median << " frames";
  std::printf("thru: latency %lld to %lld frames (%.2f ms) at a period of %llu frames\n", static_cast<long long>(*lo),
              static_cast<long long>(*hi), static_cast<double>(*lo) * 1000.0 / keys.rate(),
              static_cast<unsigned long long>(period));
}

// Quarter notes from the song start; the master starts and sends its
// clocks at 100 BPM, and each note must come when the master's clock for
// its beat does. A following engine cannot send ahead of the clock it
// follows, so it runs with the smallest output latency (1 ms).
TEST(QvxSync, ext_sync_follows_a_masters_start_and_clocks_at_100_bpm) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-sync-ext-out");
  test::TimedSender master("qvx-sync-ext-master");
  std::vector<Event> notes;
  const int beats = 12;
  for (int k = 0; k < beats; ++k) {
    notes.push_back(test::note_on(static_cast<std::uint32_t>(3072 + 192 * k), static_cast<std::uint8_t>(50 + k)));
    notes.push_back(test::note_off(static_cast<std::uint32_t>(3072 + 192 * k + 96), static_cast<std::uint8_t>(50 + k)));
  }
  const std::string song = write_song("qvx-sync-ext", notes, [](EngineState&, SongSettings&) {});
  test::QvxProcess qvx({"play", song, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--in",
                        master.port_name(), "--ext-sync", "--latency", "1", "--seconds", "12"});
  ASSERT_TRUE(wait_connected(master));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(rec.messages().empty()) << "nothing plays before the master starts";
  const double rate = master.rate();
  const double clock_frames = rate * 60.0 / 100.0 / 24.0;
  const std::uint64_t start = master.frame_now() + static_cast<std::uint64_t>(rate / 5);
  master.at(start, {0xFA});
  const int clocks = 24 * beats + 12;
  for (int k = 0; k < clocks; ++k) master.at(start + static_cast<std::uint64_t>(std::llround(k * clock_frames)), {0xF8});
  const std::uint64_t stop = start + static_cast<std::uint64_t>(std::llround(clocks * clock_frames));
  master.at(stop, {0xFC});
  while (!master.idle()) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  qvx.signal(SIGTERM);
  const test::QvxRun r = qvx.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("less than the timer can keep; using 8.000 ms"), std::string::npos)
      << "1 ms is raised to the timer's 6 ms and a step: " << r.err;

  const auto got = rec.messages();
  const auto frames = rec.frames();
  std::vector<double> late_ms;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() != 3 || (got[i][0] & 0xF0) != 0x90 || got[i][2] == 0 ) continue;
    const int beat = got[i][1] - 50;
    const double want = static_cast<double>(start) + beat * 24 * clock_frames;
    late_ms.push_back((static_cast<double>(frames[i]) - want) * 1000.0 / rate);
  }
  ASSERT_EQ(late_ms.size(), static_cast<std::size_t>(beats)) << "every beat's note, once";
  // Within 10 ms of the master's clock, and the cycle in which the server
  // hands a message over (as the play timing test allows).
  const double period_ms = test::jack_period_ms();
  for (std::size_t k = 0; k < late_ms.size(); ++k) {
    EXPECT_GE(late_ms[k], -period_ms) << "the note of beat " << k + 1 << " against the master's clock";
    EXPECT_LE(late_ms[k], 10.0 + period_ms) << "the note of beat " << k + 1 << " against the master's clock";
  }
  const auto [lo, hi] = std::minmax_element(late_ms.begin(), late_ms.end());
  EXPECT_LT(*hi - *lo, 10.0) << "from " << *lo << " to " << *hi << " ms late";
  std::printf("notes %.1f to %.1f ms after the master's clock (JACK period %.1f ms)\n", *lo, *hi, period_ms);
}

// 16ths from the song start under a master that sends its clocks at 120
// BPM, then 140, then slows down to 100 (a ramp). Every 16th lies on one
// of the master's clocks: each note comes after that clock (never before
// it), by one lag that is at most a period and 1 ms, and keeps to the
// master's grid within half a millisecond.
TEST(QvxSync, a_clock_slave_plays_on_the_masters_grid_one_period_behind) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-sync-slave-out");
  test::TimedSender master("qvx-sync-slave-master");
  const int notes = 40;
  std::vector<Event> events;
  for (int k = 0; k < notes; ++k) {
    const auto at = static_cast<std::uint32_t>(3072 + 48 * k);
    events.push_back(test::note_on(at, static_cast<std::uint8_t>(30 + k)));
    events.push_back(test::note_off(at + 24, static_cast<std::uint8_t>(30 + k)));
  }
  const std::string song = write_song("qvx-sync-slave", events, [](EngineState&, SongSettings&) {});
  test::QvxProcess qvx({"play", song, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--in",
                        master.port_name(), "--ext-sync", "--seconds", "20"});
  ASSERT_TRUE(wait_connected(master));
  std::this_thread::sleep_for(300ms);
  const double rate = master.rate();
  // The master's clocks: 120 BPM for 4 beats, 140 for 4, then from 140 down
  // to 100 over the rest.
  const int clocks = 6 * notes + 6;
  std::vector<double> clock_frame;
  const double start = static_cast<double>(master.frame_now()) + rate / 5;
  double at = start;
  for (int k = 0; k < clocks; ++k) {
    clock_frame.push_back(at);
    const double bpm = k < 96 ? 120.0 : k < 192 ? 140.0 : 140.0 - 40.0 * (k - 192) / (clocks - 192);
    at += rate * 60.0 / bpm / 24.0;
  }
  master.at(static_cast<std::uint64_t>(std::llround(start)), {0xFA});
  for (double f : clock_frame) master.at(static_cast<std::uint64_t>(std::llround(f)), {0xF8});
  master.at(static_cast<std::uint64_t>(std::llround(at)), {0xFC});
  while (!master.idle()) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  qvx.signal(SIGTERM);
  const test::QvxRun r = qvx.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;

  const auto got = rec.messages();
  const auto frames = rec.frames();
  std::vector<double> lag_ms;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() != 3 || (got[i][0] & 0xF0) != 0x90 || got[i][2] == 0) continue;
    const int k = got[i][1] - 30;
    ASSERT_TRUE(k >= 0 && k < notes);
    lag_ms.push_back((static_cast<double>(frames[i]) - std::round(clock_frame[6 * k])) * 1000.0 / rate);
  }
  ASSERT_EQ(lag_ms.size(), static_cast<std::size_t>(notes)) << "every 16th's note, once";
  // The first note waits for the locate the start asks the program for;
  // the grid is judged from the second on.
  const double first = lag_ms.front();
  lag_ms.erase(lag_ms.begin());
  std::vector<double> sorted = lag_ms;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::vector<double> off;
  for (double l : lag_ms) off.push_back(std::fabs(l - median));
  std::sort(off.begin(), off.end());
  const double p99 = off[(off.size() * 99 + 99) / 100 - 1];
  const double period_ms = test::jack_period_ms();
  std::printf("clock slave: median lag %.3f ms, p99 off the master's grid %.3f ms, earliest %.3f ms, "
              "the first after the start %.3f ms (JACK period %.2f ms)\n",
              median, p99, sorted.front(), first, period_ms);
  EXPECT_GE(std::min(first, sorted.front()), 0.0) << "no note before its clock";
  EXPECT_LE(median, period_ms + 1.0 + 1e-3);
  if (rec.xruns() == 0 && master.xruns() == 0) {
    EXPECT_LE(p99, 0.5);
  }
}

TEST(QvxSync, clock_out_sends_24_clocks_a_quarter_at_the_song_tempo) {
  QVX_NEED_JACK();
  test::Recorder slave("qvx-sync-clock-slave");
  // 132 BPM; one note late in the song keeps it playing.
  const std::string song = write_song("qvx-sync-clock", {test::note_on(3072 + 60 * 768, 30)},
                                      [](EngineState& s, SongSettings&) { s.tempo = 13200; });
  const test::QvxRun r = test::run_qvx({"play", song, "--midi-api", "jack", "--port", "A=" + slave.port_name(),
                                        "--clock-out", "A", "--seconds", "11"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = slave.messages();
  const auto frames = slave.frames();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), Bytes{0xFA}) << "a start at the song start";
  EXPECT_EQ(got.back(), Bytes{0xFC}) << "a stop at the end";
  std::vector<std::uint64_t> clocks;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] == Bytes{0xF8}) clocks.push_back(frames[i]);
  ASSERT_GT(clocks.size(), 24u * 20);
  // Over the last ten seconds of clocks.
  const double rate = slave.rate();
  std::size_t from = 0;
  while (static_cast<double>(clocks.back() - clocks[from]) / rate > 10.0) ++from;
  const double seconds = static_cast<double>(clocks.back() - clocks[from]) / rate;
  ASSERT_GT(seconds, 9.5);
  const double bpm = static_cast<double>(clocks.size() - 1 - from) / 24.0 / seconds * 60.0;
  EXPECT_NEAR(bpm, 132.0, 132.0 * 0.02);
  std::printf("%zu clocks over %.2f s: %.3f BPM at the receiver\n", clocks.size() - from, seconds, bpm);
}

// A 3/4 song at 240 BPM with a note on every beat: --click sounds the
// default click (port A, channel 10, note 37, a note on and its note off)
// with each beat's note, at velocity 127 on the first beat of a bar and 87
// on the others.
TEST(QvxSync, the_click_sounds_on_every_beat_accented_on_the_first_of_the_bar) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-sync-click");
  constexpr int kBeats = 7;
  std::vector<Event> notes;
  for (int k = 0; k < kBeats; ++k) {
    const auto note = static_cast<std::uint8_t>(60 + k);
    notes.push_back(test::note_on(static_cast<std::uint32_t>(3072 + 192 * k), note));
    notes.push_back(test::note_off(static_cast<std::uint32_t>(3072 + 192 * k + 96), note));
  }
  const std::string song = write_song("qvx-sync-click", notes, [](EngineState& s, SongSettings&) {
    s.tempo = 24000;
    write_signature_event(s.signature_chain_a.first_event, kSongStart, 3, 4);
  });
  const test::QvxRun r =
      test::run_qvx({"play", song, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--click"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = rec.wait_for(4 * kBeats);
  const auto frames = rec.frames();
  std::vector<int> velocities;
  std::vector<std::uint64_t> click_at, note_at;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Bytes& m = got[i];
    if (m[0] == 0x90 && m[2] != 0) note_at.push_back(frames[i]);
    if ((m[0] & 0x0F) != 9) continue;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], 0x99);
    EXPECT_EQ(m[1], 37);
    if (m[2] == 0) continue;
    velocities.push_back(m[2]);
    click_at.push_back(frames[i]);
    ASSERT_LT(i + 1, got.size());
    EXPECT_EQ(got[i + 1], (Bytes{0x99, 37, 0})) << "the note off at once";
  }
  EXPECT_EQ(velocities, (std::vector<int>{127, 87, 87, 127, 87, 87, 127}));
  ASSERT_EQ(note_at.size(), static_cast<std::size_t>(kBeats));
  ASSERT_EQ(click_at.size(), note_at.size());
  // The click and the beat's note leave in the same tick.
  const double rate = rec.rate();
  for (int k = 0; k < kBeats; ++k) {
    const double apart_ms = (static_cast<double>(click_at[k]) - static_cast<double>(note_at[k])) * 1000.0 / rate;
    EXPECT_NEAR(apart_ms, 0.0, 0.5) << "the click of beat " << k + 1;
  }
}

}  // namespace
}  // namespace qvx
