// qvx play over a real JACK server: the song's notes reach a recorder port
// in order and on time against the song's tempo map, wrong device names
// stop qvx before anything plays, and every way of ending playback leaves
// no note sounding.

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "jack_support.h"
#include "qvx_process.h"
#include "song_files.h"
#include "support/test_song.h"
#include "model/time_base.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// ---- a Standard MIDI File of the test's own (format 1, 192 ticks a quarter)

struct FileEvent {
  std::int32_t tick;
  int order;  // within its chunk, for events at one tick
  Bytes bytes;
};

struct Note {
  std::int32_t tick, length;
  int channel, pitch, velocity;
};

struct TestSong {
  std::vector<std::pair<std::int32_t, int>> tempi;  // file tick, beats per minute x 100
  std::vector<std::vector<Note>> chunks;             // one music chunk each
  // System exclusive of each chunk, as it goes out (F0 ... F7); at one tick
  // after the notes.
  std::vector<std::vector<std::pair<std::int32_t, Bytes>>> sysex;

  // A chunk's events in file order: at one tick the note offs before the
  // note ons, so no note is restarted while it sounds.
  std::vector<FileEvent> events(std::size_t chunk) const {
    std::vector<FileEvent> ev;
    for (const Note& n : chunks[chunk]) {
      ev.push_back({n.tick, 1, {static_cast<unsigned char>(0x90 | n.channel), static_cast<unsigned char>(n.pitch),
                                static_cast<unsigned char>(n.velocity)}});
      ev.push_back({n.tick + n.length, 0,
                    {static_cast<unsigned char>(0x80 | n.channel), static_cast<unsigned char>(n.pitch), 0x40}});
    }
    if (chunk < sysex.size())
      for (const auto& [tick, bytes] : sysex[chunk]) ev.push_back({tick, 2, bytes});
    std::stable_sort(ev.begin(), ev.end(),
                     [](const FileEvent& a, const FileEvent& b) { return std::tie(a.tick, a.order) < std::tie(b.tick, b.order); });
    for (std::size_t i = 0; i < ev.size(); ++i) ev[i].order = static_cast<int>(i);
    return ev;
  }

  // What the engine plays, in order: by tick, then by track (chunk), then
  // in chunk order.
  std::vector<FileEvent> expected() const {
    std::vector<std::tuple<std::int32_t, std::size_t, int, Bytes>> all;
    for (std::size_t c = 0; c < chunks.size(); ++c)
      for (const FileEvent& e : events(c)) all.emplace_back(e.tick, c, e.order, e.bytes);
    std::sort(all.begin(), all.end());
    std::vector<FileEvent> out;
    for (const auto& [tick, chunk, order, bytes] : all) out.push_back({tick, order, bytes});
    return out;
  }

