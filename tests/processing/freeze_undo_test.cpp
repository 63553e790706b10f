/*
 * Checks that freezing writes a track's playback settings or its quantized timing into the events,
 * that undo exchanges the track with a saved copy, and that an edit frame copes with an engine
 * that stays busy. Most tests set parameters on a filled track, call the function, then compare
 * chain slots, parameters and the pool's ledger. Freeze and undo are tested together because the
 * copy is taken by the freeze itself, after the refusals and the question. The last test covers
 * the offsets between pattern and song positions.
 */
#include <gtest/gtest.h>

#include "processing/edit_frame.h"
#include "processing/freeze.h"
#include "processing/quantize.h"
#include "processing/undo.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::note_spans;
using test::notes;

class Freeze : public test::ProcessingTest {};

// Takes note starts only, so the release velocities of the stops do not mix into the lists.
std::vector<int> velocities(Event* first) {
  std::vector<int> v;
  for (Event* q = first; event_kind(q) != EV_END; q = next_event(q))
    if (is_note_start(q)) v.push_back(event_data2(q));
  return v;
}

TEST_F(Freeze, parameters_go_into_the_events_and_back_to_zero) {
  struct Case {
    const char* what;
    int compress, velocity;
    std::vector<int> in, out;
  };
  // A positive compress pulls velocities towards 64 and a negative one pushes them away. The
  // limits are 1 and 127, as 0 would turn a start into a stop. In the last case, limiting after
  // compress alone would give 127 - 40 = 87 for the first note, but the sum is still above 127
  // when it is limited once at the end.
  const Case cases[] = {
      {"compress 2", 2, 0, {127, 1}, {79, 48}},
      {"compress -1, limited", -1, 0, {127, 20}, {127, 1}},
      {"compress 5", 5, 0, {127, 1, 90}, {64, 64, 64}},
      {"velocity +30, limited", 0, 30, {100, 1}, {127, 31}},
      // Playback limits once after both; freezing them together keeps that.
      {"compress -1 with velocity -40", -1, -40, {127, 40}, {127, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    ProcessingState st;
    ProcessContext cx{song.state(), st, [](const Message&) { return true; }};
    std::vector<N> list;
    // Starts lie 100 ticks apart and notes last 50, so the notes of equal pitch never overlap.
    for (std::size_t i = 0; i < c.in.size(); ++i)
      list.push_back({3072 + 100 * static_cast<std::uint32_t>(i), 50, 60, static_cast<std::uint8_t>(c.in[i])});
    song.fill_track(0, 0, notes(list));
    TrackParams& tp = song.track(0, 0);
    tp.compress = static_cast<std::int8_t>(c.compress);
    tp.velocity = static_cast<std::int8_t>(c.velocity);
    ASSERT_TRUE(freeze_track_settings(cx, 0, 0).ok());
    EXPECT_EQ(velocities(tp.first_event), c.out);
    // The events carry the change now, so a parameter left standing would be applied a second time
    // in playback.
    EXPECT_EQ(tp.compress, 0);
    EXPECT_EQ(tp.velocity, 0);
    EXPECT_TRUE(test::ledger_ok(song.state(), st));
  }
}

TEST_F(Freeze, channel_transpose_and_delay) {
  Event* first = fill(0, 0,
                      {test::note_on(10, 60, 100, 3), test::slot(0xA3, 60, 40, 12), test::slot(0xB3, 7, 90, 30),
                       test::note_off(40, 60, 3), test::note_on(3072, 120), test::note_off(3100, 120)});
  TrackParams& tp = track(0, 0);
  tp.channel = 9;
  tp.transpose = 12;
  // The shift stops at tick 0: the events at 10 and 12 both land there, while 30 becomes 10 and
  // 3072 becomes 3052. The two at 0 keep their order.
  tp.delay = -20;
  // Loop end and port get values of their own here so that a freeze that reset them would show.
  tp.loop_end = 3839;
  tp.port = 2;
  ASSERT_TRUE(freeze_track_settings(ctx, 0, 0).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"Freeze track parameters?"}));
  first = tp.first_event;
  std::vector<std::uint8_t> kinds, data1;
  for (Event* q = first; event_kind(q) != EV_END; q = next_event(q)) {
    kinds.push_back(event_kind(q));
    data1.push_back(event_data1(q));
  }
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0x99, 0xA9, 0xB9, 0x89, 0x99, 0x89}));
  // Note numbers and polyphonic pressure move, a controller number does not;
  // 120 + 12 stops at 127.
  EXPECT_EQ(data1, (std::vector<std::uint8_t>{72, 72, 7, 72, 127, 127}));
  // A delay of -20 puts the event at tick 10 on 0.
  EXPECT_EQ(test::event_times(first), (std::vector<std::uint32_t>{0, 0, 10, 20, 3052, 3080}));
  // The channel stays set (the events now carry it); loop and port are not touched.
  EXPECT_EQ(tp.channel, 9);
  // Transpose and delay add up if applied twice, so they must return to 0. Setting the same
  // channel twice changes nothing, which is why that one can stay.
  EXPECT_EQ(tp.transpose, 0);
  EXPECT_EQ(tp.delay, 0);
  EXPECT_EQ(tp.loop_end, 3839);
  EXPECT_EQ(tp.port, 2);
  EXPECT_TRUE(ledger());
}

