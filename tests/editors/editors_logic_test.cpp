// The editors' logic without a window: the event commands' edge cases, the
// signature rules, the row texts and the system-exclusive box's checks.

#include <gtest/gtest.h>

#include "editors/eventlist/event_edit.h"
#include "editors/eventlist/list_rows.h"
#include "editors/eventlist/sysex_text.h"
#include "editors/step_input.h"
#include "engine/input.h"
#include "engine/name_tables.h"
#include "engine/song_model.h"
#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/undo.h"
#include "shell/value_rules.h"
#include "support/test_song.h"

namespace qvx::editors {
namespace {

using test::note_off;
using test::note_on;
using test::slot;
constexpr std::uint32_t S = kSongStart;

struct Editor {
  test::TestSong song{2};
  ProcessingState state;
  std::vector<std::string> asked;
  bool answer = true;
  ProcessContext pc{song.state(), state, [this](const Message& m) {
                      asked.push_back(m.text);
                      return answer;
                    }};
  EditorMemory memory;
  EditorState ed;
  EditorContext c{pc, memory, ed};

  void open(ChainKind kind) {
    const Message* m = enter_editor(pc, kind, false, ed);
    ASSERT_EQ(m, nullptr) << m->text;
  }
  Event* first() { return edited_first(song.state(), ed); }
  ::testing::AssertionResult ledger() {
    const ChainHolder undo = undo_holder(state.undo);
    std::string why;
    if (check_ledger(song.state(), &why, std::span<const ChainHolder>(&undo, 1))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }
  // Kinds (status nibble, or the meta kind) and times of the chain.
  std::vector<std::pair<int, int>> events() {
    std::vector<std::pair<int, int>> out;
    for (const Event* e = first(); is_event_kind(event_kind(e)); e = next_event(e))
      out.emplace_back(event_kind(e), int(event_time(e)) - int(S));
    return out;
  }
};

TEST(EventCommands, insert_note_on_an_empty_track_gives_64_64_from_3072_to_3073) {
  Editor t;
  t.song.fill_track(0, 0, {});
  track_of(t.song.state(), 0, 0).has_data = 1;  // made editable, as a double click on its name does
  t.open(ChainKind::track);
  ASSERT_EQ(event_kind(t.ed.edit_cursor), EV_END);
  EXPECT_TRUE(insert_note(t.c).changed);
  ASSERT_EQ(t.events(), (std::vector<std::pair<int, int>>{{0x90, 0}, {0x80, 1}}));
  EXPECT_EQ(event_data1(t.first()), 64);
  EXPECT_EQ(event_data2(t.first()), 64);
  EXPECT_EQ(t.ed.edit_cursor, t.first());
  EXPECT_TRUE(t.ledger());
}

TEST(EventCommands, insert_note_after_another_event_pairs_with_its_own_stop) {
  Editor t;
  // A note of the template's pitch starts at the cursor's time right after it.
  t.song.fill_track(0, 0, {slot(0xB0, 7, 100, S), note_on(S, 64, 90), note_off(S + 48, 64)});
  t.open(ChainKind::track);
  EXPECT_TRUE(insert_note(t.c).changed);
  // The new note is the cursor; each note start finds a stop, and the old
  // note keeps its length.
  Event* fresh = t.ed.edit_cursor;
  ASSERT_TRUE(is_note_start(fresh));
  int starts = 0;
  for (Event* e = t.first(); is_event_kind(event_kind(e)); e = next_event(e)) {
    if (!is_note_start(e)) continue;
    ++starts;
    const NoteStop ns = note_stop_of(e);
    ASSERT_EQ(ns.open, 0);
    if (e != fresh) {
      EXPECT_EQ(event_time(ns.stop) - event_time(e), 48u);
    }
  }
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(t.ledger());
}

TEST(EventCommands, delete_a_signature_keeps_the_bars_before_the_next) {
  Editor t;
  // 4/4, then 3/4 at bar 2 lasting four 3/4 bars, then 4/4.
  t.song.set_signature_track({{3072, 4, 4}, {3840, 3, 4}, {3840 + 4 * 576, 4, 4}});
  t.open(ChainKind::signature);
  EXPECT_FALSE(delete_current(t.c).changed);  // the first is never deleted
  t.ed.edit_cursor = next_event(t.first());
  EXPECT_TRUE(delete_current(t.c).changed);
  // The 4/4 after it moves by 4 x 768 - 4 x 576 = 768.
  EXPECT_EQ(t.events(), (std::vector<std::pair<int, int>>{{EV_SIGNATURE, 0}, {EV_SIGNATURE, 768 + 4 * 576 + 768}}));
  EXPECT_TRUE(t.ledger());
}

TEST(EventCommands, change_event_and_sysex_length) {
  Editor t;
  std::vector<Event> ev = {slot(0xA0, 60, 50, S)};
  for (const Event& e : test::sysex_slots(S + 10, {0x41, 0x10, 0xF7})) ev.push_back(e);
  t.song.fill_track(0, 0, ev);
  t.open(ChainKind::track);
  const int want[] = {0xB0, 0xC0, 0xD0, 0xE0, EV_SYSEX, EV_TEXT};
  for (int k : want) {
    EXPECT_TRUE(change_event(t.c).changed);
    EXPECT_EQ(event_kind(t.ed.edit_cursor) >= 0xF0 ? event_kind(t.ed.edit_cursor) : event_kind(t.ed.edit_cursor) & 0xF0, k);
  }
  // The pitch wheel's bytes went into the template.
  EXPECT_EQ(t.memory.templates.other_data1, 60);
  t.ed.edit_cursor = next_event(t.first());
  const EditResult r = change_event(t.c);
  EXPECT_FALSE(r.changed);
  ASSERT_NE(r.message, nullptr);
  EXPECT_STREQ(r.message->text, "Can't change that long sysex messages!");
  EXPECT_TRUE(t.ledger());
}

TEST(FieldEdits, tempo_hundredths_carry_and_signature_overflow) {
  Editor t;
  t.open(ChainKind::tempo);
  Event* tempo = t.first();
  write_tempo_event(tempo, S, 12099);
  EXPECT_TRUE(step_field(t.c, Field::data2, 1).changed);
  EXPECT_EQ(tempo_value(tempo), 12100);
  EXPECT_TRUE(step_field(t.c, Field::data2, -1).changed);
  EXPECT_EQ(tempo_value(tempo), 12099);

  Editor g;
  // A numerator raised so that the signature after it would pass the end.
  g.song.set_signature_track({{3072, 4, 4}, {3072 + 768, 4, 4}, {kEndOfTimeline - 10, 4, 4}});
  g.open(ChainKind::signature);
  g.ed.edit_cursor = next_event(g.first());
  const EditResult r = set_field(g.c, Field::data1, 8);
  EXPECT_FALSE(r.changed);
  ASSERT_NE(r.message, nullptr);
  EXPECT_STREQ(r.message->text, "Meassure overflow!");
  EXPECT_EQ(signature_numerator(g.ed.edit_cursor), 4);
  EXPECT_TRUE(g.ledger());
}

TEST(FieldEdits, a_length_is_cut_where_the_next_note_of_its_pitch_starts) {
  Editor t;
  t.song.fill_track(0, 0, {note_on(S, 60), note_off(S + 10, 60), note_on(S + 100, 60), note_off(S + 110, 60)});
  t.open(ChainKind::track);
  EXPECT_TRUE(set_field(t.c, Field::info, 500).changed);
  EXPECT_EQ(t.events(), (std::vector<std::pair<int, int>>{{0x90, 0}, {0x80, 100}, {0x90, 100}, {0x80, 110}}));
  EXPECT_TRUE(t.ledger());
}

TEST(FieldEdits, a_length_cut_at_a_note_of_its_pitch_inside_it_keeps_that_note) {
  // Overlapping notes of one pitch: the first (0-150) holds the second
  // (50-100). Shortened, the first ends where the second starts, and its
  // stop goes in front of that start, so that the second keeps its own;
  // with 40 controllers between them the stop crosses a block.
  for (const auto& [length, fillers] : {std::pair{80, 0}, {50, 0}, {120, 0}, {80, 40}}) {
    Editor t;
    std::vector<Event> ev{note_on(S, 60), note_on(S + 50, 60)};
    for (int i = 0; i < fillers; ++i) ev.push_back(slot(0xB0, 1, i, S + 60 + i));
    for (const Event& e : {note_off(S + 100, 60), note_off(S + 150, 60)}) ev.push_back(e);
    t.song.fill_track(0, 0, ev);
    t.open(ChainKind::track);
    EXPECT_TRUE(set_field(t.c, Field::info, length).changed) << length;
    std::vector<std::pair<int, int>> notes;
    for (const NotePair& n : NotePairs(t.first()).pairs())
      notes.emplace_back(int(event_time(n.start)) - int(S), n.stop ? int(event_time(n.stop)) - int(S) : -1);
    EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{0, 50}, {50, 100}})) << length << " " << fillers;
    EXPECT_EQ(t.events().size(), std::size_t(4 + fillers));
    EXPECT_TRUE(t.ledger());
  }
}

