/*
 * Checks copying a time segment of a track or a whole pattern, and rescaling a track's event times
 * to change its speed. A test fills tracks with notes at known ticks, sets `state.part` to the
 * source range where a segment is copied, runs the command through `ctx`, and compares the
 * resulting chain by note spans, event times or raw slots. `answer` is the reply to questions and
 * `asked` collects their texts, so a test can tell a cancelled command from a refused one. Tests
 * that edit tracks end with the ledger check.
 */
#include <gtest/gtest.h>

#include "processing/change_speed.h"
#include "processing/quantize.h"
#include "processing/segment_copy.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::note_spans;
using test::notes;
using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class SegmentCopy : public test::ProcessingTest {};

// The part is 3072 ticks long and its end is exclusive, so the note at 6144 is not copied. The
// other two sit at offsets 0 and 1536, and the copies start at 6144, 9216 and 12288, which gives
// six notes.
TEST_F(SegmentCopy, three_copies_fill_bars_5_to_16) {
  fill(0, 0, notes({{3072, 96, 60}, {3072 + 1536, 96, 64}, {6144, 96, 67}}));
  state.part = {3072, 6144};
  ASSERT_TRUE(copy_track_segment(ctx, {0, 0}, {0, 1}, 6144, 3, false).ok());
  const Spans want = {{6144, 6240}, {7680, 7776}, {9216, 9312}, {10752, 10848}, {12288, 12384}, {13824, 13920}};
  EXPECT_EQ(note_spans(track(0, 1).first_event), want);
  // The empty destination got a name and the source's parameters.
  EXPECT_STREQ(track(0, 1).name, " Segment  ");
  EXPECT_EQ(track(0, 1).channel, track(0, 0).channel);
  EXPECT_EQ(s().current_track, 1);
  EXPECT_FALSE(state.undo.present);  // the destination was empty
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(ledger());
}

TEST_F(SegmentCopy, replace_deletes_the_target_region_and_shortens_notes_into_it) {
  fill(0, 0, notes({{3072, 48, 60}}));
  fill(0, 1, notes({{5000, 2000, 40}, {6200, 48, 41}, {6900, 48, 42}, {7000, 48, 43}}));
  // Set beforehand so that the later check shows the command leaves the source's mute as it was.
  track(0, 0).mute = 1;
  // 384 ticks pasted twice from 6144 cover 768 ticks, so the copies start at 6144 and 6528 and the
  // replaced region ends at 6912.
  state.part = {3072, 3456};
  ASSERT_TRUE(copy_track_segment(ctx, {0, 0}, {0, 1}, 6144, 2, true).ok());
  // [6144, 6912) is replaced: 6200 and 6900 go, 5000 ends at 6143, 7000 stays.
  EXPECT_EQ(note_spans(track(0, 1).first_event), (Spans{{5000, 6143}, {6144, 6192}, {6528, 6576}, {7000, 7048}}));
  EXPECT_TRUE(state.undo.present);
  EXPECT_EQ(state.undo.track, 1);
  EXPECT_EQ(track(0, 0).mute, 1);
  EXPECT_TRUE(ledger());
}

TEST_F(SegmentCopy, refusals_and_the_overlap_question) {
  fill(0, 0, notes({{3072, 48, 60}, {3500, 48, 61}}));
  const auto before = test::chain_slots(track(0, 0).first_event);
  state.part = {3072, 6144};
  struct Case {
    TrackRef from;
    std::int32_t target;
    int copies;
    const char* text;
  };
  // The part is 3072 ticks long, so the second target would end at 0xFF000 + 1, a single tick past
  // the limit.
  const Case cases[] = {
      {{0, 3}, 6144, 1, "No data on this track!"},
      {{0, 0}, 0xFF000 - 3071, 1, "That's to much!"},
  };
  // Replace is on and the destination is track 0 itself, so a refusal that came after the deletion
  // would show up in the comparison with `before`.
  for (const Case& c : cases) EXPECT_STREQ(copy_track_segment(ctx, c.from, {0, 0}, c.target, c.copies, true).message->text, c.text);
  state.part = {6144, 3072};
  EXPECT_STREQ(copy_track_segment(ctx, {0, 0}, {0, 1}, 6144, 1, true).message->text,
               "Left locator can't be\nbigger than Right locator!");
  // The part now covers 3072 to 4608. A copy to 3840 on the same track lands inside its own
  // source, which is what raises the question.
  state.part = {3072, 4608};
  answer = false;
  EXPECT_EQ(copy_track_segment(ctx, {0, 0}, {0, 0}, 3840, 1, false).status, ProcResult::Status::cancelled);
  EXPECT_EQ(asked, (std::vector<std::string>{"Segment overlaps! Do you want this?"}));
  EXPECT_EQ(test::chain_slots(track(0, 0).first_event), before);
  // Another track: no question.
  EXPECT_TRUE(copy_track_segment(ctx, {0, 0}, {0, 4}, 3840, 1, false).ok());
  EXPECT_EQ(asked.size(), 1u);
  // 100 copies of 1536 ticks from 3840 would end at 157440, well below 0xFF000, so it is not the
  // time limit that turns this call down.
  EXPECT_EQ(copy_track_segment(ctx, {0, 0}, {0, 4}, 3840, 100, false).status, ProcResult::Status::invalid);
  EXPECT_TRUE(ledger());
}

