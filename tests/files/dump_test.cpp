/*
 * Builds songs in memory, turns each into one text with dump_song, and checks that text. The first
 * test fills a single track with several kinds of event and searches the dump for exact fragments.
 * The second reads the positions back out of the event lines and compares them with
 * position_to_musical, so the dump and the time base must agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "files/dump.h"
#include "model/time_base.h"
#include "support/test_song.h"

namespace qvx {
namespace {

// The dump is read by scripts: its lines must not drift.
TEST(Dump, song_lines_are_stable) {
  test::TestSong song;
  EngineState& s = song.state();
  // The channel of an event line comes from its own status byte: the note prints as 99 and the
  // program change as c0, though the track's channel is 9.
  std::vector<Event> slots = {test::note_on(3072, 60, 100, 9), test::slot(0xC0, 5, 0, 3264)};
  const std::vector<Event> sx = test::sysex_slots(3840, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
  const std::vector<Event> tx = test::text_slots(3840, "say \"hi\"\\", true);
  slots.insert(slots.end(), sx.begin(), sx.end());
  slots.insert(slots.end(), tx.begin(), tx.end());
  slots.push_back(test::note_off(4000, 60, 9));
  // The 3 set here appears as attr=0:1:1 on the note-off line.
  set_shift_on_stop(&slots.back(), 3);
  song.fill_track(1, 2, slots);
  TrackParams& t = song.track(1, 2);
  set_padded_name(t.name, "Drums");
  t.channel = 9;
  t.transpose = -3;
  t.loop_end = 9984;
  set_padded_name(s.track_params.load()[1].name, "Verse");
  // Indices count from 0 but print from 1: pattern 1 shows as 2, and channel 9 as 10.
  s.current_pattern = 1;

  const std::string d = dump_song(s);
  const char* want[] = {
      "qvx-dump 1\n",
      "song tempo=120.00 tempo_track=off signature_track=off current_pattern=2 left_locator=3072 right_locator=6144\n",
      "tempo_track blocks=1\n  0 -3:1:0 tempo 120.00\nsignature_fixed blocks=1\n  3072 1:1:0 signature 4/4\n",
      "row 1 pattern=1 end=9216 transpose=0 stop=0 muted=00000000 pickup=0 name=\"          \"\n",
      "row 32 pattern=8 end=1044481 ",
      "pattern 2 name=\"Verse     \"\n"
      "  track 2.3 name=\"Drums     \" channel=10 port=A mute=0 quantize=0 transpose=-3 velocity=0 compress=0 "
      "delay=0 loop=9984 has_data=1 blocks=1 events=5\n"
      "    3072 1:1:0 note_on 99 3c 64\n"
      "    3264 1:2:0 program c0 05\n"
      "    3840 2:1:0 sysex f0 7e 7f 09 01 f7\n"
      "    3840 2:1:0 lyric \"say \\\"hi\\\"\\\\\"\n"
      "    4000 2:1:160 note_off 89 3c 00 attr=0:1:1\n"
      "pattern 3 name=\" PATTERN  \"\n",
  };
  // Each fragment may stand anywhere in the dump, so only lines within one fragment are held to
  // their order.
  for (const char* w : want) EXPECT_NE(d.find(w), std::string::npos) << "missing:\n" << w << "\nin:\n" << d;
  EXPECT_EQ(d.find("  track 1."), std::string::npos) << "tracks of a new song are not listed";
}

// Every event line shows the bar, beat and tick position_to_musical gives,
// through signatures that span blocks, chains that start over at the song
// start, and events before the first signature.
TEST(Dump, positions_follow_the_signature_in_force_on_every_line) {
  test::TestSong song(4);
  std::vector<std::array<int, 3>> signatures;
  // i = 0 gives 1/8 at 3072 and i = 1 gives 2/4 at 3572.
  for (int i = 0; i < 100; ++i) signatures.push_back({3072 + i * 500, 1 + i % 7, i % 3 == 0 ? 8 : 4});
  song.set_signature_track(signatures);
  std::vector<Event> a, b;
  // Ten of these notes, 0 to 3033, lie before the first signature at 3072.
  for (int t = 0; t < 60000; t += 337) a.push_back(test::note_on(static_cast<std::uint32_t>(t), 60));
  for (int t = 3072; t < 60000; t += 1001) b.push_back(test::note_on(static_cast<std::uint32_t>(t), 62));
  song.fill_track(0, 0, a);
  song.fill_track(0, 1, b);
  EngineState& s = song.state();

  const std::string d = dump_song(s);
  std::size_t lines = 0;
  std::size_t at = 0;
  while ((at = d.find("\n    ", at)) != std::string::npos) {
    // Skips the newline and four spaces, leaving at on the time. Track lines are indented by two
    // and don't match.
    at += 5;
    unsigned t = 0;
    int bar = 0, beat = 0, tick = 0;
    ASSERT_EQ(std::sscanf(d.c_str() + at, "%u %d:%d:%d", &t, &bar, &beat, &tick), 4);
    const MusicalPosition m = position_to_musical(s.signature_play, static_cast<std::int32_t>(t));
    EXPECT_EQ(bar, m.bar) << t;
    EXPECT_EQ(beat, m.beat) << t;
    EXPECT_EQ(tick, m.tick_in_beat) << t;
    ++lines;
  }
  // Without this count, a dump lacking event lines would pass.
  EXPECT_EQ(lines, a.size() + b.size());
}

}  // namespace
}  // namespace qvx
