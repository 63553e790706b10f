#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/transport.h"
#include "processing/change_speed.h"
#include "processing/event_filter.h"
#include "processing/freeze.h"
#include "processing/pattern_edits.h"
#include "processing/quantize.h"
#include "processing/segment_copy.h"
#include "processing/track_copy.h"
#include "processing/track_edits.h"
#include "processing/undo.h"
#include "support/engine_harness.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

std::vector<Event> played_notes(int seed) {
  std::vector<test::N> list;
  for (int k = 0; k < 48; ++k)
    list.push_back({static_cast<std::uint32_t>(3072 + k * 64 + (k * seed) % 23), 40 + static_cast<std::uint32_t>(k % 5) * 30,
                    static_cast<std::uint8_t>(40 + (k * 7 + seed) % 40), static_cast<std::uint8_t>(60 + k % 60)});
  return test::notes(list);
}

// The engine thread plays pattern 1 in a loop while this thread runs every
// track function on the tracks it plays. Run under ThreadSanitizer by the
// sanitizer stage; afterwards every note that went out has been stopped and
// every block is accounted for.
TEST(ProcessingConcurrency, track_functions_while_the_engine_plays_the_track) {
  test::EngineHarness h;
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;  // the engine thread serves every wait
  for (int t = 0; t < 3; ++t) {
    h.fill_track(0, t, played_notes(t + 1));
    s.track_params.load()[0].tracks[t].loop_end = 3071 + 4 * 768;
  }
  ProcessingState state;
  ProcessContext c{s, state, [](const Message&) { return true; }};
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);
  // Lets the engine play on for a while between two functions.
  auto play_on = [&](std::uint32_t ms) {
    const std::uint32_t from = h.clock.time_get_time();
    while (h.clock.time_get_time() - from < ms) std::this_thread::yield();
  };

  EXPECT_TRUE(transport_play(s, 3072));
  FilterCondition loud;
  loud.kind = kKindNote;
  loud.data2_low = 70;
  TransformResult up;
  up.kind = 1;
  up.data1_amount = 5;
  FilterCondition all_notes;
  all_notes.kind = kKindNote;
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(set_track_quantize(c, 0, 0, 16).ok());
    play_on(40);
    EXPECT_TRUE(set_track_quantize(c, 0, 0, 0).ok());
    s.track_params.load()[0].tracks[1].transpose = 3;
    EXPECT_TRUE(freeze_track_settings(c, 0, 1).ok());
    play_on(40);
    EXPECT_TRUE(transform_events(c, 0, 2, all_notes, up, false).ok());
    play_on(40);
    EXPECT_TRUE(undo_track(c).ok());
    EXPECT_TRUE(change_speed_command(c, 0, 1, kDoubleSpeed).ok());
    play_on(40);
    EXPECT_TRUE(change_speed_command(c, 0, 1, kHalfSpeed).ok());
    EXPECT_TRUE(filter_events(c, 0, 2, FilterOperation::delete_events, loud, false).ok());
    play_on(40);
    state.part = {3072, 3840};
    EXPECT_TRUE(copy_track_segment(c, {0, 0}, {0, 2}, 3840, 2, true).ok());
    play_on(40);
    EXPECT_TRUE(copy_track(c, {0, 2}, {0, 1}, CopyMode::part).ok());
    EXPECT_TRUE(run_track_check(c, 0, 1, true).ok());
    play_on(40);
    EXPECT_TRUE(copy_track(c, {0, 1}, {0, 2}, CopyMode::whole).ok());  // a merge empties track 1
    EXPECT_TRUE(copy_track(c, {0, 2}, {0, 3 + round}, CopyMode::whole).ok());
    play_on(40);
    h.fill_track(0, 1, played_notes(round + 5));
  }
  // The loops end, so the tracks play out to their last events: every note
  // that went out must have been stopped by its own stop or by a release,
  // before the transport's stop releases everything anyway.
  std::int32_t last = 0;
  for (int t = 0; t < kTracks; ++t) {
    TrackParams& tp = s.track_params.load()[0].tracks[t];
    tp.loop_end = kNoLoop;
    if (tp.has_data != 0) last = std::max<std::int32_t>(last, event_time(chain_last_event(tp.first_event)));
  }
  const std::int32_t from = s.song_position;
  while (s.song_position - from < last) std::this_thread::yield();
  const auto sent = h.sent();
  EXPECT_TRUE(transport_stop(s));
  done.store(true, std::memory_order_release);
  engine_thread.join();

  EXPECT_GT(sent.size(), 100u);
  EXPECT_TRUE(test::no_hanging_notes(sent));
  EXPECT_TRUE(test::ledger_ok(s, state));
}