  std::string write(const std::string& path) const {
    std::string file = "MThd";
    auto u32 = [](std::string& s, std::uint32_t v) {
      for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    auto u16 = [](std::string& s, std::uint32_t v) {
      s += static_cast<char>((v >> 8) & 0xFF);
      s += static_cast<char>(v & 0xFF);
    };
    auto vlq = [](std::string& s, std::uint32_t v) {
      char b[5];
      int n = 0;
      b[n++] = static_cast<char>(v & 0x7F);
      while ((v >>= 7) != 0) b[n++] = static_cast<char>(0x80 | (v & 0x7F));
      while (n > 0) s += b[--n];
    };
    auto chunk = [&](const std::vector<FileEvent>& ev) {
      std::string body;
      std::int32_t at = 0;
      for (const FileEvent& e : ev) {
        vlq(body, static_cast<std::uint32_t>(e.tick - at));
        at = e.tick;
        if (e.bytes.front() == 0xF0) {
          // F0, the length of what follows, then the rest up to F7.
          body += '\xF0';
          vlq(body, static_cast<std::uint32_t>(e.bytes.size() - 1));
          body.append(e.bytes.begin() + 1, e.bytes.end());
        } else {
          body.append(e.bytes.begin(), e.bytes.end());
        }
      }
      body += std::string("\x00\xFF\x2F\x00", 4);
      file += "MTrk";
      u32(file, static_cast<std::uint32_t>(body.size()));
      file += body;
    };
    u32(file, 6);
    u16(file, 1);
    u16(file, static_cast<std::uint32_t>(chunks.size() + 1));
    u16(file, 192);
    std::vector<FileEvent> conductor;
    for (const auto& [tick, tempo] : tempi) {
      const auto us = static_cast<std::uint32_t>(6'000'000'000.0 / tempo + 0.5);
      conductor.push_back({tick, 0, {0xFF, 0x51, 0x03, static_cast<unsigned char>(us >> 16),
                                     static_cast<unsigned char>(us >> 8), static_cast<unsigned char>(us)}});
    }
    chunk(conductor);
    for (std::size_t c = 0; c < chunks.size(); ++c) chunk(events(c));
    std::ofstream(path, std::ios::binary) << file;
    return path;
  }

  // Milliseconds from file tick 0 to `tick` on the tempo map: one tick takes
  // 31250 / tempo ms.
  double ms_at(std::int32_t tick) const {
    double ms = 0;
    for (std::size_t i = 0; i < tempi.size() && tempi[i].first < tick; ++i) {
      const std::int32_t until = i + 1 < tempi.size() ? std::min(tick, tempi[i + 1].first) : tick;
      ms += (until - tempi[i].first) * 31250.0 / tempi[i].second;
    }
    return ms;
  }
};

// Seven bars with three tempo changes (about 13.7 s): eighth notes on
// channel 1, quarter-note bass on channel 2, half-note chords on channel 3.
TestSong tempo_song() {
  TestSong s;
  s.tempi = {{0, 12000}, {1536, 15000}, {3072, 10000}, {4608, 14000}};
  s.chunks.resize(3);
  const std::int32_t end = 7 * 768;
  for (std::int32_t t = 0, k = 0; t < end; t += 96, ++k) s.chunks[0].push_back({t, 80, 0, 60 + k % 13, 70 + k % 40});
  for (std::int32_t t = 0, k = 0; t < end; t += 192, ++k) s.chunks[1].push_back({t, 180, 1, 36 + k % 12, 90});
  for (std::int32_t t = 0, k = 0; t < end; t += 384, ++k)
    for (int v = 0; v < 3; ++v) s.chunks[2].push_back({t, 380, 2, 64 + v * 4 + k % 5, 60 + v});
  return s;
}

// Long overlapping notes at 120 BPM: eight bars, a note every eighth that
// lasts two bars, so that several sound whenever playback is cut.
TestSong held_song() {
  TestSong s;
  s.tempi = {{0, 12000}};
  s.chunks.resize(1);
  for (std::int32_t t = 0, k = 0; t < 8 * 768; t += 96, ++k) s.chunks[0].push_back({t, 1536, 0, 40 + k % 48, 100});
  return s;
}

// ---- running qvx

using test::jack_period_ms;
using test::QvxRun;
using test::run_qvx;

std::string song_path(const char* name) { return ::testing::TempDir() + name + std::to_string(getpid()) + ".mid"; }

// Every note on is followed by a note off of the same channel and note
// (one port: the recorder's).
::testing::AssertionResult every_note_ends(const std::vector<Bytes>& got) {
  std::map<std::pair<int, int>, int> sounding;
  for (const Bytes& m : got) {
    if (m.size() != 3) continue;
    const int kind = m[0] & 0xF0;
    const auto key = std::make_pair(m[0] & 0x0F, int(m[1]));
    if (kind == 0x90 && m[2] != 0) {
      ++sounding[key];
    } else if ((kind == 0x80 || kind == 0x90) && sounding[key] > 0) {
      --sounding[key];
    }
  }
  for (const auto& [key, n] : sounding)
    if (n != 0)
      return ::testing::AssertionFailure() << n << " note(s) left sounding: channel " << key.first << " note "
                                           << key.second;
  return ::testing::AssertionSuccess();
}

TEST(QvxPlay, every_note_reaches_the_port_in_order_on_the_tempo_maps_time_without_drift) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-play-timing");
  const TestSong song = tempo_song();
  const std::string file = song.write(song_path("qvx-play-tempo"));
  const std::vector<FileEvent> want = song.expected();
  const double music_s = song.ms_at(want.back().tick) / 1000.0;
  ASSERT_GT(music_s, 10.0);

  const QvxRun r = run_qvx({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.seconds, music_s + 3.0) << "qvx ends by itself after the last event";
  const auto got = rec.wait_for(want.size());
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(rec.messages().size(), want.size()) << "nothing more, nothing less";
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i].bytes) << "message " << i << " at file tick " << want[i].tick;

