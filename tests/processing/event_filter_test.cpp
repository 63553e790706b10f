/*
 * Runs the delete, keep, transform and check operations on small hand-built tracks and compares
 * the events left in the chain with lists worked out by hand. A test fills a track, sets a
 * condition and, for a transform, a result, calls the function, then walks the chain again from
 * its first event. The table tests build a new song for each case, so no case sees another's
 * edits. Runs that must change nothing are compared with a snapshot taken before the call, and the
 * ledger check confirms that the pool's blocks are still accounted for.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "model/note_pairs.h"
#include "processing/event_filter.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::note_spans;
using test::notes;

// Holds copies of an event's values instead of a pointer into the chain, so a list taken before a
// call can still be compared after the track has been rebuilt.
struct Ev {
  std::uint8_t kind, d1, d2;
  std::uint32_t time;
  bool operator==(const Ev&) const = default;
};
// gtest prints failed comparisons with this. The int casts keep the bytes from coming out as
// characters, and the switch back to decimal keeps the hex of the kind from spreading to the data
// bytes and the time.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << std::hex << "{" << int(e.kind) << " " << std::dec << int(e.d1) << " " << int(e.d2) << " @" << e.time
            << "}";
}

// The walk relies on EV_END closing the chain. The end event is left out, so a track without
// events gives an empty list.
std::vector<Ev> events(Event* first) {
  std::vector<Ev> out;
  for (Event* q = first; event_kind(q) != EV_END; q = next_event(q))
    out.push_back({event_kind(q), event_data1(q), event_data2(q), event_time(q)});
  return out;
}

class EventFilter : public test::ProcessingTest {
 protected:
  // Soft and loud notes, a note-off with release velocity, controllers, a
  // pitch wheel, a sysex and a text.
  void mixed_track() {
    // The notes are start, length, number and velocity: the second one starts at 3200, lasts 400
    // and so stops at 3600, after the third note has already come and gone.
    fill(0, 0,
         test::merged({notes({{3072, 48, 60, 40}, {3200, 400, 62, 110}, {3400, 48, 64, 100}}),
                       {test::slot(0xB1, 7, 100, 3100), test::slot(0xE0, 0, 64, 3300)},
                       test::sysex_slots(3150, {0x7E, 0x7F, 0x09, 0x01, 0xF7}), test::text_slots(3500, "Chorus")}));
  }
  ProcResult run(FilterOperation op, const FilterCondition& c, bool part = false) {
    return filter_events(ctx, 0, 0, op, c, part);
  }
  // Starts from the track's first event at each call, because a rebuild puts a new chain in place
  // of the old one.
  std::vector<Ev> now() { return events(track(0, 0).first_event); }
};

// The other fields keep their defaults, so the tests below get every event of that kind, whatever
// its channel, data or length.
FilterCondition kind(int k) {
  FilterCondition c;
  c.kind = k;
  return c;
}

TEST_F(EventFilter, delete_and_keep_by_condition) {
  struct Case {
    const char* what;
    FilterOperation op;
    FilterCondition cond;
    std::vector<std::uint32_t> times;  // what remains
  };
  // The lower bound is inclusive: velocities 110 and 100 match and 40 does not. The starts at 3200
  // and 3400 go, and their stops at 3600 and 3448 go with them.
  FilterCondition loud = kind(kKindNote);
  loud.data2_low = 100;
  FilterCondition channel_2 = kind(kKindAllChannelEvents);
  // Channels count from 0, so 1 is channel 2 and matches the controller with status 0xB1 at 3100.
  channel_2.channel_low = channel_2.channel_high = 1;
  FilterCondition short_notes = kind(kKindNote);
  short_notes.length_mode = LengthMode::shorter;
  // The notes last 48, 400 and 48 ticks, so a limit of 100 picks the first and the third.
  short_notes.length = 100;
  FilterCondition longer_0 = kind(kKindNote);
  longer_0.length_mode = LengthMode::longer;
  FilterCondition shorter_0 = kind(kKindNote);
  shorter_0.length_mode = LengthMode::shorter;
  const auto D = FilterOperation::delete_events;
  const auto K = FilterOperation::keep_events;
  // The track: note 3072-3120 (v40), ctrl ch2 3100, sysex 3150, note 3200-3600
  // (v110), pitch 3300, note 3400-3448 (v100), text 3500.
  const Case cases[] = {
      {"delete loud notes with their stops", D, loud, {3072, 3100, 3120, 3150, 3300, 3500}},
      {"delete note off removes no note", D, kind(kKindNoteOff), {3072, 3100, 3120, 3150, 3200, 3300, 3400, 3448, 3500, 3600}},
      {"delete all channel events keeps sysex and text", D, kind(kKindAllChannelEvents), {3150, 3500}},
      {"delete all events", D, kind(kKindAllEvents), {}},
      {"delete channel 2 only", D, channel_2, {3072, 3120, 3150, 3200, 3300, 3400, 3448, 3500, 3600}},
      {"keep the text", K, kind(kKindText), {3500}},
      {"keep controllers", K, kind(kKindControl), {3100}},
      {"keep notes shorter than 100", K, short_notes, {3072, 3120, 3400, 3448}},
      {"shorter than 0 matches nothing", K, shorter_0, {}},
      {"longer than 0 matches every note with a stop", K, longer_0, {3072, 3120, 3200, 3400, 3448, 3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    song.fill_track(0, 0,
                    test::merged({notes({{3072, 48, 60, 40}, {3200, 400, 62, 110}, {3400, 48, 64, 100}}),
                                  {test::slot(0xB1, 7, 100, 3100), test::slot(0xE0, 0, 64, 3300)},
                                  test::sysex_slots(3150, {0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                                  test::text_slots(3500, "Chorus")}));
    ASSERT_TRUE(filter_events(cx, 0, 0, c.op, c.cond, false).ok());
    EXPECT_EQ(test::event_times(song.track(0, 0).first_event), c.times);
    // Holds for the case that deletes everything too: an emptied track still counts as having
    // data, with a chain that is just its end event.
    EXPECT_EQ(song.track(0, 0).has_data, 1);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

TEST_F(EventFilter, part_keep_removes_everything_outside_the_part) {
  mixed_track();
  state.part = {3100, 3400};
  ASSERT_TRUE(run(FilterOperation::keep_events, kind(kKindAllEvents), true).ok());
  // The part includes its left edge and excludes its right one: 3100 stays, the note at 3400 goes.
  // A note is judged by its start, so the stop at 3600 stays with its start at 3200, while the
  // stop at 3120 lies inside the part but goes with its start at 3072.
  EXPECT_EQ(test::event_times(track(0, 0).first_event), (std::vector<std::uint32_t>{3100, 3150, 3200, 3300, 3600}));
  EXPECT_TRUE(ledger());
}

TEST_F(EventFilter, a_left_locator_after_the_right_one_is_refused_by_every_operation) {
  mixed_track();
  state.part = {3400, 3100};
  const auto before = now();
  // Delete, keep and transform are each tried with the same reversed part, so a locator check
  // missing from one of them would show.
  const std::function<ProcResult()> runs[] = {
      [&] { return run(FilterOperation::delete_events, kind(kKindAllEvents), true); },
      [&] { return run(FilterOperation::keep_events, kind(kKindNote), true); },
      [&] { return transform_events(ctx, 0, 0, kind(kKindNote), TransformResult{}, true); },
  };
  for (const auto& f : runs) {
    const ProcResult r = f();
    EXPECT_EQ(r.status, ProcResult::Status::refused);
    ASSERT_NE(r.message, nullptr);
    EXPECT_STREQ(r.message->text, "Left locator can't be\nbigger than Right locator!");
    EXPECT_EQ(now(), before);
    EXPECT_FALSE(state.undo.present) << "refused before the undo copy";
    // The snapshot alone would not reveal an undo copy made too early, which would replace the one
    // the user still has.
    EXPECT_TRUE(asked.empty());
  }
  EXPECT_TRUE(ledger());
}

TEST_F(EventFilter, refusals_and_the_memory_estimate) {
  mixed_track();
  // A mark to look at after the failed run below, which has to leave the mute as it found it.
  track(0, 0).mute = 1;
  // With undo off, the shortage further down can come only from the filter's own estimate and not
  // from a copy of the track.
  state.keep_undo = false;
  EXPECT_STREQ(filter_events(ctx, 0, 4, FilterOperation::delete_events, kind(0), false).message->text,
               "No data on this track!");
  FilterCondition bad = kind(kKindNote);
  // A range whose low end lies above its high end is reported as invalid, a different status from
  // a refusal or a lack of memory.
  bad.data1_low = 90;
  bad.data1_high = 20;
  EXPECT_EQ(run(FilterOperation::delete_events, bad).status, ProcResult::Status::invalid);
  EXPECT_EQ(transform_events(ctx, 0, 0, kind(kKindText), TransformResult{}, false).status,
            ProcResult::Status::invalid);
  leave_free(3);  // the track's block + 3 are needed
  const auto before = now();
  // The estimate wants 1 + 3 = 4 blocks and 3 are free, so the run fails one block short, before
  // any event is touched.
  ProcResult r = run(FilterOperation::delete_events, kind(kKindNote));
  EXPECT_EQ(r.status, ProcResult::Status::failed);
  EXPECT_EQ(r.message->icon, Icon::warning);
  EXPECT_EQ(now(), before);
  EXPECT_EQ(track(0, 0).mute, 1);
  EXPECT_TRUE(ledger());
}

// The rebuild writes the whole new chain before it lets go of the old one;
// when the blocks run out half way the track stays as it was and playable.
TEST_F(EventFilter, a_rebuild_that_runs_out_of_blocks_changes_nothing) {
  // Each note lasts 5 ticks and the next starts 10 ticks later, so no two overlap. With the end
  // event the chain has 401 slots, which at 32 to a block makes 13 blocks.
  std::vector<N> many;
  for (std::uint32_t i = 0; i < 200; ++i) many.push_back({3072 + i * 10, 5, static_cast<std::uint8_t>(i % 100)});
  fill(0, 0, notes(many));  // 400 events: 13 blocks
  leave_free(5);
  const auto before = now();
  // Calls the rebuild directly, because filter_events would stop at its estimate and never get as
  // far as running out. Keeping everything needs 13 new blocks and 5 are free. The ledger check
  // then shows that the blocks taken for the unfinished chain went back to the pool.
  EXPECT_EQ(filter_track(s(), 0, 0, FilterOperation::keep_events, kind(kKindAllEvents), 0, kEndOfTimeline),
            &msg::kNotEnoughMemory);
  EXPECT_EQ(now(), before);
  EXPECT_EQ(track(0, 0).has_data, 1);
  EXPECT_TRUE(ledger());
}

TEST_F(EventFilter, transform_rewrites_matches_in_place) {
  struct Case {
    const char* what;
    FilterCondition cond;
    TransformResult result;
    std::vector<Ev> out;
  };
  // Kind 5 gives the start a status of 0xB0, as the first case expects. Its stop stays a note off
  // with the old number.
  TransformResult to_control;
  to_control.kind = 5;
  // A note on with velocity 0 means a stop in MIDI, so a start that would get 0 is raised to 1.
  TransformResult velocity_0;
  velocity_0.kind = 1;
  velocity_0.data2 = 0;
  // Kind 1 does not turn other events into notes: with all channel events selected, the controller
  // stays 0xB0 and its number moves like a note's, 7 + 12 = 19.
  TransformResult up_octave;
  up_octave.kind = 1;
  up_octave.data1_amount = 12;
  TransformResult halve_velocity;
  halve_velocity.kind = 1;
  halve_velocity.data2_op = '%';
  halve_velocity.data2_amount = 1;  // 1 % of any velocity is 0, and a note start gets 1
  // Counted from 0, so 4 gives the status bytes 0x94 and 0xB4.
  TransformResult to_channel_5;
  to_channel_5.kind = 1;
  to_channel_5.channel = 4;
  // A value of -2 takes the other data byte. Both sides must read the event as it was before the
  // change: 7 and 100 become 100 and 7, where writing one byte first would leave the same value in
  // both.
  TransformResult swap;
  swap.kind = 1;
  swap.data1 = -2;
  swap.data2 = -2;
  const Case cases[] = {
      {"note to control: starts become controllers, stops stay", kind(kKindNote), to_control,
       {{0xB0, 60, 90, 3072}, {0x80, 60, 0, 3120}, {0xB0, 7, 100, 3200}}},
      {"velocity 0 on notes gives 1", kind(kKindNote), velocity_0,
       {{0x90, 60, 1, 3072}, {0x80, 60, 0, 3120}, {0xB0, 7, 100, 3200}}},
      // A stop written as a note on with velocity 0 moves once, with its start.
      {"all channel events up an octave", kind(kKindAllChannelEvents), up_octave,
       {{0x90, 72, 90, 3072}, {0x90, 72, 0, 3120}, {0xB0, 19, 100, 3200}}},
      {"a percentage never leaves a note start silent", kind(kKindNote), halve_velocity,
       {{0x90, 60, 1, 3072}, {0x80, 60, 0, 3120}, {0xB0, 7, 100, 3200}}},
      {"channel", kind(kKindAllChannelEvents), to_channel_5,
       {{0x94, 60, 90, 3072}, {0x94, 60, 0, 3120}, {0xB4, 7, 100, 3200}}},
      {"controllers swap number and value", kind(kKindControl), swap,
       {{0x90, 60, 90, 3072}, {0x80, 60, 0, 3120}, {0xB0, 100, 7, 3200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    // No to "Check track?", so that the transform is seen alone.
    ProcessContext cx{song.state(), st, [](const Message&) { return false; }};
    // A stop as a note off, or as a note on with velocity 0 where the case
    // wants one.
    const bool zero_velocity_stop = c.out[1].kind == 0x90 || c.out[1].kind == 0x94;
    // The transform keeps the form in which a stop is written, so the input has to use the form
    // the expected list shows.
    Event stop = zero_velocity_stop ? test::slot(0x90, 60, 0, 3120) : test::note_off(3120, 60);
    song.fill_track(0, 0,
                    test::merged({{test::note_on(3072, 60, 90), stop, test::slot(0xB0, 7, 100, 3200)},
                                  test::sysex_slots(3300, {0x01, 0x02, 0xF7}), test::text_slots(3400, "A")}));
    ASSERT_TRUE(transform_events(cx, 0, 0, c.cond, c.result, false).ok());
    std::vector<Ev> got = events(song.track(0, 0).first_event);
    // The sysex and the text each count as one event however many bytes they hold: three channel
    // events and these two make five.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(std::vector<Ev>(got.begin(), got.begin() + 3), c.out);
    // Transform never touches a sysex or a text.
    EXPECT_EQ(got[3], (Ev{EV_SYSEX, 0x01, 0x02, 3300}));
    EXPECT_EQ(got[4], (Ev{EV_TEXT, 'A', 0, 3400}));
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

// Renumbering a note must not hand its stop to the next note, which then
// has that number: each note keeps its own length.
TEST_F(EventFilter, transform_renumbers_overlapping_notes_at_the_interval_of_the_change) {
  struct Case {
    const char* what;
    std::vector<N> in;
    TransformResult result;
    std::vector<std::array<std::uint32_t, 3>> out;  // note, start, stop
  };
  TransformResult up_2;
  up_2.kind = 1;
  up_2.data1_amount = 2;
  // 200 percent of 30 is 60, the number the second note has until it moves to 120, so the two
  // would be confused if stops were looked up by number during the change.
  TransformResult doubled;
  doubled.kind = 1;
  doubled.data1_op = '%';
  doubled.data1_amount = 200;
  // The velocities 62 and 64 become the note numbers, so the first note takes the number the
  // second one had.
  TransformResult from_velocity;
  from_velocity.kind = 1;
  from_velocity.data1 = -2;
  const Case cases[] = {
      {"+2", {{3072, 100, 60}, {3122, 150, 62}}, up_2, {{62, 3072, 3172}, {64, 3122, 3272}}},
      {"%200", {{3072, 100, 30}, {3122, 150, 60}}, doubled, {{60, 3072, 3172}, {120, 3122, 3272}}},
      {"data 1 from data 2", {{3072, 100, 60, 62}, {3122, 150, 62, 64}}, from_velocity,
       {{62, 3072, 3172}, {64, 3122, 3272}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    song.fill_track(0, 0, notes(c.in));
    ASSERT_TRUE(transform_events(cx, 0, 0, kind(kKindNote), c.result, false).ok());
    std::vector<std::array<std::uint32_t, 3>> got;
    for (const NotePair& p : NotePairs(song.track(0, 0).first_event).pairs()) {
      ASSERT_NE(p.stop, nullptr);
      // The stop has to take the number worked out for its start. With data 1 taken from data 2,
      // its own data 2 is a release velocity and would give a different number.
      EXPECT_EQ(event_data1(p.stop), event_data1(p.start));
      got.push_back({event_data1(p.start), event_time(p.start), event_time(p.stop)});
    }
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

TEST_F(EventFilter, transform_ends_with_the_check) {
  fill(0, 0, notes({{3072, 48, 60}, {3072, 48, 62}}));
  FilterCondition c = kind(kKindNote);
  // Selects just the second note, which then lands on the number, tick and length of the first.
  c.data1_low = c.data1_high = 62;
  TransformResult to_60;
  to_60.kind = 1;
  to_60.data1 = 60;
  ASSERT_TRUE(transform_events(ctx, 0, 0, c, to_60, false).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"Check track?"}));
  // Two equal notes at one tick now: the check removed the second.
  EXPECT_EQ(note_spans(track(0, 0).first_event).size(), 1u);
  EXPECT_TRUE(state.undo.present);  // one copy, taken before the transform
  EXPECT_TRUE(ledger());
}

TEST_F(EventFilter, check_track_repairs_notes_and_removes_duplicates) {
  fill(0, 0,
       test::merged({{test::note_on(3072, 60, 90)},           // no stop
                     {test::note_off(3000, 50)},              // a stop without a start
                     notes({{3200, 48, 64}, {3200, 48, 64}}),  // the same note twice
                     {test::slot(0xB0, 7, 100, 3300), test::slot(0xB0, 7, 100, 3300), test::slot(0xB0, 7, 80, 3300)},
                     test::text_slots(3400, "@KMIDI"), test::text_slots(3400, "@TSong"), test::text_slots(3400, "@TSong"),
                     test::sysex_slots(3500, {0x01, 0xF7}), test::sysex_slots(3500, {0x01, 0xF7})}));
  answer = false;
  // The last argument asks for the question first, and a no ends the run as cancelled.
  EXPECT_EQ(run_track_check(ctx, 0, 0, true).status, ProcResult::Status::cancelled);
  answer = true;
  ASSERT_TRUE(run_track_check(ctx, 0, 0, true).ok());
  // The stop at 3000 has no start and is gone. In the sysex entries the closing 0xF7 reads back as
  // 0x77, its low seven bits.
  const std::vector<Ev> want = {
      {0x90, 60, 90, 3072}, {0x80, 60, 64, 3072},  // closed at its own tick
      {0x90, 64, 100, 3200}, {0x80, 64, 0, 3248},  // one of the two
      {0xB0, 7, 100, 3300},  {0xB0, 7, 80, 3300},  // a different value is no duplicate
      {EV_TEXT, '@', 'K', 3400}, {EV_TEXT, '@', 'T', 3400},  // texts only go when equal
      {EV_SYSEX, 1, 0x77, 3500}, {EV_SYSEX, 1, 0x77, 3500},  // sysex is never compared
  };
  EXPECT_EQ(now(), want);
  EXPECT_TRUE(state.undo.present);
  EXPECT_TRUE(ledger());
}

TEST_F(EventFilter, check_stops_closing_notes_when_blocks_run_low) {
  // Sixty-four different note numbers, none with a stop, so each start needs one new event to
  // close it.
  std::vector<Event> open;
  for (std::uint32_t i = 0; i < 64; ++i) open.push_back(test::note_on(3072 + i, static_cast<std::uint8_t>(i)));
  fill(0, 0, open);  // 64 events: two full blocks and the end in a third
  state.keep_undo = false;
  leave_free(4);  // one block can be taken before 3 remain
  // Running low is no error here: the check returns ok and leaves the remaining notes open.
  ASSERT_TRUE(run_track_check(ctx, 0, 0, false).ok());
  int closed = 0;
  // A span end of 0xFFFFFFFF marks a note without a stop, so this counts the notes that have been
  // closed.
  for (const auto& span : note_spans(track(0, 0).first_event)) closed += span.second != 0xFFFFFFFFu;
  EXPECT_EQ(closed, 32);  // the 31 free slots of the last block and one more
  // One block was taken from the four. The limit holds although that new block still has room for
  // more stops.
  EXPECT_EQ(s().pool.free_block_count, 3);
  EXPECT_TRUE(ledger());
}

}  // namespace
}  // namespace qvx
