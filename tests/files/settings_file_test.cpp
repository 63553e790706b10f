#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/sync_source.h"
#include "files/settings_file.h"
#include "platform/synth_midi.h"

namespace qvx::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every field away from its default, so that a field the writer or the
// reader drops shows.
Settings everything_set() {
  Settings st;
  st.out_device_choice = {3, 1, 0, 2};
  st.in_device_choice = 2;
  st.segments_requested = 25;
  st.channel_selected[2][4] = 0;
  st.channel_selected[3][9] = 1;
  st.timer_interval = 2;
  st.window_x = -4;
  st.window_y = -3;
  st.window_width = 1024;
  st.window_height = 700;
  st.simple_bar_display = 1;
  st.click_always = 1;
  st.click_on = 0;
  st.clock_out_on = 1;
  st.actual_position = 1;
  st.two_bar_count_in = 1;
  st.chase_events = 1;
  st.reset_on_stop = 1;
  st.volume_controller = 11;
  st.recent_files[0] = "/home/ann/songs/Blue Monday.sng";
  st.recent_files[1] = "/home/ann/midi/a very long folder name that is longer than the old limit/x.mid";
  st.zoom_step = 4;
  st.show_real_time_clock = 1;
  st.allow_double_clicks = 0;
  st.remember_file_paths = 0;
  st.clock_out_port = {1, 0, 1, 0};
  st.clock_out_shift = -3;
  st.spp_offset = 5;
  st.directories = {"/home/ann/songs", "/home/ann/midi", "/tmp", ""};
  return st;
}

Settings decoded(const std::vector<std::uint8_t>& bytes, SettingsRead want = SettingsRead::ok) {
  Settings st;
  const SettingsReadResult r = decode_settings(bytes.data(), bytes.size(), st);
  EXPECT_EQ(r.status, want) << r.detail;
  return st;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qvx-settings-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

TEST(SettingsFile, layout_of_the_fixed_record) {
  Settings st = everything_set();
  st.recent_files = {};
  st.recent_files[0] = "A";
  st.directories = {"d", "", "", ""};
  const std::vector<std::uint8_t> b = encode_settings(st);
  // 165 fixed bytes, the paths, zoom (2), three flags, four ports, shift, SPP (2),
  // the reserved bytes, the directories, the closing signature.
  ASSERT_EQ(b.size(), 165u + 2 + 7 + 2 + 3 + 4 + 1 + 2 + 188 + 2 + 3 + 4);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 4), (std::vector<std::uint8_t>{0x12, 0x42, 0xCE, 0x03}));
  EXPECT_EQ(b[4], 3);                      // port A's device
  EXPECT_EQ(b[14], 25);                    // segments
  EXPECT_EQ(b[16 + 2 * (2 * 16 + 4)], 0);  // port C, channel 5
  EXPECT_EQ(b[16 + 2 * (0 * 16 + 9)], 0);  // channel 10 off by default
  EXPECT_EQ(b[144], 2);                    // timer interval
  EXPECT_EQ(b[148], 0xFC);                 // window x -4, little-endian
  EXPECT_EQ(b[149], 0xFF);
  EXPECT_EQ(b[158], 0);                    // MIDI click off
  EXPECT_EQ(b[164], 11);                   // volume controller
  // One recent file: its path, then seven single zero bytes.
  EXPECT_EQ(b[165], 'A');
  for (int i = 166; i < 166 + 8; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[174], 4);  // zoom step
  EXPECT_EQ(b.back(), 0x03);
}

TEST(SettingsFile, write_read_write_gives_identical_bytes) {
  TempDir dir;
  const std::string path = (dir.path / "QUORVELX.SET").string();
  for (bool with_extensions : {false, true}) {
    Settings st = everything_set();
    if (with_extensions) {
      ASSERT_TRUE(set_settings_extension(st, "midi.out.A", "Synth A"));
      ASSERT_TRUE(set_settings_extension(st, "someone.else", std::string("\0\x01\xFF", 3)));
    }
    ASSERT_TRUE(write_settings_file(path, st).ok);
    const std::vector<std::uint8_t> first = file_bytes(path);
    Settings back;
    ASSERT_EQ(read_settings_file(path, back).status, SettingsRead::ok);
    EXPECT_EQ(back, st);
    ASSERT_TRUE(write_settings_file(path, back).ok);
    EXPECT_EQ(file_bytes(path), first);
  }
}

