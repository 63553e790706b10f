// qvx play --jack-transport lead over a real JACK server, with a second
// client (transport_client.c) following the transport: the bars it reads
// from the published BBT are Quorvel's bars at every bar line, through
// tempo and signature changes; it sees the start, the stop and its own
// locate followed; a client that takes the timebase makes qvx give up the
// role and say so; no note is left sounding.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/song_model.h"
#include "engine/transport_lead.h"
#include "jack_engine.h"
#include "jack_support.h"
#include "shell/transport.h"
#include "model/chain_edit.h"
#include "model/time_base.h"
#include "processing/state.h"
#include "qvx_process.h"
#include "song_files.h"
#include "support/test_song.h"
#include "transport_client.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

// The song: 4/4 at 240 for two bars, 3/4 at 180 for one, then 7/8 with a
// change to 250 two eighths into its first bar. One note at every bar line,
// note 40 + bar, held to a quarter before the next bar line.
struct BarLine {
  int bar;
  std::int32_t tick;
  std::uint32_t frame;  // the transport frame at 48 kHz, by hand
  int beats_per_bar, beat_type;
  double beats_per_minute;  // of the beat type
};
const std::vector<BarLine> kBars = {
    {1, 3072, 0, 4, 4, 240},       {2, 3840, 48000, 4, 4, 240},  {3, 4608, 96000, 3, 4, 180},
    {4, 5184, 144000, 7, 8, 360},  // 1 s of 3/4 at 180
    {5, 5856, 188800, 7, 8, 500},  // 192 ticks at 180 (16000) and 480 at 250 (28800)
    {6, 6528, 229120, 7, 8, 500},  // 672 ticks at 250
};

std::string lead_song(const std::string& name) {
  std::vector<Event> notes;
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    const std::int32_t t = kBars[i].tick;
    const std::int32_t next = i + 1 < kBars.size() ? kBars[i + 1].tick : t + 384;
    notes.push_back(test::note_on(t, static_cast<std::uint8_t>(40 + kBars[i].bar)));
    notes.push_back(test::note_off(next - 96, static_cast<std::uint8_t>(40 + kBars[i].bar)));
  }
  return test::write_song(name, notes, [](EngineState& s, SongSettings&) {
    auto chain = [&](MetaChain& m, const std::vector<Event>& evs) {
      release_meta_chain(s.pool, m);
      std::uint16_t blocks = 0;
      m.first_event = write_new_chain(s.pool, evs.data(), evs.size(), blocks);
      m.current_event = m.first_event.load();
      m.block_count = blocks;
    };
    std::vector<Event> tempos(3), sigs(3);
    write_tempo_event(&tempos[0], 0, 24000);
    write_tempo_event(&tempos[1], 4608, 18000);
    write_tempo_event(&tempos[2], 5184 + 192, 25000);
    write_signature_event(&sigs[0], 3072, 4, 4);
    write_signature_event(&sigs[1], 4608, 3, 4);
    write_signature_event(&sigs[2], 5184, 7, 8);
    chain(s.tempo_play, tempos);
    chain(s.signature_chain_b, sigs);
    s.tempo_track_on = 1;
    s.signature_track_on = 1;
    s.signature_play = s.signature_chain_b;
  });
}

