/*
 * Runs copy_track and copy_pattern and checks both ends of a copy: the events that arrive, those
 * that stay behind, and the track settings. A test fills its tracks, then sets locators, free
 * blocks or the answer to a question, copies, and reads the result back. Questions collect in
 * `asked`, and `answer` decides how they are answered. This state lasts for a whole test, so later
 * steps see what earlier ones left.
 */
#include <gtest/gtest.h>

#include "processing/track_copy.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::note_spans;
using test::notes;

class TrackCopy : public test::ProcessingTest {
 protected:
  // A source with notes, a controller, a sysex and a text in bars 1-3.
  Event* source(int p = 0, int t = 0) {
    Event* first = fill(p, t,
                        test::merged({notes({{3072, 48, 60}, {3500, 900, 62}, {4000, 48, 64}, {6200, 48, 65}}),
                                      {test::slot(0xB0, 7, 90, 3300)},
                                      test::sysex_slots(3400, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}),
                                      test::text_slots(5000, "verse one")}));
    TrackParams& tp = track(p, t);
    set_padded_name(tp.name, "Keys");
    tp.channel = 4;
    tp.port = 1;
    tp.transpose = 3;
    tp.mute = 1;
    return first;
  }
  ProcResult copy(TrackRef a, TrackRef b, CopyMode m) { return copy_track(ctx, a, b, m); }
};

// Status bytes in chain order, without the closing EV_END. The channel nibble is left in, so a
// note on that carries channel 4 (0x94) differs from one that carries channel 0 (0x90). Nothing
// but an EV_END stops the walk.
std::vector<std::uint8_t> kinds(Event* first) {
  std::vector<std::uint8_t> out;
  for (Event* q = first; event_kind(q) != EV_END; q = next_event(q)) out.push_back(event_kind(q));
  return out;
}