  // Lateness of each event against the tempo map, from the recorder's frame
  // times, relative to the first note. Each message carries the time its
  // tick fell due and is written at that frame, a fixed latency later, so
  // the lateness is the same for every event up to a frame or two.
  const double period_ms = jack_period_ms();
  const std::vector<double> deltas = rec.deltas();
  std::vector<double> late(want.size());
  double at = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    at += deltas[i] * 1000.0;
    late[i] = at - (song.ms_at(want[i].tick) - song.ms_at(want[0].tick));
  }
  // Every message is placed at its frame in the cycle, a fixed latency after
  // its tick: the spread is a frame or two. A loaded machine may wake the
  // timer thread so late now and then that a message misses its cycle and
  // goes out at the start of the next one: at most one period late, and
  // rare enough to stay out of the 1st to 99th percentile.
  const auto [lo, hi] = std::minmax_element(late.begin(), late.end());
  EXPECT_LT(*hi - *lo, 1.0 + period_ms) << "lateness from " << *lo << " ms (message " << lo - late.begin() << ") to "
                                        << *hi << " ms (message " << hi - late.begin() << "); JACK period "
                                        << period_ms << " ms";
  std::vector<double> sorted = late;
  std::sort(sorted.begin(), sorted.end());
  const double p1 = sorted[sorted.size() / 100], p99 = sorted[sorted.size() * 99 / 100];
  EXPECT_LT(p99 - p1, 0.25) << "lateness from " << p1 << " to " << p99 << " ms between the percentiles";
  // No drift: the lateness over the last two seconds averages what it did
  // over the first two.
  auto mean_between = [&](double from_ms, double to_ms) {
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const double t = song.ms_at(want[i].tick);
      if (t >= from_ms && t < to_ms) sum += late[i], ++n;
    }
    return n > 0 ? sum / n : 1e9;
  };
  const double end_ms = song.ms_at(want.back().tick);
  EXPECT_NEAR(mean_between(end_ms - 2000, end_ms + 1), mean_between(0, 2000), 2.0) << "drift over the song, ms";
  EXPECT_TRUE(every_note_ends(got));
}

// Deviations of the frames of the notes on from a grid of `step` frames,
// after the fixed latency (the median offset) is taken off. Each note is
// counted against the grid point nearest it, so a note lost with a cycle
// the server dropped leaves the others where they are.
struct GridFigures {
  std::size_t notes = 0;
  double p99_ms = 0, max_ms = 0;
  double last_ms = 0;  // the last note against its ideal time counted from the first
};
GridFigures grid_figures(const std::vector<Bytes>& messages, const std::vector<std::uint64_t>& frames, double rate,
                         double step) {
  std::vector<double> at;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if ((messages[i][0] & 0xF0) == 0x90 && messages[i][2] != 0) at.push_back(static_cast<double>(frames[i]));
  GridFigures g;
  g.notes = at.size();
  if (at.size() < 2) return g;
  std::vector<double> off(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) {
    const double point = std::round((at[k] - at[0]) / step);
    off[k] = at[k] - at[0] - step * point;
  }
  std::vector<double> sorted = off;
  std::sort(sorted.begin(), sorted.end());
  const double offset = sorted[sorted.size() / 2];
  std::vector<double> dev(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) dev[k] = std::abs(off[k] - offset) * 1000.0 / rate;
  if (std::getenv("QVX_GRID_DUMP") != nullptr)
    for (std::size_t k = 0; k < at.size(); ++k)
      if (off[k] != offset) std::printf("note %zu: %+.0f frames (frame %.0f)\n", k, off[k] - offset, at[k]);
  std::sort(dev.begin(), dev.end());
  g.p99_ms = dev[static_cast<std::size_t>(0.99 * static_cast<double>(dev.size() - 1))];
  g.max_ms = dev.back();
  g.last_ms = off.back() * 1000.0 / rate;
  return g;
}