TEST(SettingsFile, unknown_extension_entries_survive_a_rewrite_and_old_readers_stop_before_them) {
  Settings st = everything_set();
  ASSERT_TRUE(set_settings_extension(st, "synth.soundfont", "/usr/share/sounds/sf2/FluidR3_GM.sf2"));
  ASSERT_TRUE(set_settings_extension(st, "future.thing", "x"));
  std::vector<std::uint8_t> bytes = encode_settings(st);
  // A program that knows only "synth.soundfont" reads, changes it, writes:
  // the other entry comes back unchanged.
  Settings mine = decoded(bytes);
  ASSERT_TRUE(set_settings_extension(mine, "synth.soundfont", "/other.sf2"));
  Settings again = decoded(encode_settings(mine));
  ASSERT_NE(settings_extension(again, "future.thing"), nullptr);
  EXPECT_EQ(*settings_extension(again, "future.thing"), "x");
  EXPECT_EQ(*settings_extension(again, "synth.soundfont"), "/other.sf2");
  // The record without the extension area is the same bytes as without entries.
  Settings plain = st;
  plain.extensions.clear();
  const std::vector<std::uint8_t> head = encode_settings(plain);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));

  EXPECT_FALSE(set_settings_extension(st, "", "x"));
  EXPECT_FALSE(set_settings_extension(st, "has space", "x"));
  EXPECT_FALSE(set_settings_extension(st, std::string(64, 'k'), "x"));
}

TEST(SettingsFile, damaged_truncated_or_foreign_files_leave_every_default) {
  const std::vector<std::uint8_t> good = encode_settings(everything_set());
  const Settings defaults;
  // Every cut inside the record.
  const std::size_t record_end = encode_settings([] {
                                   Settings s = everything_set();
                                   s.extensions.clear();
                                   return s;
                                 }()).size();
  for (std::size_t cut = 0; cut < record_end; ++cut) {
    Settings st;
    const std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    const SettingsReadResult r = decode_settings(part.data(), part.size(), st);
    ASSERT_NE(r.status, SettingsRead::ok) << cut;
    ASSERT_EQ(st, defaults) << "cut at " << cut;
  }
  std::vector<std::uint8_t> wrong = good;
  wrong[0] = 0x13;
  EXPECT_EQ(decoded(wrong, SettingsRead::not_settings), defaults);
  EXPECT_EQ(decoded({}, SettingsRead::not_settings), defaults);

  // A path without its zero byte reaching the end of the file.
  std::vector<std::uint8_t> unterminated(good.begin(), good.begin() + 165);
  unterminated.insert(unterminated.end(), 5000, 'a');
  EXPECT_EQ(decoded(unterminated, SettingsRead::damaged), defaults);
}

TEST(SettingsFile, a_malformed_extension_area_is_dropped_and_the_record_kept) {
  Settings st = everything_set();
  ASSERT_TRUE(set_settings_extension(st, "midi.in", "Keys"));
  std::vector<std::uint8_t> bytes = encode_settings(st);
  bytes.pop_back();  // the empty key that ends the area
  Settings back = decoded(bytes, SettingsRead::extension_dropped);
  EXPECT_TRUE(back.extensions.empty());
  st.extensions.clear();
  EXPECT_EQ(back, st);
}

