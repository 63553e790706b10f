/*
 * Builds small MIDI files byte by byte, imports them into a test song and checks what the song
 * then holds. The usual path is that format0, format1 or smf_header with mtrk make the bytes, load
 * hands them to the importer, and events_of reads the resulting chain back as plain values.
 * Messages and note counts are checked beside the song state, since a load can succeed with a
 * warning, or stop partway and keep the tracks made before. Song time starts at 3072 and a quarter
 * note is 192 ticks, which explains many of the expected numbers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "files/midi_import.h"
#include "model/chain_check.h"
#include "model/chain_edit.h"
#include "smf_builder.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::Bytes;
using test::cat;
using test::format0;
using test::format1;
using test::mtrk;
using test::smf_header;

// The options are given by position. As the tests use them, the first erases the song, the second
// keeps the old tempo and signature events, and the third loads the file's tempo and signatures,
// so {false, true, true} is a keep-old load with tempo.
MidiImportResult load(test::TestSong& song, const Bytes& b, MidiImportOptions o = {}) {
  return load_midi_bytes(song.state(), b.data(), b.size(), o);
}

// Keeps the order of the messages, so one vector comparison checks their content, order and number
// together.
std::vector<std::string> texts(const MidiImportResult& r) {
  std::vector<std::string> out;
  for (const FileMessage& m : r.messages) out.emplace_back(m.text);
  return out;
}

// (time, kind, data1, data2) of every event of a chain.
struct Ev {
  std::uint32_t time;
  std::uint8_t kind, d1, d2;
  // Compares all four fields, which lets a test compare whole vectors: a missing, extra or
  // misplaced event fails as well as a wrong one.
  bool operator==(const Ev&) const = default;
};
// Stands in the same namespace as Ev so that GoogleTest finds it when a comparison fails. The
// bytes are cast to int because the stream would write a uint8_t as a character. The kind is in
// hex to read as a status byte, and the base goes back to decimal for the data.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << e.time << ", 0x" << std::hex << int(e.kind) << ", " << std::dec << int(e.d1) << ", " << int(e.d2)
            << "}";
}
std::vector<Ev> events_of(const Event* first) {
  std::vector<Ev> out;
  // The walk ends at EV_END, or at an event standing in slot kLinkNextSlot, and neither goes into
  // the result. A text or sysex gives one element however many slots it fills, with just its first
  // two data bytes, so tests that care about the rest look at the slots themselves.
  for (const Event* e = first; event_kind(e) != EV_END && slot_index(e) != kLinkNextSlot; e = next_event(e))
    out.push_back({event_time(e), event_kind(e), event_data1_raw(e), event_data2_raw(e)});
  return out;
}

// Two events but one note: the tests of notes_in_file and notes_loaded count 1 for each copy of
// these bytes.
const Bytes kTwoNotes = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};  // on at 0, off 96 file ticks later

TEST(MidiImport, division_converts_file_ticks_to_192_per_quarter_from_the_song_start) {
  struct Case {
    int division;
    std::uint32_t off_time;
  };
  // The off is 96 file ticks after the start, which is 96 * 192 / division song ticks: 192 at
  // division 96, 96 at division 192, and 38.4 at division 480, where the fraction is dropped.
  for (const Case c : {Case{96, 3072 + 192}, Case{480, 3072 + 38}, Case{192, 3072 + 96}}) {
    test::TestSong song;
    const MidiImportResult r = load(song, format0(c.division, kTwoNotes));
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.format, 0);
    EXPECT_EQ(events_of(song.track(0, 0).first_event),
              (std::vector<Ev>{{3072, 0x90, 60, 100}, {c.off_time, 0x80, 60, 0}}))
        << "division " << c.division;
    EXPECT_TRUE(test::ledger_ok(song.state()));
  }
  // A delta of 480 at division 480 is one quarter: 192 ticks.
  test::TestSong song;
  // The delta 0x83 0x60 is a two-byte variable-length number: 3 * 128 + 96 = 480.
  ASSERT_TRUE(load(song, format0(480, {0x83, 0x60, 0x90, 60, 100})).loaded);
  EXPECT_EQ(event_time(song.track(0, 0).first_event), 3072u + 192u);
}

TEST(MidiImport, tempo_rounds_and_clamps_and_rebuilds_the_tempo_track) {
  // The result is in hundredths of a BPM: 60,000,000 / 500,000 is 120 BPM, so 12000. The range is
  // 100 to 25000: 60,000 microseconds would be 1000 BPM and is held at 250, and zero gives the
  // same upper limit instead of a division by zero.
  EXPECT_EQ(tempo_from_microseconds(500000), 12000);
  EXPECT_EQ(tempo_from_microseconds(333333), 18000);
  EXPECT_EQ(tempo_from_microseconds(60000), 25000);
  EXPECT_EQ(tempo_from_microseconds(0), 25000);
  EXPECT_EQ(tempo_from_microseconds(0xFFFFFF), 358);  // 3.576 rounds up
  EXPECT_EQ(tempo_from_microseconds(70000000), 100);  // 0.86 BPM

  test::TestSong song;
  // 100 BPM at 0, 150 BPM one quarter on; a note so the chunk makes a track.
  const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x60, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80};
  // The three tempo bytes are microseconds per quarter, high byte first: 0x0927C0 is 600,000 (100
  // BPM) and 0x061A80 is 400,000 (150 BPM). The second follows 0x60 = 96 file ticks later, one
  // quarter at division 96, hence 3264 below.
  const MidiImportResult r = load(song, format1(96, tempo, {kTwoNotes}));
  ASSERT_TRUE(r.loaded) << testing::PrintToString(texts(r));
  EngineState& s = song.state();
  EXPECT_EQ(s.tempo, 10000);
  EXPECT_EQ(s.tempo_track_on, 1);
  // Tempo events carry whole BPM, while s.tempo is in hundredths. The event at 0, before the start
  // of the song, takes the file's first tempo too; in a song whose tempo track is left alone it
  // reads 120.
  EXPECT_EQ(events_of(s.tempo_play.first_event),
            (std::vector<Ev>{{0, EV_TEMPO, 100, 0}, {3072, EV_TEMPO, 100, 0}, {3264, EV_TEMPO, 150, 0}}));
  EXPECT_TRUE(test::ledger_ok(s));
}

TEST(MidiImport, signatures_go_to_the_fixed_signature_and_the_signature_track) {
  test::TestSong song;
  // 3/4 at file time 48 (placed at 3072 whatever its time), 6/8 at file time 320.
  const Bytes sigs = {0x30, 0xFF, 0x58, 0x04, 3, 2, 24, 8, 0x82, 0x10, 0xFF, 0x58, 0x04, 6, 3, 24, 8};
  ASSERT_TRUE(load(song, format1(96, sigs, {kTwoNotes})).loaded);
  EngineState& s = song.state();
  // The fixed signature in chain a takes just the first signature of the file, while chain b takes
  // the whole list.
  EXPECT_EQ(events_of(s.signature_chain_a.first_event), (std::vector<Ev>{{3072, EV_SIGNATURE, 3, 4}}));
  EXPECT_EQ(events_of(s.signature_chain_b.first_event),
            (std::vector<Ev>{{3072, EV_SIGNATURE, 3, 4}, {3072 + 640, EV_SIGNATURE, 6, 8}}));
  EXPECT_EQ(s.signature_track_on, 1);
  // Playback must point at the signature track's own chain, not at a copy or at the fixed
  // signature, once that track is switched on.
  EXPECT_EQ(s.signature_play.first_event.load(), s.signature_chain_b.first_event.load());
  // The right locator: the end of the material rounded up to a 3/4 bar.
  EXPECT_EQ(s.left_locator, 3072);
  // The note ends at 3072 + 192, and a 3/4 bar is 3 * 192 = 576 ticks, so the locator lands one
  // bar after the start. The 6/8 signature lies later, at 3712, and does not push it further.
  EXPECT_EQ(s.right_locator, 3072 + 576);
  EXPECT_TRUE(test::ledger_ok(s));
}

// The tempo chunk of a format 1 file is a track as well when it holds
// channel or system-exclusive messages; without them it gives only the
// tempo and signatures, as always.
TEST(MidiImport, format1_first_chunk_is_a_track_when_it_holds_messages) {
  const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0};  // 100 BPM
  const Bytes cond_name = {0x00, 0xFF, 0x03, 0x04, 'C', 'o', 'n', 'd'};
  const Bytes text = {0x00, 0xFF, 0x01, 0x02, 'h', 'i'};
  const Bytes sysex = {0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7};
  // A chunk with a name but no events makes no track, so in the cases below the bass takes the
  // next track directly and no empty track is left between.
  const Bytes name_only = {0x00, 0xFF, 0x03, 0x05, 'E', 'm', 'p', 't', 'y'};
  const Bytes bass = cat({{0x00, 0xFF, 0x03, 0x03, 'B', 'a', 's'}, kTwoNotes});
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> names;  // the tracks made, in order
    std::vector<std::size_t> events;
    std::uint64_t notes;
  };
  // Names and tempos do not become events of the track, but a text does once the name is already
  // taken: the file of one chunk has "hi" and two note events, which makes 3. Texts alone do not
  // turn the first chunk into a track; the sysex does, and without a name event that track is
  // called " Midifile ". Names are padded with spaces to ten characters.
  const Case cases[] = {
      {"notes in the tempo chunk", format1(96, cat({cond_name, kTwoNotes, tempo}), {name_only, bass}),
       {"Cond      ", "Bas       "}, {2, 2}, 2},
      {"a file of one chunk", format1(96, cat({cond_name, text, tempo, kTwoNotes}), {}), {"Cond      "}, {3, 0}, 1},
      {"system exclusive only", format1(96, cat({tempo, sysex}), {bass}), {" Midifile ", "Bas       "}, {1, 2}, 1},
      {"tempo, names and texts only", format1(96, cat({cond_name, text, tempo}), {name_only, bass}),
       {"Bas       "}, {2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    const MidiImportResult r = load(song, c.file);
    ASSERT_TRUE(r.loaded);
    EXPECT_TRUE(r.messages.empty()) << testing::PrintToString(texts(r));
    EXPECT_EQ(song.state().tempo, 10000) << "the tempo chunk's tempo loads either way";
    EXPECT_EQ(song.state().tempo_track_on, 1);
    for (std::size_t t = 0; t < c.names.size(); ++t) {
      const TrackParams& tp = song.track(0, static_cast<int>(t));
      ASSERT_EQ(tp.has_data, 1) << "track " << t + 1;
      EXPECT_STREQ(tp.name, c.names[t].c_str());
      EXPECT_EQ(events_of(tp.first_event).size(), c.events[t]) << "track " << t + 1;
    }
    // The track after the last expected one must be free. This is what catches a track made from
    // the name-only chunk or from a tempo chunk without messages.
    EXPECT_EQ(song.track(0, static_cast<int>(c.names.size())).has_data, 0);
    EXPECT_EQ(r.notes_in_file, c.notes);
    EXPECT_EQ(r.notes_loaded, c.notes);
    EXPECT_TRUE(test::ledger_ok(song.state()));
  }
}

TEST(MidiImport, track_channel_name_and_parameters) {
  struct Case {
    const char* what;
    Bytes events;
    std::uint8_t channel;
    const char* name;
  };
  // Channels count from 0, so file channel 3 is 2, and 16 stands for a track whose messages use
  // more than one channel. A channel prefix event beats the channel of the messages. Names are cut
  // or padded to ten characters: the twelve characters "Title is lon" become "Title is l". A name
  // of spaces alone counts as no name.
  const Case cases[] = {
      {"channels 1 and 10", {0x00, 0x90, 60, 1, 0x00, 0x99, 36, 1}, 16, " Midifile "},
      {"only channel 3", {0x00, 0x92, 60, 1, 0x00, 0x82, 60, 0}, 2, " Midifile "},
      {"channel prefix wins", {0x00, 0xFF, 0x20, 0x01, 0x05, 0x00, 0x92, 60, 1}, 5, " Midifile "},
      {"all-space name", {0x00, 0xFF, 0x03, 0x02, ' ', 0x00, 0x00, 0xC0, 5}, 0, " Midifile "},
      {"zero bytes in a name are spaces", {0x00, 0xFF, 0x03, 0x03, 'A', 0x00, 'B', 0x00, 0xC0, 5}, 0, "A B       "},
      {"later names are skipped",
       {0x00, 0xFF, 0x03, 0x01, 'X', 0x00, 0xFF, 0x04, 0x01, 'Y', 0x00, 0xC0, 5}, 0, "X         "},
      {"text at time 0 names the track",
       {0x00, 0xFF, 0x01, 0x0C, 'T', 'i', 't', 'l', 'e', ' ', 'i', 's', ' ', 'l', 'o', 'n', 0x00, 0xC0, 5}, 0,
       "Title is l"},
      {"text later does not", {0x10, 0xFF, 0x01, 0x02, 'H', 'i', 0x00, 0xC0, 5}, 0, " Midifile "},
  };
  for (const Case& c : cases) {
    test::TestSong song;
    TrackParams& t = song.track(0, 0);
    // Puts old settings into the free track the import will use. The transposition and the loop
    // must go back to their defaults, or the new material would play with the settings of what was
    // there before, while the port has to survive.
    t.transpose = 5;
    t.loop_end = 6000;
    t.port = 2;
    ASSERT_TRUE(load(song, format0(96, c.events), {false, false, true}).loaded) << c.what;
    EXPECT_EQ(t.channel, c.channel) << c.what;
    EXPECT_STREQ(t.name, c.name) << c.what;
    EXPECT_EQ(t.transpose, 0) << c.what;
    EXPECT_EQ(t.loop_end, kNoLoop) << c.what;
    EXPECT_EQ(t.port, 2) << c.what << ": the port is not the file's business";
    EXPECT_TRUE(test::ledger_ok(song.state())) << c.what;
  }
}

TEST(MidiImport, running_status_sysex_and_text_events) {
  test::TestSong song;
  const Bytes events = {
      0x00, 0x90, 60, 100,                                // note on
      0x00, 62, 100,                                      // running status
      0x00, 0xFF, 0x06, 0x01, 'M',                        // marker between (keeps running status)
      0x00, 64, 0,                                        // running status after a meta
      0x00, 0xC1, 0x85,                                   // program change, data byte with bit 7
      0x00, 0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7,     // sysex
      0x00, 0xFF, 0x05, 0x03, 'l', 0xE9, 'a',             // lyric with a non-ASCII byte
      0x00, 0xFF, 0x01, 0x00,                             // empty text: nothing to keep
  };
  ASSERT_TRUE(load(song, format0(96, events)).loaded);
  const Event* first = song.track(0, 0).first_event;
  const std::vector<test::SlotView> slots = test::chain_slots(first);
  // Bytes not given stay zero, which matches the zero padding expected in the last slot of a long
  // event.
  auto sv = [](std::initializer_list<std::uint8_t> b) {
    test::SlotView v{};
    std::copy(b.begin(), b.end(), v.b);
    return v;
  };
  // A slot is six bytes: two data bytes, the time with its low byte first (0x00, 0x0C is 3072), a
  // byte that holds the text type for the lyric, and the kind. Longer events go on in slots of six
  // plain bytes. The sysex is stored without F0 but with its closing F7, a text ends with a zero,
  // the byte 0xE9 becomes '?', and the program byte 0x85 loses its top bit and becomes 5.
  const std::vector<test::SlotView> want = {
      sv({60, 100, 0x00, 0x0C, 0, 0x90}), sv({62, 100, 0x00, 0x0C, 0, 0x90}),
      sv({'M', 0, 0x00, 0x0C, 0, EV_TEXT}), sv({64, 0, 0x00, 0x0C, 0, 0x90}),
      sv({0x05, 0, 0x00, 0x0C, 0, 0xC1}), sv({0x43, 0x10, 0x00, 0x0C, 0, EV_SYSEX}),
      sv({0x4C, 0x00, 0xF7, 0, 0, 0}), sv({'l', '?', 0x00, 0x0C, kTextLyric, EV_TEXT}),
      sv({'a', 0, 0, 0, 0, 0}),
  };
  EXPECT_EQ(slots, want);
  EXPECT_TRUE(test::chain_ok(song.pool(), first, song.track(0, 0).block_count));
}

TEST(MidiImport, long_text_keeps_200_characters_and_sysex_spans_blocks) {
  test::TestSong song;
  // The length bytes 0x82 0x2C are 2 * 128 + 44 = 300, well over the 200 characters that are kept.
  // The rest must still be skipped, or the sysex after it would be read from the middle of the
  // text.
  Bytes events = {0x00, 0xFF, 0x01, 0x82, 0x2C};  // 300 characters
  for (int i = 0; i < 300; ++i) events.push_back(static_cast<std::uint8_t>('a' + i % 26));
  Bytes sysex = {0x00, 0xF0, 0x82, 0x00};  // 256 bytes after F0
  for (int i = 0; i < 255; ++i) sysex.push_back(static_cast<std::uint8_t>(i & 0x7F));
  sysex.push_back(0xF7);
  const MidiImportResult r = load(song, format0(96, cat({events, sysex})));
  ASSERT_TRUE(r.loaded);
  const TrackParams& t = song.track(0, 0);
  const Event* text = t.first_event;
  // The first slot holds two bytes and each further slot six, rounded up. The 201 bytes leave 199
  // for further slots, which takes 34, so the text has 35 slots.
  EXPECT_EQ(event_slot_count(text), 1 + (201 - 2 + 5) / 6);  // 200 characters and the zero
  const Event* sx = next_event(text);
  EXPECT_EQ(event_kind(sx), EV_SYSEX);
  // All 256 bytes are kept, F7 included, as the limit for texts does not apply to sysex: 254 bytes
  // after the first two need 43 more slots, 44 in all. Together with the text that is 79 slots,
  // more than two blocks of 32 can hold.
  EXPECT_EQ(event_slot_count(sx), 1 + (256 - 2 + 5) / 6);
  EXPECT_GE(t.block_count, 2);
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST(MidiImport, note_order_repair_ends_the_sounding_note_before_the_new_one) {
  test::TestSong song;
  // C4 on, C4 on again at tick 96 with its off written after it.
  const Bytes events = {0x00, 0x90, 60, 100, 0x60, 0x90, 60, 90, 0x00, 0x80, 60, 0, 0x60, 0x80, 60, 0};
  // Left as written, the off at 3264 would end the note that has just begun, and the first note
  // would have no end of its own. The repair moves the off before the new on at the same time and
  // leaves the times alone.
  ASSERT_TRUE(load(song, format0(96, events)).loaded);
  EXPECT_EQ(events_of(song.track(0, 0).first_event),
            (std::vector<Ev>{{3072, 0x90, 60, 100}, {3264, 0x80, 60, 0}, {3264, 0x90, 60, 90}, {3456, 0x80, 60, 0}}));

  // Without an earlier note sounding nothing moves; another channel does not count.
  Event chain_events[] = {test::note_on(3072, 60, 100, 1), test::note_on(3100, 60), test::note_off(3100, 60),
                          test::note_off(3200, 60, 1)};
  const Event* first =
      song.fill_track(0, 1, std::vector<Event>(std::begin(chain_events), std::end(chain_events)));
  // The repair works on the chain in place, so it can be tested without a file. Here the sounding
  // note is on another channel (0x91), so the on and off at 3100 belong to one note of no length.
  // Swapping them would leave that note without an end, so the order has to stay.
  repair_note_order(const_cast<Event*>(first));
  EXPECT_EQ(events_of(first), (std::vector<Ev>{{3072, 0x91, 60, 100}, {3100, 0x90, 60, 100}, {3100, 0x80, 60, 0},
                                               {3200, 0x81, 60, 0}}));
}

// Karaoke files put the syllable between the new note on and the stop of
// the sounding note: the repair looks past it (and past other events that
// are not channel messages at that time), but not past a channel message.
TEST(MidiImport, note_order_repair_looks_past_lyrics_and_texts_at_the_same_time) {
  const Bytes lyric = {0xFF, 0x05, 0x02, 'l', 'a'};
  const Bytes text = {0xFF, 0x01, 0x01, 'x'};
  struct Case {
    const char* what;
    Bytes between;  // events (each with delta 0) between the new note on and the stop
    bool repaired;
  } cases[] = {
      {"a lyric", cat({{0x00}, lyric}), true},
      {"a lyric and a text", cat({{0x00}, lyric, {0x00}, text}), true},
      {"a sysex", {0x00, 0xF0, 0x02, 0x01, 0xF7}, true},
      {"a controller", {0x00, 0xB0, 7, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    // The second on comes at 96 file ticks, which is 3264. The events between and the stop all
    // have delta 0, so they share that time, and the last off follows at 3456.
    const Bytes events = cat({{0x00, 0x90, 60, 100, 0x60, 0x90, 60, 90}, c.between, {0x00, 0x80, 60, 0, 0x60, 0x80, 60, 0}});
    ASSERT_TRUE(load(song, format0(96, events)).loaded);
    std::vector<Ev> notes;
    // Keeps the notes alone, so the comparison is about the order of ons and offs and says nothing
    // about where the lyric, sysex or controller ends up.
    for (const Ev& e : events_of(song.track(0, 0).first_event))
      if (e.kind == 0x90 || e.kind == 0x80) notes.push_back(e);
    const std::vector<Ev> ends_first = {{3072, 0x90, 60, 100}, {3264, 0x80, 60, 0}, {3264, 0x90, 60, 90},
                                        {3456, 0x80, 60, 0}};
    const std::vector<Ev> as_written = {{3072, 0x90, 60, 100}, {3264, 0x90, 60, 90}, {3264, 0x80, 60, 0},
                                        {3456, 0x80, 60, 0}};
    EXPECT_EQ(notes, c.repaired ? ends_first : as_written);
    EXPECT_TRUE(test::ledger_ok(song.state()));
  }
}

// Each case: a good chunk, then a hostile one. The good track stays, the
// hostile chain is free space again, the ledger holds.
TEST(MidiImport, hostile_chunks_stop_with_their_message_and_leave_the_song_consistent) {
  const std::string unknown = kMidiUnknownMessage.text;
  struct Case {
    const char* what;
    Bytes hostile_chunk;  // complete chunk bytes, header included
  };
  // Several cases begin with a valid note on, so a chain has already been started when the error
  // is met and has to be given back. The last byte sequences test the limits of the reader: six
  // bytes are too many for a delta or a length, though five are accepted, as the test of times
  // beyond the time line shows. The second argument of mtrk, 400, is a false chunk length.
  const Case cases[] = {
      {"running status at the chunk start", mtrk({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00})},
      {"status byte F1-FE", mtrk({0x00, 0x90, 60, 100, 0x00, 0xF8, 0x00, 0xFF, 0x2F, 0x00})},
      {"F7 packet", mtrk({0x00, 0x90, 60, 100, 0x00, 0xF7, 0x01, 0x01, 0x00, 0xFF, 0x2F, 0x00})},
      {"delta time of six bytes", mtrk({0x00, 0x90, 60, 100, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x80, 60, 0})},
      {"sysex without F7", mtrk({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x03, 0x01, 0x02, 0x03, 0x00, 0x90, 60, 0})},
      {"meta longer than the chunk", mtrk({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x40, 'a', 'b'})},
      {"meta length of six bytes", mtrk({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"channel message cut by the chunk end", mtrk({0x00, 0x90, 60, 100, 0x00, 0x90, 60})},
      {"chunk length beyond the file", mtrk({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00}, 400)},
      {"chunk header cut short", {'M', 'T', 'r', 'k', 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    test::TestSong song;
    const std::int32_t free_before = song.pool().free_block_count;
    // The header announces three chunks: an empty tempo chunk, the good one, which becomes track
    // 1, and the hostile one, which would have become track 2.
    const Bytes file = cat({smf_header(1, 3, 96), mtrk(test::kEndOfTrack), mtrk(cat({kTwoNotes, test::kEndOfTrack})),
                            c.hostile_chunk});
    const MidiImportResult r = load(song, file);
    const bool cut_header = std::string(c.what) == "chunk header cut short";
    if (cut_header) {
      // Fewer chunks than announced: the reading simply ends.
      EXPECT_TRUE(r.loaded) << c.what;
    } else {
      EXPECT_FALSE(r.loaded) << c.what;
      EXPECT_EQ(texts(r), std::vector<std::string>{unknown}) << c.what;
    }
    const TrackParams& good = song.track(0, 0);
    EXPECT_EQ(good.has_data, 1) << c.what;
    EXPECT_EQ(events_of(good.first_event).size(), 2u) << c.what;
    EXPECT_EQ(song.track(0, 1).has_data, 0) << c.what;
    // The good track's blocks are the only ones that may be missing from the free count. A hostile
    // chain that was dropped but not released would make the count too low, even though track 2
    // looks empty.
    EXPECT_EQ(song.pool().free_block_count, free_before - good.block_count) << c.what;
    EXPECT_TRUE(test::ledger_ok(song.state())) << c.what;
  }
}

TEST(MidiImport, headers_that_are_refused) {
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const std::string wrong = kMidiWrongFormat.text;
  // Three messages are told apart: no header found, a header of a kind that is not supported, and
  // a header that is damaged. The scan for the header gives up at a 0xFF byte and after 200 bytes,
  // hence the 201 zeros. In 0xE728 the top bit marks SMPTE time instead of ticks per quarter.
  // Division 0 must be refused, since file times are divided by it.
  const Case cases[] = {
      {"empty file", {}, kMidiNoHeader.text},
      {"text, no header", {'h', 'e', 'l', 'l', 'o'}, kMidiNoHeader.text},
      {"0xFF ends the scan", cat({{0xFF}, format0(96, kTwoNotes)}), kMidiNoHeader.text},
      {"header beyond 200 bytes", cat({Bytes(201, 0), format0(96, kTwoNotes)}), kMidiNoHeader.text},
      {"SMPTE division", format0(0xE728, kTwoNotes), wrong},
      {"format 2", cat({smf_header(2, 1, 96), mtrk(test::kEndOfTrack)}), wrong},
      {"header cut short", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, kMidiUnknownMessage.text},
      {"header length beyond the file", cat({smf_header(0, 1, 96, 80), mtrk(kTwoNotes)}), kMidiUnknownMessage.text},
      {"division 0", format0(0, kTwoNotes), kMidiUnknownMessage.text},
  };
  for (const Case& c : cases) {
    test::TestSong song;
    // Gives the song something to lose, so that the check below can show that the song is left
    // alone until the header has been accepted.
    song.fill_track(0, 5, {test::note_on(3072, 1)});
    const MidiImportResult r = load(song, c.file);
    EXPECT_FALSE(r.loaded) << c.what;
    EXPECT_EQ(texts(r), std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(song.track(0, 5).has_data, 1) << c.what << ": a refused file erases nothing";
    EXPECT_TRUE(test::ledger_ok(song.state())) << c.what;
  }
}

TEST(MidiImport, wrappers_before_the_header_and_foreign_chunks_are_skipped) {
  Bytes riff = {'R', 'I', 'F', 'F', 0x40, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0x30, 0, 0, 0};
  const Bytes foreign = {'J', 'u', 'n', 'k', 0, 0, 0, 3, 1, 2, 3};
  // The header says 8 bytes instead of 6, so its two extra bytes must be skipped by the stated
  // length. It also announces one chunk, and the music still loads after the foreign one, so
  // foreign chunks do not use up that count. The four bytes at the end are too few for a chunk
  // header and must not turn the load into a failure.
  const Bytes file = cat({riff, smf_header(0, 1, 96, 8), {0, 0}, foreign, mtrk(cat({kTwoNotes, test::kEndOfTrack})),
                          {'L', 'I', 'S', 'T'}});
  test::TestSong song;
  const MidiImportResult r = load(song, file);
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(events_of(song.track(0, 0).first_event).size(), 2u);
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST(MidiImport, tracks_spill_into_the_following_patterns_and_run_out) {
  test::TestSong song(2);
  EngineState& s = song.state();
  // Patterns count from 0, so this is pattern 15, with one normal pattern left after it. That
  // makes the tracks run out after 47 of the 60 chunks.
  s.current_pattern = 14;
  song.fill_track(14, 0, {test::note_on(3072, 1)});  // taken: loading starts at track 2
  std::vector<Bytes> chunks(60, cat({kTwoNotes}));
  Bytes file = smf_header(1, 61, 96);
  file = cat({file, mtrk(test::kEndOfTrack)});
  for (const Bytes& c : chunks) file = cat({file, mtrk(cat({c, test::kEndOfTrack}))});
  const MidiImportResult r = load(song, file, {false, false, true});
  EXPECT_FALSE(r.loaded);
  // Running out stops the load with this message alone, without the one about spilling, and the
  // tracks already made stay in the song.
  EXPECT_EQ(texts(r), std::vector<std::string>{kMidiOutOfTracks.text});
  // 23 tracks in pattern 15, 24 in pattern 16, then no free track.
  int loaded = 0;
  for (int p = 0; p < kPatterns; ++p)
    for (int t = 0; t < kTracks; ++t) loaded += song.track(p, t).has_data;
  EXPECT_EQ(loaded, 1 + 23 + 24);
  // The parallel pattern is not used for overflow, even when there is no other place left.
  EXPECT_EQ(song.track(kParallelPattern, 0).has_data, 0);
  EXPECT_TRUE(test::ledger_ok(s));

  test::TestSong song2;
  Bytes file2 = cat({smf_header(1, 27, 96), mtrk(test::kEndOfTrack)});
  for (int i = 0; i < 26; ++i) file2 = cat({file2, mtrk(cat({kTwoNotes, test::kEndOfTrack}))});
  const MidiImportResult r2 = load(song2, file2);
  EXPECT_TRUE(r2.loaded);
  // 26 chunks fill the 24 tracks of pattern 1 and two of pattern 2. This is a warning: the load
  // still counts as successful.
  EXPECT_EQ(texts(r2), std::vector<std::string>{kMidiSpilled.text});
  EXPECT_EQ(song2.track(1, 1).has_data, 1);
  EXPECT_EQ(song2.track(1, 2).has_data, 0);
}

TEST(MidiImport, more_than_66_chunks_are_not_read) {
  test::TestSong song(2);
  // One tempo chunk and 69 music chunks. Of the 66 that are read, 65 hold music: 24 + 24 + 17, so
  // the last one lands in pattern 3, track 17.
  Bytes file = cat({smf_header(1, 70, 96), mtrk(test::kEndOfTrack)});
  for (int i = 0; i < 69; ++i) file = cat({file, mtrk(cat({kTwoNotes, test::kEndOfTrack}))});
  const MidiImportResult r = load(song, file);
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(texts(r), (std::vector<std::string>{kMidiSpilled.text, kMidiTooManyChunks.text}));
  EXPECT_EQ(song.track(2, 16).has_data, 1);  // the 65th music chunk
  EXPECT_EQ(song.track(2, 17).has_data, 0);
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST(MidiImport, chunks_that_do_not_fit_the_pool_are_left_out) {
  // One unit: 317 free blocks. Running-status program changes take two file
  // bytes per event, far fewer than the estimate of 96 bytes a block.
  Bytes dense = {0x00, 0xC0, 0x01};
  for (int i = 0; i < 12000; ++i) dense.insert(dense.end(), {0x00, 0x02});
  Bytes huge = {0x00, 0xC0, 0x01};
  for (int i = 0; i < 20000; ++i) huge.insert(huge.end(), {0x00, 0x02});  // 40 KB: skipped by the estimate
  test::TestSong song(1);
  // The dense chunk has 12,001 events, which at 32 a block need 376 blocks, more than the whole
  // pool has free; the huge one needs still more. Both are passed over and the reading goes on
  // with the next chunk.
  const MidiImportResult r = load(song, format1(96, {}, {kTwoNotes, huge, dense, kTwoNotes}));
  EXPECT_TRUE(r.loaded);
  // Two chunks are left out, but the message comes once.
  EXPECT_EQ(texts(r), std::vector<std::string>{kMidiTooBig.text});
  EXPECT_EQ(song.track(0, 0).has_data, 1);
  EXPECT_EQ(song.track(0, 1).has_data, 1) << "the last small chunk still fits";
  EXPECT_EQ(song.track(0, 2).has_data, 0);
  EXPECT_TRUE(test::ledger_ok(song.state()));
  EXPECT_GE(song.pool().free_block_count, 1);
}

// Chunks after those the header announces are not read, but their notes
// are counted: the caller can tell that the song lacks them.
TEST(MidiImport, notes_of_chunks_not_read_are_counted) {
  const Bytes three_notes = cat({kTwoNotes, kTwoNotes, kTwoNotes});
  struct Case {
    const char* what;
    Bytes file;
    std::uint64_t in_file, loaded;
    int not_announced;
  };
  // The count includes the tempo chunk, so lowering it by one hides the chunk with three notes,
  // and lowering it by two hides both music chunks. The bytes of the chunks stay the same, so
  // notes_in_file is 4 in all three cases while notes_loaded drops from 4 to 1 to 0.
  const Bytes announced_one = format1(96, {}, {kTwoNotes, three_notes});  // says 3 chunks, holds 3
  Bytes says_two = announced_one;
  says_two[11] = 2;  // the chunk count's low byte
  Bytes says_one = announced_one;
  says_one[11] = 1;
  const Case cases[] = {
      {"every chunk announced", announced_one, 4, 4, 0},
      {"the last chunk not announced", says_two, 4, 1, 1},
      {"only the tempo chunk announced", says_one, 4, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    const MidiImportResult r = load(song, c.file);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.notes_in_file, c.in_file);
    EXPECT_EQ(r.notes_loaded, c.loaded);
    EXPECT_EQ(r.chunks_not_announced, c.not_announced);
    EXPECT_TRUE(test::ledger_ok(song.state()));
  }
}

// A chunk is refused only when the chain it really makes would not fit:
// the free blocks but the last one, which is never written.
TEST(MidiImport, a_chunk_loads_exactly_when_its_chain_fits_the_free_blocks) {
  for (const int extra : {0, 1}) {
    test::TestSong song(1);
    const int free_blocks = song.pool().free_block_count;
    // Notes without running status, four bytes an event: a chain of
    // free_blocks - 1 blocks holds 32 events a block with the end in its
    // last slot.
    const int events = 32 * (free_blocks - 1) - 1 + extra;
    Bytes notes;
    for (int i = 0; i < events; ++i)
      notes.insert(notes.end(), {0x00, static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), 60, 100});
    const MidiImportResult r = load(song, format0(96, notes), {false, false, false});
    ASSERT_TRUE(r.loaded);
    // The events alternate between on and off and begin with an on, so an odd number of events has
    // one more on than offs; adding 1 before halving counts it. The notes are counted even when
    // the chunk is then left out.
    EXPECT_EQ(r.notes_in_file, static_cast<std::uint64_t>((events + 1) / 2));
    if (extra == 0) {
      EXPECT_TRUE(r.messages.empty()) << testing::PrintToString(texts(r));
      ASSERT_EQ(song.track(0, 0).has_data, 1);
      EXPECT_EQ(song.track(0, 0).block_count, free_blocks - 1);
      EXPECT_EQ(events_of(song.track(0, 0).first_event).size(), static_cast<std::size_t>(events));
      EXPECT_EQ(r.notes_loaded, r.notes_in_file);
    } else {
      EXPECT_EQ(texts(r), std::vector<std::string>{kMidiTooBig.text});
      EXPECT_EQ(song.track(0, 0).has_data, 0);
      EXPECT_EQ(r.chunks_not_loaded, 1);
      EXPECT_EQ(r.notes_loaded, 0u);
    }
    EXPECT_TRUE(test::ledger_ok(song.state()));
  }
}

TEST(MidiImport, keep_old_places_the_file_tempo_and_signatures_from_the_current_row) {
  test::TestSong song;
  EngineState& s = song.state();
  s.song_row = &s.arrangement.load()[1];  // row 2 starts at 9216
  // Old tempo changes before and after the row start; a 3/4 signature track.
  std::uint16_t blocks = 0;
  Event* first = song.fill_chain({test::slot(EV_TEMPO, 100, 0, 0), test::slot(EV_TEMPO, 90, 0, 6000),
                                  test::slot(EV_TEMPO, 80, 0, 9216), test::slot(EV_TEMPO, 70, 0, 12000)},
                                 blocks);
  // The old chain goes back to the pool before its pointer is replaced. Otherwise its blocks would
  // belong to nothing and the ledger check at the end would fail. The block count has to be
  // changed together with the pointer for the same reason.
  release_chain(s.pool, s.tempo_play.first_event);
  s.tempo_play.first_event = first;
  s.tempo_play.block_count = blocks;
  write_signature_event(s.signature_chain_b.first_event, 3072, 3, 4);
  s.signature_play = s.signature_chain_b;
  s.signature_track_on = 1;
  const Bytes meta = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 2, 2, 24, 8,
                      0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90};
  const MidiImportResult r = load(song, format1(96, meta, {kTwoNotes}), {false, true, true});
  ASSERT_TRUE(r.loaded);
  // 9216 is not on a 3/4 bar boundary (bars of 576 from 3072): the
  // signatures move on to the next one, 3072 + 11 bars.
  EXPECT_EQ(texts(r), std::vector<std::string>{kMidiTimeShift.text});
  // Old tempos before the row start stay (0 and 6000), and those from 9216 on give way to the
  // file's: the 80 at 9216 is replaced and the 70 at 12000 is gone. The file's tempos are placed
  // from the row start itself; the move to a bar line applies to the signatures alone.
  EXPECT_EQ(events_of(s.tempo_play.first_event),
            (std::vector<Ev>{{0, EV_TEMPO, 100, 0}, {6000, EV_TEMPO, 90, 0}, {9216, EV_TEMPO, 120, 0},
                             {9216 + 192, EV_TEMPO, 240, 0}}));
  EXPECT_EQ(events_of(s.signature_chain_b.first_event),
            (std::vector<Ev>{{3072, EV_SIGNATURE, 3, 4}, {9408, EV_SIGNATURE, 2, 4}}));
  EXPECT_EQ(s.tempo, 12000) << "keep old leaves the song tempo";
  EXPECT_EQ(s.tempo_track_on, 1);
  EXPECT_TRUE(test::ledger_ok(s));
}

TEST(MidiImport, without_load_tempo_the_meta_tracks_stay_and_erase_clears_the_song) {
  test::TestSong song;
  EngineState& s = song.state();
  song.fill_track(3, 7, {test::note_on(5000, 1)});
  const Bytes meta = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8};
  const MidiImportResult r = load(song, format1(96, meta, {kTwoNotes}), {true, false, false});
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(song.track(3, 7).has_data, 0) << "erased";
  EXPECT_EQ(song.track(0, 0).has_data, 1);
  EXPECT_EQ(s.tempo_track_on, 0);
  // The file's tempo and 3/4 signature are passed over, so the single default events remain.
  EXPECT_EQ(events_of(s.tempo_play.first_event), (std::vector<Ev>{{0, EV_TEMPO, 120, 0}}));
  EXPECT_EQ(events_of(s.signature_play.first_event), (std::vector<Ev>{{3072, EV_SIGNATURE, 4, 4}}));
  // The bar length comes from the song's own 4/4, 768 ticks, and not from the 3/4 in the file,
  // which would give 3648.
  EXPECT_EQ(s.right_locator, 3840);
  EXPECT_TRUE(test::ledger_ok(s));
}

// The right locator goes to the end of the bar after the material, but
// never past the end of the time line.
TEST(MidiImport, the_right_locator_stays_on_the_time_line) {
  struct Case {
    std::uint8_t numerator;
    std::uint32_t note_at;  // song position
    std::int32_t right;
  };
  // Bars of 960 ticks from 3072: the bar holding 1044000 would end at 1044672.
  for (const Case c : {Case{5, 1044000, kEndOfTimeline}, Case{4, 1044000, kEndOfTimeline},
                       Case{5, 1042000, 3072 + 1083 * 960}}) {
    test::TestSong song;
    Bytes events = {0x00, 0xFF, 0x58, 0x04, c.numerator, 2, 24, 8};
    test::put_vlq(events, c.note_at - 3072);  // division 192: file ticks are song ticks
    events.insert(events.end(), {0x90, 60, 100, 0x10, 0x80, 60, 0});
    ASSERT_TRUE(load(song, format0(192, events)).loaded);
    EXPECT_EQ(song.state().right_locator, c.right) << int(c.numerator) << "/4, a note at " << c.note_at;
    EXPECT_EQ(song.state().left_locator, 3072);
  }
}

TEST(MidiImport, times_beyond_the_time_line_stay_at_its_end) {
  test::TestSong song;
  // A five-byte delta of 2^34 ticks.
  const Bytes events = {0x00, 0x90, 60, 100, 0xC0, 0x80, 0x80, 0x80, 0x00, 0x80, 60, 0, 0x00, 0x90, 62, 1};
  ASSERT_TRUE(load(song, format0(96, events)).loaded);
  // Kept in 32 bits, 2^34 would wrap to 0 and put the off back at 3072. The time has to be held at
  // the end instead, and the event after it, with delta 0, stays there too, so the times of the
  // chain do not go backwards.
  EXPECT_EQ(test::event_times(song.track(0, 0).first_event),
            (std::vector<std::uint32_t>{3072, kEndOfTimeline, kEndOfTimeline}));
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

std::filesystem::path testdata_dir() { return QVX_TESTDATA_DIR "/midi"; }

// Every file of the collection, with what it must give; the valid ones
// are compared with an independent reader by midi_reference.py.
TEST(MidiImport, every_test_file_loads_or_gives_its_message_and_the_song_stays_consistent) {
  const std::string unknown = kMidiUnknownMessage.text;
  // Files listed here must fail, with the given text as their last message. A file not listed must
  // load, and may give notices but no message of kind error. A new file that should be refused
  // therefore needs an entry here.
  const std::map<std::string, std::string> refused = {
      {"drywetmidi_SailAway.mid", unknown},
      {"fq_format-2.mid", kMidiWrongFormat.text},
      {"fq_fuzz-8450de010e750ed5.mid", unknown},
      {"fq_invalid-MThd-length.mid", unknown},
      {"fq_invalid-MTrk-length.mid", unknown},
      {"fq_smpte-timecode-25.mid", kMidiWrongFormat.text},
      {"fq_smpte-timecode-30.mid", kMidiWrongFormat.text},
      {"fq_sysex-continuation.mid", unknown},
      {"jazzsoft_test-corrupt-file-missing-byte.mid", unknown},
      {"jazzsoft_test-empty-file.mid", kMidiNoHeader.text},
      {"jazzsoft_test-illegal-message-all.mid", unknown},
      {"jazzsoft_test-not-a-midi-file.mid", kMidiNoHeader.text},
      {"midifile_MIDIBadHeaderFormat.mid", kMidiWrongFormat.text},
      {"midifile_MIDIBadHeaderSMTPE.mid", kMidiWrongFormat.text},
      {"midly_PiDamaged.mid", unknown},
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testdata_dir())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".md") continue;
    ++files;
    // A new song for each file keeps one import from affecting the next; the order in which the
    // directory is read is not fixed.
    test::TestSong song(50);
    const MidiImportResult r = load_midi_file(song.state(), entry.path().string(), {});
    const auto it = refused.find(name);
    if (it != refused.end()) {
      EXPECT_FALSE(r.loaded) << name;
      // Stops the test here if there is no message, since back() on an empty vector is undefined.
      ASSERT_FALSE(r.messages.empty()) << name;
      EXPECT_EQ(r.messages.back().text, it->second) << name;
    } else {
      EXPECT_TRUE(r.loaded) << name << ": " << testing::PrintToString(texts(r));
      for (const FileMessage& m : r.messages) EXPECT_NE(m.kind, MessageKind::error) << name << ": " << m.text;
    }
    EXPECT_TRUE(test::ledger_ok(song.state())) << name;
  }
  // Guards against a folder that is empty or incomplete, which would otherwise pass without
  // testing much. The number has to change whenever a test file is added or removed.
  EXPECT_EQ(files, 54);
}

}  // namespace
}  // namespace qvx