TEST(Follow, the_cursor_walks_with_the_song_and_back_when_it_jumps) {
  Editor t;
  t.song.fill_track(0, 0, {note_on(S, 60), note_off(S + 10, 60), note_on(S + 100, 62), note_off(S + 110, 62)});
  t.open(ChainKind::track);
  EngineState& s = t.song.state();
  t.ed.follow = true;
  s.stopped = 0;
  s.song_position = S + 105;
  EXPECT_TRUE(follow_position(t.c));
  EXPECT_EQ(event_time(t.ed.edit_cursor), S + 100);
  // A cycle jump back to bar 1: the cursor follows back.
  s.song_position = S + 5;
  EXPECT_TRUE(follow_position(t.c));
  EXPECT_EQ(t.ed.edit_cursor, t.first());
  // With note stops hidden, the cursor stays on note starts.
  t.memory.filters.shown[kFilterOff] = false;
  s.song_position = S + 200;
  EXPECT_TRUE(follow_position(t.c));
  EXPECT_EQ(event_time(t.ed.edit_cursor), S + 100);
  EXPECT_TRUE(is_note_start(t.ed.edit_cursor));
  // Stopped, nothing follows.
  s.stopped = 1;
  s.song_position = S;
  EXPECT_FALSE(follow_position(t.c));
}

