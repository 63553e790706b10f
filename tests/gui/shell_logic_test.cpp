// The window's logic that needs no window: the region tree and its hit
// test, the value-step rules and the arrangement edits.

#include <gtest/gtest.h>
#include <unistd.h>

#include "model/song_tables.h"
#include <filesystem>
#include <fstream>
#include <functional>

#include "files/midi_import.h"
#include "files/song_file.h"
#include "model/time_base.h"

#include "shell/arrangement.h"
#include "shell/commands.h"
#include "shell/help.h"
#include "shell/layout.h"
#include "shell/song_fingerprint.h"
#include "shell/song_snapshot.h"
#include "shell/value_rules.h"
#include "support/test_song.h"

namespace qvx::shell {
namespace {

using test::TestSong;

// Siblings never share a pixel and every child lies inside its parent, for
// every zoom step and every plausible system font.
TEST(Layout, regions_tile_for_every_font_and_zoom_step) {
  for (int W = 4; W <= 14; ++W) {
    for (int H = 10; H <= 28; ++H) {
      for (int z = 0; z < 8; ++z) {
        RegionTree t;
        const Units u = units_for(W, H, z);
        build_main_layout(t, u, true);
        t.walk([&](const LayoutRegion& r, int, int) {
          for (int c = r.children; c >= 0; c = t.at(c).next) {
            const LayoutRegion& a = t.at(c);
            ASSERT_TRUE(r.rect.contains(a.rect)) << a.id << " outside " << r.id << " W" << W << " H" << H << " z" << z;
            for (int d = a.next; d >= 0; d = t.at(d).next)
              ASSERT_FALSE(a.rect.overlaps(t.at(d).rect))
                  << a.id << " overlaps " << t.at(d).id << " W" << W << " H" << H << " z" << z;
          }
        }, false);
      }
    }
  }
}

TEST(Layout, hit_test_finds_the_deepest_region_and_nothing_between) {
  RegionTree t;
  const Units u = units_for(7, 16, 2);  // U 8, V 16
  build_main_layout(t, u, false);
  Rect num, sig;
  ASSERT_TRUE(t.find_rect(region::kSignatureNumerator, num));
  ASSERT_TRUE(t.find_rect(region::kSignatureBox, sig));
  EXPECT_EQ(t.hit_test(num.left + 1, num.top + 2), region::kSignatureNumerator);
  // Inside the signature box but in no field of it.
  EXPECT_EQ(t.hit_test(sig.right - 2, sig.top + 3), region::kSignatureBox);
  // Between the transport panel and the work area: only the root.
  Rect work, panel;
  ASSERT_TRUE(t.find_rect(region::kWorkArea, work));
  ASSERT_TRUE(t.find_rect(region::kTransport, panel));
  ASSERT_LT(work.bottom, panel.top);
  EXPECT_EQ(t.hit_test(u.U * 10, work.bottom), region::kRoot);
  // A hidden region still answers.
  EXPECT_TRUE(t.find(region::kClock)->hidden);
  Rect clock;
  ASSERT_TRUE(t.find_rect(region::kClock, clock));
  EXPECT_EQ(t.hit_test(clock.left + 2, clock.top + 2), region::kClock);
  // Geometry of a few fields, in units: the position field and the track name column.
  Rect pos, names;
  ASSERT_TRUE(t.find_rect(region::kPosition, pos));
  EXPECT_EQ(pos, (Rect{51 * 8 - 1, 21 * 16 + 4 - 1, 64 * 8 + 1, 22 * 16 + 4 + 1}));
  ASSERT_TRUE(t.find_rect(region::kTrackName, names));
  EXPECT_EQ(names, (Rect{37 * 8, 3 * 16, 50 * 8, 19 * 16}));
}

TEST(Layout, first_start_takes_the_largest_zoom_step_whose_window_fits_the_screen) {
  // The window each step would have: 100 x 80 pixels a step.
  const auto window_of = [](int step) { return Size{100 * (step + 1), 80 * (step + 1)}; };
  EXPECT_EQ(choose_zoom_step(-1, {1920, 1050}, window_of), 7);
  EXPECT_EQ(choose_zoom_step(-1, {500, 1000}, window_of), 4);  // the width decides
  EXPECT_EQ(choose_zoom_step(-1, {1000, 400}, window_of), 4);  // the height decides
  EXPECT_EQ(choose_zoom_step(-1, {399, 399}, window_of), 2);
  EXPECT_EQ(choose_zoom_step(-1, {50, 50}, window_of), 0);     // nothing fits: the smallest
  EXPECT_EQ(choose_zoom_step(6, {500, 400}, window_of), 6);    // a stored choice wins
  const Units u0 = units_for(7, 16, 0), u7 = units_for(7, 16, 7);
  EXPECT_EQ(u0.U, 4);
  EXPECT_EQ(u0.V, 8);
  EXPECT_EQ(u7.U, 20);
  EXPECT_EQ(u7.V, 40);
}

TEST(ValueRules, buttons_ctrl_and_both_buttons) {
  ValueStepper s;
  Click left{kLeftButton}, right{kRightButton}, both{kBothButtons}, ctrl{kLeftButton, true};
  EXPECT_EQ(s.apply(0, left, 1, -36, 36, 0), 1);
  EXPECT_EQ(s.apply(0, right, 1, -36, 36, 0), -1);
  EXPECT_EQ(s.apply(0, both, 1, -36, 36, 0), -10);  // in the last single-button direction
  EXPECT_EQ(s.apply(30, left, 1, -36, 36, 0), 31);
  EXPECT_EQ(s.apply(30, both, 1, -36, 36, 0), 36);  // clamped
  EXPECT_EQ(s.apply(17, ctrl, 1, -36, 36, 0), 0);
  EXPECT_EQ(s.apply(17, ctrl, 1, 0, 30), 18);  // no neutral value: Ctrl is an ordinary click
  // The song may swap the buttons.
  EXPECT_EQ(s.apply(5, left, 1, 0, 15, std::nullopt, kRightButton), 4);
}

TEST(ValueRules, position_step_by_click_place) {
  const Rect f{0, 0, 13 * 8, 18};  // a 13U field, U = 8
  struct Case {
    int from_right_u;
    bool simple;
    std::int32_t step;
  } cases[] = {
      {1, false, 1}, {3, false, 1}, {5, false, 48}, {8, false, 192}, {12, false, 768},
      {5, true, 1},  {8, true, 192}, {12, true, 768},
  };
  for (const Case& c : cases)
    EXPECT_EQ(position_step(f.right - c.from_right_u * 8, f, 8, c.simple, 48, 4, 4), c.step)
        << c.from_right_u << "U from the right, simple " << c.simple;
  EXPECT_EQ(position_step(2, f, 8, false, 48, 3, 8), 3 * 96);  // a bar of 3/8
}

class Arrangement : public ::testing::Test {
 protected:
  TestSong song;
  EngineState& s = song.state();
  ArrangementRow* rows() { return s.arrangement.load(); }
  std::int32_t end(int r) { return rows()[r].end; }
};

TEST_F(Arrangement, delete_and_insert_keep_every_row_length) {
  s.song_row_index = 2;
  rows()[2].pattern = 5;
  rows()[3].pattern = 6;
  std::vector<std::int32_t> lengths;
  for (int r = 0; r < kSongRows - 1; ++r) lengths.push_back(row_length(s, r));

  ASSERT_EQ(insert_row(s), Edit::changed);
  EXPECT_EQ(rows()[2].pattern, 5);
  EXPECT_EQ(rows()[3].pattern, 5);  // the copy
  EXPECT_EQ(rows()[4].pattern, 6);
  EXPECT_EQ(row_length(s, 3), lengths[2]);
  EXPECT_EQ(row_length(s, 4), lengths[3]);
  EXPECT_EQ(end(4), 9216 + 4 * 6144);

  ASSERT_EQ(delete_row(s), Edit::changed);
  EXPECT_EQ(rows()[2].pattern, 5);
  EXPECT_EQ(rows()[3].pattern, 6);
  for (int r = 0; r < kSongRows - 2; ++r) EXPECT_EQ(row_length(s, r), lengths[static_cast<std::size_t>(r)]) << r;
  EXPECT_EQ(end(kSongRows - 1), kLastRowEnd);

  s.record_armed = 1;
  EXPECT_EQ(insert_row(s), Edit::refused_recording);
  EXPECT_EQ(delete_row(s), Edit::refused_recording);
  EXPECT_EQ(step_row(s, 1, false), Edit::refused_recording);
}

TEST_F(Arrangement, insert_near_the_end_of_the_time_line_is_cut_to_fit) {
  // Row 30 ends 100 ticks before the last locator position.
  rows()[kSongRows - 2].end = kMaxLocator - 100;
  const std::int32_t end29 = end(kSongRows - 3);
  s.song_row_index = 10;
  ASSERT_EQ(insert_row(s), Edit::changed);
  EXPECT_EQ(row_length(s, 11), 100);
  EXPECT_EQ(end(kSongRows - 2), end29 + 100);
  EXPECT_EQ(end(kSongRows - 1), kLastRowEnd);
}

TEST_F(Arrangement, length_moves_later_rows_and_shrinks_the_next_pickup) {
  s.song_row_index = 0;
  rows()[1].pickup = 3000;
  const std::int32_t end5 = end(5);
  ASSERT_EQ(set_row_length(s, 768), Edit::changed);
  EXPECT_EQ(end(0), kSongStart + 768);
  EXPECT_EQ(end(5), end5 - (6144 - 768));
  EXPECT_EQ(rows()[1].pickup, 767);
  EXPECT_EQ(set_row_length(s, 0), Edit::changed);  // at least one tick
  EXPECT_EQ(row_length(s, 0), 1);
  // Row 30 must still end 768 ticks before the end of the time line.
  set_row_length(s, kEndOfTimeline);
  EXPECT_EQ(end(kSongRows - 2), kEndOfTimeline - kTicksPerWhole);
}

TEST_F(Arrangement, row_start_stays_between_its_neighbours) {
  rows()[3].pickup = 100;
  EXPECT_EQ(set_row_start(s, 2, 0), Edit::changed);
  EXPECT_EQ(row_start_of(s, 2), row_start_of(s, 1) + 1);
  EXPECT_EQ(set_row_start(s, 2, kEndOfTimeline), Edit::changed);
  EXPECT_EQ(row_start_of(s, 2), end(2) - 100 - 1);
  EXPECT_EQ(set_row_start(s, 0, 5000), Edit::unchanged);  // row 0 starts at the song start
}

TEST_F(Arrangement, pickup_and_pattern_ranges) {
  EXPECT_EQ(max_pickup(s, 0), kMaxPickup);
  set_row_length(s, 500);  // row 0 is 500 ticks long
  EXPECT_EQ(max_pickup(s, 1), 499);
  set_row_pickup(s, 1, 10000);
  EXPECT_EQ(rows()[1].pickup, 499);
  // The current row's pattern becomes the shown pattern.
  s.song_row_index = 1;
  ASSERT_EQ(set_row_pattern(s, 1, 20), Edit::changed);
  EXPECT_EQ(rows()[1].pattern, kUserPatterns - 1);
  EXPECT_EQ(rows()[1].pattern_tracks.load(), s.track_params.load()[kUserPatterns - 1].tracks);
  EXPECT_EQ(s.current_pattern, kUserPatterns - 1);
  // Another row's pattern changes only that row.
  set_row_pattern(s, 4, 2);
  EXPECT_EQ(s.current_pattern, kUserPatterns - 1);
}

TEST_F(Arrangement, step_row_in_song_mode_moves_the_position_and_the_locators) {
  s.song_mode = 1;
  ASSERT_EQ(step_row(s, 1, true), Edit::changed);
  EXPECT_EQ(s.song_row_index, 1);
  EXPECT_EQ(s.song_position, 9216);
  EXPECT_EQ(s.left_locator, 9216);
  EXPECT_EQ(s.right_locator, 9216 + 6144);
  EXPECT_EQ(step_row(s, -5, false), Edit::changed);
  EXPECT_EQ(s.song_row_index, 0);
  EXPECT_EQ(step_row(s, -1, false), Edit::unchanged);
  // Pattern mode: the row's pattern is shown, the position is the song start.
  s.song_mode = 0;
  rows()[3].pattern = 7;
  s.song_row_index = 2;
  step_row(s, 1, false);
  EXPECT_EQ(s.current_pattern, 7);
  EXPECT_EQ(s.song_position, kSongStart);
}

TEST_F(Arrangement, mutes_names_and_patterns) {
  toggle_row_mute(s, 5);
  EXPECT_EQ(rows()[0].muted_tracks, 1u << 5);
  toggle_row_mute(s, 5);
  EXPECT_EQ(rows()[0].muted_tracks, 0u);
  toggle_parallel_mute(s);
  EXPECT_NE(rows()[kParallelRow].muted_tracks, 0u);
  toggle_parallel_mute(s);
  EXPECT_EQ(rows()[kParallelRow].muted_tracks, 0u);

  rename_row(s, 3, "Stop here");
  EXPECT_EQ(rows()[3].stop, 1);
  rename_row(s, 3, "Chorus");
  EXPECT_EQ(rows()[3].stop, 0);
  EXPECT_EQ(trimmed_name(rows()[3].name), "Chorus");
  rename_pattern(s, 2, "   ");
  EXPECT_STREQ(pattern_of(s, 2).name, " PATTERN  ");
  rename_pattern(s, kParallelPattern, "");
  EXPECT_STREQ(pattern_of(s, kParallelPattern).name, " PARALLEL ");

  s.song_mode = 1;
  EXPECT_EQ(select_pattern(s, kParallelPattern), Edit::changed);
  EXPECT_EQ(s.record_parallel, 1);
  select_pattern(s, 3);
  EXPECT_EQ(s.record_parallel, 0);
}

// Every field the song file stores makes the song look changed, and each
// edit below really is one the file keeps: the song saved with it and read
// back has the edited fingerprint, not the original one.
TEST(SongFingerprint, sees_every_field_the_song_file_stores) {
  using Edit = std::function<void(EngineState&, SongSettings&)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"left locator", [](EngineState& s, SongSettings&) { s.left_locator = 6144; }},
      {"right locator", [](EngineState& s, SongSettings&) { s.right_locator = 9216; }},
      {"cycle", [](EngineState& s, SongSettings&) { s.cycle_on = 1; }},
      {"song mode", [](EngineState& s, SongSettings&) { s.song_mode = 1; }},
      {"sysex filter", [](EngineState& s, SongSettings&) { s.filter_sysex = 1; }},
      {"click port", [](EngineState& s, SongSettings&) { s.click_port = 2; }},
      {"click note", [](EngineState& s, SongSettings&) { s.click_note = 40; }},
      {"thru off channel", [](EngineState& s, SongSettings&) { s.thru_off_channel = 3; }},
      {"note filter", [](EngineState& s, SongSettings&) { s.filter_notes = 1; }},
      {"remap", [](EngineState& s, SongSettings&) { s.remap_on = 1; }},
      {"no transpose on port D", [](EngineState& s, SongSettings&) { s.no_transpose[3][9] = 1; }},
      {"song tempo", [](EngineState& s, SongSettings&) { s.tempo = 9000; }},
      {"tempo track on", [](EngineState& s, SongSettings&) { s.tempo_track_on = 1; }},
      {"fixed signature", [](EngineState& s, SongSettings&) {
         write_signature_event(s.signature_chain_a.first_event, kSongStart, 3, 4);
       }},
      {"row transpose", [](EngineState& s, SongSettings&) { s.arrangement.load()[4].transpose = 3; }},
      {"row pickup", [](EngineState& s, SongSettings&) { s.arrangement.load()[1].pickup = 96; }},
      {"row name", [](EngineState& s, SongSettings&) { rename_row(s, 2, "Bridge"); }},
      {"pattern name", [](EngineState& s, SongSettings&) { rename_pattern(s, 0, "Verse"); }},
      {"track velocity", [](EngineState& s, SongSettings&) { s.track_params.load()[0].tracks[0].velocity = 9; }},
      {"track port", [](EngineState& s, SongSettings&) { s.track_params.load()[0].tracks[0].port = 1; }},
      {"a note's pitch", [](EngineState& s, SongSettings&) {
         set_event_data1(s.track_params.load()[0].tracks[0].first_event, 61);
       }},
      {"groove", [](EngineState&, SongSettings& st) { st.sub_beat_ticks = 96; }},
      {"note pad", [](EngineState&, SongSettings& st) { st.note_pad[0] = 'x'; }},
      {"quantize strength", [](EngineState&, SongSettings& st) { st.quantize_strength = 50; }},
      {"mixer", [](EngineState&, SongSettings& st) { st.mixer_definitions[1][7] = 64; }},
      {"grid zoom", [](EngineState&, SongSettings& st) { st.grid_zoom_percent = 40; }},
  };
  const std::string path = (std::filesystem::temp_directory_path() / ("qvx-fp-" + std::to_string(::getpid()))).string();
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    TestSong song;
    EngineState& s = song.state();
    song.fill_track(0, 0, {test::note_on(kSongStart, 60), test::note_off(kSongStart + 96, 60)});
    SongSettings st;
    const std::uint64_t start = song_fingerprint(s, st);
    EXPECT_EQ(song_fingerprint(s, st), start);
    edit(s, st);
    const std::uint64_t edited = song_fingerprint(s, st);
    EXPECT_NE(edited, start);
    ASSERT_TRUE(save_song(s, st, path).ok());
    TestSong again;
    SongSettings read;
    ASSERT_TRUE(load_song(again.state(), read, path).ok());
    EXPECT_EQ(song_fingerprint(again.state(), read), edited);
  }
  std::filesystem::remove(path);
}

