/*
 * Saves songs to files and to memory, loads them back, and compares both the bytes and the loaded
 * models. The usual path runs from a TestSong and its SongSettings through save_bytes to a byte
 * vector, which many tests patch at fixed offsets, write back with write_bytes and load into a
 * second song. After a load the block ledger must balance, and a refused load must leave the
 * target saving the same bytes as before. The offsets hold only while patterns 0-15 have no data
 * outside track 0 of pattern 0, which is why SmallSong supplies most of the files to be damaged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "files/dump.h"
#include "files/song_file.h"
#include "model/chain_edit.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

// Sizes of an empty new song: fields 1-35 end at 1864, the whole file with
// its four sections is 5064 bytes.
constexpr std::size_t kEmptySongEndOfField35 = 1864;
// A change to this size means the layout of the four sections or the main part has moved, and the
// offsets counted back from it move too.
constexpr std::size_t kEmptySongBytes = 5064;
// Offsets in a file whose patterns 0-15 hold nothing but (optionally) track
// 0 of pattern 0.
constexpr std::size_t kTempoField9 = 28;
// The locator fields are four bytes wide: the left one takes 65-68 and the right one starts at 69.
constexpr std::size_t kLeftLocator = 65;
// The arrangement is 32 rows of 15 bytes, each beginning with its four-byte end, so row 1 starts
// at 112.
constexpr std::size_t kFirstRowEnd = 97;
// Follows the arrangement directly: 97 + 32 * 15 = 577.
constexpr std::size_t kPattern0Name = 577;
// The pattern name takes ten bytes, 577-586, and then come the has_data bytes of its tracks. While
// a track is empty that byte is all it writes, so the flags of an empty pattern lie side by side.
constexpr std::size_t kTrack0HasData = 587;
// This record is in the file only when the has_data byte before it is 1; with track 0 empty, the
// flag of track 1 stands here instead.
constexpr std::size_t kTrack0Record = 588;
constexpr std::size_t kTrack0N = kTrack0Record + 34;
// The record is 34 bytes and the slot count four, so the slots start at 588 + 34 + 4 = 626.
constexpr std::size_t kTrack0Slots = kTrack0N + 4;

// gtest builds a new fixture object for each test, so the folder is made before the test body runs
// and removed by TearDown even when an ASSERT ends the body early.
class SongFileTest : public ::testing::Test {
 protected:
  std::string dir = temp_folder("song_file");
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Goes through a real file, which stays in the folder under `name` for a later load_song. The
  // check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  std::vector<std::uint8_t> save_bytes(TestSong& song, const SongSettings& st, const std::string& name) {
    const std::string p = path(name);
    EXPECT_TRUE(save_song(song.state(), st, p).ok());
    return read_bytes(p);
  }
};

// The low byte comes first. The caller must make sure that `at + 1` is inside the file, since
// nothing is checked here.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The first offset where two files differ, or -1; keeps failure output short.
long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Only the common length is compared byte by byte, so a file that is a prefix of the other gets
  // through the loop without a difference.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // For a prefix the answer is the shorter length: 100 bytes against the same 100 and 20 more
  // gives 100, not -1.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}
// Overwrites in place and never changes the file's length, so the offsets behind the patch still
// hold.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low byte first: 0x7FFFFFFF is written as FF FF FF 7F. Negative positions are passed as their
// two's complement, 0xFFFFFFFF for -1.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Equal bytes alone would not show a field lost by both saves, so the models are compared as well,
// first by their dumps and then field by field.
TEST_F(SongFileTest, rich_song_saves_loads_and_saves_byte_identical) {
  TestSong song(2);
  SongSettings st;
  build_rich_song(song, st);
  ASSERT_TRUE(ledger_ok(song.state()));
  const auto first = save_bytes(song, st, "rich.sng");

  // Load into a song that already holds other material: it must go.
  TestSong other(2);
  // One ordinary track and one in the takes pattern, because the takes pattern is not among those
  // compared below and needs its own check that the load clears it.
  other.fill_track(4, 4, note_run(80));
  other.fill_track(kTakesPattern, 0, note_run(10));
  SongSettings loaded;
  ASSERT_TRUE(load_song(other.state(), loaded, path("rich.sng")).ok());
  EXPECT_TRUE(ledger_ok(other.state()));
  EXPECT_EQ(loaded, st);
  EXPECT_EQ(other.track(kTakesPattern, 0).has_data, 0) << "the takes pattern is emptied with the song";
  const auto second = save_bytes(other, loaded, "again.sng");
  EXPECT_EQ(first_difference(first, second), -1);
  // A field the writer dropped both times leaves the bytes equal, not the
  // models. The file carries the current row's pattern as the current one.
  EXPECT_EQ(other.state().current_pattern, song.state().arrangement.load()[song.state().song_row_index].pattern);
  // The first file is already saved, so changing the source here affects only the dump. Without it
  // the dumps could differ in the one field that the file replaces by the row's pattern.
  song.state().current_pattern = other.state().current_pattern.load();
  EXPECT_EQ(dump_song(song.state()), dump_song(other.state()));

  // The model itself, not only its bytes.
  EngineState& a = song.state();
  EngineState& b = other.state();
  // The parallel pattern is included: it is the last one compared, and its tracks are saved like
  // the others.
  for (int p = 0; p <= kParallelPattern; ++p) {
    EXPECT_STREQ(song.track(p, 0).name, other.track(p, 0).name);
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& x = song.track(p, t);
      const TrackParams& y = other.track(p, t);
      ASSERT_EQ(x.has_data, y.has_data) << p << "/" << t;
      // An empty track saves nothing beyond its flag, so there is no record or chain to compare.
      if (x.has_data == 0) continue;
      EXPECT_EQ(chain_slots(x.first_event), chain_slots(y.first_event)) << p << "/" << t;
      EXPECT_EQ(x.block_count, y.block_count);
      EXPECT_EQ(x.loop_end, y.loop_end);
      EXPECT_EQ(x.delay, y.delay);
      EXPECT_EQ(x.port, y.port);
      EXPECT_EQ(x.compress, y.compress);
      EXPECT_STREQ(x.name, y.name);
    }
  }
  EXPECT_EQ(chain_slots(a.tempo_play.first_event), chain_slots(b.tempo_play.first_event));
  EXPECT_EQ(chain_slots(a.signature_chain_b.first_event), chain_slots(b.signature_chain_b.first_event));
  // The signature being played must be the signature track's chain itself, not a copy, so first
  // slots are compared as pointers.
  EXPECT_EQ(b.signature_play.first_event.load(), b.signature_chain_b.first_event.load());
  // Chain A holds the fixed signature, which the file stores as a numerator and a denominator
  // rather than as a chain.
  EXPECT_EQ(signature_numerator(b.signature_chain_a.first_event), 6);
  EXPECT_EQ(signature_denominator(b.signature_chain_a.first_event), 8);
  EXPECT_EQ(b.tempo, 13350);
  EXPECT_EQ(b.current_pattern, a.arrangement.load()[3].pattern);
  const ArrangementRow* ra = a.arrangement;
  const ArrangementRow* rb = b.arrangement;
  for (int i = 0; i < kSongRows; ++i) {
    EXPECT_EQ(ra[i].pickup, rb[i].pickup);
    EXPECT_EQ(ra[i].muted_tracks, rb[i].muted_tracks);
    EXPECT_EQ(ra[i].stop, rb[i].stop);
    EXPECT_STREQ(ra[i].name, rb[i].name);
    // This pointer leads into the tables of the song that owns the row, so it is compared with the
    // loading song's own patterns. A value carried over from the saved song would point into
    // another song's memory.
    EXPECT_EQ(rb[i].pattern_tracks.load(), b.track_params.load()[rb[i].pattern].tracks);
  }
  EXPECT_EQ(rb[6].stop, 1);
  EXPECT_EQ(b.left_locator, kSongStart + 768);
  EXPECT_EQ(b.remap_to, 11);
  // The pair shows that exemptions come back by place: the first is set and its neighbour is still
  // clear.
  EXPECT_EQ(b.no_transpose[3][0], 1);
  EXPECT_EQ(b.no_transpose[3][1], 0);
  // Every cursor now points into the new chains.
  EXPECT_EQ(b.song_position, kSongStart);
  EXPECT_EQ(b.tempo_play.current_event.load(), b.tempo_play.first_event.load());
  // The signature cursor stands one slot past the first event, while the tempo cursor above stands
  // on the first.
  EXPECT_EQ(b.signature_play.current_event.load(), next_slot(b.signature_chain_b.first_event.load()));
}

// The song in memory: the bytes of the file, read back as the file is; the
// bytes for comparing songs leave out only the current row and its pattern.
TEST_F(SongFileTest, bytes_in_memory_are_the_file_and_read_back_as_it) {
  // Both songs get memory setting 2, so the rich song has the same room where it is loaded as
  // where it was built.
  TestSong song(2);
  SongSettings st;
  build_rich_song(song, st);
  song.state().tempo_track_on = 0;
  // A row other than 0 is needed for the comparison bytes to differ from the file at offset 21.
  song.state().song_row_index = 3;
  const auto file = save_bytes(song, st, "rich.sng");
  const auto memory = song_file_bytes(song.state(), st);
  EXPECT_EQ(first_difference(memory, file), -1);

  TestSong other(2);
  other.fill_track(4, 4, note_run(80));
  SongSettings loaded;
  ASSERT_TRUE(load_song_bytes(other.state(), loaded, memory.data(), memory.size()).ok());
  EXPECT_TRUE(ledger_ok(other.state()));
  EXPECT_EQ(loaded, st);
  // Saving the loaded song again shows that reading from memory loses nothing that reading the
  // file would keep.
  EXPECT_EQ(first_difference(song_file_bytes(other.state(), loaded), file), -1);

  // The comparison form keeps the full length and blanks fields in place, so offsets still match
  // those of the file.
  const auto compare = song_file_bytes(song.state(), st, SongBytes::compare);
  ASSERT_EQ(compare.size(), file.size());
  for (std::size_t i = 0; i < file.size(); ++i)
    if (compare[i] != file[i]) {
      // The current pattern is the two-byte field at 19 and 20, and the current row is the byte at
      // 21.
      EXPECT_TRUE(i >= 19 && i <= 21) << "offset " << i;
    }
  // These two lines prove that the loop above had a difference to find: the row is 0 in one and 3
  // in the other.
  EXPECT_EQ(compare[21], 0);
  EXPECT_EQ(file[21], 3);

  // Cut short in memory: refused, the song as it was.
  const auto before = song_file_bytes(other.state(), loaded);
  SongSettings unused;
  // Half the bytes keep the magic at the front, so the refusal has to come from the data running
  // out.
  EXPECT_FALSE(load_song_bytes(other.state(), unused, memory.data(), memory.size() / 2).ok());
  EXPECT_EQ(first_difference(song_file_bytes(other.state(), loaded), before), -1);
}

TEST_F(SongFileTest, empty_song_has_the_documented_layout_and_round_trips) {
  TestSong song;
  SongSettings st;
  song.state().tempo = 13350;
  // Needs more than 16 bits on purpose; the two-byte read below sees only the low half, 0x2345.
  song.state().left_locator = 0x12345;
  song.state().arrangement.load()[0].end = 0x2345;
  const auto bytes = save_bytes(song, st, "empty.sng");
  ASSERT_EQ(bytes.size(), kEmptySongBytes);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0x32, 0xB2, 0x0A, 0x20}));
  EXPECT_EQ(u16_at(bytes, 4), 0) << "no blocks needed";
  EXPECT_EQ(u16_at(bytes, kTempoField9), 13350);
  // For an empty song the signature track starts at 1159, and 12 + 2 + 32 * 12 = 398 bytes later
  // comes this copy.
  EXPECT_EQ(u16_at(bytes, 1557), 13350) << "second tempo copy";
  EXPECT_EQ(u16_at(bytes, kLeftLocator), 0x2345);
  EXPECT_EQ(u16_at(bytes, kFirstRowEnd), 0x2345);
  // Empty tracks write only their has_data byte.
  for (std::size_t t = 0; t < 16; ++t) EXPECT_EQ(bytes[kTrack0HasData + t], 0);
  // The sections begin with this marker right where field 35 ends, and the file closes with
  // another four-byte marker.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + kEmptySongEndOfField35, bytes.begin() + kEmptySongEndOfField35 + 4),
            (std::vector<std::uint8_t>{0x97, 0xDE, 0x0C, 0x30}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<std::uint8_t>{0x66, 0xD2, 0x0C, 0x50}));

  TestSong other;
  SongSettings loaded;
  ASSERT_TRUE(load_song(other.state(), loaded, path("empty.sng")).ok());
  EXPECT_TRUE(ledger_ok(other.state()));
  EXPECT_EQ(first_difference(save_bytes(other, loaded, "empty2.sng"), bytes), -1);
}

// A block has room for 32 slots and the end of the chain takes one of them, so 31 events just fit
// and the 32nd needs a second block.
TEST_F(SongFileTest, chains_of_31_and_32_events_use_one_and_two_blocks_after_loading) {
  TestSong song;
  SongSettings st;
  song.fill_track(0, 0, note_run(31));
  song.fill_track(0, 1, note_run(32));
  (void)save_bytes(song, st, "blocks.sng");
  TestSong other;
  SongSettings loaded;
  ASSERT_TRUE(load_song(other.state(), loaded, path("blocks.sng")).ok());
  EXPECT_EQ(other.track(0, 0).block_count, 1);
  EXPECT_EQ(other.track(0, 1).block_count, 2);
  // An empty song leaves 317 of the 320 blocks free, and the two tracks take 1 + 2 more.
  EXPECT_EQ(other.state().pool.free_block_count, 320 - 3 - 3);
  EXPECT_TRUE(ledger_ok(other.state()));
}

TEST_F(SongFileTest, file_ending_after_field_35_loads_with_defaults_for_the_sections) {
  TestSong song(2);
  SongSettings st;
  build_rich_song(song, st);
  auto bytes = save_bytes(song, st, "rich.sng");
  const std::uint8_t marker[4] = {0x97, 0xDE, 0x0C, 0x30};
  // The marker is searched for because the rich song's chains push it far beyond the offset it has
  // in an empty song.
  const auto at = std::search(bytes.begin(), bytes.end(), marker, marker + 4);
  ASSERT_NE(at, bytes.end());
  bytes.erase(at, bytes.end());
  write_bytes(path("old.sng"), bytes);

  TestSong other(2);
  // Here and in the zoom below, the target starts with values that are not the defaults. A load
  // that merely skipped the absent sections would leave them standing and fail the checks at the
  // end.
  other.state().no_transpose[2][0] = 1;
  SongSettings loaded;
  loaded.grid_zoom_percent = 77;
  ASSERT_TRUE(load_song(other.state(), loaded, path("old.sng")).ok());
  EXPECT_TRUE(ledger_ok(other.state()));
  for (int p = 0; p <= kParallelPattern; ++p) {
    // `p % 16` picks a different track from pattern to pattern, and the rich song has data in each
    // of these. Tracks 16-23 are kept in a section, so they must come back empty.
    EXPECT_EQ(other.track(p, p % 16).has_data, 1) << "tracks 0-15 are in the main part";
    for (int t = 16; t < kTracks; ++t) EXPECT_EQ(other.track(p, t).has_data, 0);
  }
  const SongSettings defaults;
  EXPECT_EQ(loaded.mixer_definitions, defaults.mixer_definitions);
  EXPECT_EQ(loaded.editor_view, defaults.editor_view);
  EXPECT_EQ(loaded.grid_zoom_percent, 0);
  EXPECT_EQ(loaded.note_pad, st.note_pad) << "the note pad is in the main part";
  EXPECT_EQ(other.state().no_transpose[2][0], 0);
  EXPECT_EQ(other.state().tempo, 13350);
}

// A song with one track: pattern 0, track 0, whose slots sit at kTrack0Slots.
struct SmallSong {
  TestSong song;
  SongSettings st;
  std::vector<Event> slots;
  SmallSong() {
    slots = {note_on(kSongStart, 60), note_off(kSongStart + 10, 60)};
    // The sysex must keep filling slots 2 and 3, because the damaged-file cases take slot 4 as the
    // head of the text. A longer message would make them hit the wrong bytes.
    for (const Event& e : sysex_slots(kSongStart + 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7})) slots.push_back(e);
    for (const Event& e : text_slots(kSongStart + 30, "hello world")) slots.push_back(e);
    slots.push_back(note_on(kSongStart + 40, 62));
    slots.push_back(note_off(kSongStart + 50, 62));
    // The times must ascend, as the loader refuses a chain whose times are out of order.
    song.fill_track(0, 0, slots);
  }
  // A slot is six bytes with its kind in the last, so slot 1 starts at 632 and its kind is at 637.
  std::size_t slot_at(int i) const { return kTrack0Slots + 6 * static_cast<std::size_t>(i); }
  // The 416 bytes are 16 patterns of a ten-byte name and 16 track flags; the one filled track adds
  // its 34-byte record, the four-byte count and its slots. In an empty song the tempo track would
  // start at 577 + 416 = 993.
  std::size_t tempo_chain() const { return kPattern0Name + 416 + 34 + 4 + 6 * slots.size(); }
  // The tempo chain takes 12 bytes: a two-byte block count, a four-byte slot count and one slot.
  // Adding a slot to it would move this offset. For an empty song the sum gives 993 + 166 = 1159.
  std::size_t signature_chain() const { return tempo_chain() + 12 + 4 + 10 + 16 + 60 + 64; }
};

TEST_F(SongFileTest, hostile_song_files_are_refused_and_leave_the_song_unchanged) {
  SmallSong base;
  const auto good = save_bytes(base.song, base.st, "good.sng");
  // These three checks prove that the offsets point at the fields they are named for; otherwise a
  // case could damage some other byte and still be refused.
  ASSERT_EQ(good[kTrack0HasData], 1);
  ASSERT_EQ(good[kTrack0N], base.slots.size());
  ASSERT_EQ(good[base.tempo_chain()], 1) << "tempo chain block count";

  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> corrupt;
    const char* message;
    const char* where;  // what the detail names
  };
  const std::size_t sysex_head = base.slot_at(2);
  const std::size_t text_head = base.slot_at(4);
  const char* damaged = kDamagedQuorvelFile.text;
  // Messages count patterns and tracks from 1, and the byte named is the track's has_data flag,
  // where its data begins.
  const char* track_1 = "pattern 1, track 1, from byte 587: ";
  // The cases patch one field at a time, so the message and place can be tied to it. Slot kinds
  // are changed at byte 5 of a slot, and byte 3 of the first slot belongs to its time: 0x20 there
  // puts it after the events that follow.
  const Case cases[] = {
      {"wrong magic", [](auto& b) { b[3] ^= 1; }, kNoQuorvelFile.text, ""},
      {"three bytes", [](auto& b) { b.resize(3); }, kNoQuorvelFile.text, ""},
      {"only the magic", [](auto& b) { b.resize(4); }, damaged, "the song header, from byte 4: the file ends"},
      {"blocks needed beyond the pool", [](auto& b) { put_u16(b, 4, 0xFFFF); }, kLoadTooBig.text, ""},
      {"N larger than the file", [](auto& b) { put_u32(b, kTrack0N, 100000); }, damaged, track_1},
      {"N of 2^32-1", [](auto& b) { put_u32(b, kTrack0N, 0xFFFFFFFF); }, damaged, "the file ends inside it"},
      {"a forward link inside the data", [&](auto& b) { b[base.slot_at(1) + 5] = EV_LINK_NEXT; }, damaged, track_1},
      {"a back link inside the data", [&](auto& b) { b[base.slot_at(1) + 5] = EV_LINK_PREV; }, damaged, track_1},
      {"an end inside the data", [&](auto& b) { b[base.slot_at(1) + 5] = EV_END; }, damaged, track_1},
      {"a kind never written", [&](auto& b) { b[base.slot_at(1) + 5] = 0xF8; }, damaged, "not form a valid chain"},
      {"a continuation slot without its event", [&](auto& b) { b[base.slot_at(1) + 5] = 0x12; }, damaged, track_1},
      {"a sysex whose F7 is lost", [&](auto& b) { b[sysex_head + 6 + 5] = 0x00; b[sysex_head + 12 + 1] = 0; }, damaged, track_1},
      {"a text without its zero", [&](auto& b) { for (int i = 6; i < 18; ++i) if (b[text_head + i] == 0) b[text_head + i] = 'x'; }, damaged, track_1},
      {"times out of order", [&](auto& b) { b[base.slot_at(0) + 3] = 0x20; }, damaged, track_1},
      {"an empty tempo track", [&](auto& b) { put_u32(b, base.tempo_chain() + 2, 0); }, damaged, "the tempo track, from byte"},
      {"a note in the tempo track", [&](auto& b) { b[base.tempo_chain() + 6 + 5] = 0x90; }, damaged, "the tempo track"},
      {"a signature in the signature track's place cut off", [&](auto& b) { b.resize(base.signature_chain() + 8); }, damaged, "the signature track"},
      {"a section cut short", [](auto& b) { b.resize(b.size() - 100); }, damaged, "section 4, from byte"},
  };
  // The song to protect: material of its own, and every block accounted for.
  TestSong target;
  // With 70 events the track spans three blocks, so a refused load that freed or leaked part of a
  // chain would show in the ledger.
  target.fill_track(3, 5, note_run(70));
  target.state().tempo = 9000;
  SongSettings target_st;
  target_st.quantize_strength = 42;
  const auto before = save_bytes(target, target_st, "before.sng");
  for (const Case& c : cases) {
    // Starts again from the undamaged bytes, so that no case inherits the damage of the one
    // before.
    auto bytes = good;
    c.corrupt(bytes);
    write_bytes(path("bad.sng"), bytes);
    // A copy is loaded into, so that settings changed before the refusal show up against
    // `target_st`.
    SongSettings st = target_st;
    const FileResult r = load_song(target.state(), st, path("bad.sng"));
    EXPECT_EQ(r.status, FileResult::Status::refused) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_NE(r.detail.find(c.where), std::string::npos) << c.what << ": " << r.detail;
    EXPECT_EQ(st, target_st) << c.what;
    EXPECT_TRUE(ledger_ok(target.state())) << c.what;
    // The same target goes through all the cases, and this check keeps it fit for the next one:
    // its bytes must still be those saved before the first load.
    EXPECT_EQ(first_difference(save_bytes(target, target_st, "after.sng"), before), -1) << c.what;
  }
  // The unchanged file still loads.
  SongSettings st;
  // Shows that the refusals were due to the damage, and that the target can still take a song
  // after all of them.
  EXPECT_TRUE(load_song(target.state(), st, path("good.sng")).ok());
  EXPECT_EQ(chain_slots(target.track(0, 0).first_event), chain_slots(base.song.track(0, 0).first_event));
  EXPECT_TRUE(ledger_ok(target.state()));
}

// Values outside their range, the positions near the integer limits among
// them, come into range with one warning; the chains load as they are.
TEST_F(SongFileTest, values_out_of_range_come_into_range_with_one_warning) {
  SmallSong base;
  const auto good = save_bytes(base.song, base.st, "good.sng");
  // The pattern, numerator and denominator are two-byte fields, while the row index is a single
  // byte.
  constexpr std::size_t kCurrentPattern = 19, kRowIndex = 21, kNumerator = 22, kDenominator = 24;
  constexpr std::size_t kClickChannel = 36, kRightLocator = 69, kClickPort = 76;
  // Takes an index from 0, but messages count from 1: `row_end(1)` is offset 112 and is reported
  // as row 2.
  auto row_end = [](int i) { return kFirstRowEnd + 15 * static_cast<std::size_t>(i); };
  // For index 2 this is 97 + 30 + 9 = 136. The field is a signed 16-bit number, so 0x8000 is read
  // as -32768.
  auto pickup = [](int i) { return kFirstRowEnd + 15 * static_cast<std::size_t>(i) + 9; };
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> corrupt;
    std::function<bool(const EngineState&)> holds;
    const char* detail;
  };
  auto row = [](const EngineState& s, int i) -> const ArrangementRow& { return s.arrangement.load()[i]; };
  // Corrections can depend on neighbours. When row 2 is raised to 1044481, row 3 has to follow,
  // since a row may not end before the one ahead of it. A lead-in stays shorter than the row
  // before it, so 3000 becomes 499. A tempo in a slot has its high byte first, unlike the file's
  // other numbers: bytes 0 and 50 make 50, which is raised to 100.
  const Case cases[] = {
      {"left locator at the integer limit", [](auto& b) { put_u32(b, kLeftLocator, 0x7FFFFFFF); },
       [](const EngineState& s) { return s.left_locator == kEndOfTimeline; },
       "the locators: the left locator of 2147483647 became 1044480"},
      {"left locator -1", [](auto& b) { put_u32(b, kLeftLocator, 0xFFFFFFFF); },
       [](const EngineState& s) { return s.left_locator == 0; }, "left locator of -1 became 0"},
      {"right locator at the negative limit", [](auto& b) { put_u32(b, kRightLocator, 0x80000000); },
       [](const EngineState& s) { return s.right_locator == 0; }, "right locator"},
      {"a row ending at the integer limit", [&](auto& b) { put_u32(b, row_end(1), 0x7FFFFFFF); },
       [&](const EngineState& s) { return row(s, 1).end == kEndOfTimeline + 1 && row(s, 2).end == kEndOfTimeline + 1; },
       "row 2: the end of 2147483647 became 1044481"},
      {"a row that ends before it starts", [&](auto& b) { put_u32(b, row_end(2), 100); },
       [&](const EngineState& s) { return row(s, 2).end == row(s, 1).end; }, "row 3: the end of 100 became 15360"},
      {"a row ending at the negative limit", [&](auto& b) { put_u32(b, row_end(0), 0x80000000); },
       [&](const EngineState& s) { return row(s, 0).end == kSongStart; }, "row 1: the end"},
      {"a lead-in at the integer limit", [&](auto& b) { put_u16(b, pickup(2), 0x7FFF); },
       [&](const EngineState& s) { return row(s, 2).pickup == 3072; }, "row 3: the lead-in of 32767 became 3072"},
      {"a lead-in longer than the row before it", [&](auto& b) { put_u32(b, row_end(0), 3572); put_u16(b, pickup(1), 3000); },
       [&](const EngineState& s) { return row(s, 1).pickup == 499; }, "row 2: the lead-in of 3000 became 499"},
      {"a negative lead-in", [&](auto& b) { put_u16(b, pickup(0), 0x8000); },
       [&](const EngineState& s) { return row(s, 0).pickup == 0; }, "row 1: the lead-in of -32768 became 0"},
      {"a row playing pattern 40", [&](auto& b) { b[row_end(0) + 4] = 40; },
       [&](const EngineState& s) { return row(s, 0).pattern == 15; }, "row 1: the pattern of 40 became 15"},
      {"song row 32", [](auto& b) { b[kRowIndex] = 32; },
       [](const EngineState& s) { return s.song_row_index == 31; }, "the current row of 32 became 31"},
      {"current pattern 200", [](auto& b) { put_u16(b, kCurrentPattern, 200); },
       [](const EngineState& s) { return s.current_pattern == 15; }, "the current pattern"},
      {"fixed signature 0/4", [](auto& b) { put_u16(b, kNumerator, 0); },
       [](const EngineState& s) { return signature_numerator(s.signature_chain_a.first_event) == 1; },
       "the signature numerator of 0 became 1"},
      {"fixed signature 4/48", [](auto& b) { put_u16(b, kDenominator, 48); },
       [](const EngineState& s) { return signature_denominator(s.signature_chain_a.first_event) == 32; },
       "the signature denominator of 48 became 32"},
      {"click port E", [](auto& b) { b[kClickPort] = 4; }, [](const EngineState& s) { return s.click_port == 3; },
       "the click port"},
      {"click channel 20", [](auto& b) { b[kClickChannel] = 20; },
       [](const EngineState& s) { return s.click_channel == 15; }, "the click channel"},
      {"tempo 0.50 in the tempo track", [&](auto& b) { b[base.tempo_chain() + 6] = 0; b[base.tempo_chain() + 7] = 50; },
       [](const EngineState& s) { return tempo_value(s.tempo_play.first_event) == kMinTempo; },
       "the tempo track: a tempo (hundredths of beats per minute) of 50 became 100"},
      {"signature denominator 0 in the signature track", [&](auto& b) { b[base.signature_chain() + 7] = 0; },
       [](const EngineState& s) { return signature_denominator(s.signature_chain_b.first_event) == 1; },
       "the signature track: a signature denominator of 0 became 1"},
      {"a saved block count that disagrees", [](auto& b) { put_u16(b, kTrack0Record + 10, 2); },
       [](const EngineState& s) { return s.track_params.load()[0].tracks[0].block_count == 1; },
       "pattern 1, track 1: block count of 2 became 1"},
      {"port E", [](auto& b) { b[kTrack0Record + 13] = 4; },
       [](const EngineState& s) { return s.track_params.load()[0].tracks[0].port == 3; }, "port of 4 became 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    c.corrupt(bytes);
    write_bytes(path("odd.sng"), bytes);
    // A new song for each case, so that a value corrected earlier cannot satisfy `holds`.
    TestSong target;
    SongSettings st;
    const FileResult r = load_song(target.state(), st, path("odd.sng"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.message, kValuesCorrected.text);
    EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    EXPECT_TRUE(c.holds(target.state()));
    // Correcting a value must not touch the events of the track.
    EXPECT_EQ(chain_slots(target.track(0, 0).first_event), chain_slots(base.song.track(0, 0).first_event));
    EXPECT_TRUE(ledger_ok(target.state()));
  }
  // Many at once: one warning.
  auto bytes = good;
  put_u32(bytes, kLeftLocator, 0x7FFFFFFF);
  put_u32(bytes, kRightLocator, 0x7FFFFFFF);
  // Together with the two locators this makes 2 + 32 = 34 values out of range.
  for (int i = 0; i < kSongRows; ++i) put_u32(bytes, row_end(i), 0x7FFFFFFF);
  write_bytes(path("odd.sng"), bytes);
  TestSong target;
  SongSettings st;
  const FileResult r = load_song(target.state(), st, path("odd.sng"));
  // The first correction is spelled out and the rest are only counted: 34 - 1 = 33.
  EXPECT_EQ(r.detail, "the locators: the left locator of 2147483647 became 1044480, and 33 more");
}

TEST_F(SongFileTest, every_truncation_before_the_sections_is_refused_as_damaged) {
  SmallSong base;
  const auto good = save_bytes(base.song, base.st, "good.sng");
  TestSong target;
  target.fill_track(0, 0, note_run(5));
  // The filled track pushes the end of the main part back by its 34-byte record, the four-byte
  // count and six bytes a slot.
  const std::size_t end_of_35 = kEmptySongEndOfField35 + 34 + 4 + 6 * base.slots.size();
  ASSERT_EQ(std::vector<std::uint8_t>(good.begin() + end_of_35, good.begin() + end_of_35 + 4),
            (std::vector<std::uint8_t>{0x97, 0xDE, 0x0C, 0x30}));
  // Cuts at each length short of the full main part, so the file ends once at each byte boundary
  // inside and between the fields.
  for (std::size_t n = 0; n < end_of_35; ++n) {
    write_bytes(path("cut.sng"), std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
    SongSettings st;
    const FileResult r = load_song(target.state(), st, path("cut.sng"));
    // Without its magic a file is not ours; with it, it is ours and damaged.
    ASSERT_EQ(r.message, n < 4 ? kNoQuorvelFile.text : kDamagedQuorvelFile.text) << n;
    if (n >= 4) {
      ASSERT_NE(r.detail.find("the file ends inside it"), std::string::npos) << n << r.detail;
    }
    // An ASSERT, because once the target has lost its track the remaining lengths would say
    // nothing more.
    ASSERT_EQ(target.track(0, 0).has_data, 1) << n;
  }
  EXPECT_TRUE(ledger_ok(target.state()));
  // One byte more than the last refused length: the main part is whole, and the sections may be
  // absent.
  write_bytes(path("cut.sng"), std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(end_of_35)));
  SongSettings st;
  EXPECT_TRUE(load_song(target.state(), st, path("cut.sng")).ok());
  EXPECT_TRUE(ledger_ok(target.state()));
}

TEST_F(SongFileTest, a_song_bigger_than_the_pool_is_refused_even_when_its_estimate_lies) {
  TestSong big(2);
  SongSettings st;
  // 959 events and the end of the chain fill 960 slots, exactly 30 blocks. Twelve such tracks need
  // 360 blocks.
  for (int t = 0; t < 12; ++t) big.fill_track(0, t, note_run(32 * 30 - 1));  // 30 blocks each
  auto bytes = save_bytes(big, st, "big.sng");
  TestSong small;  // 317 free blocks
  small.fill_track(1, 1, note_run(3));
  const auto before = save_bytes(small, st, "before.sng");
  // 360 is the honest figure and can be refused from the header. With 0 the header promises that
  // the song fits, so only the chains themselves can show that it does not.
  for (std::uint16_t estimate : {std::uint16_t{360}, std::uint16_t{0}}) {
    put_u16(bytes, 4, estimate);
    write_bytes(path("big.sng"), bytes);
    SongSettings loaded;
    const FileResult r = load_song(small.state(), loaded, path("big.sng"));
    EXPECT_EQ(r.message, kLoadTooBig.text) << estimate;
    EXPECT_TRUE(ledger_ok(small.state()));
    EXPECT_EQ(first_difference(save_bytes(small, st, "after.sng"), before), -1);
  }
  // The blocks of the song being replaced count as free: a song that fits
  // only once the current one is gone still loads.
  TestSong fits(1);
  // Nine tracks take 270 blocks and leave at most 47 free, so the second copy cannot be built
  // beside the first.
  for (int t = 0; t < 9; ++t) fits.fill_track(0, t, note_run(32 * 30 - 1));
  ASSERT_LT(fits.state().pool.free_block_count, 270);
  const auto nine = save_bytes(fits, st, "nine.sng");
  SongSettings loaded;
  EXPECT_TRUE(load_song(fits.state(), loaded, path("nine.sng")).ok());
  EXPECT_TRUE(ledger_ok(fits.state()));
}

TEST_F(SongFileTest, tempo_copies_older_files_and_external_sync) {
  SmallSong base;
  base.song.state().tempo_track_on = 1;
  const auto good = save_bytes(base.song, base.st, "good.sng");
  // The distance from the signature track is the same as in an empty song, 398 bytes; only the
  // start has moved with the filled track.
  const std::size_t second = base.signature_chain() + 12 + 2 + 32 * 12;
  ASSERT_EQ(u16_at(good, second), kDefaultTempo);
  struct Case {
    std::uint16_t first, second;
    int expect;
  } cases[] = {
      {97, 0, 9700},        // an older file: whole beats per minute, no usable second copy
      {97, 13350, 13350},   // the second copy wins
      {12000, 0, 12000},    // a newer first copy taken as it is
      {60000, 30000, kMaxTempo},  // brought into range
  };
  // In the first case 97 is taken as whole beats and becomes 97 * 100 = 9700, while 12000 is
  // already in hundredths and stays.
  for (const Case& c : cases) {
    auto bytes = good;
    put_u16(bytes, kTempoField9, c.first);
    put_u16(bytes, second, c.second);
    write_bytes(path("t.sng"), bytes);
    TestSong target;
    // A tempo that none of the cases expects, so a load that left it alone would fail.
    target.state().tempo = 5000;
    SongSettings st;
    ASSERT_TRUE(load_song(target.state(), st, path("t.sng")).ok());
    EXPECT_EQ(target.state().tempo, c.expect) << c.first << " " << c.second;
    EXPECT_EQ(target.state().tempo_track_on, 1);
  }
  TestSong synced;
  synced.state().ext_sync = 1;
  SongSettings st;
  // This file was saved with the tempo track on, so the 0 below comes from the sync setting and
  // not from the file.
  ASSERT_TRUE(load_song(synced.state(), st, path("good.sng")).ok());
  EXPECT_EQ(synced.state().tempo_track_on, 0) << "external sync keeps the tempo track off";
}

TEST_F(SongFileTest, grid_values_of_zero_become_eight_and_the_zoom_is_clamped) {
  TestSong song;
  SongSettings st;
  st.editor_view = {1, 2, 3, 0, 0};
  st.grid_zoom_percent = 250;
  const auto bytes = save_bytes(song, st, "g.sng");
  // The zoom is already brought down to 100 when saving. It sits 172 bytes before the end of an
  // empty song, at 5064 - 172 = 4892.
  EXPECT_EQ(u16_at(bytes, kEmptySongBytes - 4 - 166 - 2), 100);
  TestSong other;
  SongSettings loaded;
  ASSERT_TRUE(load_song(other.state(), loaded, path("g.sng")).ok());
  // Only the last two values are grids; the first three come back as they were.
  EXPECT_EQ(loaded.editor_view, (std::array<std::uint16_t, 5>{1, 2, 3, 8, 8}));
  EXPECT_EQ(loaded.grid_zoom_percent, 100);
}

TEST_F(SongFileTest, device_names_travel_after_the_last_section_only_when_set) {
  TestSong song;
  SongSettings st;
  // The empty names between the others must keep their places, or a later name would end up on the
  // wrong port.
  st.out_device_names = {"Synth:Synth MIDI 1 20:0", "", "qvx-rec:in", ""};
  st.in_device_name = "Keys:Keys MIDI 1 24:0";
  const auto bytes = save_bytes(song, st, "named.sng");
  ASSERT_GT(bytes.size(), kEmptySongBytes);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + kEmptySongBytes, bytes.begin() + kEmptySongBytes + 4),
            (std::vector<std::uint8_t>{'Q', 'V', 'D', 'N'}));
  TestSong other;
  SongSettings loaded;
  ASSERT_TRUE(load_song(other.state(), loaded, path("named.sng")).ok());
  EXPECT_EQ(loaded.out_device_names, st.out_device_names);
  EXPECT_EQ(loaded.in_device_name, st.in_device_name);
  EXPECT_EQ(first_difference(save_bytes(other, loaded, "named2.sng"), bytes), -1);

  // Cut inside the names: the whole names read, the cut one and after are
  // left empty, and the song loads.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(kEmptySongBytes + 4 + 24 + 1 + 5));
  // A name costs its length and one byte more. The cut keeps the tag, the 23 letters of the first
  // name with their extra byte, the empty second name, and 5 bytes of the third.
  write_bytes(path("cut.sng"), cut);
  SongSettings partial;
  ASSERT_TRUE(load_song(other.state(), partial, path("cut.sng")).ok());
  EXPECT_EQ(partial.out_device_names[0], "Synth:Synth MIDI 1 20:0");
  EXPECT_EQ(partial.out_device_names[1], "");
  EXPECT_EQ(partial.out_device_names[2], "");
  EXPECT_EQ(partial.in_device_name, "");
}

TEST_F(SongFileTest, the_note_pad_travels_whole_after_the_last_section_with_its_start_in_the_fixed_field) {
  // Longer than the fixed field, with lines and characters of several bytes
  // ("é" is two) across the field's end.
  std::string text = "Verse: capo 2\nBridge \xC3\xA9 chords\n";
  while (text.size() < 198) text += "x";  // the first "é" straddles the field's last byte
  // The first two-byte character now takes bytes 198 and 199. Only one of them would fit before
  // the closing zero, so the fixed field stops at 198 instead of splitting it.
  text += "\xC3\xA9\xC3\xA9 and the rest of the note, which only our own section keeps.";
  const struct {
    const char* what;
    bool devices;
  } cases[] = {{"alone", false}, {"after the device names", true}};
  // Run with and without device names, because the note has to be found both directly after the
  // last section and behind another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestSong song;
    SongSettings st;
    if (c.devices) st.out_device_names = {"Synth", "", "", ""};
    set_note_pad_text(st, text);
    const auto bytes = save_bytes(song, st, "note.sng");
    TestSong other;
    SongSettings loaded;
    ASSERT_TRUE(load_song(other.state(), loaded, path("note.sng")).ok());
    EXPECT_EQ(note_pad_text(loaded), text);
    EXPECT_EQ(loaded.out_device_names, st.out_device_names);
    EXPECT_EQ(first_difference(save_bytes(other, loaded, "note2.sng"), bytes), -1);
    // The fixed field: the start up to a whole character, zero-terminated.
    const std::string start(loaded.note_pad.data());
    EXPECT_EQ(start, text.substr(0, 198));
    // A reader of the format alone stops before our sections: the fixed
    // field is the note it sees, and the song before them is the same.
    std::vector<std::uint8_t> format_only(bytes.begin(), bytes.begin() + static_cast<long>(kEmptySongBytes));
    write_bytes(path("old.sng"), format_only);
    SongSettings old_reader;
    ASSERT_TRUE(load_song(other.state(), old_reader, path("old.sng")).ok());
    // With the own section gone, the text falls back to the shortened start.
    EXPECT_EQ(note_pad_text(old_reader), start);
    // A length beyond the file drops the text; the song still loads.
    std::vector<std::uint8_t> lying = bytes;
    const std::size_t at = bytes.size() - text.size() - 4;
    // The note is the last thing in the file, as tag, four-byte length and text. This confirms
    // that the patch below hits the length.
    ASSERT_EQ(std::memcmp(&bytes[at - 4], "QVNP", 4), 0);
    // One more than the bytes that remain, the smallest length that reaches past the end.
    put_u32(lying, at, static_cast<std::uint32_t>(text.size() + 1));
    write_bytes(path("lying.sng"), lying);
    SongSettings dropped;
    ASSERT_TRUE(load_song(other.state(), dropped, path("lying.sng")).ok());
    EXPECT_EQ(note_pad_text(dropped), start);
  }
  // No note: not a byte more than before.
  TestSong song;
  EXPECT_EQ(save_bytes(song, SongSettings{}, "plain.sng").size(), kEmptySongBytes);
}

TEST_F(SongFileTest, missing_files_and_unwritable_paths) {
  TestSong song;
  SongSettings st;
  // Saving does not create the folders that are absent from the path.
  const FileResult w = save_song(song.state(), st, dir + "/no/such/dir/x.sng");
  EXPECT_EQ(w.message, kInvalidFileHandle.text);
  EXPECT_EQ(w.kind, MessageKind::error) << "shown with the error icon";
  const FileResult r = load_song(song.state(), st, dir + "/missing.sng");
  // A file that cannot be opened is `failed`, while one that was read and turned down is
  // `refused`.
  EXPECT_EQ(r.status, FileResult::Status::failed);
  EXPECT_TRUE(ledger_ok(song.state()));
}

}  // namespace
}  // namespace qvx::test

namespace qvx::test {
namespace {

// Serves the release request the way the engine's housekeeping pass does.
void serve_requests(EngineState& s) {
  // Clearing the flag is the whole answer, and the release store pairs with an acquire load on the
  // waiting side. No engine runs in this test, so nothing else would answer the request.
  if (s.req_release_all.load_acquire() != 0) s.req_release_all.store_release(0);
}

TEST(SongFileEngine, loading_over_a_playing_song_stops_the_transport_first) {
  const std::string dir = temp_folder("song_playing");
  TestSong song;
  song.fill_track(0, 0, note_run(10));
  SongSettings st;
  ASSERT_TRUE(save_song(song.state(), st, dir + "/a.sng").ok());
  EngineState& s = song.state();
  // Must be set before the load, which asks for the notes to be released while the song is
  // playing.
  s.wait_pump = serve_requests;
  s.stopped = 0;
  // Away from the start, so that the position checked afterwards can only come from the load.
  s.song_position = 5000;
  ASSERT_TRUE(load_song(s, st, dir + "/a.sng").ok());
  EXPECT_EQ(s.stopped, 1) << "a new song does not go on playing";
  EXPECT_EQ(s.req_release_all, 0) << "the old song's notes were released";
  EXPECT_EQ(s.song_position, kSongStart);
  // The old chain's blocks are gone after the load, so the play cursor has to stand on the new
  // chain's first slot.
  EXPECT_EQ(song.track(0, 0).current_event.load(), song.track(0, 0).first_event.load());
  EXPECT_TRUE(ledger_ok(s));
  s.wait_pump = nullptr;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvx::test
