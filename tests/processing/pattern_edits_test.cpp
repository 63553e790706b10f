/*
 * Runs edits that change a whole pattern (opening and cutting bars, merging tracks, splitting one
 * track into several) on small hand-made songs. A test fills event chains, calls the edit through
 * a ProcessContext whose callback answers the questions, then compares the chains by slot, note
 * span or event time. Round trips are compared with snapshots taken before the first edit, and
 * refusals must leave the snapshotted chains as they were. The ledger check follows the edits, so
 * that blocks taken or given back by the chains still add up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/pattern_edits.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::notes;
using test::slot;
using Slots = std::vector<test::SlotView>;
using Times = std::vector<std::uint32_t>;

// The value is in hundredths: 12000 is the 120 and 9000 the 90 of the song below.
Event tempo(std::uint32_t t, int value) {
  Event e{};
  write_tempo_event(&e, t, value);
  return e;
}

// The note pairs of a chain as (note, start, stop).
std::vector<std::array<std::uint32_t, 3>> note_list(Event* first) {
  std::vector<std::array<std::uint32_t, 3>> out;
  // A start without a stop is listed with stop 0xFFFFFFFF, so a lost note off shows up as a wrong
  // span instead of a missing entry.
  for (const NotePair& p : NotePairs(first).pairs())
    out.push_back({event_data1(p.start), event_time(p.start), p.stop ? event_time(p.stop) : 0xFFFFFFFFu});
  return out;
}

// Holds the song shared by the measure tests. Its events sit on, across and behind the line of bar
// 2 (3840), so one edit there meets the different cases at once.
class PatternEdits : public test::ProcessingTest {
 protected:
  Event* first(int t) { return track(0, t).first_event; }
  Slots slots(int t) { return test::chain_slots(first(t)); }

  // Two tracks, a tempo track (120 at 0, 100 at bar 2, 90 at bar 5) and a
  // signature track (4/4, 3/4 from bar 5 at 6144).
  void song_with_changes() {
    // A ends on bar 2's line, B sounds over it, C starts on it.
    fill(0, 0,
         test::merged({notes({{3072, 768, 60}, {3500, 500, 62}, {3840, 60, 64}}),
                       {slot(0xB0, 7, 90, 3840), slot(0xB0, 7, 70, 4000)}, test::sysex_slots(4100, {0x01, 0xF7})}));
    fill(0, 1, notes({{6144, 56, 40}}));
    song.set_signature_track({{3072, 4, 4}, {6144, 3, 4}});
    s().signature_track_on = 1;
    // The assignment below replaces first_event, so the old tempo chain has to go back to the pool
    // first; otherwise nothing would hold its blocks.
    release_meta_chain(s().pool, s().tempo_play);
    s().tempo_play.first_event = song.fill_chain({tempo(0, 12000), tempo(3840, 10000), tempo(6144, 9000)},
                                                 s().tempo_play.block_count);
  }
  Slots tempo_slots() { return test::chain_slots(s().tempo_play.first_event); }
  Slots signature_slots() { return test::chain_slots(s().signature_chain_b.first_event); }
};

// Delete can undo insert because events behind the opened bars move by the same distance both
// ways: B's stop goes from 4000 to 5536 and back by 1536 to 4000.
TEST_F(PatternEdits, insert_measures_opens_bars_and_delete_at_the_same_bar_gives_everything_back) {
  song_with_changes();
  // Taken before the insert, as the chains are edited in place and must later match slot for slot.
  const Slots t0 = slots(0), t1 = slots(1), tempos = tempo_slots(), signatures = signature_slots();
  ASSERT_TRUE(insert_measures(ctx, 0, {2, 2}).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"This operation can't be undone!\nContinue?"}));
  // Two 4/4 bars (1536 ticks) from 3840: A keeps its end, B lengthens.
  EXPECT_EQ(note_list(first(0)), (std::vector<std::array<std::uint32_t, 3>>{
                                     {60, 3072, 3840}, {62, 3500, 5536}, {64, 5376, 5436}}));
  EXPECT_EQ(note_list(first(1)), (std::vector<std::array<std::uint32_t, 3>>{{40, 7680, 7736}}));
  // The tempo at 3840 is on the insert line and stays, so the opened bars play at 100; the one at
  // 6144 moves by 1536 to 7680.
  EXPECT_EQ(test::event_times(s().tempo_play.first_event), (Times{0, 3840, 7680}));
  EXPECT_EQ(test::event_times(s().signature_chain_b.first_event), (Times{3072, 7680}));
  EXPECT_EQ(test::event_times(s().signature_play.first_event), (Times{3072, 7680})) << "the signature in force";
  EXPECT_TRUE(ledger());

  ASSERT_TRUE(delete_measures(ctx, 0, {2, 2}).ok());
  EXPECT_EQ(slots(0), t0);
  EXPECT_EQ(slots(1), t1);
  EXPECT_EQ(tempo_slots(), tempos);
  EXPECT_EQ(signature_slots(), signatures);
  EXPECT_TRUE(ledger());

  // In song mode the tempo and signature tracks follow the arrangement.
  s().song_mode = 1;
  ASSERT_TRUE(insert_measures(ctx, 0, {2, 1}).ok());
  // One bar this time: 6144 + 768 = 6912. The pattern's notes still move, while the two meta
  // chains must not.
  EXPECT_EQ(note_list(first(1)), (std::vector<std::array<std::uint32_t, 3>>{{40, 6912, 6968}}));
  EXPECT_EQ(tempo_slots(), tempos);
  EXPECT_EQ(signature_slots(), signatures);
  ASSERT_TRUE(delete_measures(ctx, 0, {2, 1}).ok());
  EXPECT_EQ(slots(1), t1);
  EXPECT_TRUE(ledger());
}

TEST_F(PatternEdits, delete_measures_keeps_what_is_in_force_after_the_bars) {
  song_with_changes();
  ASSERT_TRUE(delete_measures(ctx, 0, {2, 1}).ok());  // [3840, 4608)
  // A and B end at the cut; C and the sysex go; the last volume stays at the cut.
  EXPECT_EQ(note_list(first(0)), (std::vector<std::array<std::uint32_t, 3>>{{60, 3072, 3840}, {62, 3500, 3840}}));
  // The five events are two note starts, their two stops at the cut and the one volume that is
  // left.
  EXPECT_EQ(test::event_times(first(0)), (Times{3072, 3500, 3840, 3840, 3840}));
  // The note stops share tick 3840 with the volume, so the search starts there and walks on to the
  // controller.
  Event* volume = find_at_or_after(first(0), 3840);
  while (event_kind(volume) != 0xB0) volume = next_event(volume);
  EXPECT_EQ(event_data2(volume), 70);
  EXPECT_EQ(note_list(first(1)), (std::vector<std::array<std::uint32_t, 3>>{{40, 5376, 5432}}));
  EXPECT_EQ(test::event_times(s().tempo_play.first_event), (Times{0, 3840, 5376}));
  // This change lies on the first deleted tick, but the music behind the cut was played under it.
  // Dropping it would let the 120 from tick 0 run on until 5376.
  EXPECT_EQ(tempo_value(find_at_or_after(s().tempo_play.first_event, 3840)), 10000);
  EXPECT_EQ(test::event_times(s().signature_chain_b.first_event), (Times{3072, 5376}));
  EXPECT_TRUE(ledger());

  // Bars counted under the 3/4 from bar 4 on (5376): deleting bar 4 takes 576 ticks.
  ASSERT_TRUE(delete_measures(ctx, 0, {4, 1}).ok());
  // The range is [5376, 5952), and the note from 5376 to 5432 lies wholly inside it, so nothing is
  // cut short or moved up.
  EXPECT_TRUE(note_list(first(1)).empty());
  EXPECT_EQ(track(0, 1).has_data, 0) << "a track left without events holds no data";
  EXPECT_EQ(track(0, 1).first_event.load(), nullptr);
  // The 3/4 stands on the first deleted tick and still governs the bars behind it, so it stays at
  // 5376.
  EXPECT_EQ(test::event_times(s().signature_chain_b.first_event), (Times{3072, 5376}));
  EXPECT_TRUE(ledger());
}

TEST_F(PatternEdits, measures_refusals_change_nothing) {
  EXPECT_STREQ(insert_measures(ctx, 0, {2, 1}).message->text, "No data in this pattern!");
  song_with_changes();
  // This note ends 50 ticks before the end of the timeline, so opening even one bar of 768 ticks
  // would push it out.
  fill(0, 2, notes({{kEndOfTimeline - 100, 50, 60}}));
  const Slots t2 = slots(2), tempos = tempo_slots();
  EXPECT_STREQ(insert_measures(ctx, 0, {2, 1}).message->text, "That's to much!");
  EXPECT_STREQ(insert_measures(ctx, 0, {2000, 1}).message->text, "That's to much!");
  // Delete moves events toward the start, so the note near the end can't be the cause here; the
  // bar number itself is refused.
  EXPECT_STREQ(delete_measures(ctx, 0, {2000, 1}).message->text, "That's to much!");
  s().record_armed = 1;
  EXPECT_STREQ(delete_measures(ctx, 0, {2, 1}).message->text, "Can't do this while recording!");
  s().record_armed = 0;
  EXPECT_TRUE(asked.empty());
  // With "no" as the answer, delete gets as far as the question and is cancelled. Insert still
  // reports refused, which shows that it looks for room before it asks.
  answer = false;
  EXPECT_EQ(delete_measures(ctx, 0, {2, 1}).status, ProcResult::Status::cancelled);
  EXPECT_EQ(insert_measures(ctx, 0, {2, 1}).status, ProcResult::Status::refused);
  EXPECT_EQ(delete_measures(ctx, 0, {0, 1}).status, ProcResult::Status::invalid);
  EXPECT_EQ(slots(2), t2);
  EXPECT_EQ(tempo_slots(), tempos);
  EXPECT_TRUE(ledger());
}

// What the tracks add while playing has to be written into the events, since the merged track has
// one set of parameters for notes from several tracks.
TEST_F(PatternEdits, mixdown_merges_the_unmuted_tracks_as_they_played) {
  fill(0, 0, notes({{3072, 96, 60}}));  // channel parameter 1
  fill(0, 1, notes({{3100, 96, 62}}));  // channel parameter 2, transposed an octave
  track(0, 1).transpose = 12;
  fill(0, 2, notes({{3200, 96, 64}}));
  track(0, 2).mute = 1;
  // loop_end is the last tick inside the loop: two bars are 1536 ticks, so it lies 1535 after the
  // start.
  track(0, 0).loop_end = track(0, 1).loop_end = 3072 + 1535;  // both loop two bars
  ASSERT_TRUE(mixdown(ctx, 0, 0).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"This operation can't be undone!\nContinue?",
                                             "Mixdown will merge all tracks in this pattern!"}));
  std::vector<std::pair<int, int>> got;  // (status, note) of the starts
  for (const NotePair& p : NotePairs(first(0)).pairs()) got.emplace_back(event_kind(p.start), event_data1(p.start));
  // Track 1 contributes status 0x91 for its channel 2 and note 62 + 12 = 74.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0x90, 60}, {0x91, 74}}));
  // The notes now carry two different channels, so the track must not force one on them.
  EXPECT_EQ(track(0, 0).channel, kKeepChannel);
  // The octave is already in the note numbers; a transpose left here would be added a second time.
  EXPECT_EQ(track(0, 0).transpose, 0);
  EXPECT_EQ(track(0, 0).loop_end, 3072 + 1535);
  EXPECT_EQ(track(0, 1).has_data, 0);
  EXPECT_EQ(track(0, 2).has_data, 1) << "a muted track stays as it is";
  EXPECT_TRUE(ledger());
}

// Each obstacle is removed before the next call, so that a message can be traced to one cause. No
// question may be asked for a mixdown that is going to be refused.
TEST_F(PatternEdits, mixdown_refusals_change_nothing) {
  fill(0, 0, notes({{3072, 96, 60}}));
  fill(0, 1, notes({{3100, 96, 62}}));
  const Slots t0 = slots(0), t1 = slots(1);
  track(0, 1).port = 1;
  EXPECT_STREQ(mixdown(ctx, 0, 0).message->text, "The tracks play on different ports!\nMixdown needs one port.");
  track(0, 1).port = 0;
  // One bar against track 0, which has no such loop: the merged track has a single loop_end and
  // could not play both.
  track(0, 1).loop_end = 3072 + 767;
  EXPECT_STREQ(mixdown(ctx, 0, 0).message->text, "The tracks loop differently!\nMixdown can't merge them.");
  track(0, 1).loop_end = kNoLoop;
  EXPECT_STREQ(mixdown(ctx, 0, 5).message->text, "No data on this track!");
  leave_free(1);
  EXPECT_STREQ(mixdown(ctx, 0, 0).message->text, kNotEnoughMemoryMessage);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(slots(0), t0);
  EXPECT_EQ(slots(1), t1);
  EXPECT_TRUE(ledger());
}

// Slots as a multiset: a mixdown cannot know how events of different tracks
// were ordered at one tick.
Slots sorted(Slots v) {
  std::sort(v.begin(), v.end(), [](const test::SlotView& a, const test::SlotView& b) {
    // Byte order has no musical meaning. It only gives equal sets of slots the same sequence,
    // whatever order they came in.
    return std::lexicographical_compare(std::begin(a.b), std::end(a.b), std::begin(b.b), std::end(b.b));
  });
  return v;
}

// Splits one track by two criteria that give the same three note groups here, then merges them
// again. The round trip works because the events keep their channel and tick while they change
// tracks.
TEST_F(PatternEdits, remix_splits_by_channel_or_note_and_mixdown_gives_the_track_back) {
  struct Case {
    const char* what;
    RemixBy by;
    std::vector<std::string> names;  // of tracks 1 and 2
  };
  const Case cases[] = {{"by channel", RemixBy::channel, {"channel 2 ", "channel 10"}},
                        {"by note", RemixBy::note, {"note 38   ", "note 42   "}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new song for each case, so that tracks 1 and 2 are empty again when the remix looks for
    // room.
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    // Channel 1 plays 36, channel 2 plays 38 (with a controller), channel
    // 10 plays 42; a sysex belongs to no group.
    song.fill_track(0, 0,
                    test::merged({notes({{3072, 48, 36}, {3072, 48, 38, 90, 1}, {3120, 24, 42, 80, 9},
                                         {kEndOfTimeline - 10, 10, 36}}),
                                  {slot(0xB1, 7, 100, 3072)}, test::sysex_slots(3100, {0x7E, 0xF7})}));
    // The track holds three channels, and a fixed channel parameter would play them as one.
    song.track(0, 0).channel = kKeepChannel;
    const Slots before = test::chain_slots(song.track(0, 0).first_event);
    ASSERT_TRUE(remix_track(cx, 0, 0, {c.by}).ok());
    for (int t = 0; t < 3; ++t) EXPECT_EQ(song.track(0, t).has_data, 1) << t;
    EXPECT_EQ(std::string(song.track(0, 1).name), c.names[0]);
    EXPECT_EQ(std::string(song.track(0, 2).name), c.names[1]);
    EXPECT_EQ(song.track(0, 1).channel, kKeepChannel);
    // Note 42 is the one note on channel 10, so both ways of splitting make it the third group:
    // 3120 + 24 = 3144.
    EXPECT_EQ(note_list(song.track(0, 2).first_event), (std::vector<std::array<std::uint32_t, 3>>{{42, 3120, 3144}}));
    // The controller is on channel 2: with the notes of channel 2, or (by
    // note number) with the track's first group.
    const int cc_track = c.by == RemixBy::channel ? 1 : 0;
    // The controller was merged in behind the note starts of tick 3072 and must not overtake them,
    // so the chain still begins with a note on: 0x91 on channel 2, or 0x90 for note 36.
    EXPECT_EQ(event_kind(song.track(0, cc_track).first_event), c.by == RemixBy::channel ? 0x91 : 0x90);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
    ASSERT_TRUE(mixdown(cx, 0, 0).ok());
    EXPECT_EQ(sorted(test::chain_slots(song.track(0, 0).first_event)), sorted(before));
    EXPECT_EQ(song.track(0, 1).has_data, 0);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

// Track 0 holds two groups either way, so it needs one empty track; track 5 holds a single group.
TEST_F(PatternEdits, remix_refusals_change_nothing) {
  fill(0, 0, notes({{3072, 48, 36}, {3100, 48, 38, 90, 1}}));
  const Slots t0 = slots(0);
  EXPECT_STREQ(remix_track(ctx, 0, 1, {RemixBy::channel}).message->text, "No data on this track!");
  fill(0, 5, notes({{3072, 48, 36}}));
  EXPECT_STREQ(remix_track(ctx, 0, 5, {RemixBy::note}).message->text, "Nothing to remix:\nthe track holds one group only.");
  // With the other tracks filled, the second group of track 0 has nowhere to go.
  for (int t = 1; t < kTracks; ++t)
    if (t != 5) fill(0, t, notes({{3072, 48, 36}}));
  EXPECT_STREQ(remix_track(ctx, 0, 0, {RemixBy::channel}).message->text, "Not enough empty tracks in this pattern!");
  // Frees the tracks again, so that the next refusal can come from the lack of blocks alone.
  for (int t = 1; t < kTracks; ++t)
    if (t != 5) clear_track(s().pool, track(0, t));
  leave_free(1);
  EXPECT_STREQ(remix_track(ctx, 0, 0, {RemixBy::channel}).message->text, kNotEnoughMemoryMessage);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(slots(0), t0);
  EXPECT_TRUE(ledger());
}

}  // namespace
}  // namespace qvx
