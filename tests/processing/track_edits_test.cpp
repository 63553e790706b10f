/*
 * Checks the edits that change a track's pitches, lengths, times and values. Tests fill a track,
 * run an edit and compare the notes as (note, start, stop) or the full slots; equal slots show
 * that an undo, a refusal or a second, opposite edit left the track as it was. The tables of cases
 * for lengths and values give each row its own song and a context that answers yes, so that edits
 * don't pile up. The last test covers the refusals the edits share and what happens when blocks
 * run short.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/track_edits.h"
#include "processing/undo.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::notes;
using test::slot;

// (note, start, stop) of every note, in chain order.
using Notes = std::vector<std::array<std::uint32_t, 3>>;
// A start without a stop gets 0xFFFFFFFF, a value that none of the expected lists contains, so a
// lost note off makes the comparison fail.
Notes note_list(Event* first) {
  Notes out;
  for (const NotePair& p : NotePairs(first).pairs())
    out.push_back({event_data1(p.start), event_time(p.start), p.stop ? event_time(p.stop) : 0xFFFFFFFFu});
  return out;
}

class TrackEdits : public test::ProcessingTest {
 protected:
  Event* first() { return track(0, 0).first_event; }
  std::vector<test::SlotView> slots() { return test::chain_slots(first()); }
};

constexpr std::uint32_t kLastTick = kEndOfTimeline;

TEST_F(TrackEdits, mirror_reflects_notes_and_pressure_and_twice_gives_the_track_back) {
  // A note at the very end of the time line, and one whose mirror image
  // would fall below 0 (folded back by octaves).
  fill(0, 0,
       test::merged({notes({{3072, 96, 60}, {3100, 96, 64}, {3200, 96, 67}, {kLastTick - 10, 10, 70}}),
                     {slot(0xA0, 64, 30, 3150), slot(0xB0, 64, 127, 3160)}}));
  const auto before = slots();
  ASSERT_TRUE(mirror_pitches(ctx, 0, 0, {62, false}).ok());
  // A pitch n becomes 2 * 62 - n: 60 gives 64, 67 gives 57 and 70 gives 54. Starts and stops keep
  // their ticks.
  EXPECT_EQ(note_list(first()), (Notes{{64, 3072, 3168}, {60, 3100, 3196}, {57, 3200, 3296}, {54, kLastTick - 10, kLastTick}}));
  EXPECT_EQ(event_data1(find_at_or_after(first(), 3150)), 60) << "polyphonic pressure follows its note";
  EXPECT_EQ(event_data1(find_at_or_after(first(), 3160)), 64) << "a controller number is no pitch";
  ASSERT_TRUE(undo_track(ctx).ok());
  EXPECT_EQ(slots(), before);
  // A second mirror about the same axis cancels the first, 124 - (124 - n) = n, as long as no
  // pitch had to be folded by octaves.
  ASSERT_TRUE(mirror_pitches(ctx, 0, 0, {62, false}).ok());
  ASSERT_TRUE(mirror_pitches(ctx, 0, 0, {62, false}).ok());
  EXPECT_EQ(slots(), before);
  EXPECT_TRUE(ledger());

  test::TestSong other;
  ProcessingState st;
  ProcessContext cx{other.state(), st, [](const Message&) { return true; }};
  other.fill_track(0, 0, notes({{3072, 10, 10}, {3100, 10, 120}}));
  // About 100, note 10 would land on 190, above the highest pitch of 127; six octaves down it
  // becomes 190 - 72 = 118. Note 120 lands on 80 and needs no folding.
  ASSERT_TRUE(mirror_pitches(cx, 0, 0, {100, false}).ok());
  EXPECT_EQ(note_list(other.track(0, 0).first_event), (Notes{{118, 3072, 3082}, {80, 3100, 3110}}));
}

TEST_F(TrackEdits, mirror_and_reverse_in_the_part_range_only) {
  fill(0, 0, notes({{3072, 96, 60}, {3200, 96, 62}, {3300, 96, 64}, {3400, 96, 65}}));
  // The start decides whether a note belongs to the part: 3200 is in and 3400 is out, so the last
  // note keeps its 65.
  state.part = {3200, 3400};
  ASSERT_TRUE(mirror_pitches(ctx, 0, 0, {60, true}).ok());
  EXPECT_EQ(note_list(first()), (Notes{{60, 3072, 3168}, {58, 3200, 3296}, {56, 3300, 3396}, {65, 3400, 3496}}));
  ASSERT_TRUE(reverse_pitches(ctx, 0, 0, {true}).ok());
  EXPECT_EQ(note_list(first()), (Notes{{60, 3072, 3168}, {56, 3200, 3296}, {58, 3300, 3396}, {65, 3400, 3496}}));
  EXPECT_TRUE(ledger());
}

TEST_F(TrackEdits, reverse_swaps_the_order_of_pitches_per_channel_and_twice_gives_the_track_back) {
  // Channel 1: 60 64 67 with overlaps; channel 2: 40 45 in between.
  fill(0, 0, notes({{3072, 150, 60}, {3100, 20, 40, 90, 1}, {3150, 100, 64}, {3180, 50, 45, 90, 1}, {3300, 96, 67}}));
  const auto before = slots();
  answer = false;
  EXPECT_EQ(reverse_pitches(ctx, 0, 0, {}).status, ProcResult::Status::cancelled);
  EXPECT_EQ(asked, (std::vector<std::string>{"Reverse pitches on track?"}));
  EXPECT_EQ(slots(), before);
  answer = true;
  ASSERT_TRUE(reverse_pitches(ctx, 0, 0, {}).ok());
  // The rhythm stays and the pitches move. Channel 1 plays 67 64 60 on its old starts 3072, 3150
  // and 3300, and channel 2 swaps 40 and 45. A length belongs to its start, so 67 now lasts the
  // 150 ticks that 60 had.
  EXPECT_EQ(note_list(first()),
            (Notes{{67, 3072, 3222}, {45, 3100, 3120}, {64, 3150, 3250}, {40, 3180, 3230}, {60, 3300, 3396}}));
  ASSERT_TRUE(reverse_pitches(ctx, 0, 0, {}).ok());
  EXPECT_EQ(slots(), before);
  // Undo gives back the state before the last reverse.
  ASSERT_TRUE(undo_track(ctx).ok());
  EXPECT_EQ(note_list(first())[0][0], 67u);
  EXPECT_TRUE(ledger());
}

TEST_F(TrackEdits, check_note_overlap_ends_a_note_where_the_next_of_its_pitch_starts) {
  // 60 from 3072 holds over a second 60 at 3100 (they nest); 62 on channel
  // 1 and 62 on channel 2 overlap but are different keys; two 64 start at
  // one tick.
  fill(0, 0, notes({{3072, 200, 60}, {3100, 50, 60}, {3300, 100, 62}, {3350, 100, 62, 90, 1},
                    {3500, 40, 64}, {3500, 40, 64}}));
  ASSERT_TRUE(check_note_overlap(ctx, 0, 0).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"Check note overlap?"}));
  // The outer 60 would have held until 3272; it is cut to 3100, while the inner one keeps its stop
  // at 3150. Of the two 64s on one tick, the first in the chain is left with no length at all,
  // 3500 to 3500.
  EXPECT_EQ(note_list(first()), (Notes{{60, 3072, 3100}, {60, 3100, 3150}, {62, 3300, 3400}, {62, 3350, 3450},
                                       {64, 3500, 3500}, {64, 3500, 3540}}));
  const auto fixed = slots();
  ASSERT_TRUE(check_note_overlap(ctx, 0, 0).ok());
  EXPECT_EQ(slots(), fixed) << "a clean track stays as it is";
  EXPECT_TRUE(ledger());
}

// The at_least and at_most modes touch only notes beyond their bound: at least 96 lengthens 48 and
// leaves 300 and 100, at most 60 shortens 300 and 100 and leaves 48 and 20.
TEST_F(TrackEdits, change_note_length_sets_scales_and_limits_within_the_room_to_the_next_note) {
  struct Case {
    const char* what;
    NoteLengthArgs args;
    Notes out;
  };
  // 60: 3072-3120 then 3200-3300; 62: 3100-3400; 64 ends at the time line's end.
  const std::vector<N> in{{3072, 48, 60}, {3100, 300, 62}, {3200, 100, 60}, {kLastTick - 20, 20, 64}};
  // A new stop has two ceilings: the next start of the same pitch and the end of the time line. At
  // 200 ticks the first 60 would stop at 3272 and is held to 3200, while 62 may run past that
  // start. At 150 % the last note would need 30 ticks but has only 20 left.
  const Case cases[] = {
      {"set 200: the first 60 ends where the next starts",
       {LengthChange::set, 200, false},
       {{60, 3072, 3200}, {62, 3100, 3300}, {60, 3200, 3400}, {64, kLastTick - 20, kLastTick}}},
      {"150 %", {LengthChange::percent, 150, false}, {{60, 3072, 3144}, {62, 3100, 3550}, {60, 3200, 3350}, {64, kLastTick - 20, kLastTick}}},
      {"1 %: never below one tick", {LengthChange::percent, 1, false}, {{60, 3072, 3073}, {62, 3100, 3103}, {60, 3200, 3201}, {64, kLastTick - 20, kLastTick - 20 + 1}}},
      {"at least 96", {LengthChange::at_least, 96, false}, {{60, 3072, 3168}, {62, 3100, 3400}, {60, 3200, 3300}, {64, kLastTick - 20, kLastTick}}},
      {"at most 60", {LengthChange::at_most, 60, false}, {{60, 3072, 3120}, {62, 3100, 3160}, {60, 3200, 3260}, {64, kLastTick - 20, kLastTick}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    song.fill_track(0, 0, notes(in));
    ASSERT_TRUE(change_note_length(cx, 0, 0, c.args).ok());
    EXPECT_EQ(note_list(song.track(0, 0).first_event), c.out);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
  fill(0, 0, notes(in));
  const auto before = slots();
  ASSERT_TRUE(change_note_length(ctx, 0, 0, {LengthChange::set, 10, false}).ok());
  ASSERT_TRUE(undo_track(ctx).ok());
  EXPECT_EQ(slots(), before);
  EXPECT_EQ(change_note_length(ctx, 0, 0, {LengthChange::percent, 0, false}).status, ProcResult::Status::invalid);
  EXPECT_TRUE(ledger());
}

TEST_F(TrackEdits, push_forward_then_back_gives_the_track_back_and_never_leaves_the_time_line) {
  fill(0, 0, test::merged({notes({{3072, 96, 60}, {3200, 96, 62}}), test::sysex_slots(3150, {0x01, 0xF7}),
                           {slot(0xB0, 7, 100, 3100)}}));
  const auto before = slots();
  ASSERT_TRUE(push_track(ctx, 0, 0, {1000, false}).ok());
  EXPECT_EQ(test::event_times(first()), (std::vector<std::uint32_t>{4072, 4100, 4150, 4168, 4200, 4296}));
  ASSERT_TRUE(push_track(ctx, 0, 0, {-1000, false}).ok());
  EXPECT_EQ(slots(), before);
  ASSERT_TRUE(push_track(ctx, 0, 0, {7, false}).ok());
  ASSERT_TRUE(undo_track(ctx).ok());
  EXPECT_EQ(slots(), before);
  // Past either end: refused, nothing moved.
  for (std::int32_t by : {-3073, kEndOfTimeline - 3296 + 1}) {
    // The first event is at 3072, so -3073 would put it at -1. The last stop is at 3296, so the
    // other value would put it one tick past the end. One event out of range is enough to refuse
    // the whole push.
    const ProcResult r = push_track(ctx, 0, 0, {by, false});
    EXPECT_EQ(r.status, ProcResult::Status::refused) << by;
    EXPECT_STREQ(r.message->text, "That's to much!");
    EXPECT_EQ(slots(), before);
  }
  ASSERT_TRUE(push_track(ctx, 0, 0, {-3072, false}).ok());
  EXPECT_EQ(test::event_times(first()).front(), 0u);
  // The part: the note starting in it moves with its stop, past the other.
  ASSERT_TRUE(push_track(ctx, 0, 0, {3072, false}).ok());
  state.part = {3072, 3100};
  // The stop at 3168 lies outside the part but moves with its start, to 3668. The note now comes
  // after the one at 3200, so the chain's order has to change too.
  ASSERT_TRUE(push_track(ctx, 0, 0, {500, true}).ok());
  EXPECT_EQ(note_list(first()), (Notes{{62, 3200, 3296}, {60, 3572, 3668}}));
  EXPECT_TRUE(ledger());
}

TEST_F(TrackEdits, modify_scales_offsets_and_ramps_one_kind_of_value) {
  struct Case {
    const char* what;
    ModifyArgs args;
    std::vector<int> values;  // velocities of the notes, then the values of CC 7, CC 10, the pressure
  };
  // Two equal percentages scale evenly; different ones make a ramp from the first to the second.
  auto args = [](ModifyTarget t, int pct, int pct_end, int offset) {
    ModifyArgs a;
    a.target = t;
    a.percent = pct;
    a.percent_end = pct_end;
    a.offset = offset;
    return a;
  };
  ModifyArgs second_channel = args(ModifyTarget::velocity, 50, 50, 0);
  second_channel.channel_low = second_channel.channel_high = 1;
  ModifyArgs pan = args(ModifyTarget::controller, 0, 0, 64);
  pan.controller = 10;
  // In the first row 40 * 1.5 + 10 = 70, while 100 and 120 would reach 160 and 190. The floor is 1
  // because a MIDI note on with velocity 0 counts as a note off. In the fade the notes start 0,
  // 100 and 200 ticks into the track and keep 40 of 40, 67 of 100 and 41 of 120.
  const Case cases[] = {
      {"velocity x 150 % + 10, limited to 127", args(ModifyTarget::velocity, 150, 150, 10), {70, 127, 127, 100, 80, 40}},
      {"velocity down to nothing keeps 1", args(ModifyTarget::velocity, 0, 0, -20), {1, 1, 1, 100, 80, 40}},
      {"a fade from 100 % to 0 % over the track", args(ModifyTarget::velocity, 100, 0, 0), {40, 67, 41, 100, 80, 40}},
      {"the second channel only", second_channel, {40, 50, 120, 100, 80, 40}},
      {"controller 10 only", pan, {40, 100, 120, 100, 64, 40}},
      {"channel pressure", args(ModifyTarget::channel_pressure, 200, 200, 0), {40, 100, 120, 100, 80, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    song.fill_track(0, 0,
                    test::merged({notes({{3072, 10, 60, 40}, {3172, 10, 62, 100, 1}, {3272, 10, 64, 120}}),
                                  {slot(0xB0, 7, 100, 3100), slot(0xB0, 10, 80, 3110), slot(0xD0, 40, 0, 3372)}}));
    ASSERT_TRUE(modify_track(cx, 0, 0, c.args).ok());
    std::vector<int> got;
    for (const NotePair& p : NotePairs(song.track(0, 0).first_event).pairs()) got.push_back(event_data2(p.start));
    Event* f = song.track(0, 0).first_event;
    // No other event shares these ticks, so a search by time finds the right one. Channel pressure
    // has a single data byte, which is why its value is read from data 1.
    got.push_back(event_data2(find_at_or_after(f, 3100)));
    got.push_back(event_data2(find_at_or_after(f, 3110)));
    got.push_back(event_data1(find_at_or_after(f, 3372)));
    EXPECT_EQ(got, c.values);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

// Every function of this family refuses while recording, on an empty
// track, and (with the part range) a left locator after the right one,
// before anything changes or is asked.
TEST_F(TrackEdits, the_frame_refusals_of_every_function) {
  using Run = std::function<ProcResult(int track, bool part)>;
  // The order of the entries matters: the memory check below picks note length and overlap by
  // their indexes 4 and 5.
  const std::pair<const char*, Run> runs[] = {
      {"modify", [&](int t, bool part) { ModifyArgs a; a.part = part; return modify_track(ctx, 0, t, a); }},
      {"push", [&](int t, bool part) { return push_track(ctx, 0, t, {10, part}); }},
      {"mirror", [&](int t, bool part) { return mirror_pitches(ctx, 0, t, {60, part}); }},
      {"reverse", [&](int t, bool part) { return reverse_pitches(ctx, 0, t, {part}); }},
      {"note length", [&](int t, bool part) { return change_note_length(ctx, 0, t, {LengthChange::set, 5, part}); }},
      {"overlap", [&](int t, bool) { return check_note_overlap(ctx, 0, t); }},
  };
  fill(0, 0, notes({{3072, 300, 60}, {3100, 300, 60}}));
  const auto before = slots();
  for (const auto& [what, run] : runs) {
    SCOPED_TRACE(what);
    s().record_armed = 1;
    EXPECT_STREQ(run(0, false).message->text, "Can't do this while recording!");
    s().record_armed = 0;
    EXPECT_STREQ(run(1, false).message->text, "No data on this track!");
    state.part = {4000, 3000};
    // The overlap check takes no part range and its wrapper drops the flag, so there is no locator
    // refusal to expect from it.
    if (std::string(what) != "overlap") {
      EXPECT_STREQ(run(0, true).message->text, "Left locator can't be\nbigger than Right locator!");
    }
    state.part = {};
    EXPECT_EQ(slots(), before);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(state.undo.present);
  }
  // A rebuild that cannot have its blocks is refused before the undo copy.
  leave_free(1);
  // Note length and overlap build the chain anew and need blocks for that. That no undo copy
  // exists after the refusal shows that the blocks are checked first.
  for (const auto& [what, run] : {runs[4], runs[5]}) {
    SCOPED_TRACE(what);
    const ProcResult r = run(0, false);
    EXPECT_EQ(r.status, ProcResult::Status::refused);
    EXPECT_STREQ(r.message->text, kNotEnoughMemoryMessage);
    EXPECT_EQ(slots(), before);
    EXPECT_FALSE(state.undo.present);
  }
  // An in-place change needs no blocks: without room for the undo copy it
  // goes on and says so.
  const ProcResult r = mirror_pitches(ctx, 0, 0, {62, false});
  EXPECT_TRUE(r.ok());
  ASSERT_NE(r.warning, nullptr);
  EXPECT_STREQ(r.warning->text, "Not enough memory!\nUNDO won't work!");
  EXPECT_NE(slots(), before);
  EXPECT_TRUE(ledger());
}

}  // namespace
}  // namespace qvx