TEST(Rows, texts_of_the_kinds) {
  Editor t;
  std::vector<Event> ev = {note_on(S, 60, 100), slot(0x90, 61, 0, S + 1), slot(0xB0, 7, 100, S + 2), note_on(S + 3, 5)};
  t.song.fill_track(0, 0, ev);
  t.open(ChainKind::track);
  RowFormat f{t.song.state(), t.ed};
  const Event* e = t.first();
  // Position, name, channel, note name, velocity, the length "Missing".
  EXPECT_EQ(row_text(f, e).substr(0, 35), "   1  1  1  1 Note      1   C4 100 ");
  EXPECT_EQ(row_text(f, e).substr(35, 14), "   Missing  " + std::string(2, ' '));
  e = next_event(e);
  EXPECT_EQ(row_text(f, e).substr(14, 20), "Note      1  C#4 Off");
  e = next_event(e);
  EXPECT_EQ(row_text(f, e).substr(14, 20), "Control   1    7 100");
  EXPECT_EQ(note_name(0), " C-1");
  EXPECT_EQ(note_name(11), " B-1");
  EXPECT_EQ(note_name(13), " C#0");
  EXPECT_EQ(note_name(127), "  G9");
  EXPECT_EQ(static_cast<int>(row_text(f, e).size()), kRowChars);
}