TEST(SettingsFile, out_of_range_values_read_as_their_defaults) {
  Settings st = everything_set();
  std::vector<std::uint8_t> b = encode_settings(st);
  b[14] = 0;     // 0 segments
  b[144] = 200;  // timer interval 200 ms
  b[164] = 200;  // controller 200
  b[156] = 7;    // a flag that is neither 0 nor 1
  Settings back = decoded(b);
  const Settings d;
  EXPECT_EQ(back.segments_requested, d.segments_requested);
  EXPECT_EQ(back.timer_interval, d.timer_interval);
  EXPECT_EQ(back.volume_controller, d.volume_controller);
  EXPECT_EQ(back.simple_bar_display, 1);

  // The SPP offset: 0 and negative values read as 1.
  for (std::int16_t spp : {0, -7}) {
    Settings s2 = everything_set();
    s2.spp_offset = spp;
    EXPECT_EQ(decoded(encode_settings(s2)).spp_offset, 1) << spp;
  }
  Settings s3 = everything_set();
  s3.zoom_step = 9;
  EXPECT_EQ(decoded(encode_settings(s3)).zoom_step, -1);
}

TEST(SettingsFile, a_folder_that_cannot_be_written_is_reported_and_leaves_nothing_behind) {
  TempDir dir;
  // A config "folder" that is a plain file: nothing can be created in it,
  // whoever runs the test.
  const fs::path blocker = dir.path / "quorvel";
  std::ofstream(blocker) << "not a folder";
  const std::string path = (blocker / "QUORVELX.SET").string();
  SettingsWriteResult r = write_settings_file(path, everything_set());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(path), std::string::npos) << r.error;

  // A target that cannot be replaced (a folder of that name): the rename
  // fails, the temporary file is removed, the target is untouched.
  const fs::path taken = dir.path / "QUORVELX.SET";
  fs::create_directories(taken / "inside");
  r = write_settings_file(taken.string(), everything_set());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2);  // the blocker and the target, no temporary file
}

TEST(SettingsFile, device_names_and_latency_reach_the_engine_and_come_back) {
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.B", "Quorvel Synth"));
  ASSERT_TRUE(set_settings_extension(st, "midi.in", "USB Keys MIDI 1"));
  ASSERT_TRUE(set_settings_extension(st, "midi.latency_us", "12500"));
  ASSERT_TRUE(set_settings_extension(st, kSettingsSoundFontKey, "/usr/share/sounds/sf2/FluidR3_GM.sf2"));
  Settings read = decoded(encode_settings(st));
  auto s = std::make_unique<EngineState>();
  apply_settings_to_engine(read, *s);
  EXPECT_STREQ(s->out_device_name[0], "");
  EXPECT_STREQ(s->out_device_name[1], "Quorvel Synth");
  EXPECT_STREQ(s->in_device_name, "USB Keys MIDI 1");
  EXPECT_EQ(s->output_latency_us.load(), 12500u);
  // The engine's start bound port A by its number, and port B's device did
  // not open today: A's name is stored, B keeps its name for the next start.
  std::snprintf(s->out_device_name[0], kDeviceNameBytes, "%s", "FluidSynth");
  s->out_device_name[1][0] = '\0';
  take_device_names_from_engine(*s, read);
  // Where a song moved the ports since does not reach the settings.
  std::snprintf(s->out_device_name[0], kDeviceNameBytes, "%s", "Drum Machine");
  std::snprintf(s->out_device_name[1], kDeviceNameBytes, "%s", "Drum Machine");
  take_settings_from_engine(*s, read);
  const Settings again = decoded(encode_settings(read));
  EXPECT_EQ(*settings_extension(again, "midi.out.A"), "FluidSynth");
  EXPECT_EQ(*settings_extension(again, "midi.out.B"), "Quorvel Synth");
  EXPECT_EQ(*settings_extension(again, "midi.latency_us"), "12500");
  EXPECT_EQ(*settings_extension(again, kSettingsSoundFontKey), "/usr/share/sounds/sf2/FluidR3_GM.sf2");
  // Values that do not fit are not taken.
  Settings bad;
  ASSERT_TRUE(set_settings_extension(bad, "midi.out.C", std::string(kDeviceNameBytes, 'x')));
  ASSERT_TRUE(set_settings_extension(bad, "midi.latency_us", "12ms"));
  auto t = std::make_unique<EngineState>();
  apply_settings_to_engine(bad, *t);
  EXPECT_STREQ(t->out_device_name[2], "");
  EXPECT_EQ(t->output_latency_us.load(), 0u);
}