struct Follower {
  explicit Follower(const std::string& name) : c(tc_open(name.c_str())) {
    if (c == nullptr) throw std::runtime_error("cannot open the follower");
  }
  ~Follower() { tc_close(c); }
  std::vector<tc_cycle> cycles() const {
    std::vector<tc_cycle> v(tc_cycles(c, nullptr, 0));
    v.resize(tc_cycles(c, v.data(), v.size()));
    return v;
  }
  std::vector<tc_event> events() const {
    std::vector<tc_event> v(tc_events(c, nullptr, 0));
    v.resize(tc_events(c, v.data(), v.size()));
    return v;
  }
  // Waits (up to 5 s) until the transport rolls between the frames.
  bool wait_rolling_between(std::uint32_t lo, std::uint32_t hi) const {
    for (int i = 0; i < 1000; ++i) {
      const auto v = cycles();
      if (!v.empty() && v.back().rolling && v.back().frame >= lo && v.back().frame < hi) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Stops the transport and waits (up to 2 s) until it stands, so that
  // a test starts from a standing transport whatever the one before left.
  void stop_transport() const {
    tc_stop(c);
    for (int i = 0; i < 400; ++i) {
      const auto v = cycles();
      if (!v.empty() && !v.back().rolling) return;
      std::this_thread::sleep_for(5ms);
    }
  }
  tc_client* c;
};

// Where, in the transport's frames, the published BBT passes beat 1 of `bar`
// the first time: the first rolling cycle that shows the bar, less the ticks
// into the bar at the published tempo. -1 when no cycle shows it.
double bar_crossing(const std::vector<tc_cycle>& cycles, std::size_t from, int bar, double rate, tc_cycle* at) {
  for (std::size_t i = from; i < cycles.size(); ++i) {
    const tc_cycle& c = cycles[i];
    if (!c.rolling || !c.bbt || c.bar != bar) continue;
    const double into = (c.beat - 1) * c.ticks_per_beat + c.tick_double;
    const double per_frame = c.ticks_per_beat * c.beats_per_minute / 60.0 / rate;
    if (at != nullptr) *at = c;
    return c.frame - into / per_frame;
  }
  return -1;
}

// The transport frame at a server frame, from the rolling cycle that holds
// it; -1 when none does.
double transport_frame_at(const std::vector<tc_cycle>& cycles, std::uint32_t time) {
  for (const tc_cycle& c : cycles) {
    const auto into = static_cast<std::int32_t>(time - c.cycle_start);
    if (c.rolling && into >= 0 && into < static_cast<std::int32_t>(c.frames)) return c.frame + into;
  }
  return -1;
}

// Every note-on has its note-off after it.
::testing::AssertionResult no_note_left(const std::vector<tc_event>& events) {
  std::map<int, int> sounding;
  for (const tc_event& e : events) {
    const int kind = e.bytes[0] & 0xF0;
    if (kind == 0x90 && e.bytes[2] != 0) sounding[e.bytes[1]] += 1;
    if (kind == 0x80 || (kind == 0x90 && e.bytes[2] == 0)) sounding[e.bytes[1]] -= 1;
  }
  for (const auto& [note, n] : sounding)
    if (n != 0) return ::testing::AssertionFailure() << "note " << note << " left at " << n;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> lead_args(const std::string& song, const std::string& port) {
  return {"play", song, "--midi-api", "jack", "--port", "A=" + port, "--jack-transport", "lead"};
}

TEST(TransportLead, the_follower_counts_quorvels_bars_at_every_bar_line) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-follower");
  f.stop_transport();
  ASSERT_EQ(tc_rate(f.c), 48000u) << "the bars' frames are for 48 kHz";
  const double rate = 48000;
  const std::string song = lead_song("qvx-lead-bars");
  // From bar 1 and from bar 3: the transport starts from the bar's frame.
  for (const int from : {1, 3}) {
    SCOPED_TRACE("from bar " + std::to_string(from));
    const std::size_t before = f.cycles().size(), events_before = f.events().size();
    std::vector<std::string> args = lead_args(song, tc_port_name(f.c));
    args.insert(args.end(), {"--from", std::to_string(from) + ":1"});
    test::QvxProcess qvx(args);
    const test::QvxRun r = qvx.wait(20s);
    ASSERT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(100ms);
    const auto all = f.cycles();
    const std::vector<tc_cycle> cycles(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto all_events = f.events();
    const std::vector<tc_event> events(all_events.begin() + static_cast<std::ptrdiff_t>(events_before),
                                       all_events.end());

    // The start: the first rolling cycle is at the bar's frame.
    std::size_t first = 0;
    while (first < cycles.size() && !cycles[first].rolling) ++first;
    ASSERT_LT(first, cycles.size()) << "the transport never rolled";
    EXPECT_EQ(cycles[first].frame, kBars[from - 1].frame);
    // The stop at the end of the song.
    EXPECT_FALSE(cycles.back().rolling);

    // Every bar line: the published BBT passes the bar where it lies, with
    // its signature and tempo, and Quorvel's note comes one constant
    // latency after.
    std::vector<double> lags;
    for (std::size_t i = static_cast<std::size_t>(from - 1); i < kBars.size(); ++i) {
      const BarLine& b = kBars[i];
      SCOPED_TRACE("bar " + std::to_string(b.bar));
      tc_cycle shown{};
      const double crossing = bar_crossing(cycles, first, b.bar, rate, &shown);
      ASSERT_GE(crossing, 0) << "no cycle showed the bar";
      EXPECT_NEAR(crossing, b.frame, 1.0);
      EXPECT_EQ(shown.beats_per_bar, b.beats_per_bar);
      EXPECT_EQ(shown.beat_type, b.beat_type);
      EXPECT_NEAR(shown.beats_per_minute, b.beats_per_minute, 1e-6);
      EXPECT_EQ(shown.ticks_per_beat, 768.0 / b.beat_type);
      const tc_event* note = nullptr;
      for (const tc_event& e : events)
        if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[1] == 40 + b.bar && e.bytes[2] != 0) note = &e;
      ASSERT_NE(note, nullptr) << "no note for the bar";
      const double heard = transport_frame_at(cycles, note->time);
      ASSERT_GE(heard, 0);
      lags.push_back(heard - b.frame);
    }
    for (const double lag : lags) {
      EXPECT_NEAR(lag, lags.front(), 2.0) << "one constant latency";
      EXPECT_GT(lag, 0);
      EXPECT_LT(lag, 0.06 * rate);
    }
    std::printf("[ lead ] from bar %d: notes %.0f frames (%.2f ms) after the transport's bar lines\n", from,
                lags.front(), lags.front() / rate * 1000);
    EXPECT_TRUE(no_note_left(events));
  }
}

// The latency of every note after the transport's bar line, for the bars
// whose notes a run played.
std::vector<double> bar_lags(const std::vector<tc_cycle>& cycles, const std::vector<tc_event>& events, double rate,
                             std::size_t first) {
  std::vector<double> lags;
  for (const BarLine& b : kBars) {
    SCOPED_TRACE("bar " + std::to_string(b.bar));
    const tc_event* note = nullptr;
    for (const tc_event& e : events)
      if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[1] == 40 + b.bar && e.bytes[2] != 0) note = &e;
    if (note == nullptr) continue;
    EXPECT_NEAR(bar_crossing(cycles, first, b.bar, rate, nullptr), b.frame, 1.0);
    const double heard = transport_frame_at(cycles, note->time);
    EXPECT_GE(heard, 0);
    lags.push_back(heard - b.frame);
  }
  return lags;
}

// A start before bar 1: the count-in plays while the transport stands at
// frame 0, which starts rolling in the cycle that brings it nearest to
// Quorvel's bar 1: the bars then keep one latency, within half a period of
// a start at bar 1's.
TEST(TransportLead, a_count_in_before_bar_one_starts_the_transport_at_bar_one) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-count-in");
  ASSERT_EQ(tc_rate(f.c), 48000u);
  const double rate = 48000;
  const std::string song = lead_song("qvx-lead-count-in");
  struct Run {
    std::vector<tc_cycle> cycles;
    std::vector<tc_event> events;
    std::size_t first = 0;
  };
  auto run = [&](std::vector<std::string> extra) {
    f.stop_transport();
    const std::size_t before = f.cycles().size(), events_before = f.events().size();
    std::vector<std::string> args = lead_args(song, tc_port_name(f.c));
    args.insert(args.end(), extra.begin(), extra.end());
    test::QvxProcess qvx(args);
    const test::QvxRun r = qvx.wait(20s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(100ms);
    Run out;
    const auto all = f.cycles();
    out.cycles.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto all_events = f.events();
    out.events.assign(all_events.begin() + static_cast<std::ptrdiff_t>(events_before), all_events.end());
    while (out.first < out.cycles.size() && !out.cycles[out.first].rolling) ++out.first;
    return out;
  };
  // From bar 1, two bars: the latency a start at a frame has.
  const Run plain = run({"--seconds", "1.5"});
  ASSERT_LT(plain.first, plain.cycles.size()) << "the transport never rolled";
  const std::vector<double> plain_lags = bar_lags(plain.cycles, plain.events, rate, plain.first);
  ASSERT_FALSE(plain_lags.empty());
  // From bar 0, every bar.
  const Run counted = run({"--from", std::to_string(kSongStart - 768)});
  ASSERT_LT(counted.first, counted.cycles.size()) << "the transport never rolled";
  EXPECT_EQ(counted.cycles[counted.first].frame, 0u);
  const std::vector<double> lags = bar_lags(counted.cycles, counted.events, rate, counted.first);
  ASSERT_EQ(lags.size(), kBars.size()) << counted.events.size() << " messages, first rolling frame "
                                       << counted.cycles[counted.first].frame;
  const double period = counted.cycles[counted.first].frames;
  for (const double lag : lags) {
    EXPECT_NEAR(lag, lags.front(), 2.0) << "one constant latency";
    EXPECT_NEAR(lag, plain_lags.front(), period / 2 + 2) << "the transport rolled in the cycle nearest bar 1";
  }
  std::printf("[ lead ] count-in: notes %.0f frames after the transport's bar lines (a start at bar 1: %.0f)\n",
              lags.front(), plain_lags.front());
  EXPECT_TRUE(no_note_left(counted.events));
  EXPECT_TRUE(no_note_left(plain.events));
}

TEST(TransportLead, a_locate_of_the_follower_moves_quorvel_and_a_stop_releases) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-locator");
  f.stop_transport();
  ASSERT_EQ(tc_rate(f.c), 48000u);
  const double rate = 48000;
  const std::string song = lead_song("qvx-lead-locate");
  test::QvxProcess qvx(lead_args(song, tc_port_name(f.c)));
  // A third into bar 2, while its note sounds, to the frame of bar 3 less
  // half a bar of 4/4 (bar 2's second half plays again).
  ASSERT_TRUE(f.wait_rolling_between(64000, 72000));
  const std::uint32_t target = 72000;
  tc_locate(f.c, target);
  const test::QvxRun r = qvx.wait(20s);
  ASSERT_EQ(r.status, 0) << r.err;
  std::this_thread::sleep_for(100ms);
  const auto cycles = f.cycles();
  const auto events = f.events();