// What playback moves, and what the file does not keep, is not an edit.
TEST(SongFingerprint, leaves_out_what_playback_moves) {
  TestSong song;
  EngineState& s = song.state();
  song.fill_track(0, 0, {test::note_on(kSongStart, 60), test::note_off(kSongStart + 96, 60)});
  const std::uint64_t start = song_fingerprint(s);
  s.song_position = 9999;
  s.song_row_index = 3;  // song mode plays on into row 4
  s.track_params.load()[0].tracks[0].current_event = nullptr;
  EXPECT_EQ(song_fingerprint(s), start);
  s.tempo_track_on = 1;
  const std::uint64_t with_tempo_track = song_fingerprint(s);
  s.tempo = 14000;  // the tempo track sets it as it plays
  EXPECT_EQ(song_fingerprint(s), with_tempo_track);
}

// A load that breaks off half way is undone from the copy taken before:
// the song, the takes, the values the file does not carry and the pool's
// ledger are as they were, even with the pool all but full.
TEST(SongSnapshot, puts_the_song_back_after_a_load_that_broke_off) {
  const std::string damaged = std::string(QVX_TESTDATA_DIR) + "/midi/midly_PiDamaged.mid";
  for (const bool erase : {true, false}) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(erase ? "erased" : "merged") + (full ? ", pool full" : ""));
      TestSong song;
      EngineState& s = song.state();
      song.fill_track(0, 0, {test::note_on(kSongStart, 60), test::note_off(kSongStart + 96, 60)});
      song.fill_track(kTakesPattern, 1, {test::note_on(kSongStart, 64), test::note_off(kSongStart + 48, 64)});
      rename_pattern(s, 0, "Verse");
      s.left_locator = 6144;
      s.current_pattern = 2;
      s.current_track = 5;
      s.auto_punch = 1;
      s.arrangement.load()[kParallelRow].muted_tracks = 0xFFFFFFFFu;
      if (full) {
        // One long track leaves only a few blocks free.
        std::vector<Event> notes;
        const int slots = (s.pool.free_block_count - 4) * (kEventsPerBlock - 1);
        for (int i = 0; i < slots / 2; ++i) {
          notes.push_back(test::note_on(static_cast<std::uint32_t>(kSongStart + i * 4), 60));
          notes.push_back(test::note_off(static_cast<std::uint32_t>(kSongStart + i * 4 + 2), 60));
        }
        song.fill_track(1, 0, notes);
      }
      const std::vector<std::uint8_t> before = song_file_bytes(s, SongSettings{});
      const std::int32_t free_before = s.pool.free_block_count;
      const SongSnapshot snap = take_song_snapshot(s);

      MidiImportOptions o;
      o.erase = erase;
      const MidiImportResult r = load_midi_file(s, damaged, o);
      ASSERT_FALSE(r.loaded);
      ASSERT_NE(song_file_bytes(s, SongSettings{}), before);  // it got half way
      ASSERT_TRUE(restore_song_snapshot(s, snap).ok());

      EXPECT_EQ(song_file_bytes(s, SongSettings{}), before);
      const TrackParams& take = s.track_params.load()[kTakesPattern].tracks[1];
      ASSERT_EQ(take.has_data.load(), 1);
      EXPECT_EQ(event_data1(take.first_event), 64);
      EXPECT_EQ(s.current_pattern.load(), 2);
      EXPECT_EQ(s.current_track.load(), 5);
      EXPECT_EQ(s.auto_punch.load(), 1);
      EXPECT_EQ(s.arrangement.load()[kParallelRow].muted_tracks.load(), 0xFFFFFFFFu);
      EXPECT_GE(s.pool.free_block_count.load(), free_before);
      EXPECT_TRUE(test::ledger_ok(s));
    }
  }
}

