// qvx devices on a MIDI system without devices (JACK with a server name
// nobody runs): only the built-in synth, here without its SoundFont; its
// usage errors and those of qvx play's timing options. With a JACK server
// the lists and playback are checked in tests/integration.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Result {
  std::string out;
  int status;
};

Result run(const std::string& args) {
  const std::string cmd = "JACK_DEFAULT_SERVER=qvx-nowhere QUORVEL_MIDI_API= QUORVEL_SOUNDFONT=/nowhere/gm.sf2 " +
                          std::string(QVX_BINARY) + " " + args;
  Result r{"", -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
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

}  // namespace