  // The jump (JACK passes through a starting cycle or two), then the bars
  // after it with the latency of the start.
  std::size_t jump = 0;
  for (std::size_t i = 0; i < cycles.size() && jump == 0; ++i)
    if (cycles[i].rolling && cycles[i].frame == target) jump = i;
  ASSERT_GT(jump, 0u) << "the transport never moved";
  auto lag_of = [&](int bar, std::size_t from_cycle) {
    const tc_event* note = nullptr;
    for (const tc_event& e : events) {
      if ((e.bytes[0] & 0xF0) != 0x90 || e.bytes[1] != 40 + bar || e.bytes[2] == 0) continue;
      if (static_cast<std::int32_t>(e.time - cycles[from_cycle].cycle_start) >= 0) {
        note = &e;
        break;
      }
    }
    if (note == nullptr) return -1.0;
    return transport_frame_at(cycles, note->time) - kBars[static_cast<std::size_t>(bar - 1)].frame;
  };
  const double start_lag = lag_of(1, 0);
  ASSERT_GT(start_lag, 0);
  for (int bar = 3; bar <= 6; ++bar) {
    SCOPED_TRACE("bar " + std::to_string(bar));
    EXPECT_NEAR(bar_crossing(cycles, jump, bar, rate, nullptr), kBars[static_cast<std::size_t>(bar - 1)].frame, 1.0);
    EXPECT_NEAR(lag_of(bar, jump), start_lag, 2.0);
  }
  // Bar 2's note was cut by the locate; nothing sounds on.
  EXPECT_TRUE(no_note_left(events));
}