// Steady 16ths at 120 BPM through qvx play to a recorder: every note arrives
// and lands on the grid of the server's frame clock. QVX_GRID_SECONDS sets
// the length (bench/jack_timing.sh plays 30 s and 3 minutes); the figures
// go to stdout for it.
TEST(QvxPlay, steady_16ths_land_on_their_frames_without_drift) {
  QVX_NEED_JACK();
  const char* env = std::getenv("QVX_GRID_SECONDS");
  const int seconds = env != nullptr ? std::max(2, std::atoi(env)) : 6;
  TestSong song;
  song.tempi = {{0, 12000}};
  song.chunks.resize(1);
  const int notes = seconds * 8;  // a 16th is 125 ms
  for (int k = 0; k < notes; ++k) song.chunks[0].push_back({k * 48, 24, 0, 60 + k % 12, 100});
  const std::string file = song.write(song_path("qvx-play-grid"));
  // A server without real-time rights on a busy machine can lose whole
  // cycles (xruns), and with them messages: such a run is played again, a
  // few times at most. A run without xruns is judged in full; when every
  // run lost cycles, the last one is judged on the notes that arrived (the
  // frames of those are exact), allowing for the ones lost.
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    test::Recorder rec("qvx-play-grid");
    const QvxRun r = run_qvx({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--verbose"},
                             0, 0ms, std::chrono::seconds(seconds + 30));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = rec.wait_for(2u * notes);
    const double rate = rec.rate();
    const GridFigures g = grid_figures(got, rec.frames(), rate, rate * 0.125);
    std::printf("grid: period %.0f frames, %zu notes over %d s: p99 %.4f ms, max %.4f ms, last note %+.4f ms, "
                "%d xruns\n",
                jack_period_ms() * rate / 1000.0, g.notes, seconds, g.p99_ms, g.max_ms, g.last_ms, rec.xruns());
    std::printf("grid: %s", r.err.c_str());
    if (rec.xruns() > 0) {
      if (attempt < kTries) continue;
      EXPECT_GE(g.notes, static_cast<std::size_t>(notes) * 9 / 10) << rec.xruns() << " xruns";
      EXPECT_LE(g.p99_ms, 0.25) << rec.xruns() << " xruns";
      EXPECT_LT(std::abs(g.last_ms), 1.0) << "no drift against the frame clock; " << rec.xruns() << " xruns";
      return;
    }
    ASSERT_EQ(got.size(), 2u * static_cast<std::size_t>(notes)) << "every note on and off, nothing more\n" << r.err;
    EXPECT_EQ(g.notes, static_cast<std::size_t>(notes));
    EXPECT_LE(g.p99_ms, 0.25);
    EXPECT_LT(std::abs(g.last_ms), 1.0) << "no drift against the frame clock";
    EXPECT_TRUE(every_note_ends(got));
    return;
  }
}

// System exclusive of `length` bytes: F0, data bytes counting up from
// `seed`, F7.
Bytes sysex_dump(std::size_t length, unsigned char seed) {
  Bytes b(length);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < length; ++i) b[i] = static_cast<unsigned char>((seed + i) & 0x7F);
  b.back() = 0xF7;
  return b;
}

// What a recorder got, joined into the messages sent: a piece that starts
// with F0 and the pieces after it up to one that ends with F7 are one
// system-exclusive message; any other piece stands alone.
struct Joined {
  std::vector<Bytes> messages;
  std::vector<std::size_t> first_piece;  // of each message, and one past the last piece at the end
};
Joined join_pieces(const std::vector<Bytes>& pieces) {
  Joined j;
  bool open = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Bytes& p = pieces[i];
    if (open) {
      j.messages.back().insert(j.messages.back().end(), p.begin(), p.end());
    } else {
      j.messages.push_back(p);
      j.first_piece.push_back(i);
    }
    open = (open || p.front() == 0xF0) && p.back() != 0xF7;
  }
  j.first_piece.push_back(pieces.size());
  return j;
}

// Where two messages first differ, for a failure's text.
std::string first_difference(const Bytes& got, const Bytes& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "equal";
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         "; they differ first at byte " + std::to_string(g - got.begin());
}

// Two bars at 120 BPM of 16ths with system exclusive longer than one
// cycle's MIDI buffer holds (JACK 2 gives an output port 32 KB a cycle):
// 40 KB on beat 3, two of 40 KB back to back on bar 2, 100 KB on its beat 3;
// a short note falls due a tick after each, while the dump still goes out.
TestSong sysex_song() {
  TestSong song;
  song.tempi = {{0, 12000}};
  song.chunks.resize(1);
  song.sysex.resize(1);
  for (int k = 0; k < 32; ++k) song.chunks[0].push_back({k * 48, 24, 0, 60 + k % 12, 100});
  const std::pair<std::int32_t, std::size_t> dumps[] = {{384, 40000}, {768, 40000}, {768, 40000}, {1152, 100000}};
  unsigned char seed = 0;
  for (const auto& [tick, length] : dumps) song.sysex[0].push_back({tick, sysex_dump(length, seed += 31)});
  for (const std::int32_t tick : {384, 768, 1152}) song.chunks[0].push_back({tick + 1, 2, 1, 90, 64});
  return song;
}