// The same for the note and pattern functions: in place, rebuilt, and
// several tracks with the tempo and signature tracks at once.
TEST(ProcessingConcurrency, note_and_pattern_functions_while_the_engine_plays_the_pattern) {
  test::EngineHarness h;
  h.start_stepping();
  EngineState& s = h.s();
  s.wait_pump = nullptr;
  // Track 2 plays on four channels, for the remix.
  auto four_channels = [](int seed) {
    std::vector<test::N> list;
    for (int k = 0; k < 32; ++k)
      list.push_back({static_cast<std::uint32_t>(3072 + k * 48 + seed), 60, static_cast<std::uint8_t>(48 + k % 12), 90,
                      static_cast<std::uint8_t>(k % 4)});
    return test::notes(list);
  };
  auto fill = [&](int round) {
    h.fill_track(0, 1, played_notes(round + 2));
    h.fill_track(0, 2, four_channels(round));
  };
  h.fill_track(0, 0, played_notes(1));
  fill(0);
  ProcessingState state;
  ProcessContext c{s, state, [](const Message&) { return true; }};
  std::atomic<bool> done{false};
  std::thread engine_thread = h.run_engine_thread(done);
  auto play_on = [&](std::uint32_t ms) {
    const std::uint32_t from = h.clock.time_get_time();
    while (h.clock.time_get_time() - from < ms) std::this_thread::yield();
  };
  EXPECT_TRUE(transport_play(s, 3072));
  ModifyArgs softer;
  softer.percent = 80;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(mirror_pitches(c, 0, 0, {66, false}).ok());
    play_on(30);
    EXPECT_TRUE(reverse_pitches(c, 0, 1, {}).ok());
    EXPECT_TRUE(modify_track(c, 0, 2, softer).ok());
    play_on(30);
    EXPECT_TRUE(push_track(c, 0, 0, {48, false}).ok());
    EXPECT_TRUE(change_note_length(c, 0, 1, {LengthChange::percent, 300, false}).ok());
    play_on(30);
    EXPECT_TRUE(check_note_overlap(c, 0, 1).ok());
    EXPECT_TRUE(insert_measures(c, 0, {2, 1}).ok());
    play_on(30);
    EXPECT_TRUE(delete_measures(c, 0, {2, 1}).ok());
    EXPECT_TRUE(remix_track(c, 0, 2, {RemixBy::channel}).ok());
    play_on(30);
    EXPECT_TRUE(mixdown(c, 0, 0).ok());
    play_on(30);
    fill(round + 1);
  }
  std::int32_t last = 0;
  for (int t = 0; t < kTracks; ++t) {
    TrackParams& tp = s.track_params.load()[0].tracks[t];
    if (tp.has_data != 0) last = std::max<std::int32_t>(last, event_time(chain_last_event(tp.first_event)));
  }
  // The last round's chains then play whole from the start: on a slow
  // machine (two cores, a sanitizer) the position may already have passed
  // them while the functions ran.
  EXPECT_TRUE(transport_stop(s));
  EXPECT_TRUE(transport_play(s, 3072));
  // A beat past the last event, so that its tick has gone out.
  while (s.song_position < last + 192) std::this_thread::yield();
  const auto sent = h.sent();
  EXPECT_TRUE(transport_stop(s));
  done.store(true, std::memory_order_release);
  engine_thread.join();

  EXPECT_GT(sent.size(), 100u);
  EXPECT_TRUE(test::no_hanging_notes(sent));
  EXPECT_TRUE(test::ledger_ok(s, state));
}

}  // namespace
}  // namespace qvx