TEST_F(TrackCopy, whole_track_into_an_empty_one) {
  Event* first = source();
  ASSERT_TRUE(copy({0, 0}, {2, 5}, CopyMode::whole).ok());
  const TrackParams& to = track(2, 5);
  // Equal slots also mean that the transpose of 3 was not worked into the pitches; it travels as a
  // setting.
  EXPECT_EQ(test::chain_slots(to.first_event), test::chain_slots(first));
  EXPECT_STREQ(to.name, "Keys      ");
  EXPECT_EQ(to.channel, 4);
  EXPECT_EQ(to.port, 1);
  EXPECT_EQ(to.transpose, 3);
  EXPECT_EQ(to.mute, 1);
  EXPECT_EQ(to.has_data, 1);
  EXPECT_EQ(s().current_pattern, 2);
  EXPECT_EQ(s().current_track, 5);
  EXPECT_FALSE(state.undo.present);  // copies take no undo copy
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, refusals) {
  source();
  struct Case {
    TrackRef from, to;
    CopyMode mode;
    const char* text;
  };
  // Track 1 was never filled. Track 0 has data, so the second case is refused only because both
  // ends are the same track.
  const Case cases[] = {
      {{0, 1}, {0, 2}, CopyMode::whole, "No data on this track!"},
      {{0, 0}, {0, 0}, CopyMode::whole, "Can't copy to source track!"},
  };
  for (const Case& c : cases) {
    ProcResult r = copy(c.from, c.to, c.mode);
    EXPECT_EQ(r.status, ProcResult::Status::refused);
    EXPECT_STREQ(r.message->text, c.text);
  }
  state.part = {6144, 3072};
  EXPECT_STREQ(copy({0, 0}, {0, 3}, CopyMode::part).message->text,
               "Left locator can't be\nbigger than Right locator!");
  s().record_armed = 1;
  EXPECT_STREQ(copy({0, 0}, {0, 3}, CopyMode::whole).message->text, "Can't do this while recording!");
  EXPECT_EQ(track(0, 3).has_data, 0);
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, memory_thresholds) {
  source();  // 1 block
  fill(0, 1, notes({{3072, 10}}));
  leave_free(2);  // an empty destination needs c + 2 = 3
  ProcResult r = copy({0, 0}, {0, 3}, CopyMode::whole);
  EXPECT_STREQ(r.message->text, "Not enough memory for this operation!\nIncrease the requested memory\namount with MIDI/Memory Setup.");
  // A destination with data needs e + 2c + 5 = 8.
  r = copy({0, 0}, {0, 1}, CopyMode::whole);
  // The destination's chain has e = 1 block and the source's c = 1, which gives 1 + 2 + 5 = 8
  // against 2 free. `asked` stays empty because the shortage is found before the merge question is
  // put.
  EXPECT_EQ(r.status, ProcResult::Status::refused);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(track(0, 3).has_data, 0);
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, merge_tracks_leaves_the_source_empty) {
  source();
  // Same tick 3072 in both: the source's event comes first.
  fill(1, 0, {test::slot(0xC2, 5, 0, 3072), test::note_on(3800, 40, 90, 2), test::note_off(3850, 40, 2)});
  TrackParams& to = track(1, 0);
  to.channel = 2;
  to.port = 3;
  set_padded_name(to.name, "Drums");
  // The same merge is tried twice. A no must leave the source as it was, or the second try would
  // have nothing to merge.
  answer = false;
  EXPECT_EQ(copy({0, 0}, {1, 0}, CopyMode::whole).status, ProcResult::Status::cancelled);
  EXPECT_EQ(track(0, 0).has_data, 1);
  answer = true;
  ASSERT_TRUE(copy({0, 0}, {1, 0}, CopyMode::whole).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"Merge tracks?", "Merge tracks?"}));

  EXPECT_EQ(track(0, 0).has_data, 0);
  EXPECT_EQ(track(0, 0).block_count, 0);
  EXPECT_STREQ(track(0, 0).name, "          ");
  const auto k = kinds(to.first_event);
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k[0], 0x94);  // the source's note on (channel 4 frozen in) before
  EXPECT_EQ(k[1], 0xC2);  // the destination's program change at the same tick
  EXPECT_EQ(to.channel, kKeepChannel);  // channels differed
  EXPECT_EQ(to.port, 0);                // so did the ports: port A
  EXPECT_EQ(to.transpose, 0);           // the source's transpose is in its notes
  EXPECT_EQ(note_spans(to.first_event)[0], (std::pair<std::uint32_t, std::uint32_t>{3072, 3120}));
  // The source's 60 plus its transpose of 3. Now that the pitch contains the transpose, keeping
  // the setting as well would shift the note twice.
  EXPECT_EQ(event_data1(to.first_event), 63);
  EXPECT_STREQ(to.name, "Drums     ");
  EXPECT_EQ(to.mute, 0);
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, part_copy_cuts_notes_at_the_right_locator) {
  source();
  // The part is half open: 3840 itself is outside, so a note held across it gets its stop one tick
  // earlier.
  state.part = {3072, 3840};
  ASSERT_TRUE(copy({0, 0}, {0, 7}, CopyMode::part).ok());
  const TrackParams& to = track(0, 7);
  EXPECT_STREQ(to.name, "   part   ");
  EXPECT_EQ(to.channel, 4);
  // The note from 3500 to 4400 now ends at 3839; the controller and the sysex
  // inside the part come along, the note at 4000 and the text do not.
  EXPECT_EQ(note_spans(to.first_event),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3072, 3120}, {3500, 3839}}));
  // The status bytes stay on channel 0 because the new track takes over channel 4 as a setting. A
  // merge of tracks on different channels writes 0x94 instead.
  EXPECT_EQ(kinds(to.first_event), (std::vector<std::uint8_t>{0x90, 0x80, 0xB0, EV_SYSEX, 0x90, 0x80}));
  EXPECT_TRUE(test::chain_ok(s().pool, to.first_event, to.block_count));
  // The source keeps everything.
  EXPECT_EQ(note_spans(track(0, 0).first_event).size(), 4u);
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, extract_leaves_nothing_in_the_range) {
  source();
  state.part = {3300, 5100};
  ASSERT_TRUE(copy({0, 0}, {0, 7}, CopyMode::extract).ok());
  // Stops are walked as well as starts, so a stop left behind by a removed note would fail here.
  for (Event* q = track(0, 0).first_event; event_kind(q) != EV_END; q = next_event(q)) {
    const std::uint32_t t = event_time(q);
    EXPECT_TRUE(t < 3300 || t >= 5100) << "event at " << t;
  }
  // The note 3072-3120 starts before the part and stays; 6200 stays.
  EXPECT_EQ(note_spans(track(0, 0).first_event).size(), 2u);
  // In time order: controller 3300, sysex 3400, notes 3500 and 4000, their stops at 4400 and 4048
  // with the inner one first, text 5000. Both notes end before 5100, so neither is cut.
  EXPECT_EQ(kinds(track(0, 7).first_event),
            (std::vector<std::uint8_t>{0xB0, EV_SYSEX, 0x90, 0x90, 0x80, 0x80, EV_TEXT}));
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, part_merge_into_a_track_with_data) {
  source();
  fill(0, 1, notes({{3600, 48, 30}}));
  track(0, 1).port = 1;
  track(0, 1).channel = 4;
  // Only the note at 4000 starts in this part. The one from 3500 to 4400 sounds across the left
  // locator but starts before it, so it stays among the source's three.
  state.part = {3840, 4608};
  ASSERT_TRUE(copy({0, 0}, {0, 1}, CopyMode::extract).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"Merge copied part?"}));
  EXPECT_EQ(note_spans(track(0, 1).first_event),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3600, 3648}, {4000, 4048}}));
  EXPECT_EQ(track(0, 1).port, 1);  // same ports stay
  EXPECT_EQ(track(0, 1).channel, 4);
  EXPECT_EQ(note_spans(track(0, 0).first_event).size(), 3u);  // 4000 was cut out
  EXPECT_TRUE(ledger());
}

