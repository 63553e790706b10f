// Ports bound by name over a real JACK server: a device whose port goes away
// in the middle of playback makes its port missing without stalling the
// engine, and when a port of that name comes back the notes that follow
// reach it, with nothing left sounding there; the same for the input, and
// for a JACK server that stops and starts again.
// scripts/test runs these under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "jack_engine.h"
#include "jack_support.h"
#include "model/chain_edit.h"
#include "platform/jack_output.h"
#include "platform/rtmidi_midi.h"
#include "platform/synth.h"
#include "platform/synth_midi.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using platform::MidiApi;
using platform::RtMidiService;

// Notes on and off of one port: what is left sounding at the end.
int left_sounding(const std::vector<Bytes>& got) {
  std::map<std::pair<int, int>, int> sounding;
  for (const Bytes& m : got) {
    if (m.size() != 3) continue;
    const auto key = std::make_pair(m[0] & 0x0F, int(m[1]));
    if ((m[0] & 0xF0) == 0x90 && m[2] != 0)
      sounding[key] = 1;
    else if ((m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90)
      sounding[key] = 0;
  }
  int n = 0;
  for (const auto& [key, on] : sounding) n += on;
  return n;
}


// Waits (bounded) until `done` holds.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = 3000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Long notes every 16th (125 ms at the test song's tempo), each held for
// three, on track 1 of a started song model: whenever a port goes, notes
// are sounding on it.
bool load_long_notes(EngineState& s) {
  if (!start_song_model(s)) return false;
  std::vector<Event> notes;
  for (int k = 0; k < 96; ++k) {
    notes.push_back(test::note_on(static_cast<std::uint32_t>(kSongStart + 48 * k), static_cast<std::uint8_t>(40 + k % 40)));
    notes.push_back(test::note_off(static_cast<std::uint32_t>(kSongStart + 48 * k + 140), static_cast<std::uint8_t>(40 + k % 40)));
  }
  std::sort(notes.begin(), notes.end(), [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
  TrackParams& tp = s.track_params.load()[0].tracks[0];
  std::uint16_t blocks = 0;
  tp.first_event = write_new_chain(s.pool, notes.data(), notes.size(), blocks);
  if (tp.first_event.load() == nullptr) return false;
  tp.current_event = tp.first_event.load();
  tp.block_count = blocks;
  end_track_rebuild(tp);
  return true;
}

TEST(Unplug, an_output_whose_port_goes_away_and_comes_back_plays_on_with_no_note_left_sounding) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-unplug-out");
  test::JackEngine je;
  EngineState& s = *je.state;
  std::snprintf(s.out_device_name[0], sizeof s.out_device_name[0], "%s", rec.port_name().c_str());
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.out_handle[0], 0);
  ASSERT_STREQ(s.out_device_name[0], rec.port_name().c_str());
  ASSERT_TRUE(load_long_notes(s));
  ASSERT_TRUE(transport_play(s, kSongStart));
  std::this_thread::sleep_for(1500ms);
  const std::int32_t before = s.song_position;
  rec.unplug();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & 1) != 0; }, 1500ms)) << "the port is missing";
  std::this_thread::sleep_for(2000ms);
  EXPECT_GT(s.song_position - before, 2 * 192 * 3 / 2) << "playback went on meanwhile";
  const std::size_t during = rec.messages().size();
  rec.plug();
  const auto back = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & 1) == 0; }, 1000ms)) << "bound again within a second";
  EXPECT_LT(std::chrono::steady_clock::now() - back, 1000ms);
  std::this_thread::sleep_for(2000ms);
  ASSERT_TRUE(transport_stop(s));
  engine_cleanup(je.e);

  const auto got = rec.messages();
  int ons_after = 0;
  for (std::size_t i = during; i < got.size(); ++i) ons_after += (got[i][0] & 0xF0) == 0x90 && got[i][2] != 0;
  EXPECT_GE(ons_after, 10) << "about two seconds of a note every 125 ms after the return";
  EXPECT_EQ(left_sounding(got), 0) << "the notes the port had when it went are released on its return";
}

// Counts the short messages an input delivers.
struct InputCount {
  std::atomic<int> notes{0};
  static void callback(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t p1, std::uintptr_t) {
    if (message == platform::kMimData && (p1 & 0xF0) == 0x90) reinterpret_cast<InputCount*>(user)->notes.fetch_add(1);
  }
};