TEST(TransportLead, a_client_taking_the_timebase_makes_quorvel_give_up_and_say_so) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-taker");
  f.stop_transport();
  const std::string song = lead_song("qvx-lead-taken");
  std::vector<std::string> args = lead_args(song, tc_port_name(f.c));
  args.insert(args.end(), {"--seconds", "2"});
  test::QvxProcess qvx(args);
  ASSERT_TRUE(f.wait_rolling_between(24000, 48000));
  ASSERT_EQ(tc_take_timebase(f.c), 0);
  const test::QvxRun r = qvx.wait(20s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Another JACK client took over the transport: Quorvel no longer leads it."), std::string::npos)
      << r.err;
  const auto cycles = f.cycles();
  bool quorvels = false, takers = false;
  for (const tc_cycle& c : cycles) {
    if (!c.rolling || !c.bbt) continue;
    if (c.bar == 999) {
      takers = true;
    } else {
      EXPECT_FALSE(takers) << "Quorvel's BBT after the other client took the timebase";
      quorvels = true;
    }
  }
  EXPECT_TRUE(quorvels);
  EXPECT_TRUE(takers);
  // The stop after 2 s (mid-note) releases what sounds.
  EXPECT_TRUE(no_note_left(f.events()));
}


// The window's transport while leading (chosen as its sync source, which
// opens the timebase client): Play starts the transport from bar
// 1, Pause stops it and the second Pause rolls it on from where Quorvel
// stood, a position chosen while playing moves it there, and Stop stops it;
// nothing is left sounding.
TEST(TransportLead, the_windows_play_pause_position_and_stop_drive_the_transport) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-window");
  f.stop_transport();
  const double rate = tc_rate(f.c);
  test::JackEngine je;
  EngineState& s = *je.state;
  const int a = test::index_of(je.midi.output_devices(), tc_port_name(f.c));
  ASSERT_GE(a, 0);
  s.out_device_choice[0] = static_cast<std::int16_t>(a + 1);
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_TRUE(start_song_model(s));
  s.tempo = 12000;
  s.thru_on = 0;
  s.click_on = 0;
  // A short note on every quarter for 16 bars at 120.
  std::vector<Event> slots;
  for (int q = 0; q < 64; ++q) {
    slots.push_back(test::note_on(static_cast<std::uint32_t>(kSongStart + 192 * q), 60));
    slots.push_back(test::note_off(static_cast<std::uint32_t>(kSongStart + 192 * q + 150), 60));
  }
  TrackParams& tp = s.track_params.load()[0].tracks[0];
  std::uint16_t blocks = 0;
  Event* first = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
  ASSERT_NE(first, nullptr);
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
  end_track_rebuild(tp);

  shell::Transport t(s);
  const std::string why = t.set_sync_source(SyncSource::jack_lead);
  ASSERT_EQ(why, "");
  ASSERT_TRUE(t.jack_leading());
  const shell::TransportPrefs prefs;
  auto ticks_for = [&](std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      const shell::TickReport r = t.tick(0, prefs);
      EXPECT_EQ(r.message, nullptr);
      std::this_thread::sleep_for(10ms);
    }
  };
  auto standing = [&]() {
    for (int i = 0; i < 200; ++i) {
      const auto v = f.cycles();
      if (!v.empty() && !v.back().rolling) return v.back().frame;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the transport did not stop";
    return 0u;
  };

  ASSERT_EQ(t.play(prefs), nullptr);
  ASSERT_TRUE(f.wait_rolling_between(0, static_cast<std::uint32_t>(rate)));
  ticks_for(600ms);
  EXPECT_GT(f.events().size(), 0u) << "Quorvel plays with the transport";
  ASSERT_EQ(t.pause(prefs), nullptr);
  const std::uint32_t paused_at = standing();
  EXPECT_NE(s.stopped.load(), 0);
  // What was sent before the pause still comes (a latency ahead); then nothing.
  auto note_ons = [&]() {
    std::size_t n = 0;
    for (const tc_event& e : f.events()) n += (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0 ? 1 : 0;
    return n;
  };
  ticks_for(100ms);
  const std::size_t heard = note_ons();
  ticks_for(200ms);
  EXPECT_EQ(note_ons(), heard) << "nothing plays while paused";
  // Quorvel's position runs the latency ahead of what the transport passed.
  ASSERT_EQ(t.pause(prefs), nullptr);
  ASSERT_TRUE(f.wait_rolling_between(paused_at, paused_at + static_cast<std::uint32_t>(0.05 * rate)));
  ticks_for(300ms);

  // Bar 3 at 120 in 4/4: 4 s after bar 1.
  ASSERT_EQ(t.set_position(kSongStart + 2 * 768, prefs), nullptr);
  ticks_for(300ms);
  bool moved = false;
  for (const tc_cycle& c : f.cycles()) moved = moved || (c.rolling && c.frame == static_cast<std::uint32_t>(4 * rate));
  EXPECT_TRUE(moved) << "the transport went to bar 3";
  EXPECT_EQ(t.stop(prefs, false), nullptr);
  (void)standing();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(no_note_left(f.events()));
  EXPECT_TRUE(t.jack_leading());
  // Another source closes the client: the timebase is free again.
  EXPECT_EQ(t.set_sync_source(SyncSource::internal), "");
  EXPECT_FALSE(t.jack_leading());
}


// Record while the window leads: the recording starts with the transport
// as Play does (the count-in while it stands at frame 0, rolling from
// there at bar 1), so the follower counts the bars recorded over; the
// notes played in time with what Quorvel plays land on their ticks.
TEST(TransportLead, record_starts_the_transport_after_the_count_in_and_keeps_the_notes_where_played) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-record");
  f.stop_transport();
  const double rate = tc_rate(f.c);
  test::TimedSender keys("qvx-lead-keys");
  test::JackEngine je;
  EngineState& s = *je.state;
  const int out = test::index_of(je.midi.output_devices(), tc_port_name(f.c));
  const int in = test::index_of(je.midi.input_devices(), keys.port_name());
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  s.out_device_choice[0] = static_cast<std::int16_t>(out + 1);
  s.in_device_choice = static_cast<std::int16_t>(in + 1);
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_TRUE(start_song_model(s));
  s.tempo = 12000;
  s.thru_on = 0;
  s.click_on = 0;
  // Track 1 plays note 60 on every beat of four bars (what the musician
  // plays along with); track 2 records.
  std::vector<Event> slots;
  for (int q = 0; q < 16; ++q) {
    slots.push_back(test::note_on(static_cast<std::uint32_t>(kSongStart + 192 * q), 60));
    slots.push_back(test::note_off(static_cast<std::uint32_t>(kSongStart + 192 * q + 96), 60));
  }
  TrackParams& tp = s.track_params.load()[0].tracks[0];
  std::uint16_t blocks = 0;
  Event* first = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
  ASSERT_NE(first, nullptr);
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
  end_track_rebuild(tp);
  s.current_track = 1;

  shell::Transport t(s);
  ProcessingState state;
  t.set_processing(&state, [](const Message&) { return true; });
  ASSERT_EQ(t.set_sync_source(SyncSource::jack_lead), "");
  ASSERT_TRUE(t.jack_leading());
  shell::TransportPrefs prefs;
  prefs.count_in_bars = 1;
  for (int i = 0; i < 500 && !keys.connected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(keys.connected());
  auto ticks_for = [&](std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      EXPECT_EQ(t.tick(0, prefs).message, nullptr);
      std::this_thread::sleep_for(10ms);
    }
  };
  auto heard_60 = [&]() {
    std::vector<std::uint32_t> at;
    for (const tc_event& e : f.events())
      if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[1] == 60 && e.bytes[2] != 0) at.push_back(e.time);
    return at;
  };

  const std::size_t cycles_before = f.cycles().size();
  const ProcResult r = t.record(true, prefs);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(t.capturing());
  // The count-in (one bar, 2 s at 120) plays while the transport stands.
  ticks_for(1000ms);
  EXPECT_TRUE(heard_60().empty());
  {
    const auto c = f.cycles();
    ASSERT_FALSE(c.empty());
    EXPECT_FALSE(c.back().rolling) << "the transport stands through the count-in";
  }
  // Bar 1's note: the frame the musician hears tick 3072 at.
  std::vector<std::uint32_t> heard;
  for (int i = 0; i < 300 && heard.empty(); ++i) {
    ticks_for(10ms);
    heard = heard_60();
  }
  ASSERT_FALSE(heard.empty()) << "Quorvel never played bar 1";
  const double frames_per_tick = rate / 384.0;  // 120 BPM
  auto frame_of = [&](int tick) {
    return static_cast<std::uint64_t>(std::llround(heard.front() + (tick - kSongStart + 0.5) * frames_per_tick));
  };
  struct Played {
    int tick;
    std::vector<unsigned char> bytes;
  } phrase[] = {{3072 + 288, {0x90, 64, 100}},
                {3072 + 400, {0x80, 64, 0}},
                {3072 + 577, {0x90, 67, 90}},
                {3072 + 700, {0x80, 67, 0}}};
  ASSERT_LT(static_cast<double>(keys.frame_now()) + rate * 0.1, static_cast<double>(frame_of(phrase[0].tick)))
      << "the phrase lies ahead";
  for (const Played& p : phrase) keys.at(frame_of(p.tick), p.bytes);
  // Into bar 2 (2 s from bar 1), then Stop commits the recording.
  ticks_for(2150ms);
  ASSERT_TRUE(keys.idle());
  EXPECT_EQ(t.stop(prefs, false), nullptr);
  std::this_thread::sleep_for(50ms);

  const auto all = f.cycles();
  const std::vector<tc_cycle> cycles(all.begin() + static_cast<std::ptrdiff_t>(cycles_before), all.end());
  std::size_t rolled = 0;
  while (rolled < cycles.size() && !cycles[rolled].rolling) ++rolled;
  ASSERT_LT(rolled, cycles.size()) << "the transport never rolled";
  EXPECT_EQ(cycles[rolled].frame, 0u) << "bar 1 at frame 0";
  // The follower counts the bars where Quorvel plays them (bar 2 at 2 s),
  // and bar 1's note comes a latency after frame 0.
  EXPECT_NEAR(bar_crossing(cycles, rolled, 2, rate, nullptr), 2 * rate, 1.0);
  const double lag = transport_frame_at(cycles, heard.front());
  EXPECT_GE(lag, 0);
  EXPECT_LT(lag, 0.06 * rate);

  const TrackParams& recorded = s.track_params.load()[0].tracks[1];
  ASSERT_NE(recorded.has_data, 0) << "nothing was recorded";
  std::vector<std::string> got, want;
  for (const Event* q = recorded.first_event; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot;
       q = next_event(q))
    got.push_back(std::to_string(event_time(q)) + ":" + std::to_string(event_data1(q)));
  for (const Played& p : phrase) want.push_back(std::to_string(p.tick) + ":" + std::to_string(p.bytes[1]));
  EXPECT_EQ(got, want);
  EXPECT_TRUE(no_note_left(f.events()));
}


