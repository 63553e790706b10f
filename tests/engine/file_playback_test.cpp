// Real-world MIDI files, imported and played by the engine on the manual
// clock: every channel message of the song goes out once, in order, on the
// right port, at the time its tick falls due.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/transport.h"
#include "files/midi_import.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

struct Expected {
  std::int32_t tick;  // song position
  int track;
  int order;  // within the track's chain
  int device;
  std::vector<std::uint8_t> bytes;
};

// Milliseconds from the song start to each tick at the tempo chain's tempi:
// one tick takes 60000 / (tempo / 100) / 192 = 31250 / tempo ms.
std::vector<double> tick_times(const MetaChain& tempo, std::int32_t from, std::int32_t to) {
  std::vector<std::pair<std::int32_t, int>> changes;
  for (const Event* e = tempo.first_event; e != nullptr && event_kind(e) == EV_TEMPO; e = next_slot(e))
    changes.emplace_back(static_cast<std::int32_t>(event_time(e)), tempo_value(e));
  std::vector<double> ms(static_cast<std::size_t>(to - from + 1));
  int current = kDefaultTempo;
  std::size_t next = 0;
  double t = 0;
  for (std::int32_t k = from; k <= to; ++k) {
    while (next < changes.size() && changes[next].first <= k) current = changes[next++].second;
    ms[static_cast<std::size_t>(k - from)] = t;
    t += 31250.0 / current;
  }
  return ms;
}

TEST(FilePlayback, every_channel_message_goes_out_in_order_when_its_tick_is_due) {
  struct Case {
    const char* file;
    int seconds;  // of music checked
  } cases[] = {{"music21_test09.mid", 130}, {"tonejs_bach_846.mid", 290}, {"jazzsoft_test-karaoke-kar.mid", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::EngineHarness h({"A", "B", "C", "D"}, {"Keys"}, {1, 2, 3, 4}, 1, 10);
    h.start_stepping();
    EngineState& s = h.s();
    const MidiImportResult r = load_midi_file(s, std::string(QVX_TESTDATA_DIR) + "/midi/" + c.file, {});
    ASSERT_TRUE(r.loaded);
    ASSERT_EQ(s.tempo_track_on, 1);

    std::vector<Expected> want;
    const Pattern& pattern = s.track_params.load()[s.current_pattern];
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& tp = pattern.tracks[t];
      if (tp.has_data == 0) continue;
      ASSERT_EQ(tp.transpose, 0);
      ASSERT_EQ(tp.velocity, 0);
      ASSERT_EQ(tp.compress, 0);
      ASSERT_EQ(tp.delay, 0);
      int order = 0;
      for (const Event* e = tp.first_event; event_kind(e) != EV_END; e = next_event(e), ++order) {
        const std::uint8_t kind = event_kind(e);
        if (!is_channel_kind(kind)) continue;
        const auto status = static_cast<std::uint8_t>(tp.channel <= 15 ? (kind & 0xF0) | tp.channel : kind);
        const std::uint8_t d1 = event_data1(e);
        const std::uint8_t d2 = event_data2(e);
        want.push_back({static_cast<std::int32_t>(event_time(e)), t, order, tp.port,
                        (kind & 0xE0) == 0xC0 ? std::vector<std::uint8_t>{status, d1}
                                              : std::vector<std::uint8_t>{status, d1, d2}});
      }
    }
    std::stable_sort(want.begin(), want.end(), [](const Expected& a, const Expected& b) {
      return std::tie(a.tick, a.track, a.order) < std::tie(b.tick, b.track, b.order);
    });
    ASSERT_GT(want.size(), 20u);

    ASSERT_TRUE(transport_play(s, kSongStart));
    const int first = h.step_now() + 1;  // plays the song's first tick
    h.steps(c.seconds * 500);
    std::vector<test::Sent> sent;
    for (const test::Sent& m : h.sent())
      if (m.bytes[0] < 0xF0) sent.push_back(m);

    const std::vector<double> ms = tick_times(s.tempo_play, kSongStart, s.song_position);
    std::size_t checked = 0;
    for (const Expected& w : want) {
      if (w.tick < kSongStart) continue;  // before the start: not played from there
      if (w.tick >= s.song_position) break;
      ASSERT_LT(checked, sent.size());
      const test::Sent& m = sent[checked++];
      ASSERT_EQ(m.bytes, w.bytes) << "message " << checked << " at tick " << w.tick;
      ASSERT_EQ(m.device, w.device);
      // A tick goes out in the first step whose clock reached it, so less
      // than one step late; and it is to reach its device exactly the
      // output latency after its moment on the tempo map, over whole pieces
      // with hundreds of tempo changes.
      const double at_ms = ms[static_cast<std::size_t>(w.tick - kSongStart)];
      const double late = 2.0 * (m.step - first) - at_ms;
      ASSERT_GE(late, -0.01) << "tick " << w.tick;
      ASSERT_LE(late, 2.01) << "tick " << w.tick;
      const double due = static_cast<double>(h.step_us(first)) + 4000.0 + at_ms * 1000.0;
      ASSERT_NEAR(static_cast<double>(m.due_us), due, 2.0) << "tick " << w.tick;
    }
    EXPECT_EQ(checked, sent.size());  // nothing else went out
    EXPECT_GT(checked, 20u);
    EXPECT_TRUE(test::ledger_ok(s));
  }
}

TEST(FilePlayback, stopping_a_real_song_anywhere_leaves_no_note_sounding) {
  std::mt19937 rng(42);
  int notes_on = 0;
  for (const char* file : {"music21_test09.mid", "tonejs_concerto_for_orchestra_1.mid", "mjp_because.mid"}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(file) + " " + std::to_string(round));
      test::EngineHarness h({"A", "B", "C", "D"}, {"Keys"}, {1, 2, 3, 4}, 1, 20);
      h.start_stepping();
      EngineState& s = h.s();
      ASSERT_TRUE(load_midi_file(s, std::string(QVX_TESTDATA_DIR) + "/midi/" + file, {}).loaded);
      std::uniform_int_distribution<int> start(0, 20 * 768), steps(1, 30'000);
      ASSERT_TRUE(transport_play(s, kSongStart + start(rng)));
      h.steps(steps(rng));
      ASSERT_TRUE(transport_stop(s));
      const auto sent = h.sent();
      for (const test::Sent& m : sent) notes_on += (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0;
      EXPECT_TRUE(test::no_hanging_notes(sent));
      EXPECT_TRUE(test::ledger_ok(s));
    }
  }
  EXPECT_GT(notes_on, 1000);
}

}  // namespace
}  // namespace qvx