TEST(Unplug, an_input_whose_port_goes_away_and_comes_back_delivers_again) {
  QVX_NEED_JACK();
  test::Sender sender("qvx-unplug-in");
  RtMidiService svc(MidiApi::jack);
  const int index = test::index_of(svc.input_devices(), sender.port_name());
  ASSERT_GE(index, 0);
  InputCount count;
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_input(index, &InputCount::callback, reinterpret_cast<std::uintptr_t>(&count), handle), 0);
  ASSERT_EQ(svc.start_input(handle), 0);
  sender.send({0x90, 60, 100});
  ASSERT_TRUE(wait_until([&] { return count.notes.load() == 1; }));
  EXPECT_TRUE(svc.poll_input(handle));

  sender.unplug();
  EXPECT_TRUE(wait_until([&] { return !svc.poll_input(handle); }, 1500ms)) << "the input is missing";
  sender.plug();
  EXPECT_TRUE(wait_until([&] { return svc.poll_input(handle); }, 1000ms)) << "bound again within a second";
  // The new connection may take a cycle or two after the rebinding.
  EXPECT_TRUE(wait_until([&] {
    sender.send({0x90, 60, 100});
    std::this_thread::sleep_for(20ms);
    return count.notes.load() >= 2;
  }));
  (void)svc.stop_input(handle);
  svc.close_input(handle);
}

// Through the engine while it plays: the input's port goes away in the
// middle of playback, with a key held, and comes back 2 s later under the
// same name. Playback keeps its grid on port A meanwhile, thru plays there
// again within a second of the return, and nothing is left sounding.
TEST(Unplug, an_input_that_goes_away_while_playing_and_comes_back_2_s_later_plays_thru_again) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-unplug-thru-out");
  test::Sender sender("qvx-unplug-thru-in");
  test::JackEngine je;
  EngineState& s = *je.state;
  std::snprintf(s.out_device_name[0], sizeof s.out_device_name[0], "%s", rec.port_name().c_str());
  std::snprintf(s.in_device_name, sizeof s.in_device_name, "%s", sender.port_name().c_str());
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.in_handle, 0);
  ASSERT_TRUE(load_long_notes(s));
  s.thru_on = 1;
  // The song plays keys 40 to 79; thru plays key 100, and 101 for the key
  // held as the input goes.
  constexpr int kThruKey = 100, kHeldKey = 101;
  auto is_thru = [](const Bytes& m) { return m.size() == 3 && m[1] >= kThruKey; };
  auto thru_heard = [&] {
    int n = 0;
    for (const Bytes& m : rec.messages()) n += is_thru(m) && (m[0] & 0xF0) == 0x90 && m[2] != 0;
    return n;
  };
  // A key struck and released until thru has passed one more on.
  auto strike_until_heard = [&](int want) {
    return wait_until([&] {
      sender.send({0x90, kThruKey, 100});
      std::this_thread::sleep_for(10ms);
      sender.send({0x80, kThruKey, 0});
      std::this_thread::sleep_for(10ms);
      return thru_heard() >= want;
    });
  };
  ASSERT_TRUE(transport_play(s, kSongStart));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(strike_until_heard(1)) << "thru before the input goes";
  sender.send({0x90, kHeldKey, 90});
  ASSERT_TRUE(wait_until([&] { return thru_heard() >= 2; })) << "the held key";

  const std::size_t before_gone = rec.messages().size();
  sender.unplug();
  const auto gone = std::chrono::steady_clock::now();
  const std::int32_t gone_at = s.song_position;
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & kInputMissingBit) != 0; }, 1500ms)) << "the input is missing";
  std::this_thread::sleep_until(gone + 2s);
  EXPECT_GT(s.song_position - gone_at, 2 * 192 * 3 / 2) << "playback went on meanwhile";
  const std::size_t before_return = rec.messages().size();
  sender.plug();
  const auto back = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & kInputMissingBit) == 0; }, 1000ms))
      << "bound again within a second";
  const int heard = thru_heard();
  EXPECT_TRUE(strike_until_heard(heard + 1)) << "thru after the input came back";
  const auto resumed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count();
  EXPECT_LT(resumed_ms, 1000) << "thru plays again within a second of the return";
  // The song plays on 0.8 s after the return however soon thru came back,
  // so that the notes counted below span 2.8 s.
  std::this_thread::sleep_until(back + 800ms);
  ASSERT_TRUE(transport_stop(s));
  engine_cleanup(je.e);

  const auto got = rec.messages();
  const auto frames = rec.frames();
  // The song's notes on from the one before the input went: a 16th (125 ms)
  // apart on the server's frames.
  std::vector<double> ons_ms;
  for (std::size_t i = before_gone; i < got.size(); ++i)
    if (!is_thru(got[i]) && (got[i][0] & 0xF0) == 0x90 && got[i][2] != 0)
      ons_ms.push_back(static_cast<double>(frames[i]) * 1000.0 / rec.rate());
  ASSERT_GE(ons_ms.size(), 20u) << "2 s without the input and 0.8 s after";
  // The server reorders its graph as the port goes and comes back, and may
  // lose a cycle then (more often under a sanitizer): one note may land up
  // to a period late, which moves the two gaps beside it. Every other 16th
  // keeps the grid to 2 ms.
  double worst = 0;
  int off_grid = 0;
  for (std::size_t k = 1; k < ons_ms.size(); ++k) {
    const double off = std::abs(ons_ms[k] - ons_ms[k - 1] - 125.0);
    worst = std::max(worst, off);
    off_grid += off >= 2.0;
  }
  EXPECT_LE(off_grid, 2) << "the 16ths kept their grid";
  EXPECT_LT(worst, 2.0 + rec.period_ms()) << "a note late by a lost cycle at most";
  int during = 0;
  for (std::size_t i = before_gone; i < before_return; ++i)
    during += !is_thru(got[i]) && (got[i][0] & 0xF0) == 0x90 && got[i][2] != 0;
  EXPECT_GE(during, 15) << "the notes of the 2 s without the input";
  EXPECT_EQ(left_sounding(got), 0) << "the key held as the input went is released too";
  const auto held_off = std::find_if(got.begin(), got.end(), [](const Bytes& m) {
    return m.size() == 3 && m[1] == kHeldKey && ((m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0));
  });
  EXPECT_LT(held_off - got.begin(), static_cast<std::ptrdiff_t>(before_return)) << "while the input was gone";
  std::printf("thru resumed %lld ms after the input came back; the 16ths %.3f ms off their 125 ms at most\n",
              static_cast<long long>(resumed_ms), worst);
}

