// A song's MIDI devices against the engine's: a load binds each port and the
// input the song names a device for to that device where it is here, and a
// save writes the devices they are on.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "files/song_devices.h"
#include "files/song_file.h"
#include "song_builder.h"
#include "support/engine_harness.h"

namespace qvx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kInput = kPorts;  // a case's "port" that is the input
const std::vector<std::string> kOutputs = {"Synth A", "Synth B", "Drums", "Seq:port 20:0"};
const std::vector<std::string> kInputs = {"Keys", "Pads"};

// Ports A, B and D on devices 0, 1 and 3, port C without one, the input on
// "Keys"; thru plays what comes in.
struct Devices {
  Devices() : h(kOutputs, kInputs, {1, 2, 0, 4}, 1) { h.start_stepping(); }
  std::vector<Sent> sent_since(std::size_t from) const {
    const std::vector<Sent> all = h.sent();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  EngineHarness h;
};

std::vector<std::string> bound_names(const EngineState& s) {
  std::vector<std::string> out;
  for (int p = 0; p < kPorts; ++p) out.push_back(s.out_device_name[p]);
  out.push_back(s.in_device_name);
  return out;
}

TEST(SongDevices, a_load_binds_the_ports_the_song_names_where_the_device_is_here) {
  struct Case {
    const char* what;
    int port;             // the port the song names a device for (kInput: the input)
    const char* name;     // "" = the song names nothing for it
    std::uint8_t keep;    // bits of ports named on the command line
    const char* bound;    // its device's name afterwards
    int device;           // where its next message goes (for the input: the input open)
    const char* said;     // "" = nothing
  } cases[] = {
      {"named and here", 1, "Drums", 0, "Drums", 2, ""},
      {"named and not here", 1, "Gone", 0, "Synth B", 1,
       "MIDI output 'Gone' of the song is not here: port B stays on 'Synth B'"},
      {"not named", 1, "", 0, "Synth B", 1, ""},
      {"named on the command line", 1, "Drums", 1u << 1, "Synth B", 1, ""},
      {"a port without a device, named", 2, "Drums", 0, "Drums", 2, ""},
      {"a port without a device, not here", 2, "Gone", 0, "", -1,
       "MIDI output 'Gone' of the song is not here: port C stays without a device"},
      {"the same device under other numbers", 3, "Seq:port 24:0", 0, "Seq:port 20:0", 3, ""},
      {"the input, named and here", kInput, "Pads", 0, "Pads", 1, ""},
      {"the input, not here", kInput, "Gone", 0, "Keys", 0,
       "MIDI input 'Gone' of the song is not here: the input stays on 'Keys'"},
      {"the input named on the command line", kInput, "Pads", kInputMissingBit, "Keys", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Devices d;
    EngineState& s = d.h.s();
    const bool input = c.port == kInput;
    const int out_port = input ? 0 : c.port;
    s.thru_port = static_cast<std::int16_t>(out_port);
    // A key held before the load sounds on the device the port is on.
    d.h.midi.inject_short(0x90, 60, 100);
    const std::vector<std::string> before = bound_names(s);
    const std::uint16_t handle_before = input ? s.in_handle.load() : s.out_handle[c.port].load();
    // The device the held key sounds on, -1 for none.
    const int held_on = s.out_handle[out_port] != 0 ? s.out_device_choice[out_port] - 1 : -1;
    const std::size_t sent_before = d.h.sent().size();

    SongSettings song;
    (input ? song.in_device_name : song.out_device_names[static_cast<std::size_t>(c.port)]) = c.name;
    const SongDeviceReport r = bind_song_devices(s, song, c.keep);

    std::vector<std::string> want = before;
    want[static_cast<std::size_t>(c.port)] = c.bound;
    EXPECT_EQ(bound_names(s), want) << "no other port moves";
    EXPECT_EQ(r.lines, c.said[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.said});
    const bool moved = std::string(c.bound) != before[static_cast<std::size_t>(c.port)];
    EXPECT_EQ(r.rebound, moved ? 1u << c.port : 0u);
    const std::vector<Sent> during = d.sent_since(sent_before);
    if (moved) {
      // Nothing is left sounding where the port or the input was.
      std::vector<Sent> releases;
      for (const Sent& m : during)
        if (m.bytes == Bytes{0x80, 60, 64}) releases.push_back(m);
      EXPECT_EQ(releases.size(), held_on < 0 ? 0u : 1u);
      if (!releases.empty()) {
        EXPECT_EQ(releases[0].device, held_on);
      }
    } else {
      EXPECT_TRUE(during.empty()) << "a port that stays is not disturbed";
      EXPECT_EQ(input ? s.in_handle.load() : s.out_handle[c.port].load(), handle_before);
    }
    if (input) {
      EXPECT_EQ(d.h.midi.open_input_device(), c.device);
    }
    // What comes in next plays where the port is now.
    const std::size_t sent_after = d.h.sent().size();
    d.h.midi.inject_short(0x90, 62, 100);
    const std::vector<Sent> next = d.sent_since(sent_after);
    const int expect_device = input ? 0 : c.device;
    if (expect_device < 0) {
      EXPECT_TRUE(next.empty());
    } else {
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(next[0].device, expect_device);
      EXPECT_EQ(next[0].bytes, (Bytes{0x90, 62, 100}));
    }
  }
}

// The choices and capability tables number the device list as it is when a
// port moves, so that a device that came since has its place.
TEST(SongDevices, a_port_moves_to_a_device_that_came_after_the_start) {
  Devices d;
  EngineState& s = d.h.s();
  d.h.midi.add_output("Late Synth");
  SongSettings song;
  song.out_device_names[1] = "Late Synth";
  EXPECT_TRUE(bind_song_devices(s, song).lines.empty());
  EXPECT_STREQ(s.out_device_name[1], "Late Synth");
  ASSERT_EQ(s.out_caps_count, 6);
  EXPECT_EQ(s.out_device_choice[1], 5);
  EXPECT_STREQ(s.out_caps_table.load()[5].name, "Late Synth");
  EXPECT_EQ(s.out_device_choice[3], 4) << "the other ports keep their devices by name";
  EXPECT_EQ(d.h.midi.open_outputs(), 3) << "the old device of port B is closed";
}

TEST(SongDevices, without_an_engine_nothing_is_bound_or_said) {
  TestSong doc;
  SongSettings song;
  song.out_device_names[0] = "Drums";
  const SongDeviceReport r = bind_song_devices(doc.state(), song);
  EXPECT_EQ(r.rebound, 0);
  EXPECT_TRUE(r.lines.empty());
}

// A save writes the device section with the names the ports and the input
// are bound to: also a device that is missing now, and nothing for a port
// without one.
TEST(SongDevices, a_save_names_the_devices_the_ports_are_bound_to) {
  Devices d;
  EngineState& s = d.h.s();
  d.h.midi.remove_output("Synth B");
  d.h.steps(kHousekeepingSteps);
  ASSERT_EQ(s.devices_missing, 1u << 1);
  SongSettings song;
  song.out_device_names[2] = "Left over from the load";
  take_song_device_names(s, song);
  const std::string dir = temp_folder("song_devices");
  ASSERT_TRUE(save_song(s, song, dir + "/bound.sng").ok());

  TestSong other;
  SongSettings loaded;
  ASSERT_TRUE(load_song(other.state(), loaded, dir + "/bound.sng").ok());
  EXPECT_EQ(loaded.out_device_names, (std::array<std::string, kPorts>{"Synth A", "Synth B", "", "Seq:port 20:0"}));
  EXPECT_EQ(loaded.in_device_name, "Keys");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvx::test
