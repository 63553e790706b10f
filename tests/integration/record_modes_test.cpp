// qvx record's ways of recording over a real JACK server: a phrase played
// into its input with --overdub onto a --from song, replacing the track,
// with --cycle, with --punch, into a MIDI file, and quantized at the commit
// with the song's strength; a recording of nothing writes no file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_support.h"
#include "qvx_process.h"
#include "song_files.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// A message at a tick: played into qvx, or found in the saved track.
struct Timed {
  int tick;
  Bytes bytes;
};

std::vector<Timed> note(int tick, int length, int pitch, int velocity = 100) {
  return {{tick, {0x90, static_cast<unsigned char>(pitch), static_cast<unsigned char>(velocity)}},
          {tick + length, {0x80, static_cast<unsigned char>(pitch), 0}}};
}

std::vector<Timed> notes(std::initializer_list<std::vector<Timed>> parts) {
  std::vector<Timed> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  std::stable_sort(all.begin(), all.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
  return all;
}

// The channel events of track 1.1 as `qvx dump` reads FILE back.
std::vector<Timed> saved_track(const std::string& file) {
  std::vector<Timed> out;
  for (const std::string& line : test::dumped_events(file, "1.1")) {
    std::istringstream in(line);
    int tick = 0;
    std::string position, kind;
    unsigned status = 0, d1 = 0, d2 = 0;
    in >> tick >> position >> kind >> std::hex >> status >> d1 >> d2;
    out.push_back({tick, {static_cast<unsigned char>(status), static_cast<unsigned char>(d1),
                          static_cast<unsigned char>(d2)}});
  }
  return out;
}

std::string shown(const std::vector<Timed>& events) {
  std::string s;
  char buf[48];
  for (const Timed& e : events) {
    std::snprintf(buf, sizeof buf, "%d:%02x %02x %02x  ", e.tick, e.bytes[0], e.bytes.size() > 1 ? e.bytes[1] : 0,
                  e.bytes.size() > 2 ? e.bytes[2] : 0);
    s += buf;
  }
  return s;
}

// Each message within kLeeway ticks (31 ms at 240 BPM) of where it was
// played: here it matters where a message goes, not how exactly (the record
// test judges that), so a JACK period of input latency passes. The events
// of the phrases lie at least 48 ticks apart and from the locators.
constexpr int kLeeway = 24;

::testing::AssertionResult same_events(const std::vector<Timed>& got, const std::vector<Timed>& want) {
  bool same = got.size() == want.size();
  for (std::size_t i = 0; same && i < got.size(); ++i)
    same = got[i].bytes == want[i].bytes && std::abs(got[i].tick - want[i].tick) <= kLeeway;
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "saved:  " << shown(got) << "\nwanted: " << shown(want);
}

// Runs `qvx record OUT` with the options at 240 BPM (a tick is 1/768 s, a
// 4/4 bar a second) and two bars of count-in; a client of the test plays
// `phrase` into its input, the click comes back on port A. The count-in's
// first click sounds at tick `first_click`; the phrase's ticks count on
// from it as the clock runs (through the jumps of a cycle).
test::QvxRun record_phrase(const std::string& out, const std::vector<std::string>& options, int first_click,
                           const std::vector<Timed>& phrase) {
  test::Recorder click("qvx-modes-click");
  test::TimedSender keys("qvx-modes-keys");
  std::vector<std::string> args = {"record", out, "--midi-api", "jack", "--in", keys.port_name(), "--port",
                                   "A=" + click.port_name(), "--tempo", "240", "--count-in", "2"};
  args.insert(args.end(), options.begin(), options.end());
  test::QvxProcess qvx(args);
  for (int i = 0; i < 500 && !keys.connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(keys.connected());
  // The first clicks of the count-in, a beat (192 ticks) apart: each leaves
  // within a step of its tick, so the earliest tells where the grid lies.
  // Five of them hold a bar's accented first click even when the first of
  // all was lost.
  std::vector<test::Click> onsets;
  for (int tries = 0; tries < 4 && onsets.size() < 5; ++tries) {
    const auto got = click.wait_for(10);
    const auto frames = click.frames();
    onsets.clear();
    for (std::size_t i = 0; i < got.size() && i < frames.size(); ++i)
      if (got[i].size() == 3 && got[i][0] == 0x99 && got[i][2] != 0) onsets.push_back({frames[i], got[i][2]});
  }
  EXPECT_GE(onsets.size(), 5u) << "the count-in's clicks";
  const double frames_per_tick = click.rate() * 60.0 / 240.0 / 192.0;
  const double origin = test::count_in_origin(onsets, 192 * frames_per_tick, 4);
  auto frame_of = [&](int tick) {
    return static_cast<std::uint64_t>(std::llround(origin + (tick - first_click + 0.5) * frames_per_tick));
  };
  if (!phrase.empty()) {
    EXPECT_LT(static_cast<double>(keys.frame_now()) + click.rate() * 0.1,
              static_cast<double>(frame_of(phrase.front().tick)))
        << "the phrase lies ahead";
  }
  for (const Timed& p : phrase) keys.at(frame_of(p.tick), p.bytes);
  return qvx.wait(20s);
}

TEST(QvxRecordModes, a_phrase_is_saved_as_each_way_of_recording_keeps_it) {
  QVX_NEED_JACK();
  // The --from song: one note in each of bars 1, 2 and 3 on track 1.1.
  const std::vector<Timed> song_notes = notes({note(3120, 48, 40), note(3936, 48, 41), note(4800, 48, 42)});
  std::vector<Event> slots;
  for (const Timed& e : song_notes)
    slots.push_back(e.bytes[0] == 0x90 ? test::note_on(static_cast<std::uint32_t>(e.tick), e.bytes[1])
                                       : test::note_off(static_cast<std::uint32_t>(e.tick), e.bytes[1]));
  const std::string song = test::write_song("qvx-modes-song", slots, [](EngineState&, SongSettings&) {});
  // The phrase in bar 1, after a count-in from 1536.
  const std::vector<Timed> phrase = notes({note(3264, 48, 60), note(3600, 48, 62, 90)});

  struct Case {
    const char* name;
    const char* out;  // extension
    std::vector<std::string> options;
    int first_click;
    std::vector<Timed> played, saved;
    const char* refusal = nullptr;  // nothing saved: the message, exit status 1
  } cases[] = {
      {"--overdub keeps the song's notes", ".sng", {"--from", song, "--overdub", "--seconds", "3.5"}, 1536, phrase,
       notes({song_notes, phrase})},
      {"without --overdub the phrase replaces them", ".sng", {"--from", song, "--seconds", "3.5"}, 1536, phrase,
       phrase},
      // A one-bar cycle from 3072: one note in the first pass, one in the
      // second (768 ticks on), ended in the third.
      {"--cycle merges the takes", ".sng", {"--cycle", "1:1", "2:1", "--seconds", "4.5"}, 1536,
       notes({note(3264, 48, 60), note(3456 + 768, 48, 62)}), notes({note(3264, 48, 60), note(3456, 48, 62)})},
      // Bar 2 between the locators; the count-in starts two bars before it,
      // and the recording ends at the right locator.
      {"--punch replaces only between the locators", ".sng",
       {"--from", song, "--punch", "3840", "4608", "--seconds", "8"}, 2304,
       notes({note(3648, 48, 59), note(4032, 48, 60), note(4320, 48, 62)}),
       notes({note(3120, 48, 40), note(4032, 48, 60), note(4320, 48, 62), note(4800, 48, 42)})},
      {"a .mid OUT holds the recorded pattern", ".mid", {"--seconds", "3.5"}, 1536, phrase, phrase},
      {"nothing played", ".mid", {"--seconds", "2.5"}, 1536, {}, {}, "nothing was recorded; the file was not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = test::temp_path("qvx-modes-out") + c.out;
    std::remove(out.c_str());
    const test::QvxRun r = record_phrase(out, c.options, c.first_click, c.played);
    if (c.refusal != nullptr) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "qvx: " + out + ": " + c.refusal + "\n");
      EXPECT_FALSE(std::ifstream(out).good()) << "no file";
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::string(c.out) == ".mid") {
      char magic[4] = {};
      std::ifstream(out, std::ios::binary).read(magic, 4);
      EXPECT_EQ(std::string(magic, 4), "MThd") << "a Standard MIDI File";
    }
    EXPECT_TRUE(same_events(saved_track(out), c.saved));
    std::remove(out.c_str());
  }
  std::remove(song.c_str());
}

// The track's quantize value 4 (quarters) and the song's strength of 50%:
// each note moves halfway to its quarter. `qvx process ... quantize NO`
// gives back where it was played.
TEST(QvxRecordModes, the_commit_quantizes_with_the_songs_strength) {
  QVX_NEED_JACK();
  const std::string song =
      test::write_song("qvx-modes-strength", {test::note_on(3072, 30), test::note_off(3100, 30)},
                       [](EngineState& s, SongSettings& settings) {
                         s.track_params.load()[0].tracks[0].quantize = 4;
                         settings.quantize_strength = 50;
                       });
  const std::string out = test::temp_path("qvx-modes-strength-out") + ".sng";
  const std::string played_out = test::temp_path("qvx-modes-strength-played") + ".sng";
  // 40 after, 60 before and 70 after a quarter.
  const test::QvxRun r = record_phrase(out, {"--from", song, "--seconds", "3.5"}, 1536,
                                       notes({note(3112, 40, 60), note(3204, 40, 62), note(3526, 40, 64)}));
  ASSERT_EQ(r.status, 0) << r.err;
  const test::QvxRun dequantized = test::run_qvx({"process", out, played_out, "quantize", "NO"});
  ASSERT_EQ(dequantized.status, 0) << dequantized.err;
  const std::vector<Timed> committed = saved_track(out), played = saved_track(played_out);
  ASSERT_EQ(committed.size(), 6u) << shown(committed);
  ASSERT_EQ(played.size(), committed.size()) << shown(played);
  std::map<int, int> moved;  // by pitch
  for (std::size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE(shown({played[i]}));
    ASSERT_EQ(committed[i].bytes, played[i].bytes);
    const int pitch = played[i].bytes[1];
    if (played[i].bytes[0] == 0x90) {
      const int from_quarter = played[i].tick - (3072 + (played[i].tick - 3072 + 96) / 192 * 192);
      ASSERT_GE(std::abs(from_quarter), 20) << "played well off the grid";
      moved[pitch] = -(from_quarter * 50 / 100);
    }
    EXPECT_EQ(committed[i].tick - played[i].tick, moved[pitch]) << "committed at " << committed[i].tick;
  }
  std::remove(song.c_str());
  std::remove(out.c_str());
  std::remove(played_out.c_str());
}

}  // namespace
}  // namespace qvx