// ---- a server that stops and starts again

// A server of the test's own that stops and starts again under the same
// name; the clients of the test talk to it.
struct Restart {
  explicit Restart(const char* what)
      : name("qvx-restart-" + std::string(what) + "-" + std::to_string(getpid())), scope(name) {
    server.emplace(48000, 256, name);
  }
  bool up() { return server->wait_up(); }
  void stop() { server.reset(); }
  // A new server under the name, maybe at another rate and period.
  bool start(int rate, int period) {
    server.emplace(rate, period, name);
    return server->wait_up();
  }
  std::string name;
  std::optional<test::OwnServer> server;
  test::ServerScope scope;
};

// Reads a clock every millisecond beside the steady clock: whether it ever
// went backwards, and its largest step away from the steady clock's.
class ClockWatch {
 public:
  explicit ClockWatch(platform::TimerService& timer) : thread_([this, &timer] { run(timer); }) {}
  ~ClockWatch() { stop(); }
  void stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool went_back() const { return went_back_; }
  double worst_step_ms() const { return worst_step_us_ / 1000.0; }

 private:
  void run(platform::TimerService& timer) {
    auto steady_us = [] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    std::int64_t last_s = steady_us();
    std::uint64_t last_c = timer.time_get_time_us();
    while (!done_.load()) {
      std::this_thread::sleep_for(1ms);
      const std::int64_t s = steady_us();
      const std::uint64_t c = timer.time_get_time_us();
      if (c < last_c) went_back_ = true;
      const std::int64_t step = static_cast<std::int64_t>(c - last_c) - (s - last_s);
      worst_step_us_ = std::max(worst_step_us_, std::abs(step));
      last_s = s;
      last_c = c;
    }
  }
  std::atomic<bool> done_{false};
  bool went_back_ = false;
  std::int64_t worst_step_us_ = 0;
  std::thread thread_;
};

int notes_on(const std::vector<Bytes>& got) {
  int n = 0;
  for (const Bytes& m : got) n += m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0;
  return n;
}