// The controller and manufacturer names are centred in 12 characters; in
// the 14 characters of the info column they sit at its middle, one blank
// either side, whichever table they come from.
TEST(Rows, centred_names_sit_in_the_middle_of_the_info_column) {
  Editor t;
  std::vector<Event> ev;
  std::vector<std::string> want;
  for (int n = 0; n < 128; ++n)
    if (const char* name = controller_name(n)) {
      ev.push_back(slot(0xB0, static_cast<std::uint8_t>(n), 64, S + static_cast<std::uint32_t>(ev.size())));
      want.push_back(name);
    }
  for (int id = 0; id < 128; ++id)
    if (const char* name = manufacturer_name(id)) {
      for (const Event& e : test::sysex_slots(S + 1000 + static_cast<std::uint32_t>(id), {static_cast<std::uint8_t>(id), 0x10, 0xF7}))
        ev.push_back(e);
      want.push_back(name);
    }
  ASSERT_GT(want.size(), 16u);
  t.song.fill_track(0, 0, ev);
  t.open(ChainKind::track);
  RowFormat f{t.song.state(), t.ed};
  std::size_t i = 0;
  for (const Event* e = t.first(); is_event_kind(event_kind(e)); e = next_event(e), ++i) {
    ASSERT_LT(i, want.size());
    ASSERT_EQ(want[i].size(), 12u) << want[i];
    EXPECT_EQ(row_text(f, e).substr(35, 14), " " + want[i] + " ") << row_text(f, e);
  }
  EXPECT_EQ(i, want.size());
}

// A chord as the engine's collector reports it: its notes, the position
// its first key went down at, the ready flag.
void report_chord(EngineState& s, std::int32_t at, const std::vector<std::uint8_t>& keys) {
  auto& st = s.step_chord_state;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    s.step_chord[i][0] = keys[i];
    s.step_chord[i][1] = static_cast<std::uint8_t>(80 + i);
    s.step_chord[i][kChordNoteStatus] = 0x90;
  }
  st[kChordPositionLow] = static_cast<std::int16_t>(at & 0xFFFF);
  st[kChordPositionHigh] = static_cast<std::int16_t>(at >> 16);
  st[kChordSize] = static_cast<std::int16_t>(keys.size());
  st[kChordReady].store_release(1);
}

// Where a chord's notes start and stop and where the position goes next:
// one step long, or longer by the ties made while it was held; the stop and
// the next position keep to the end of the time line. The pedal with no key
// held is a rest.
TEST(StepInput, chords_ties_and_rests_keep_to_the_time_line) {
  struct Case {
    const char* name;
    std::int32_t at;
    int ties;  // pedal presses while the keys were held
    std::vector<std::uint8_t> keys;
    std::int32_t stop, next;
  };
  const Case cases[] = {
      {"three keys, one step", 3072, 0, {60, 64, 67}, 3119, 3120},
      {"two ties: three steps", 3072, 2, {62}, 3072 + 143, 3072 + 3 * 48},
      {"at the end of the time line", kStepLastPosition - 10, 0, {70}, kStepLastStop, kStepLastPosition},
      {"a rest", 3072, 1, {}, -1, 3072 + 48},
  };
  for (const Case& k : cases) {
    Editor t;
    t.song.fill_track(0, 0, {note_on(S + 1000, 40), note_off(S + 1048, 40)});
    t.open(ChainKind::track);
    EngineState& s = t.song.state();
    toggle_step_input(s);
    ASSERT_NE(s.step_input.load(), 0);
    s.step_position = k.at;
    StepInput st;
    for (int i = 0; i < k.ties; ++i) {
      s.step_chord_state[kChordHeld] = static_cast<std::int16_t>(k.keys.size());
      s.step_chord_state[kChordPedal] = 1;
      const StepResult r = poll_step_input(t.c, st, 48);
      EXPECT_TRUE(r.advanced && !r.inserted) << k.name;
    }
    s.step_chord_state[kChordHeld] = 0;
    if (!k.keys.empty()) report_chord(s, k.at, k.keys);
    const StepResult r = poll_step_input(t.c, st, 48);
    EXPECT_EQ(s.step_position, k.next) << k.name;
    EXPECT_EQ(st.multiplier, 1) << k.name;
    if (k.keys.empty()) {
      EXPECT_FALSE(r.inserted) << k.name;
      EXPECT_EQ(t.events().size(), 2u) << k.name;
      continue;
    }
    ASSERT_TRUE(r.inserted) << k.name;
    EXPECT_EQ(r.chord_position, k.at);
    // Every key a note from the chord's position to the stop, the chord's
    // first note in the chain reported.
    std::vector<int> pitches;
    for (Event* e = find_at_or_after(t.first(), k.at); is_event_kind(event_kind(e)) && int(event_time(e)) == k.at;
         e = next_event(e)) {
      ASSERT_TRUE(is_note_start(e)) << k.name;
      const NoteStop ns = note_stop_of(e);
      ASSERT_EQ(ns.open, 0) << k.name;
      EXPECT_EQ(int(event_time(ns.stop)), k.stop) << k.name;
      EXPECT_EQ(event_data2(ns.stop), 64) << k.name;
      if (pitches.empty()) {
        EXPECT_EQ(r.chord_first, e) << k.name;
      }
      pitches.push_back(event_data1(e));
    }
    std::vector<int> want(k.keys.rbegin(), k.keys.rend());
    EXPECT_EQ(pitches, want) << k.name;
    EXPECT_TRUE(t.ledger()) << k.name;
  }
}

