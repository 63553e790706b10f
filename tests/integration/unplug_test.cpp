// Ports bound by name over a real JACK server: a device whose port goes away
// in the middle of playback makes its port missing without stalling the
// engine, and when a port of that name comes back the notes that follow
// reach it, with nothing left sounding there; the same for the input.
// scripts/test runs these under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "jack_engine.h"
#include "jack_support.h"
#include "model/chain_edit.h"
#include "platform/rtmidi_midi.h"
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

TEST(Unplug, an_output_whose_port_goes_away_and_comes_back_plays_on_with_no_note_left_sounding) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-unplug-out");
  test::JackEngine je;
  EngineState& s = *je.state;
  std::snprintf(s.out_device_name[0], sizeof s.out_device_name[0], "%s", rec.port_name().c_str());
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.out_handle[0], 0);
  ASSERT_STREQ(s.out_device_name[0], rec.port_name().c_str());
  ASSERT_TRUE(start_song_model(s));
  // Long notes every 16th, each held for three: whenever the port goes,
  // notes are sounding on it.
  std::vector<Event> notes;
  for (int k = 0; k < 96; ++k) {
    notes.push_back(test::note_on(static_cast<std::uint32_t>(kSongStart + 48 * k), static_cast<std::uint8_t>(40 + k % 40)));
    notes.push_back(test::note_off(static_cast<std::uint32_t>(kSongStart + 48 * k + 140), static_cast<std::uint8_t>(40 + k % 40)));
  }
  std::sort(notes.begin(), notes.end(), [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
  TrackParams& tp = s.track_params.load()[0].tracks[0];
  std::uint16_t blocks = 0;
  tp.first_event = write_new_chain(s.pool, notes.data(), notes.size(), blocks);
  ASSERT_NE(tp.first_event.load(), nullptr);
  tp.current_event = tp.first_event.load();
  tp.block_count = blocks;
  end_track_rebuild(tp);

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

// Through the engine: what is played on an input that went away and came
// back is heard again through MIDI thru on port A.
TEST(Unplug, thru_plays_on_once_the_input_port_comes_back) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-unplug-thru-out");
  test::Sender sender("qvx-unplug-thru-in");
  test::JackEngine je;
  EngineState& s = *je.state;
  std::snprintf(s.out_device_name[0], sizeof s.out_device_name[0], "%s", rec.port_name().c_str());
  std::snprintf(s.in_device_name, sizeof s.in_device_name, "%s", sender.port_name().c_str());
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.in_handle, 0);
  ASSERT_TRUE(start_song_model(s));
  s.thru_on = 1;
  auto notes_heard = [&] {
    int n = 0;
    for (const Bytes& m : rec.messages()) n += m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0;
    return n;
  };
  // A key struck and released until thru has passed one on.
  auto strike_until_heard = [&](int want) {
    return wait_until([&] {
      sender.send({0x90, 64, 100});
      std::this_thread::sleep_for(20ms);
      sender.send({0x80, 64, 0});
      std::this_thread::sleep_for(20ms);
      return notes_heard() >= want;
    });
  };
  ASSERT_TRUE(strike_until_heard(1)) << "thru before the input goes";
  sender.unplug();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & 0x10) != 0; }, 1500ms)) << "the input is missing";
  sender.plug();
  EXPECT_TRUE(wait_until([&] { return (s.devices_missing & 0x10) == 0; }, 1000ms)) << "bound again within a second";
  const int before = notes_heard();
  EXPECT_TRUE(strike_until_heard(before + 1)) << "thru after the input came back";
  std::this_thread::sleep_for(50ms);
  engine_cleanup(je.e);
  EXPECT_EQ(left_sounding(rec.messages()), 0);
}

}  // namespace
}  // namespace qvx
