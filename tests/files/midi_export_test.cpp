/*
 * Saves pattern 0 of small songs as a Standard MIDI File and compares the bytes with files put
 * together by hand from the constants and helpers below. Song time 3072 is file time 0, and a
 * quarter note is 192 ticks in both. Other tests cover the question asked before track parameters
 * are lost, the failures that are reported, and a tempo track loaded back through the importer.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/midi_export.h"
#include "files/midi_import.h"
#include "model/chain_edit.h"
#include "smf_builder.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::Bytes;
using test::cat;

// Agrees to whatever the export asks, so a question can't stop the save.
const ConfirmFn kYes = [](const FileMessage&) { return true; };

// Returns whatever bytes the export left, even after a failed save; a caller that needs to know
// whether it succeeded must pass result.
Bytes save(test::TestSong& song, MidiExportResult* result = nullptr, const ConfirmFn& confirm = kYes) {
  Bytes out;
  const MidiExportResult r = save_midi_bytes(song.state(), 0, out, confirm);
  if (result != nullptr) *result = r;
  return out;
}

Bytes chunk(const Bytes& events) { return test::mtrk(events); }

// 0x07A120 is 500000 microseconds a quarter note, which is 120 BPM.
const Bytes kTempo120 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
// The denominator is stored as a power of two, so 4, 2 means 4/4.
const Bytes kSig44 = {0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8};
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// The length byte is fixed at 0x0A, so padded must hold at least ten characters.
Bytes name_meta(const char* padded) {
  Bytes b = {0x00, 0xFF, 0x03, 0x0A};
  for (int i = 0; i < 10; ++i) b.push_back(static_cast<std::uint8_t>(padded[i]));
  return b;
}

TEST(MidiExport, one_track_gives_format_0_with_tempo_signature_prefix_name_and_notes) {
  test::TestSong song;
  TrackParams& t = song.track(0, 3);
  // The program change has the high bit set in its data: 0x85 must go out as 0x05, and the second
  // data byte is dropped because a program change carries only one. The step from 3072 to 3264 is
  // 192 ticks, written as 0x81 0x40.
  song.fill_track(0, 3,
                  {test::note_on(3072, 60, 100, 2), test::note_off(3264, 60, 2), test::slot(0xC2, 0x85, 0x80, 3264)});
  t.channel = 2;
  set_padded_name(t.name, "Lead");
  MidiExportResult r;
  const Bytes file = save(song, &r);
  ASSERT_TRUE(r.saved);
  EXPECT_EQ(r.format, 0);
  const Bytes want = cat({test::smf_header(0, 1, 192),
                          chunk(cat({kTempo120, kSig44, {0x00, 0xFF, 0x20, 0x01, 0x02}, name_meta("Lead      "),
                                     {0x00, 0x92, 60, 100, 0x81, 0x40, 0x82, 60, 0, 0x00, 0xC2, 0x05}, kEnd}))});
  EXPECT_EQ(test::hex(file), test::hex(want));
}

TEST(MidiExport, two_tracks_give_format_1_with_a_tempo_chunk_first) {
  test::TestSong song;
  song.fill_track(0, 0, {test::note_on(3072, 60)});
  // At 3100 the message is 28 ticks in, hence the delta 0x1C. The length 5 counts the bytes after
  // F0, including the closing F7.
  song.fill_track(0, 5, test::sysex_slots(3100, {0x43, 0x10, 0x4C, 0x00, 0xF7}));
  // A track set to kKeepChannel gets no channel prefix, while track 5 with channel 9 gets one.
  song.track(0, 0).channel = kKeepChannel;
  song.track(0, 5).channel = 9;
  // An empty text is not written and its time does not count.
  std::vector<Event> with_text = test::text_slots(3200, "");
  // The delta runs from the song start, not from the empty text: 3300 - 3072 = 228, written as
  // 0x81 0x64.
  const std::vector<Event> hi = test::text_slots(3300, "Hi", true);
  with_text.insert(with_text.end(), hi.begin(), hi.end());
  song.fill_track(0, 7, with_text);
  song.track(0, 7).channel = kKeepChannel;
  MidiExportResult r;
  const Bytes file = save(song, &r);
  ASSERT_TRUE(r.saved);
  EXPECT_EQ(r.format, 1);
  const char* blank = "          ";
  const Bytes want = cat({test::smf_header(1, 4, 192), chunk(cat({kTempo120, kSig44, kEnd})),
                          chunk(cat({name_meta(blank), {0x00, 0x90, 60, 100}, kEnd})),
                          chunk(cat({{0x00, 0xFF, 0x20, 0x01, 0x09}, name_meta(blank),
                                     {0x1C, 0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7}, kEnd})),
                          chunk(cat({name_meta(blank), {0x81, 0x64, 0xFF, 0x05, 0x02, 'H', 'i'}, kEnd}))});
  EXPECT_EQ(test::hex(file), test::hex(want));
}

TEST(MidiExport, tempo_track_writes_the_last_prestart_tempo_and_the_changes) {
  test::TestSong song;
  EngineState& s = song.state();
  song.fill_track(0, 0, {test::note_on(3072, 60)});
  std::uint16_t blocks = 0;
  Event* first = song.fill_chain({test::slot(EV_TEMPO, 100, 0, 0), test::slot(EV_TEMPO, 90, 50, 3072),
                                  test::slot(EV_TEMPO, 3, 0, 3264), test::slot(EV_TEMPO, 250, 0, 3456)},
                                 blocks);
  // The old chain goes back to the pool before its pointer is overwritten; afterwards nothing here
  // could reach its blocks. The block count has to change together with the pointer.
  release_chain(s.pool, s.tempo_play.first_event);
  s.tempo_play.first_event = first;
  s.tempo_play.block_count = blocks;
  s.tempo_track_on = 1;
  const Bytes file = save(song);
  // Only the last tempo at or before the song start is written (at 0);
  // 90.50 -> 662983 us, 3.00 counts as 4.00 -> 15000000 us, 250 -> 240000 us.
  const Bytes want = cat({test::smf_header(0, 1, 192),
                          chunk(cat({{0x00, 0xFF, 0x51, 0x03, 0x0A, 0x1D, 0xC7}, kSig44,
                                     {0x00, 0xFF, 0x20, 0x01, 0x00}, name_meta("          "), {0x00, 0x90, 60, 100},
                                     {0x81, 0x40, 0xFF, 0x51, 0x03, 0xE4, 0xE1, 0xC0},
                                     {0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xA9, 0x80}, kEnd}))});
  EXPECT_EQ(test::hex(file), test::hex(want));
  EXPECT_EQ(tempo_to_microseconds(9050), 662983u);
  EXPECT_EQ(tempo_to_microseconds(300), 15000000u);
  EXPECT_EQ(tempo_to_microseconds(25000), 240000u);
  // Read back: the same tempo changes at the same places.
  test::TestSong again;
  const MidiImportResult r = load_midi_bytes(again.state(), file.data(), file.size(), {});
  ASSERT_TRUE(r.loaded);
  // The file holds three tempos, but the loaded chain has four events: one at 0 comes before those
  // at 3072, 3264 and 3456.
  EXPECT_EQ(test::event_times(again.state().tempo_play.first_event),
            (std::vector<std::uint32_t>{0, 3072, 3264, 3456}));
}

TEST(MidiExport, track_parameters_are_asked_about_and_not_applied) {
  test::TestSong song;
  song.fill_track(0, 0, {test::note_on(3072, 60), test::note_off(3100, 60)});
  song.track(0, 0).transpose = 12;
  int asked = 0;
  MidiExportResult r;
  // Answering false cancels the save, so no bytes may be left behind.
  Bytes file = save(song, &r, [&](const FileMessage& q) {
    ++asked;
    EXPECT_STREQ(q.text, kMidiParametersNotSaved.text);
    return false;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(r.saved);
  EXPECT_TRUE(file.empty());
  file = save(song, &r);
  ASSERT_TRUE(r.saved);
  // Key 60 must appear as it is; with the transpose of 12 applied it would be 72.
  const Bytes notes = {0x00, 0x90, 60, 100};
  EXPECT_NE(std::search(file.begin(), file.end(), notes.begin(), notes.end()), file.end())
      << "the note is written untransposed";
  // Mute, quantize and port are not asked about.
  song.track(0, 0).transpose = 0;
  song.track(0, 0).mute = 1;
  song.track(0, 0).port = 3;
  // The next callback counts and also declines, so an unexpected question would show up both in
  // asked and as a failed save.
  asked = 0;
  (void)save(song, &r, [&](const FileMessage&) { return ++asked, false; });
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(r.saved);
}

TEST(MidiExport, no_data_and_unwritable_paths_are_reported) {
  test::TestSong song;
  song.fill_track(0, 0, {});  // an empty chain is no data
  MidiExportResult r;
  (void)save(song, &r);
  EXPECT_FALSE(r.saved);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_STREQ(r.messages[0].text, kMidiNoData.text);
  // With a note in the pattern there is data to save, so the failure below comes from the path.
  song.fill_track(0, 1, {test::note_on(3072, 60)});
  r = save_midi_file(song.state(), 0, "/nonexistent/dir/x.mid", kYes);
  EXPECT_FALSE(r.saved);
}

TEST(MidiExport, prestart_events_are_written_at_time_0) {
  test::TestSong song;
  song.fill_track(0, 0, {test::note_on(1000, 60), test::note_on(3072, 62)});
  song.track(0, 0).channel = kKeepChannel;
  const Bytes file = save(song);
  // Both notes have delta 0: the one at 1000 is moved up to the song start, where the one at 3072
  // already lies. Only the end of the file is compared, which leaves out the header and the
  // opening metas.
  const Bytes tail = {0x00, 0x90, 60, 100, 0x00, 0x90, 62, 100, 0x00, 0xFF, 0x2F, 0x00};
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(Bytes(file.end() - static_cast<long>(tail.size()), file.end()), tail);
}

}  // namespace
}  // namespace qvx