TEST_F(SegmentCopy, pattern_segment_skips_empty_tracks_and_asks_first) {
  fill(2, 0, notes({{3072, 48, 60}}));
  fill(2, 7, notes({{3200, 48, 61}}));
  state.part = {3072, 3840};
  answer = false;
  EXPECT_EQ(copy_pattern_segment(ctx, 2, 3, 3072, 1, true).status, ProcResult::Status::cancelled);
  EXPECT_EQ(track(3, 0).has_data, 0);
  answer = true;
  ASSERT_TRUE(copy_pattern_segment(ctx, 2, 3, 3840, 2, true).ok());
  // The list is not cleared between the two calls: one entry comes from the cancelled copy, the
  // other from the one that ran.
  EXPECT_EQ(asked, (std::vector<std::string>{"This operation can't be undone!\nContinue?",
                                             "This operation can't be undone!\nContinue?"}));
  EXPECT_EQ(note_spans(track(3, 0).first_event), (Spans{{3840, 3888}, {4608, 4656}}));
  // The note lies 128 ticks into the part, and the copies start at 3840 and 4608, so it lands at
  // 3968 and 4736.
  EXPECT_EQ(note_spans(track(3, 7).first_event), (Spans{{3968, 4016}, {4736, 4784}}));
  for (int t : {1, 2, 6, 23}) EXPECT_EQ(track(3, t).has_data, 0) << t;
  EXPECT_EQ(s().current_pattern, 3);
  EXPECT_TRUE(ledger());
}

TEST_F(SegmentCopy, a_pool_too_small_pastes_nothing) {
  fill(0, 0, notes({{3072, 48, 60}}));
  fill(0, 1, notes({{3072, 48, 40}}));
  state.keep_undo = false;
  leave_free(14);  // the estimate: 3 x (1 block x 2 copies) + 10 = 16
  // Two blocks short of the estimate, the copy has to fail before it touches the destination, so
  // its slots are kept for comparison.
  const auto before = test::chain_slots(track(0, 1).first_event);
  ProcResult r = copy_track_segment(ctx, {0, 0}, {0, 1}, 6144, 2, false);
  EXPECT_EQ(r.status, ProcResult::Status::failed);
  EXPECT_EQ(r.message->icon, Icon::warning);
  EXPECT_EQ(test::chain_slots(track(0, 1).first_event), before);
  EXPECT_EQ(track(0, 1).has_data, 1);
  // Pattern mode says it with the error icon.
  r = copy_pattern_segment(ctx, 0, 5, 6144, 2, false);
  EXPECT_EQ(r.message->icon, Icon::error);
  EXPECT_EQ(track(5, 0).has_data, 0);
  EXPECT_TRUE(ledger());
}

class ChangeSpeed : public test::ProcessingTest {};

// The distance from 3072 is divided by the factor, fractions are dropped, and the result is held
// between 0 and 0xFF000. For example, 999 / 4 = 249.75 gives 249, while 600000 at 0.5 would reach
// 1196928 and stops at 0xFF000.
TEST_F(ChangeSpeed, times_scale_about_the_song_start) {
  struct Case {
    std::uint32_t t;
    double x;
    std::uint32_t want;
  };
  const Case cases[] = {
      {3072 + 768, 2.0, 3072 + 384}, {3072 + 1, 2.0, 3072},     {3072 - 1000, 0.5, 3072 - 2000},
      {600000, 0.5, 0xFF000},        {0, 0.5, 0},               {3072 + 1000, 1.0, 3072 + 1000},
      {3072 + 1000, 0.8, 3072 + 1250}, {3072 + 999, 4.0, 3072 + 249},
  };
  for (const Case& c : cases) EXPECT_EQ(scaled_time(c.t, c.x), c.want) << c.t << " / " << c.x;
}