// A musician changes the buffer size in a patchbay tool: the server stops
// under a playing engine and a new one starts under the same name, here
// also at another rate and period. Port A is bound again within a couple of
// watch rounds, playback goes on at the same tempo on the new rate, the
// engine's clock ran on without a step, and nothing is left sounding.
TEST(Unplug, server_restart_binds_the_output_again_and_the_clock_runs_on) {
  QVX_NEED_JACK();
  Restart server("out");
  ASSERT_TRUE(server.up());
  auto rec = std::make_unique<test::Recorder>("qvx-restart-out");
  test::JackEngine je;
  EngineState& s = *je.state;
  std::snprintf(s.out_device_name[0], sizeof s.out_device_name[0], "%s", rec->port_name().c_str());
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.out_handle[0], 0);
  ASSERT_TRUE(load_long_notes(s));
  ClockWatch clock(je.timer);
  ASSERT_TRUE(transport_play(s, kSongStart));
  std::this_thread::sleep_for(600ms);
  EXPECT_GE(notes_on(rec->messages()), 3);

  // The synth's client goes with its server.
  rec.reset();
  server.stop();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & 1) != 0; }, 1500ms)) << "port A is missing";
  const std::int32_t gone_at = s.song_position;
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(s.song_position, gone_at) << "playback went on on the system clock";

  ASSERT_TRUE(server.start(44100, 512));
  rec = std::make_unique<test::Recorder>("qvx-restart-out");
  const auto up = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & 1) == 0; }, 1500ms)) << "bound again within a few rounds";
  const auto bound_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up);
  EXPECT_EQ(je.midi.delivery_extra_us(), 512u * 1000000u / 44100u + platform::JackOutput::kWakeMarginUs)
      << "one period of the new server";
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(transport_stop(s));
  engine_cleanup(je.e);
  clock.stop();

  const auto got = rec->messages();
  EXPECT_GE(notes_on(got), 6) << "about a second of a note every 125 ms after the return";
  EXPECT_EQ(left_sounding(got), 0);
  // Consecutive notes 125 ms apart on the new server's frames: the clock
  // counts at its rate.
  const auto frames = rec->frames();
  std::vector<std::uint64_t> ons;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].size() == 3 && (got[i][0] & 0xF0) == 0x90 && got[i][2] != 0) ons.push_back(frames[i]);
  for (std::size_t i = 1; i < ons.size(); ++i)
    EXPECT_NEAR(static_cast<double>(ons[i] - ons[i - 1]) / 44100.0, 0.125, 0.002) << "note " << i;
  EXPECT_FALSE(clock.went_back()) << "the engine's clock never goes backwards";
  EXPECT_LT(clock.worst_step_ms(), 20.0) << "nor jumps";
  std::printf("bound again %lld ms after the new server came up; worst clock step %.2f ms\n",
              static_cast<long long>(bound_ms.count()), clock.worst_step_ms());
}

TEST(Unplug, server_restart_at_once_binds_the_input_again) {
  QVX_NEED_JACK();
  Restart server("in");
  ASSERT_TRUE(server.up());
  auto sender = std::make_unique<test::Sender>("qvx-restart-in");
  RtMidiService svc(MidiApi::jack);
  const int index = test::index_of(svc.input_devices(), sender->port_name());
  ASSERT_GE(index, 0);
  InputCount count;
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_input(index, &InputCount::callback, reinterpret_cast<std::uintptr_t>(&count), handle), 0);
  ASSERT_EQ(svc.start_input(handle), 0);
  auto strike_until = [&](int want) {
    return wait_until([&] {
      sender->send({0x90, 60, 100});
      std::this_thread::sleep_for(20ms);
      return count.notes.load() >= want;
    });
  };
  ASSERT_TRUE(strike_until(1));

  // The new server starts at once, as a patchbay tool restarts it: the
  // watch may find it up in the round that notices the old one gone.
  sender.reset();
  server.stop();
  ASSERT_TRUE(server.start(48000, 128));
  sender = std::make_unique<test::Sender>("qvx-restart-in");
  EXPECT_TRUE(wait_until([&] { return svc.poll_input(handle); }, 1500ms)) << "bound again within a few rounds";
  const int before = count.notes.load();
  EXPECT_TRUE(strike_until(before + 1)) << "notes arrive from the new server";
  (void)svc.stop_input(handle);
  svc.close_input(handle);
}

// The built-in synth's audio client comes back on a new server at the
// synth's rate and renders again; on one at another rate it stays missing.
TEST(Unplug, server_restart_brings_the_synths_audio_back_at_its_rate) {
  QVX_NEED_JACK();
  Restart server("synth");
  ASSERT_TRUE(server.up());
  platform::SynthMidiService svc(std::make_unique<RtMidiService>(MidiApi::jack));
  std::uint16_t handle = 0;
  ASSERT_EQ(svc.open_output(platform::kSynthDevice, nullptr, 0, handle), 0) << svc.synth_error();
  const platform::Synth* synth = svc.synth();
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(wait_until([&] { return synth->frames_rendered() > 0; }));
  EXPECT_EQ(svc.short_out_at(handle, 0x7F3C90, platform::kSendNow), 0);

  server.stop();
  EXPECT_TRUE(wait_until([&] { return !svc.poll_output(handle); }, 1500ms)) << "the synth is missing";
  const std::uint64_t rendered = synth->frames_rendered();
  ASSERT_TRUE(server.start(48000, 512));
  EXPECT_TRUE(wait_until([&] { return svc.poll_output(handle); }, 1500ms)) << "back within a few rounds";
  EXPECT_TRUE(wait_until([&] { return synth->frames_rendered() > rendered + 4800; }, 1500ms))
      << "the new server runs the synth";

  server.stop();
  EXPECT_TRUE(wait_until([&] { return !svc.poll_output(handle); }, 1500ms));
  ASSERT_TRUE(server.start(44100, 256));
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(svc.poll_output(handle)) << "a synth made for 48 kHz does not play at 44.1 kHz";
  svc.close_output(handle);
}

}  // namespace
}  // namespace qvx