TEST_F(TrackCopy, copy_pattern) {
  source(3, 0);
  fill(3, 9, notes({{3072, 96, 50}}));
  fill(5, 2, notes({{3072, 96, 50}}));
  set_padded_name(pattern_name(s().track_params, 3), "Verse");
  struct Case {
    int from, to;
    const char* text;
  };
  const Case refusals[] = {
      {3, 3, "Can't copy to source pattern!"},
      {4, 6, "No data in this pattern!"},
      {3, 5, "Destination pattern must be empty!"},
  };
  for (const Case& c : refusals) EXPECT_STREQ(copy_pattern(ctx, c.from, c.to).message->text, c.text);
  // Set beforehand to show that a pattern copy changes the current pattern but not the current
  // track.
  s().current_track = 9;
  ASSERT_TRUE(copy_pattern(ctx, 3, 6).ok());
  EXPECT_EQ(test::chain_slots(track(6, 0).first_event), test::chain_slots(track(3, 0).first_event));
  EXPECT_EQ(test::chain_slots(track(6, 9).first_event), test::chain_slots(track(3, 9).first_event));
  EXPECT_EQ(track(6, 1).has_data, 0);
  EXPECT_STREQ(pattern_name(s().track_params, 6), " PATTERN  ");
  EXPECT_EQ(s().current_pattern, 6);
  EXPECT_EQ(s().current_track, 9);
  // That makes 4 blocks needed, so 3 are one short, and track 0 of the destination must stay
  // empty.
  leave_free(3);  // the two tracks' 2 blocks + 2
  ProcResult r = copy_pattern(ctx, 3, 7);
  EXPECT_EQ(r.message->icon, Icon::error);
  EXPECT_EQ(track(7, 0).has_data, 0);
  EXPECT_TRUE(ledger());
}

}  // namespace
}  // namespace qvx
