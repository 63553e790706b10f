/*
 * Saves patterns and tracks to disk, loads them into other places of the same song and compares
 * slots, parameters and pool use. The tests for damaged files save a good file first, then shorten
 * it or change bytes at known offsets and load the result. Structural damage must leave the target
 * untouched, while parameters out of range are corrected and reported as a warning. A target has
 * to be empty before a load, so the tests pick unused tracks and patterns or clear a track between
 * loads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "files/track_files.h"
#include "model/chain_edit.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

class TrackFilesTest : public ::testing::Test {
 protected:
  std::string dir = temp_folder("track_files");
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

// Gives the fields values that mostly depend on seed, so that a field lost or swapped between
// tracks shows up: seed 3 gives velocity -17, channel 3, transpose -3 and delay 9. The seeds have
// to keep the values within the ranges a load accepts, or the load would correct them and the
// comparison with the source would fail.
void set_params(TrackParams& t, int seed, const char* name) {
  t.velocity = static_cast<std::int8_t>(-20 + seed);
  // The modulo keeps the channel within 0 to 16, and 16 is the highest value that a load leaves
  // alone.
  t.channel = static_cast<std::uint8_t>(seed % 17);
  t.quantize = 24;
  t.mute = 1;
  t.transpose = static_cast<std::int8_t>(-seed);
  t.compress = 3;
  t.loop_end = 3839;
  t.delay = static_cast<std::int8_t>(seed * 3);
  t.port = static_cast<std::uint8_t>(seed % 4);
  set_padded_name(t.name, name);
}

TEST_F(TrackFilesTest, proposed_names_keep_letters_and_digits) {
  // At most eight characters survive, and whatever is not a letter or digit turns into an
  // underscore: the first eight of "Strings & Brass" end in a space, which gives "Strings_".
  // Shorter names are not filled up, and an empty name stays empty.
  const struct {
    const char* name;
    const char* proposed;
  } cases[] = {
      {"Bass 1/2  ", "Bass_1_2"},
      {" PATTERN  ", "_PATTERN"},
      {"Drums", "Drums"},
      {"Strings & Brass", "Strings_"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_file_name(c.name), c.proposed) << c.name;
}

TEST_F(TrackFilesTest, pattern_with_tracks_3_and_7_restores_exactly_those_into_an_empty_pattern) {
  TestSong song;
  std::vector<Event> three = note_run(40);
  // The 11 bytes fill the event and two continuation slots, so the round trip covers more than
  // one-slot notes. The time must not lie before the last note, because a load refuses times that
  // run backwards.
  for (const Event& e : sysex_slots(kSongStart + 600, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7})) three.push_back(e);
  song.fill_track(5, 3, three);
  song.fill_track(5, 7, note_run(9, kSongStart + 5));
  set_params(song.track(5, 3), 3, "Bass 1/2");
  set_params(song.track(5, 7), 7, "Lead");
  set_padded_name(song.state().track_params.load()[5].name, "Verse");
  ASSERT_TRUE(save_pattern_file(song.state(), 5, path("verse.pat")).ok());

  // Taken after the save, so the difference computed below is what the load alone used.
  const std::int32_t free_before = song.state().pool.free_block_count;
  ASSERT_TRUE(load_pattern_file(song.state(), 9, path("verse.pat")).ok());
  EXPECT_STREQ(song.state().track_params.load()[9].name, "Verse     ");
  for (int t = 0; t < kTracks; ++t) {
    const TrackParams& x = song.track(5, t);
    const TrackParams& y = song.track(9, t);
    // The two tracks keep their numbers in the new pattern, and the others must stay empty, which
    // leaves nothing to compare for them.
    ASSERT_EQ(y.has_data, (t == 3 || t == 7) ? 1 : 0) << t;
    if (y.has_data == 0) continue;
    EXPECT_EQ(chain_slots(x.first_event), chain_slots(y.first_event));
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(x.velocity, y.velocity);
    EXPECT_EQ(x.channel, y.channel);
    EXPECT_EQ(x.quantize, y.quantize);
    EXPECT_EQ(x.mute, y.mute);
    EXPECT_EQ(x.transpose, y.transpose);
    EXPECT_EQ(x.compress, y.compress);
    EXPECT_EQ(x.loop_end, y.loop_end);
    EXPECT_EQ(x.delay, y.delay);
    EXPECT_EQ(x.port, y.port);
    EXPECT_EQ(x.block_count, y.block_count);
  }
  // The load has to take as many blocks as the two source tracks own: a leak or a block spent on
  // an empty track would show here.
  EXPECT_EQ(free_before - song.state().pool.free_block_count, song.track(5, 3).block_count + song.track(5, 7).block_count);
  EXPECT_TRUE(ledger_ok(song.state()));

  // The pattern now holds data: a second load is refused before any file is opened.
  const FileResult again = load_pattern_file(song.state(), 9, path("does-not-exist.pat"));
  EXPECT_EQ(again.message, kPatternNotEmpty.text);
  // The check can also be called by itself and gives the same answer without a path.
  EXPECT_EQ(check_pattern_loadable(song.state(), 9).message, kPatternNotEmpty.text);
}

TEST_F(TrackFilesTest, track_file_round_trip_and_its_refusals) {
  TestSong song;
  song.fill_track(0, 4, note_run(70));
  set_params(song.track(0, 4), 4, "Piano");
  // Track 5 is empty, so the save has to stop before it creates a file.
  EXPECT_EQ(save_track_file(song.state(), 0, 5, path("none.trk")).message, kNoDataOnTrack.text);
  EXPECT_FALSE(std::filesystem::exists(path("none.trk")));
  ASSERT_TRUE(save_track_file(song.state(), 0, 4, path("piano.trk")).ok());
  const auto bytes = read_bytes(path("piano.trk"));
  // The sum is 464 bytes: a header of 44 and six for each of the 70 notes. Neither block links nor
  // the end event are stored.
  ASSERT_EQ(bytes.size(), 4u + 2u + 34u + 4u + 70u * 6u);
  // The count is stored low byte first, so a value below 256 can be read from byte 4 alone.
  EXPECT_EQ(bytes[4], 3) << "block count of 70 events";

  // Even the track the file came from is refused, since a load does not replace data.
  EXPECT_EQ(load_track_file(song.state(), 0, 4, path("piano.trk")).message, kTrackNotEmpty.text);
  ASSERT_TRUE(load_track_file(song.state(), 2, 11, path("piano.trk")).ok());
  EXPECT_EQ(chain_slots(song.track(2, 11).first_event), chain_slots(song.track(0, 4).first_event));
  EXPECT_STREQ(song.track(2, 11).name, "Piano     ");
  EXPECT_EQ(song.track(2, 11).block_count, 3);
  EXPECT_TRUE(ledger_ok(song.state()));

  // A pattern file is not a track file and the other way round.
  EXPECT_EQ(load_pattern_file(song.state(), 3, path("piano.trk")).message, kNoQuorvelFile.text);
}

TEST_F(TrackFilesTest, a_track_loaded_into_the_playing_pattern_gets_its_cursor_at_the_position) {
  TestSong song;
  song.fill_track(1, 0, note_run(20));
  ASSERT_TRUE(save_track_file(song.state(), 1, 0, path("t.trk")).ok());
  EngineState& s = song.state();
  // Must be set before the load, which takes the position for the new cursor from it.
  s.song_position = kSongStart + 100;  // pattern mode, pattern 0 plays
  ASSERT_TRUE(load_track_file(s, 0, 6, path("t.trk")).ok());
  const Event* cursor = song.track(0, 6).current_event;
  // Together the two checks pin down the first event at or after the position: the cursor is not
  // earlier, but its predecessor is. A cursor further on would pass over events that are still
  // due.
  EXPECT_GE(event_time(cursor), static_cast<std::uint32_t>(kSongStart + 100));
  EXPECT_LT(event_time(prev_event(cursor)), static_cast<std::uint32_t>(kSongStart + 100));
  // The track's clock gets the same position, so that it agrees with the cursor.
  EXPECT_EQ(s.track_clock[0][6], kSongStart + 100);
  // While the transport runs the engine is halted around the hand-over and
  // then goes on.
  s.wait_pump = [](EngineState&) {};
  s.stopped = 0;
  ASSERT_TRUE(load_track_file(s, 0, 7, path("t.trk")).ok());
  // A load that halted the engine without releasing it would leave a 1 here.
  EXPECT_EQ(s.stopped, 0);
  EXPECT_GE(event_time(song.track(0, 7).current_event.load()), static_cast<std::uint32_t>(kSongStart + 100));
  // Undoes the running state, so the last load happens with the transport stopped again.
  s.stopped = 1;
  s.wait_pump = nullptr;
  // Pattern 3 does not play: its cursor stays at the start.
  ASSERT_TRUE(load_track_file(s, 3, 6, path("t.trk")).ok());
  EXPECT_EQ(song.track(3, 6).current_event.load(), song.track(3, 6).first_event.load());
  EXPECT_TRUE(ledger_ok(s));
}

TEST_F(TrackFilesTest, truncated_and_corrupt_pattern_and_track_files_change_nothing) {
  TestSong song;
  std::vector<Event> events = note_run(12);
  // The text has 15 characters and a closing zero. Two bytes go into the event and the other 14
  // into continuation slots as 6, 6 and 2, so after the 12 notes it takes slots 12 to 15 and the
  // track has 16 slots.
  for (const Event& e : text_slots(kSongStart + 300, "some words here")) events.push_back(e);
  song.fill_track(0, 2, events);
  song.fill_track(0, 5, note_run(4));
  ASSERT_TRUE(save_pattern_file(song.state(), 0, path("p.pat")).ok());
  ASSERT_TRUE(save_track_file(song.state(), 0, 2, path("t.trk")).ok());
  const auto pat = read_bytes(path("p.pat"));
  const auto trk = read_bytes(path("t.trk"));
  const std::int32_t free_before = song.state().pool.free_block_count;

  // Runs after each refused load: pattern 7 must have no data, its initial name and no blocks
  // taken from the pool. A failed ASSERT in here leaves only the lambda and not the test, so the
  // text in what has to identify the case.
  auto check_unchanged = [&](const std::string& what) {
    for (int t = 0; t < kTracks; ++t) ASSERT_EQ(song.track(7, t).has_data, 0) << what;
    ASSERT_STREQ(song.state().track_params.load()[7].name, " PATTERN  ") << what;
    ASSERT_EQ(song.state().pool.free_block_count, free_before) << what;
  };
  // Tries every length from zero to one byte short of the whole. Below 4 bytes the magic is
  // incomplete and the file is not recognised; from 4 on it is recognised but damaged.
  for (std::size_t n = 0; n < pat.size(); ++n) {
    write_bytes(path("cut.pat"), std::vector<std::uint8_t>(pat.begin(), pat.begin() + static_cast<long>(n)));
    const FileResult r = load_pattern_file(song.state(), 7, path("cut.pat"));
    ASSERT_EQ(r.message, n < 4 ? kNoQuorvelFile.text : kDamagedQuorvelFile.text) << n;
    check_unchanged("pattern cut at " + std::to_string(n));
  }
  // Track 1 has to be empty again after each refusal, or the next length would be turned down for
  // the target and not for the file.
  for (std::size_t n = 0; n < trk.size(); ++n) {
    write_bytes(path("cut.trk"), std::vector<std::uint8_t>(trk.begin(), trk.begin() + static_cast<long>(n)));
    const FileResult r = load_track_file(song.state(), 7, 1, path("cut.trk"));
    ASSERT_EQ(r.message, n < 4 ? kNoQuorvelFile.text : kDamagedQuorvelFile.text) << n;
    check_unchanged("track cut at " + std::to_string(n));
  }
  // Track file: magic 4, blocks 2, record 34, N 4, then the slots.
  const std::size_t slots = 44;
  // Each case changes one byte. 0xFF in the high byte of the block count means at least 65280
  // blocks, which is reported as too big and not as damage. A first slot marked as a continuation
  // has no event to belong to. With 0x7F in its last byte, N promises far more than the 16 slots
  // that follow.
  const struct {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    const char* message;
  } cases[] = {
      {"saved block count beyond the pool", 5, 0xFF, kLoadTooBig.text},
      {"a wrong magic", 0, 0x00, kNoQuorvelFile.text},
      {"a continuation slot first", slots + 5, 0x41, kDamagedQuorvelFile.text},
      {"an end among the events", slots + 6 * 3 + 5, EV_END, kDamagedQuorvelFile.text},
      {"a link among the events", slots + 6 * 3 + 5, EV_LINK_NEXT, kDamagedQuorvelFile.text},
      {"a time running backwards", slots + 6 * 5 + 3, 0x00, kDamagedQuorvelFile.text},
      {"N far beyond the file", 6 + 34 + 3, 0x7F, kDamagedQuorvelFile.text},
  };
  for (const auto& c : cases) {
    // A new copy of the good file for each case, so that changes do not add up.
    auto bytes = trk;
    bytes[c.at] = c.value;
    write_bytes(path("bad.trk"), bytes);
    EXPECT_EQ(load_track_file(song.state(), 7, 1, path("bad.trk")).message, c.message) << c.what;
    check_unchanged(c.what);
  }
  // The text's last continuation slot (slot 15: "e" and its zero) loses its
  // zero: the message never ends before the chain does.
  auto bytes = trk;
  ASSERT_EQ(bytes[slots + 6 * 15], 'e');
  // With all six bytes used as text, the message would need another slot, but slot 15 is the last
  // of the 16.
  for (int i = 1; i < 6; ++i) bytes[slots + 6 * 15 + i] = 'x';
  write_bytes(path("bad.trk"), bytes);
  EXPECT_EQ(load_track_file(song.state(), 7, 1, path("bad.trk")).message, kDamagedQuorvelFile.text);
  check_unchanged("unterminated text");
  EXPECT_TRUE(ledger_ok(song.state()));
}

// Parameters outside the track list's ranges come into range, with one
// warning that names the first; the events load as they are.
TEST_F(TrackFilesTest, parameters_out_of_range_are_brought_into_range_with_one_warning) {
  TestSong song;
  song.fill_track(0, 2, note_run(12));
  ASSERT_TRUE(save_track_file(song.state(), 0, 2, path("t.trk")).ok());
  const auto trk = read_bytes(path("t.trk"));
  // Offsets from here: velocity 0, channel 1, quantize 2, transpose 4, compress 5, loop end 6 to
  // 9, block count 10, delay 12 and port 13.
  constexpr std::size_t kRecord = 6;  // after the magic and the block count
  // Writes the low byte first, as the record stores it: 3000 is 0x0BB8 and becomes B8 0B 00 00.
  auto put_u32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Most values beyond a limit move to that limit, such as transpose 100 to 60 or velocity -128 to
  // -99. Quantize and loop end have a fixed fallback instead: 5 becomes 0, and 3000 becomes
  // kNoLoop. The block count follows from the events actually loaded, and 12 notes take one block
  // whatever the file says.
  struct Case {
    const char* what;
    // The loop end cases capture put_u32, so a plain function pointer could not hold them.
    std::function<void(std::vector<std::uint8_t>&)> corrupt;
    std::function<bool(const TrackParams&)> holds;
    // Only has to occur somewhere in the warning, so some cases give just the parameter's name.
    const char* detail;
  } cases[] = {
      {"velocity -128", [](auto& b) { b[kRecord] = 0x80; }, [](const TrackParams& t) { return t.velocity == -99; },
       "the track: velocity of -128 became -99"},
      {"channel 17", [](auto& b) { b[kRecord + 1] = 17; }, [](const TrackParams& t) { return t.channel == kKeepChannel; },
       "channel of 17 became 16"},
      {"quantize 5", [](auto& b) { b[kRecord + 2] = 5; }, [](const TrackParams& t) { return t.quantize == 0; }, "quantize"},
      {"transpose 100", [](auto& b) { b[kRecord + 4] = 100; }, [](const TrackParams& t) { return t.transpose == 60; },
       "transpose of 100 became 60"},
      {"transpose -61", [](auto& b) { b[kRecord + 4] = static_cast<std::uint8_t>(-61); },
       [](const TrackParams& t) { return t.transpose == -60; }, "transpose"},
      {"compress 9", [](auto& b) { b[kRecord + 5] = 9; }, [](const TrackParams& t) { return t.compress == 5; }, "compress"},
      {"a loop end in the pre-start area", [&](auto& b) { put_u32(b, kRecord + 6, 3000); },
       [](const TrackParams& t) { return t.loop_end == kNoLoop; }, "loop end of 3000"},
      {"a loop end of -1", [&](auto& b) { put_u32(b, kRecord + 6, 0xFFFFFFFF); },
       [](const TrackParams& t) { return t.loop_end == kNoLoop; }, "loop end of -1"},
      {"a loop end at the integer limit", [&](auto& b) { put_u32(b, kRecord + 6, 0x7FFFFFFF); },
       [](const TrackParams& t) { return t.loop_end == kNoLoop; }, "loop end"},
      {"a saved block count that disagrees", [](auto& b) { b[kRecord + 10] = 2; },
       [](const TrackParams& t) { return t.block_count == 1; }, "block count of 2 became 1"},
      {"delay -100", [](auto& b) { b[kRecord + 12] = static_cast<std::uint8_t>(-100); },
       [](const TrackParams& t) { return t.delay == -99; }, "delay"},
      {"port 9", [](auto& b) { b[kRecord + 13] = 9; }, [](const TrackParams& t) { return t.port == 3; }, "port of 9 became 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = trk;
    c.corrupt(bytes);
    write_bytes(path("odd.trk"), bytes);
    // The previous case left this track loaded, and a load onto a track with data would be
    // refused. On the first pass the track is already empty.
    clear_track(song.pool(), song.track(7, 1));
    const FileResult r = load_track_file(song.state(), 7, 1, path("odd.trk"));
    // A corrected file counts as a success: ok() is true although message is set, so a caller has
    // to look at message as well to notice the warning.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.message, kValuesCorrected.text);
    EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    EXPECT_TRUE(c.holds(song.track(7, 1)));
    EXPECT_EQ(chain_slots(song.track(7, 1).first_event), chain_slots(song.track(0, 2).first_event));
  }
  // Several at once: still one warning, counting the rest.
  auto bytes = trk;
  bytes[kRecord + 4] = 100;
  bytes[kRecord + 5] = 9;
  bytes[kRecord + 13] = 9;
  write_bytes(path("odd.trk"), bytes);
  clear_track(song.pool(), song.track(7, 1));
  const FileResult r = load_track_file(song.state(), 7, 1, path("odd.trk"));
  // Three values were corrected. Transpose, which has the lowest offset of them, is named, and
  // compress and port make up the 2 more.
  EXPECT_EQ(r.detail, "the track: transpose of 100 became 60, and 2 more");
  EXPECT_TRUE(ledger_ok(song.state()));
}

}  // namespace
}  // namespace qvx::test