TEST(Rows, a_text_with_line_breaks_and_tabs_keeps_to_its_row) {
  // Lyrics often end their lines with a carriage return or a line feed;
  // drawn as they are they would break the row in two.
  Editor t;
  std::vector<Event> ev = test::text_slots(S, "one\r\ntwo\tthree\x7f!");
  t.song.fill_track(0, 0, ev);
  t.open(ChainKind::track);
  RowFormat f{t.song.state(), t.ed};
  const std::string row = row_text(f, t.first());
  EXPECT_EQ(row.substr(23, 16), "one  two three !");
  EXPECT_EQ(static_cast<int>(row.size()), kRowChars);
}

TEST(ValueBox, a_number_is_an_optional_minus_and_digits) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"-5", -5}, {"0", 0}, {"127", 127}, {"5a", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt}, {" 5", std::nullopt}, {"5-", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shell::value_box_number(text), want) << '"' << text << '"';
}

TEST(SysexBox, malformed_dumps_are_refused_with_a_reason) {
  struct Case {
    const char* text;
    const char* why;  // a word of the reason
  } cases[] = {
      {"", "begins with F0"},
      {"43 10 F7", "begins with F0"},
      {"F0 43 10", "ends with F7"},
      {"F0", "ends with F7"},
      {"F0 43 90 F7", "below 80"},
      {"F0 43 F7 10 F7", "below 80"},
      {"F0 4 10 F7", "two hex digits"},
      {"F0 43 1", "two hex digits"},
      {"F0 4G F7", "Not a hex digit"},
      {"F0 43 10 F7 F7", "below 80"},
  };
  for (const Case& c : cases) {
    const SysexParse p = parse_sysex_text(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_NE(p.error.find(c.why), std::string::npos) << c.text << ": " << p.error;
  }
  const SysexParse ok = parse_sysex_text("f0 43 10\n4c 00 00 7E 00 F7");
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.bytes, (std::vector<std::uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}));
  EXPECT_EQ(sysex_manufacturer(ok.bytes), "Yamaha");
  EXPECT_EQ(parse_sysex_text(sysex_text(ok.bytes)).bytes, ok.bytes);
  EXPECT_FALSE(parse_sysex_text(std::string(3 * 70000, '0')).ok);
}

TEST(SysexBox, a_dump_of_every_length_is_stored_whole) {
  // 0 to 14 data bytes cross the head slot and one or two continuation slots.
  for (int n = 0; n <= 14; ++n) {
    Editor t;
    std::vector<Event> ev = test::sysex_slots(S, {0x7D, 0xF7});
    ev.push_back(note_on(S + 1, 60));
    ev.push_back(note_off(S + 2, 60));
    t.song.fill_track(0, 0, ev);
    t.open(ChainKind::track);
    std::vector<std::uint8_t> dump{0xF0};
    for (int i = 0; i < n; ++i) dump.push_back(static_cast<std::uint8_t>(i * 9 % 128));
    dump.push_back(0xF7);
    replace_sysex(t.c, dump);
    EXPECT_EQ(sysex_bytes(t.first()), dump) << n;
    EXPECT_EQ(t.events().size(), 3u) << n;
    EXPECT_TRUE(t.ledger()) << n;
  }
}

}  // namespace
}  // namespace qvx::editors