TEST_F(Freeze, quantize_freeze_makes_the_timing_the_recorded_one) {
  fill(0, 0, notes({{3072 + 20, 30}, {3072 + 100, 30}}));
  ASSERT_TRUE(set_track_quantize(ctx, 0, 0, 16).ok());
  const auto quantized = note_spans(track(0, 0).first_event);
  ASSERT_TRUE(freeze_track_quantize(ctx, 0, 0).ok());
  EXPECT_EQ(track(0, 0).quantize, 0);
  // Turning quantize off normally brings the recorded timing back. After the freeze the quantized
  // timing is the recorded one, so the spans must not move.
  ASSERT_TRUE(set_track_quantize(ctx, 0, 0, 0).ok());
  EXPECT_EQ(note_spans(track(0, 0).first_event), quantized);
  // One question in all: setting quantize does not ask, freezing it does.
  EXPECT_EQ(asked, (std::vector<std::string>{"Freeze quantize?"}));
  EXPECT_TRUE(ledger());
}

TEST_F(Freeze, refusals_and_cancel_change_nothing) {
  Event* first = fill(0, 0, notes({{3072, 30}}));
  track(0, 0).transpose = 5;
  const auto before = test::chain_slots(first);

  answer = false;
  EXPECT_EQ(freeze_track_settings(ctx, 0, 0).status, ProcResult::Status::cancelled);
  answer = true;
  ProcResult r = freeze_track_quantize(ctx, 0, 3);
  EXPECT_EQ(r.status, ProcResult::Status::refused);
  EXPECT_STREQ(r.message->text, "No data on this track!");
  EXPECT_EQ(r.message->icon, Icon::warning);
  s().record_armed = 1;
  r = freeze_track_settings(ctx, 0, 0);
  EXPECT_STREQ(r.message->text, "Can't do this while recording!");
  EXPECT_EQ(r.message->icon, Icon::error);

  EXPECT_EQ(test::chain_slots(first), before);
  EXPECT_EQ(track(0, 0).transpose, 5);
  EXPECT_FALSE(state.undo.present);
  // The one question belongs to the cancelled call. The empty track and the armed recording are
  // turned down before the user is asked.
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(ledger());
}

class Undo : public test::ProcessingTest {};

TEST_F(Undo, undo_restores_the_track_with_the_mark_and_a_second_undo_redoes) {
  Event* first = fill(0, 2, notes({{3072, 30, 60}, {3200, 30, 62}}));
  set_padded_name(track(0, 2).name, "Bass");
  track(0, 2).transpose = 7;
  const auto original = test::chain_slots(first);
  ASSERT_TRUE(freeze_track_settings(ctx, 0, 2).ok());
  const auto frozen = test::chain_slots(track(0, 2).first_event);
  // The transpose of 7 must have changed the slots, or the comparisons after the undo would prove
  // nothing.
  ASSERT_NE(frozen, original);
  ASSERT_TRUE(state.undo.present);
  EXPECT_TRUE(ledger());

  ASSERT_TRUE(undo_track(ctx).ok());
  EXPECT_EQ(test::chain_slots(track(0, 2).first_event), original);
  EXPECT_EQ(track(0, 2).transpose, 7);
  // The name is padded to ten characters and the mark takes the tenth. The redo below puts the
  // space back.
  EXPECT_STREQ(track(0, 2).name, "Bass     !");
  EXPECT_EQ(track(0, 2).has_data, 1);
  EXPECT_TRUE(ledger());

  // Undo swaps the track with the copy instead of using it up, so the frozen version is still
  // there to return to.
  ASSERT_TRUE(undo_track(ctx).ok());
  EXPECT_EQ(test::chain_slots(track(0, 2).first_event), frozen);
  EXPECT_EQ(track(0, 2).transpose, 0);
  EXPECT_STREQ(track(0, 2).name, "Bass      ");
  EXPECT_TRUE(ledger());

  // Gives the copy's blocks back, which the ledger check after it confirms.
  discard_track_undo(ctx);
  EXPECT_FALSE(state.undo.present);
  EXPECT_TRUE(ledger());
}

TEST_F(Undo, without_room_for_the_copy_the_function_still_runs) {
  fill(0, 0, notes({{3072, 30}}));
  track(0, 0).transpose = 2;
  leave_free(3);  // the track's 1 block + 3 are needed for the copy
  ProcResult r = freeze_track_settings(ctx, 0, 0);
  ASSERT_TRUE(r.ok());
  ASSERT_NE(r.warning, nullptr);
  EXPECT_STREQ(r.warning->text, "Not enough memory!\nUNDO won't work!");
  // The transpose is back at 0, so the freeze was carried out in spite of the warning.
  EXPECT_EQ(track(0, 0).transpose, 0);
  EXPECT_FALSE(state.undo.present);
  EXPECT_TRUE(undo_track(ctx).ok());  // nothing to undo
  EXPECT_EQ(track(0, 0).transpose, 0);
  EXPECT_TRUE(ledger());
}