// The sync source by its word: each choice reaches the engine with the MIDI
// clock follower's flag set for the MIDI clock alone, and comes back; a word
// not known changes nothing in the engine; internal is written only over a
// choice stored before.
TEST(SettingsFile, the_sync_source_reaches_the_engine_and_comes_back) {
  struct Case {
    const char* word;
    SyncSource source;
    std::uint8_t ext_sync;
  };
  for (const Case& c : {Case{"internal", SyncSource::internal, 0}, Case{"midi-clock", SyncSource::midi_clock, 1},
                        Case{"jack-follow", SyncSource::jack_follow, 0}, Case{"jack-lead", SyncSource::jack_lead, 0},
                        Case{"jack", SyncSource::internal, 1}}) {
    SCOPED_TRACE(c.word);
    Settings st;
    ASSERT_TRUE(set_settings_extension(st, kSettingsSyncSourceKey, c.word));
    auto s = std::make_unique<EngineState>();
    s->ext_sync = 1;  // whatever was there before
    apply_settings_to_engine(decoded(encode_settings(st)), *s);
    EXPECT_EQ(sync_source(*s), c.source);
    EXPECT_EQ(s->ext_sync.load(), c.ext_sync);
    Settings back;
    take_settings_from_engine(*s, back);
    const std::string* stored = settings_extension(back, kSettingsSyncSourceKey);
    if (c.source == SyncSource::internal) {
      EXPECT_EQ(stored, nullptr);
    } else {
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(*stored, c.word);
    }
  }
  // Back to internal over a stored choice.
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, kSettingsSyncSourceKey, "jack-follow"));
  auto s = std::make_unique<EngineState>();
  set_sync_source(*s, SyncSource::internal);
  take_settings_from_engine(*s, st);
  EXPECT_EQ(*settings_extension(st, kSettingsSyncSourceKey), "internal");
}

TEST(SettingsFile, location_from_the_environment) {
  const char* old_settings = std::getenv("QUORVEL_SETTINGS");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string keep_settings = old_settings ? old_settings : "";
  const std::string keep_xdg = old_xdg ? old_xdg : "";
  unsetenv("QUORVEL_SETTINGS");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(default_settings_path(), "/cfg/quorvel/QUORVELX.SET");
  EXPECT_EQ(settings_folder(default_settings_path()), "/cfg/quorvel");
  setenv("QUORVEL_SETTINGS", "/elsewhere/my.set", 1);
  EXPECT_EQ(default_settings_path(), "/elsewhere/my.set");
  if (old_settings) setenv("QUORVEL_SETTINGS", keep_settings.c_str(), 1); else unsetenv("QUORVEL_SETTINGS");
  if (old_xdg) setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFile, port_a_without_a_device_plays_the_synth_and_the_soundfont_entry_reaches_the_engine) {
  auto s = std::make_unique<EngineState>();
  Settings st;
  st.out_device_choice = {0, 0, 2, 0};
  apply_settings_to_engine(st, *s);
  EXPECT_EQ(s->out_device_choice[0], platform::kSynthDevice + 1) << "no device named: the built-in synth";
  EXPECT_EQ(s->out_device_choice[1], 0) << "only port A has a default";
  EXPECT_EQ(s->out_device_choice[2], 2);
  EXPECT_EQ(s->soundfont, nullptr) << "no entry: the library's own choice";

  st.out_device_choice[0] = 3;
  ASSERT_TRUE(set_settings_extension(st, kSettingsSoundFontKey, "/music/piano.sf3"));
  apply_settings_to_engine(st, *s);
  EXPECT_EQ(s->out_device_choice[0], 3) << "a device named wins";
  ASSERT_NE(s->soundfont, nullptr);
  EXPECT_STREQ(s->soundfont, "/music/piano.sf3");
}

}  // namespace
}  // namespace qvx::test