// The help does not call a command missing or greyed that the window has:
// the section of every enabled command's help context, and the pages of
// the window and the tutorial, which describe only what is built.
TEST(Help, says_nothing_is_missing_that_the_window_has) {
  const auto page_text = [](const std::string& page) {
    std::ifstream in(std::string(QVX_HELP_SOURCE_DIR) + "/" + page);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const auto claims_missing = [](const std::string& text) {
    for (const char* phrase : {"not in this version", "greyed", "later version", "meanwhile", "not yet"})
      if (text.find(phrase) != std::string::npos) return std::string(phrase);
    return std::string();
  };
  for (const CommandSpec& c : command_table()) {
    if (c.handler == nullptr || c.help_context == 0) continue;
    const std::string target = help_page_for_context(c.help_context);
    const auto hash = target.find('#');
    if (hash == std::string::npos) continue;
    const std::string text = page_text(target.substr(0, hash));
    // From the anchor to the next element with an id.
    const auto from = text.find("id=\"" + target.substr(hash + 1) + "\"");
    ASSERT_NE(from, std::string::npos) << target;
    const auto to = text.find(" id=\"", from + 4);
    EXPECT_EQ(claims_missing(text.substr(from, to == std::string::npos ? std::string::npos : to - from)), "")
        << c.text << " (" << target << ")";
  }
  for (const char* page : {"window.html", "tutorial.html"}) EXPECT_EQ(claims_missing(page_text(page)), "") << page;
}

TEST(Help, pages_beside_the_program_or_in_the_installed_share_folder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("qvx-help-" + std::to_string(::getpid()));
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share/quorvel/help");
  std::ofstream(root / "share/quorvel/help/index.html") << "<html></html>";
  EXPECT_EQ(find_help_folder("", (root / "bin").string()), (root / "share/quorvel/help").string());
  fs::create_directories(root / "bin/help");
  std::ofstream(root / "bin/help/index.html") << "<html></html>";
  EXPECT_EQ(find_help_folder("", (root / "bin").string()), (root / "bin/help").string());
  EXPECT_EQ(find_help_folder("", (root / "nowhere").string()), "");
  fs::remove_all(root);
  // Contexts: the menus' pages with their anchors, the index for the rest.
  EXPECT_EQ(help_page_for_context(68), "keyboard.html#c68");
  EXPECT_EQ(help_page_for_context(34), "file.html#c34");
  EXPECT_EQ(help_page_for_context(3), "file.html#c3");
  EXPECT_EQ(help_page_for_context(999), "index.html");
  EXPECT_EQ(help_page_for_keyword("File Menu"), "file.html");
}

// Every help context the commands name leads to a page that has its anchor.
TEST(Help, every_command_context_has_its_page) {
  auto has_anchor = [](int context) {
    const std::string page = help_page_for_context(context);
    const std::string file = page.substr(0, page.find('#'));
    std::ifstream in(std::string(QVX_HELP_SOURCE_DIR) + "/" + file);
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    return !html.empty() && html.find("id=\"c" + std::to_string(context) + "\"") != std::string::npos;
  };
  for (const CommandSpec& c : command_table()) {
    if (c.help_context != 0) {
      EXPECT_TRUE(has_anchor(c.help_context)) << "command " << c.id << " context " << c.help_context;
    }
  }
  for (const char* popup : {"&File", "&Edit", "F&unctions", "E&xtra", "&Options", "&Preferences", "S&ynchronization",
                            "&Zoom Program", "T&welve Tone Techniques", "C&hange Speed On Track", "Select &Notes",
                            "&Remix Track"})
    EXPECT_TRUE(has_anchor(popup_help_context(popup))) << popup;
}

}  // namespace
}  // namespace qvx::shell
