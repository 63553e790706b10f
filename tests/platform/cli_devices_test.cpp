// qvx devices on a MIDI system without devices (JACK with a server name
// nobody runs): only the built-in synth, here without its SoundFont; its
// usage errors and those of qvx play's timing options; the synth without an
// audio device or with a damaged SoundFont, listed and chosen. With a JACK
// server the lists and playback are checked in tests/integration.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/synth.h"

namespace {

struct Result {
  std::string out;
  int status;
};

// qvx with the arguments (a shell's words) in the environment `env` adds; a
// qvx that hangs is ended after 30 s (status 124).
Result run_in(const std::string& env, const std::string& args) {
  const std::string cmd = env + " timeout -k 5 30 " + std::string(QVX_BINARY) + " " + args;
  Result r{"", -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Result run(const std::string& args) {
  return run_in("JACK_DEFAULT_SERVER=qvx-nowhere QUORVEL_MIDI_API= QUORVEL_SOUNDFONT=/nowhere/gm.sf2", args);
}

TEST(CliDevices, without_a_midi_system_lists_no_device_and_says_why) {
  const Result lists = run("devices --midi-api jack 2>/dev/null");
  EXPECT_EQ(lists.status, 0);
  EXPECT_EQ(lists.out,
            "MIDI outputs (jack):\n   0  No device\n   1  Quorvel Synth (unavailable: no SoundFont at /nowhere/gm.sf2)\n"
            "MIDI inputs (jack):\n   0  No device\n");
  const Result why = run("devices --midi-api jack 2>&1 >/dev/null");
  EXPECT_EQ(why.out, "qvx: no JACK server is running\n");
  const Result global = run("--midi-api jack devices 2>/dev/null");
  EXPECT_EQ(global.out, lists.out) << "the global option chooses the same";
}

TEST(CliDevices, bad_arguments_are_usage_errors) {
  for (const char* args : {"devices --midi-api oss", "devices --midi-api", "devices extra", "--midi-api oss devices"})
    EXPECT_EQ(run(std::string(args) + " 2>/dev/null").status, 2) << args;
}

TEST(CliPlay, a_latency_outside_1_to_1000_ms_is_a_usage_error) {
  for (const char* value : {"0", "1001", "-3", "8ms", ""}) {
    const Result r = run(std::string("play song.mid --latency '") + value + "' 2>&1");
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_NE(r.out.find("--latency takes milliseconds from 1 to 1000"), std::string::npos) << r.out;
  }
  // A good value passes the options; the missing file is what fails then.
  const Result ok = run("play /nonexistent/song.mid --latency 12.5 --verbose --midi-api jack 2>/dev/null");
  EXPECT_EQ(ok.status, 1);
}

// The synth's audio is JACK when a server answers, else ALSA's default
// device. Here no server answers (a server name nobody runs, none started)
// and ALSA reads only the test's own configuration: in one world its
// default device is a card that is not there, in the other ALSA's null sink,
// which opens, so that the SoundFont is what fails.
TEST(CliDevices, the_synth_without_audio_or_with_a_damaged_soundfont_says_why_and_hangs_nothing) {
  const std::string dir = ::testing::TempDir() + "qvx-synth-refusal-" + std::to_string(getpid()) + "/";
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "no-device.conf") << "pcm.!default { type hw card 31 device 0 }\n";
  std::ofstream(dir + "null.conf") << "pcm.!default { type null }\n";
  // One quarter note at 120 BPM: format 0, 192 ticks a quarter.
  std::ofstream(dir + "note.mid", std::ios::binary)
      << std::string("MThd\0\0\0\6\0\0\0\1\0\xC0MTrk\0\0\0\x0D\0\x90\x3C\x64\x81\x40\x80\x3C\x40\0\xFF\x2F\0", 35);
  {
    // The real SoundFont's first 64 KB: its header is right, the rest is missing.
    std::ifstream in(qvx::platform::kDefaultSoundFont, std::ios::binary);
    std::vector<char> head(65536);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    ASSERT_EQ(in.gcount(), 65536) << qvx::platform::kDefaultSoundFont;
    std::ofstream(dir + "cut.sf2", std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  const std::string no_audio = "no JACK server runs and the ALSA device 'default' does not open (";
  const std::string cut = "the SoundFont " + dir + "cut.sf2 does not load (it is damaged or not a SoundFont)";
  const std::string song = dir + "note.mid";
  struct Case {
    std::string alsa, soundfont, args;
    int status;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"no-device", qvx::platform::kDefaultSoundFont, "devices --midi-api jack", 0,
       {"   1  Quorvel Synth (unavailable: " + no_audio}},
      {"no-device", qvx::platform::kDefaultSoundFont, "play " + song + " --midi-api jack --port 'A=Quorvel Synth'", 1,
       {"qvx: Quorvel Synth is unavailable: " + no_audio}},
      // Port A's default: said, then the song plays silently to its end.
      {"no-device", qvx::platform::kDefaultSoundFont, "play " + song + " --midi-api jack", 0,
       {"qvx: Quorvel Synth does not open: " + no_audio, "playing silently"}},
      {"null", dir + "cut.sf2", "play " + song + " --midi-api jack --port 'A=Quorvel Synth'", 1,
       {"qvx: MIDI output 'Quorvel Synth' does not open: " + cut + "\n"}},
      {"null", dir + "cut.sf2", "play " + song + " --midi-api jack", 0,
       {"qvx: Quorvel Synth does not open: " + cut + "\n", "playing silently"}},
  };
  for (const Case& c : cases) {
    const std::string env = "ALSA_CONFIG_PATH=" + dir + c.alsa + ".conf JACK_DEFAULT_SERVER=qvx-nowhere-" +
                            std::to_string(getpid()) + " JACK_NO_START_SERVER=1 QUORVEL_AUDIO_DEVICE= " +
                            "QUORVEL_MIDI_API= QUORVEL_SOUNDFONT=" + c.soundfont;
    const Result r = run_in(env, c.args + " 2>&1");
    const std::string what = c.alsa + ": " + c.args;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
    for (const std::string& said : c.says) EXPECT_NE(r.out.find(said), std::string::npos) << what << "\n" << r.out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