// The transport frame at which the published BBT reaches song tick `tick`:
// from the last rolling cycle at or before it, on at that cycle's tempo;
// -1 when no cycle lies at or before it.
double bbt_frame_of(const std::vector<tc_cycle>& cycles, std::size_t from, double tick, double rate) {
  const tc_cycle* at = nullptr;
  double at_tick = 0;
  for (std::size_t i = from; i < cycles.size(); ++i) {
    const tc_cycle& c = cycles[i];
    if (!c.rolling || !c.bbt) continue;
    const double shown = kSongStart + c.bar_start_tick + (c.beat - 1) * c.ticks_per_beat + c.tick_double;
    if (shown > tick) break;
    at = &c;
    at_tick = shown;
  }
  if (at == nullptr) return -1;
  const double per_frame = at->ticks_per_beat * at->beats_per_minute / 60.0 / rate;
  return at->frame + (tick - at_tick) / per_frame;
}

// A tempo changed while the window leads reaches the follower at once: the
// published position runs on from where Quorvel is, at the new tempo, so
// every beat Quorvel plays after the change comes one constant latency
// after the follower's count reaches it, to the frame: by the tempo field
// (published as it is set) and by an edit of the tempo chain ahead of the
// position, as the editors make (published on the window's next tick).
// Across the change the latency may move by what the change costs the
// engine (the tempo is taken at the next 2 ms step; an editor's halt
// holds the engine up to a step).
TEST(TransportLead, a_tempo_changed_while_leading_is_published_from_where_quorvel_plays) {
  QVX_NEED_JACK();
  Follower f("qvx-lead-tempo");
  const double rate = tc_rate(f.c);
  struct Case {
    const char* what;
    bool tempo_track;
  };
  for (const Case& cs : {Case{"the tempo field", false}, Case{"an edit of the tempo chain", true}}) {
    SCOPED_TRACE(cs.what);
    f.stop_transport();
    test::JackEngine je;
    EngineState& s = *je.state;
    const int a = test::index_of(je.midi.output_devices(), tc_port_name(f.c));
    ASSERT_GE(a, 0);
    s.out_device_choice[0] = static_cast<std::int16_t>(a + 1);
    ASSERT_EQ(engine_init(je.e), kInitOk);
    ASSERT_TRUE(start_song_model(s));
    s.tempo = 12000;
    s.thru_on = 0;
    s.click_on = 0;
    std::vector<Event> slots;
    for (int q = 0; q < 24; ++q) {
      slots.push_back(test::note_on(static_cast<std::uint32_t>(kSongStart + 192 * q), 60));
      slots.push_back(test::note_off(static_cast<std::uint32_t>(kSongStart + 192 * q + 96), 60));
    }
    TrackParams& tp = s.track_params.load()[0].tracks[0];
    std::uint16_t blocks = 0;
    Event* first = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
    ASSERT_NE(first, nullptr);
    tp.first_event = first;
    tp.current_event = first;
    tp.block_count = blocks;
    end_track_rebuild(tp);
    if (cs.tempo_track) {
      // 120 from the start, again 120 at bar 2: the edit makes bar 2 on 180.
      std::vector<Event> tempos(2);
      write_tempo_event(&tempos[0], 0, 12000);
      write_tempo_event(&tempos[1], kSongStart + 768, 12000);
      release_meta_chain(s.pool, s.tempo_play);
      std::uint16_t b = 0;
      s.tempo_play.first_event = write_new_chain(s.pool, tempos.data(), tempos.size(), b);
      s.tempo_play.current_event = s.tempo_play.first_event.load();
      s.tempo_play.block_count = b;
      s.tempo_track_on = 1;
    }

    shell::Transport t(s);
    ASSERT_EQ(t.set_sync_source(SyncSource::jack_lead), "");
    ASSERT_TRUE(t.jack_leading());
    const shell::TransportPrefs prefs;
    auto ticks_for = [&](std::chrono::milliseconds d) {
      const auto until = std::chrono::steady_clock::now() + d;
      while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(t.tick(0, prefs).message, nullptr);
        std::this_thread::sleep_for(10ms);
      }
    };
    const std::size_t cycles_before = f.cycles().size(), events_before = f.events().size();
    ASSERT_EQ(t.play(prefs), nullptr);
    ASSERT_TRUE(f.wait_rolling_between(0, static_cast<std::uint32_t>(rate)));
    ticks_for(600ms);
    if (cs.tempo_track) {
      // As an editor changes a chain: halted, rewritten, cursors placed again.
      const Halt h = halt_engine(s);
      ASSERT_TRUE(h.paused);
      write_tempo_event(next_event(s.tempo_play.first_event.load()), kSongStart + 768, 18000);
      place_cursors(s, s.song_position);
      resume_engine(s, h.was_running);
    } else {
      ASSERT_EQ(t.set_tempo(18000), nullptr);
    }
    ticks_for(1500ms);
    EXPECT_EQ(t.stop(prefs, false), nullptr);
    std::this_thread::sleep_for(50ms);

    const auto all = f.cycles();
    const std::vector<tc_cycle> cycles(all.begin() + static_cast<std::ptrdiff_t>(cycles_before), all.end());
    const auto all_events = f.events();
    std::size_t rolled = 0;
    while (rolled < cycles.size() && !cycles[rolled].rolling) ++rolled;
    ASSERT_LT(rolled, cycles.size()) << "the transport never rolled";
    std::vector<double> lags;
    int k = 0;
    for (std::size_t i = events_before; i < all_events.size(); ++i) {
      const tc_event& e = all_events[i];
      if ((e.bytes[0] & 0xF0) != 0x90 || e.bytes[2] == 0) continue;
      const double heard = transport_frame_at(cycles, e.time);
      const double counted = bbt_frame_of(cycles, rolled, kSongStart + 192.0 * k, rate);
      ++k;
      if (heard < 0 || counted < 0) continue;
      lags.push_back(heard - counted);
    }
    // Beats 1 and 2 before the change (at 0.6 s), beat 3 on after it, beat 5
    // (bar 2) on at 180 in both cases.
    ASSERT_GE(lags.size(), 5u) << "beats heard before and after the change";
    for (std::size_t i = 0; i < lags.size(); ++i) {
      SCOPED_TRACE("beat " + std::to_string(i + 1));
      EXPECT_NEAR(lags[i], lags[i < 2 ? 0 : 2], 2.0) << "one constant latency";
      EXPECT_NEAR(lags[i], lags[0], 0.002 * rate) << "what the change costs at most";
    }
    std::printf("[ lead ] %s: notes %.0f frames after the follower's count, %.0f after the change\n", cs.what,
                lags[0], lags[2]);
    // The follower counted at 180 after the change.
    double last_bpm = 0;
    for (const tc_cycle& c : cycles)
      if (c.rolling && c.bbt) last_bpm = c.beats_per_minute;
    EXPECT_NEAR(last_bpm, 180.0, 1e-6);
    EXPECT_TRUE(no_note_left(all_events));
  }
}

}  // namespace
}  // namespace qvx