TEST_F(ChangeSpeed, double_speed_on_a_track) {
  fill(0, 0, test::merged({notes({{3072, 96, 60}, {3840, 96, 62}}), test::sysex_slots(4608, {0x01, 0x02, 0x03, 0xF7})}));
  track(0, 0).loop_end = 3072 + 3 * 768 - 1;
  ASSERT_TRUE(change_speed_command(ctx, 0, 0, kDoubleSpeed).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"Do you want to change\nthe speed on this track?"}));
  // Offsets from 3072 are halved: 96 becomes 48, 768 becomes 384, and the sysex event at 1536
  // moves to 768. The loop end is not scaled.
  EXPECT_EQ(test::event_times(track(0, 0).first_event), (std::vector<std::uint32_t>{3072, 3120, 3456, 3504, 3840}));
  EXPECT_EQ(track(0, 0).loop_end, 3072 + 3 * 768 - 1);
  EXPECT_TRUE(state.undo.present);
  // The dialog takes the factor in thousandths, so 500 is 0.5. The halved offsets were whole
  // numbers, so doubling them restores the times exactly.
  ASSERT_TRUE(change_speed_dialog(ctx, 0, 0, 500).ok());  // back, without a question
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(test::event_times(track(0, 0).first_event), (std::vector<std::uint32_t>{3072, 3168, 3840, 3936, 4608}));
  EXPECT_TRUE(ledger());
}

// Quantize, change the speed, then NO: the notes come back to the played
// timing at the new speed, and while quantized they sit on the scaled grid
// (where the remembered shift can hold the scaled move).
TEST_F(ChangeSpeed, the_remembered_quantize_shift_scales_with_the_times) {
  struct Case {
    const char* what;
    int q;
    int thousandths;  // 0: the Half / Double command
    double x;
    bool on_grid;
  };
  const Case cases[] = {
      {"half", 16, 0, kHalfSpeed, true},
      {"double", 16, 0, kDoubleSpeed, true},
      {"user 1.5", 8, 1500, 1.5, true},
      {"user 0.2: the shifts outgrow their bits", 4, 200, 0.2, false},
  };
  // On the 16th grid the note at offset 60 moves to 48, a shift of 12. At half speed it sits at 96
  // with a shift of 24, and switching quantize off brings it back to 120, which is 60 doubled.
  const std::vector<N> played{{3072 + 20, 30, 60}, {3072 + 60, 30, 62}, {3072 + 100, 30, 64}, {3072 + 290, 45, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    song.fill_track(0, 0, notes(played));
    ASSERT_TRUE(set_track_quantize(cx, 0, 0, c.q).ok());
    const auto quantized = note_spans(song.track(0, 0).first_event);
    const ProcResult r = c.thousandths != 0 ? change_speed_dialog(cx, 0, 0, c.thousandths)
                                            : change_speed_command(cx, 0, 0, c.x);
    ASSERT_TRUE(r.ok());
    // The factor 0.2 makes the shifts five times as large, so its grid positions are not checked.
    // The return to the played timing below is still required.
    if (c.on_grid) {
      for (std::size_t i = 0; i < quantized.size(); ++i)
        EXPECT_EQ(note_spans(song.track(0, 0).first_event)[i].first, scaled_time(quantized[i].first, c.x));
    }
    ASSERT_TRUE(set_track_quantize(cx, 0, 0, 0).ok());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
    // Start and end are scaled separately, so a length is the difference of two rounded times, not
    // the scaled length itself.
    for (const N& n : played) want.emplace_back(scaled_time(n.start, c.x), scaled_time(n.start + n.length, c.x));
    EXPECT_EQ(note_spans(song.track(0, 0).first_event), want);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

TEST_F(ChangeSpeed, refusals) {
  fill(0, 0, notes({{3500, 96, 60}}));
  const auto before = test::chain_slots(track(0, 0).first_event);
  answer = false;
  EXPECT_EQ(change_speed_command(ctx, 0, 0, kHalfSpeed).status, ProcResult::Status::cancelled);
  // Back to yes, so that the calls below can't end as cancelled and must be stopped by their own
  // checks.
  answer = true;
  EXPECT_STREQ(change_speed_command(ctx, 0, 1, kHalfSpeed).message->text, "No data on this track!");
  s().record_armed = 1;
  EXPECT_STREQ(change_speed_command(ctx, 0, 0, kHalfSpeed).message->text, "Can't do this while recording!");
  // Disarmed again, otherwise the recording check could hide the range check on the next two
  // calls.
  s().record_armed = 0;
  // The test above gets 200 accepted, so 199 marks the lower edge of the range.
  EXPECT_EQ(change_speed_dialog(ctx, 0, 0, 199).status, ProcResult::Status::invalid);
  EXPECT_EQ(change_speed_dialog(ctx, 0, 0, 4001).status, ProcResult::Status::invalid);
  EXPECT_EQ(test::chain_slots(track(0, 0).first_event), before);
  EXPECT_TRUE(ledger());
}

}  // namespace
}  // namespace qvx