// Such dumps go out across cycles: every byte arrives in order, each dump
// whole with nothing between its pieces, and the notes around them in
// their order.
TEST(QvxPlay, sysex_longer_than_a_cycle_holds_arrives_whole_and_in_order_between_the_notes) {
  QVX_NEED_JACK();
  const TestSong song = sysex_song();
  const std::string file = song.write(song_path("qvx-play-sysex"));
  const std::vector<FileEvent> want = song.expected();

  // A cycle the server loses (an xrun on a busy machine) loses its
  // messages: such a run is played again, a few times at most.
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    test::Recorder rec("qvx-play-sysex");
    const QvxRun r = run_qvx({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(50ms);
    if (rec.xruns() > 0 && attempt < kTries) continue;
    const auto pieces = rec.messages();
    const auto frames = rec.frames();
    const Joined got = join_pieces(pieces);
    ASSERT_EQ(got.messages.size(), want.size()) << rec.xruns() << " xruns";
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(got.messages[i] == want[i].bytes)
          << "message " << i << " at file tick " << want[i].tick << ": " << first_difference(got.messages[i], want[i].bytes);
    EXPECT_TRUE(every_note_ends(got.messages));

    // The figures: how each dump went out. A cycle is `period` frames from frame 0.
    const auto period = static_cast<std::uint64_t>(std::lround(jack_period_ms() * rec.rate() / 1000.0));
    std::map<std::uint64_t, std::size_t> bytes_in_cycle;
    for (std::size_t i = 0; i < pieces.size(); ++i) bytes_in_cycle[frames[i] / period] += pieces[i].size();
    std::size_t most = 0;
    for (const auto& [cycle, n] : bytes_in_cycle) most = std::max(most, n);
    std::printf("sysex: period %llu frames, at most %zu bytes in a cycle\n", static_cast<unsigned long long>(period), most);
    for (std::size_t m = 0; m + 1 < got.first_piece.size(); ++m) {
      if (got.messages[m].front() != 0xF0) continue;
      const std::size_t a = got.first_piece[m], b = got.first_piece[m + 1];
      const std::uint64_t cycles = frames[b - 1] / period - frames[a] / period + 1;
      std::printf("sysex: %zu bytes in %zu pieces over %llu cycles\n", got.messages[m].size(), b - a,
                  static_cast<unsigned long long>(cycles));
      // The dump did not fit one cycle: the test saw the split it is about.
      if (got.messages[m].size() == 100000) {
        EXPECT_GE(cycles, 3u) << "a cycle carried more than a third of it";
      }
    }
    return;
  }
}

// Keys played thru while the dumps go out: thru sends at once, but never
// inside a dump; the song's messages arrive as they do without it.
TEST(QvxPlay, thru_played_while_sysex_goes_out_across_cycles_never_lands_inside_it) {
  QVX_NEED_JACK();
  const TestSong song = sysex_song();
  const std::string file = song.write(song_path("qvx-play-sysex-thru"));
  const std::vector<FileEvent> want = song.expected();
  test::Recorder rec("qvx-play-sysex-thru");
  test::Sender keys("qvx-play-sysex-keys");
  test::QvxProcess q({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--in", keys.port_name()});
  // Key 100, which the song does not play, struck and released every 2 ms
  // while the song plays: one comes in during every cycle a dump spans.
  const double until_s = song.ms_at(want.back().tick) / 1000.0;
  while (q.seconds() < until_s) {
    keys.send({0x90, 100, 64});
    std::this_thread::sleep_for(1ms);
    keys.send({0x80, 100, 0});
    std::this_thread::sleep_for(1ms);
  }
  const QvxRun r = q.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;
  std::this_thread::sleep_for(50ms);
  const Joined got = join_pieces(rec.messages());
  std::vector<Bytes> played;
  int thru = 0;
  for (const Bytes& m : got.messages) {
    if (m.size() == 3 && m[1] == 100)
      ++thru;
    else
      played.push_back(m);
  }
  EXPECT_GT(thru, 100) << "thru played the keys";
  ASSERT_EQ(played.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(played[i] == want[i].bytes)
        << "message " << i << " at file tick " << want[i].tick << ": " << first_difference(played[i], want[i].bytes);
}

TEST(QvxPlay, song_mode_from_a_bar_plays_the_rows_pattern_and_ends_after_the_last_row_with_material) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-play-song");
  TestSong song;
  song.tempi = {{0, 15000}};
  song.chunks.resize(1);
  for (std::int32_t t = 0, k = 0; t < 2 * 768; t += 96, ++k) song.chunks[0].push_back({t, 90, 4, 50 + k, 80});
  const std::string file = song.write(song_path("qvx-play-song"));
  const std::vector<FileEvent> want = song.expected();

  // A new song's rows cycle through patterns 1-8 every eight bars; the file
  // loads into pattern 1, so row 25 (bar 193) plays it again, and no later
  // row holds material.
  const QvxRun r = run_qvx({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--song", "--from",
                         "193:1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.seconds, song.ms_at(want.back().tick) / 1000.0 + 3.0);
  const auto got = rec.wait_for(want.size());
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(rec.messages().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i].bytes) << "message " << i;
}

TEST(QvxPlay, a_device_name_that_is_missing_or_ambiguous_ends_qvx_before_anything_plays) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-play-refused");
  test::Recorder twin1("qvx-play-twin-1");
  test::Recorder twin2("qvx-play-twin-2");
  const std::string file = held_song().write(song_path("qvx-play-refused"));
  struct Case {
    std::vector<std::string> ports;
    const char* message;
  } cases[] = {
      {{"A=no-such-device"}, "no MIDI output is named 'no-such-device'"},
      {{"A=qvx-play-twin"}, "'qvx-play-twin' matches several MIDI outputs:\n  qvx-play-twin-1:in\n  qvx-play-twin-2:in"},
      // A good port A does not play when port B is wrong.
      {{"A=" + rec.port_name(), "B=no-such-device"}, "no MIDI output is named 'no-such-device'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ports.back());
    std::vector<std::string> args = {"play", file, "--midi-api", "jack"};
    for (const std::string& p : c.ports) args.insert(args.end(), {"--port", p});
    const QvxRun r = run_qvx(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const QvxRun in = run_qvx({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name(), "--in", "nowhere"});
  EXPECT_EQ(in.status, 1);
  EXPECT_NE(in.err.find("no MIDI input is named 'nowhere'"), std::string::npos) << in.err;
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rec.messages().empty());
  EXPECT_TRUE(twin1.messages().empty());
  EXPECT_TRUE(twin2.messages().empty());
}

// A port JACK lists whose connection it refuses (its client has registered
// it and not activated yet, as a recorder starting up): qvx says which step
// failed instead of an empty reason, and plays there once the client is active.
TEST(QvxPlay, a_listed_port_that_jack_will_not_connect_says_why_it_does_not_open) {
  QVX_NEED_JACK();
  jack_status_t status{};
  const std::string client = "qvx-play-inactive-" + std::to_string(getpid());
  jack_client_t* c = jack_client_open(client.c_str(), JackNoStartServer, &status);
  ASSERT_NE(c, nullptr);
  jack_port_t* port = jack_port_register(c, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  ASSERT_NE(port, nullptr);
  const std::string name = jack_port_name(port);
  const std::string file = held_song().write(song_path("qvx-play-inactive"));
  const std::vector<std::string> args = {"play", file, "--midi-api", "jack", "--port", "A=" + name, "--seconds", "0.3"};

  const QvxRun refused = run_qvx(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("qvx: MIDI output '" + name + "' does not open: JACK refused to connect Quorvel"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("out 1 to " + name + " (jack_connect error"), std::string::npos) << refused.err;

  ASSERT_EQ(jack_activate(c), 0);
  const QvxRun played = run_qvx(args);
  EXPECT_EQ(played.status, 0) << played.err;
  jack_deactivate(c);
  jack_client_close(c);
}

// The same for an input: a listed port of a client not active yet.
TEST(QvxPlay, a_listed_input_that_jack_will_not_connect_says_why_it_does_not_open) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-play-inactive-in-rec");
  jack_status_t status{};
  const std::string client = "qvx-play-inactive-in-" + std::to_string(getpid());
  jack_client_t* c = jack_client_open(client.c_str(), JackNoStartServer, &status);
  ASSERT_NE(c, nullptr);
  jack_port_t* port = jack_port_register(c, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  ASSERT_NE(port, nullptr);
  const std::string name = jack_port_name(port);
  const std::string file = held_song().write(song_path("qvx-play-inactive-in"));
  const std::vector<std::string> args = {"play",  file, "--midi-api", "jack", "--port", "A=" + rec.port_name(),
                                         "--in", name, "--seconds",  "0.3"};

  const QvxRun refused = run_qvx(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("qvx: MIDI input '" + name + "' does not open: JACK refused to connect " + name +
                             " to Quorvel"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(":in 1 (jack_connect error"), std::string::npos) << refused.err;

  ASSERT_EQ(jack_activate(c), 0);
  const QvxRun played = run_qvx(args);
  EXPECT_EQ(played.status, 0) << played.err;
  jack_deactivate(c);
  jack_client_close(c);
}

// A song file that names the device of its port B plays there; --port for
// B wins over it, and a device that is not here is said and leaves B as
// the start put it (without a device).
TEST(QvxPlay, a_song_plays_its_ports_on_the_devices_it_names_unless_the_command_line_names_them) {
  QVX_NEED_JACK();
  test::Recorder a("qvx-play-song-a");
  test::Recorder b("qvx-play-song-b");
  std::vector<Event> notes;
  for (int k = 0; k < 4; ++k) {
    const auto at = static_cast<std::uint32_t>(3072 + 96 * k);
    notes.push_back(test::note_on(at, static_cast<std::uint8_t>(60 + k)));
    notes.push_back(test::note_off(at + 48, static_cast<std::uint8_t>(60 + k)));
  }
  auto song_naming = [&](const std::string& device) {
    return test::write_song("qvx-play-song-" + std::to_string(device.size()), notes,
                            [&](EngineState& s, SongSettings& settings) {
                              s.track_params.load()[0].tracks[0].port = 1;
                              settings.out_device_names[1] = device;
                            });
  };
  const std::string gone = "qvx-play-nowhere:in";
  struct Case {
    const char* what;
    std::string names;          // the song's device for port B
    std::vector<std::string> b_port;  // --port B=... given
    test::Recorder* hears;      // nullptr: nobody
    std::string says;
  } cases[] = {
      {"the song's device", b.port_name(), {}, &b, ""},
      {"--port wins", b.port_name(), {"--port", "B=" + a.port_name()}, &a, ""},
      {"not here", gone, {}, nullptr,
       "qvx: MIDI output '" + gone + "' of the song is not here: port B stays without a device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t a_before = a.messages().size(), b_before = b.messages().size();
    std::vector<std::string> args = {"play", song_naming(c.names), "--midi-api", "jack", "--port",
                                     "A=" + a.port_name()};
    args.insert(args.end(), c.b_port.begin(), c.b_port.end());
    const QvxRun r = run_qvx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.hears != nullptr) c.hears->wait_for((c.hears == &a ? a_before : b_before) + notes.size());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.messages().size() - a_before, c.hears == &a ? notes.size() : 0u);
    EXPECT_EQ(b.messages().size() - b_before, c.hears == &b ? notes.size() : 0u);
    if (c.says.empty()) {
      EXPECT_EQ(r.err.find("of the song"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }
}

TEST(QvxPlay, seconds_and_stop_signals_end_playback_with_every_note_released) {
  QVX_NEED_JACK();
  const TestSong song = held_song();
  const std::string file = song.write(song_path("qvx-play-held"));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int signal;
  } cases[] = {
      {"seconds", {"--seconds", "2"}, 0},
      {"SIGINT", {}, SIGINT},
      {"SIGTERM", {}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Recorder rec(std::string("qvx-play-end-") + c.name);
    std::vector<std::string> args = {"play", file, "--midi-api", "jack", "--port",
                                     // a unique part of the name is enough
                                     "A=" + rec.port_name().substr(4)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const QvxRun r = run_qvx(args, c.signal, 2000ms);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.seconds, 1.9);
    EXPECT_LT(r.seconds, 4.0) << "the song lasts 16 s";
    std::this_thread::sleep_for(100ms);
    const auto got = rec.messages();
    int ons = 0;
    for (const Bytes& m : got) ons += (m[0] & 0xF0) == 0x90 && m[2] != 0;
    EXPECT_GE(ons, 5) << "about two seconds of a note every quarter second";
    EXPECT_LT(ons, 30);
    EXPECT_TRUE(every_note_ends(got));
    if (c.signal == 0) {
      // The releases went out about two seconds after the first note.
      const auto d = rec.deltas();
      double total = 0;
      for (double x : d) total += x;
      EXPECT_NEAR(total, 2.0, 0.3);
    }
  }
}

// A port whose device goes away in the middle of playback and comes back
// 1.5 s later: qvx says so both times, and once at its end how many MIDI
// messages were dropped, which are those the device did not get. A
// playback that lost nothing says nothing of it.
TEST(QvxPlay, the_end_says_how_many_messages_were_dropped_while_a_device_was_missing) {
  QVX_NEED_JACK();
  TestSong song;
  song.tempi = {{0, 12000}};
  song.chunks.resize(1);
  for (int k = 0; k < 32; ++k) song.chunks[0].push_back({k * 48, 24, 0, 60 + k % 12, 100});
  const std::string file = song.write(song_path("qvx-play-dropped"));
  const std::size_t sent = song.expected().size();
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged for 1.5 s" : "there throughout");
    test::Recorder rec("qvx-play-dropped");
    test::QvxProcess q({"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name()});
    if (unplug) {
      while (q.seconds() < 1.0) std::this_thread::sleep_for(2ms);
      rec.unplug();
      while (q.seconds() < 2.5) std::this_thread::sleep_for(2ms);
      rec.plug();
    }
    const QvxRun r = q.wait(20s);
    ASSERT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(50ms);
    const auto got = rec.messages();
    EXPECT_TRUE(every_note_ends(got));
    const std::string tail = " MIDI messages were dropped (a device was missing or could not keep up)\n";
    const std::size_t at = r.err.find(tail);
    if (!unplug) {
      EXPECT_EQ(got.size(), sent);
      EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find("on port A is missing\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("on port A is back\n"), std::string::npos) << r.err;
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dropped", at + tail.size()), std::string::npos) << "said once: " << r.err;
    const std::size_t start = r.err.rfind("qvx: ", at);
    ASSERT_NE(start, std::string::npos) << r.err;
    const long dropped = std::strtol(r.err.c_str() + start + 5, nullptr, 10);
    // 1.5 s of 16ths is 24 messages. Each the device missed was dropped and
    // counted, give or take one: a message of the cycle in which the port
    // went may be lost uncounted, and its return brings the release of a
    // note it had sounding. The return also releases again the notes
    // released just before the port went (they may not have reached it):
    // those releases of a note not sounding are not the song's.
    long again = 0;
    {
      std::map<int, bool> sounding;
      for (const Bytes& m : got) {
        if (m.size() != 3) continue;
        const int key = (m[0] & 0x0F) * 128 + m[1];
        const bool on = (m[0] & 0xF0) == 0x90 && m[2] != 0;
        const bool off = (m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0);
        if (off && !sounding[key]) ++again;
        if (on || off) sounding[key] = on;
      }
    }
    const long missed = static_cast<long>(sent) - (static_cast<long>(got.size()) - again);
    EXPECT_GE(dropped, 16);
    EXPECT_NEAR(dropped, missed, 1) << r.err;
    std::printf("dropped: %ld said, %ld of %zu messages missed\n", dropped, missed, sent);
  }
}

// Runs qvx with its output on a terminal and returns what it wrote there.
std::string run_on_terminal(const std::vector<std::string>& args, int& status) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) test::exec_qvx(args);
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once qvx has exited and closed the terminal
    out.append(buf, static_cast<std::size_t>(n));
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

TEST(QvxPlay, the_position_shows_ten_times_a_second_on_a_terminal_and_not_otherwise) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-play-display");
  const std::string file = held_song().write(song_path("qvx-play-display"));
  const std::vector<std::string> args = {"play", file, "--midi-api", "jack", "--port", "A=" + rec.port_name(),
                                         "--seconds", "2.5"};
  int status = -1;
  const std::string shown = run_on_terminal(args, status);
  ASSERT_EQ(status, 0) << shown;
  // "\r  BAR.BEAT " per update, a new line at the end; 120 BPM in 4/4 passes
  // a beat every half second, so 2.5 s reach bar 2.
  std::vector<std::pair<int, int>> positions;
  std::size_t at = 0;
  while ((at = shown.find('\r', at)) != std::string::npos) {
    int bar = 0, beat = 0;
    if (std::sscanf(shown.c_str() + at + 1, "%d.%d", &bar, &beat) == 2) positions.emplace_back(bar, beat);
    ++at;
  }
  EXPECT_GE(positions.size(), 18u) << shown;
  EXPECT_LE(positions.size(), 30u) << shown;
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), std::make_pair(1, 1));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), std::make_pair(2, 1));
  EXPECT_EQ(shown.back(), '\n');

  // Not on a terminal: nothing on stdout.
  const std::string out_path = ::testing::TempDir() + "qvx-play-stdout-" + std::to_string(getpid());
  std::string command = std::string(QVX_BINARY);
  for (const std::string& a : args) command += " '" + a + "'";
  ASSERT_EQ(std::system((command + " >" + out_path).c_str()), 0);
  std::ifstream in(out_path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "");
  std::remove(out_path.c_str());
  EXPECT_TRUE(every_note_ends(rec.messages()));
}

}  // namespace
}  // namespace qvx