TEST_F(Undo, refusals) {
  fill(0, 0, notes({{3072, 30}}));
  track(0, 0).transpose = 2;
  ASSERT_TRUE(freeze_track_settings(ctx, 0, 0).ok());
  s().current_pattern = 0;
  // The copy belongs to track 0, so the mixer's undo is refused while another track is current.
  s().current_track = 1;
  ProcResult r = undo_track_from_mixer(ctx);
  // The octal escape is the single byte 0xB4, an acute accent in Latin-1, so the comparison does
  // not depend on the encoding of the source.
  EXPECT_STREQ(r.message->text, "Can\264t undo! Make a new recording!");
  s().record_armed = 1;
  s().current_track = 0;
  r = undo_track(ctx);
  EXPECT_STREQ(r.message->text, "Can't do this while recording!");
  EXPECT_EQ(track(0, 0).transpose, 0);
  s().record_armed = 0;
  EXPECT_TRUE(undo_track_from_mixer(ctx).ok());
  EXPECT_EQ(track(0, 0).transpose, 2);
  EXPECT_TRUE(ledger());
}

// The command line keeps no undo copy, so the copy never takes blocks the
// function could use.
TEST_F(Undo, no_copy_when_undo_is_off) {
  fill(0, 0, notes({{3072, 30}}));
  state.keep_undo = false;
  const std::int32_t free = s().pool.free_block_count;
  ASSERT_TRUE(freeze_track_quantize(ctx, 0, 0).ok());
  EXPECT_FALSE(state.undo.present);
  EXPECT_EQ(s().pool.free_block_count, free);
}

// An engine pass that does not end (the busy flag stays up) within the
// bounded wait: a function refuses before it changes anything; a frame that
// already did its work still hands the track back with a cursor inside its
// chain. Each case waits out the bound once (300 ms).
TEST_F(Freeze, an_engine_that_does_not_pause) {
  Event* first = fill(0, 0, notes({{3072, 30}, {3500, 30}}));
  track(0, 0).transpose = 4;
  const auto before = test::chain_slots(first);
  // No engine thread runs in this test, so nothing lowers the flag and the wait has to run into
  // its bound.
  s().engine_busy = 1;
  ProcResult r = freeze_track_settings(ctx, 0, 0);
  EXPECT_EQ(r.status, ProcResult::Status::refused);
  EXPECT_STREQ(r.message->text, "The engine did not pause: nothing was changed. Try again.");
  EXPECT_EQ(track(0, 0).has_data, 1);
  EXPECT_EQ(track(0, 0).transpose, 4);
  EXPECT_EQ(test::chain_slots(first), before);

  s().engine_busy = 0;
  ASSERT_TRUE(edit_frame_begin(s(), 0, 0));
  s().track_clock[0][0] = 3400;
  // Raised between begin and end, so that begin succeeds and only the wait at the end runs out.
  s().engine_busy = 1;
  edit_frame_end(s(), 0, 0);
  EXPECT_EQ(track(0, 0).has_data, 1);
  // The clock stands at 3400, past the first note's stop at 3102, so the cursor belongs on the
  // next event, the start at 3500.
  EXPECT_EQ(event_time(track(0, 0).current_event), 3500u);
  s().engine_busy = 0;
  EXPECT_TRUE(ledger());
}

TEST(EditFrame, display_offsets_in_song_mode) {
  test::TestSong song;
  EngineState& s = song.state();
  std::vector<std::string> asked;
  auto yes = [&](const Message& m) {
    asked.push_back(m.text);
    return true;
  };
  auto no = [&](const Message& m) {
    asked.push_back(m.text);
    return false;
  };
  EXPECT_EQ(display_offsets(s, 2, true, yes).position, 0);  // pattern mode: nothing to ask
  EXPECT_TRUE(asked.empty());
  s.song_mode = 1;
  // The row shown is the caller's (row 2 starts at 15360), whatever row plays.
  s.song_row_index = 0;
  DisplayOffsets d = display_offsets(s, 2, false, yes);
  EXPECT_EQ(d.position, 0);
  // Row 2 starts at 15360 and the timeline at 3072, which makes the offset 12288. In these song
  // mode calls it goes either to the position or to the signature, and the other stays 0.
  EXPECT_EQ(d.signature, 15360 - 3072);
  d = display_offsets(s, 2, true, yes);
  EXPECT_EQ(d.position, 15360 - 3072);
  EXPECT_EQ(d.signature, 0);
  d = display_offsets(s, 2, true, no);
  EXPECT_EQ(d.position, 0);
  EXPECT_EQ(d.signature, 15360 - 3072);
  // Two questions for three calls in song mode: the one that passes false does not ask.
  EXPECT_EQ(asked, (std::vector<std::string>{"Actual position?", "Actual position?"}));
  s.record_parallel = 1;
  EXPECT_EQ(display_offsets(s, 2, true, yes).signature, 0);
}

}  // namespace
}  // namespace qvx
