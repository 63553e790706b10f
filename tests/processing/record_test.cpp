// Recording end to end on the manual clock and the virtual MIDI backend:
// the record start, the engine's capture, punch and takes, and the commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/transport.h"
#include "model/chain_edit.h"
#include "processing/record_commit.h"
#include "processing/record_start.h"
#include "processing_fixture.h"
#include "support/engine_harness.h"

namespace qvx {
namespace {

using test::N;
using Bytes = std::vector<std::uint8_t>;

// One event of a committed chain: kind, data 1, data 2, time.
using Ev = std::tuple<int, int, int, std::uint32_t>;

std::vector<Ev> events_of(const Event* first) {
  std::vector<Ev> out;
  for (const Event* q = first; q != nullptr && event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot;
       q = next_event(q))
    out.emplace_back(event_kind(q), event_data1_raw(q), event_data2_raw(q), event_time(q));
  return out;
}

class Recording : public ::testing::Test {
 protected:
  explicit Recording(int units = 2) : h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1, units) {
    h.start_stepping();
    s().thru_on = 0;
    s().click_on = 0;
  }
  EngineState& s() { return h.s(); }
  TrackParams& track(int p, int t) { return s().track_params.load()[p].tracks[t]; }

  // Starts the recording; `from` is the tick the start plays first.
  ProcResult start(const RecordStartOptions& o = {}) {
    ProcResult r = start_recording(ctx, o);
    from = s().song_position;
    step0_us = std::int64_t{s().next_step_time} * 1000;
    return r;
  }
  // When a message meant for song position `tick` (its middle) is played:
  // as that tick is heard, the output latency after it fell due (120 BPM
  // is 0.384 ticks a millisecond).
  std::int64_t at_tick(std::int32_t tick) const {
    return step0_us + output_latency_us(*h.state) + (static_cast<std::int64_t>(tick - from) * 2 + 1) * 1000000 / 768;
  }
  void play_at(std::int32_t tick, Bytes m) {
    h.run_until_us(static_cast<std::uint64_t>(at_tick(tick)));
    if (m[0] == 0xF0)
      h.midi.inject_long(m);
    else
      h.midi.inject_short(m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
  }
  void run_to_tick(std::int32_t tick) { h.run_until_us(static_cast<std::uint64_t>(at_tick(tick) + 4000)); }
  CommitReport stop_and_commit(int pattern, int t) {
    EXPECT_TRUE(transport_stop(s()));
    return commit_recording(ctx, pattern, t);
  }
  ::testing::AssertionResult ledger() { return test::ledger_ok(s(), state); }
  bool takes_empty() {
    for (const TrackParams& t : s().track_params.load()[kTakesPattern].tracks)
      if (t.has_data != 0 || t.first_event.load() != nullptr || t.block_count != 0) return false;
    return true;
  }

  test::EngineHarness h;
  ProcessingState state;
  std::vector<std::string> asked;
  bool answer = true;
  ProcessContext ctx{h.s(), state, [this](const Message& m) {
                       asked.push_back(m.text);
                       return answer;
                     }};
  std::int32_t from = 0;
  std::int64_t step0_us = 0;
};

// A phrase of notes, controllers, pitch bends and a sysex dump, played at
// known times, is committed exactly, at its ticks: in pattern mode, and in
// song mode on a later row, whose pattern's local times it takes.
TEST(RecordingPhrase, a_played_phrase_is_committed_at_its_ticks_in_pattern_and_song_mode) {
  struct Case {
    const char* name;
    bool song;
  } cases[] = {{"pattern mode", false}, {"song mode, row 3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1, 2);
    g.start_stepping();
    ProcessingState st;
    ProcessContext cx{g.s(), st, [](const Message&) { return true; }};
    EngineState& es = g.s();
    es.thru_on = 0;
    std::int32_t row_begin = kSongStart;
    int pattern = 0;
    if (c.song) {
      ArrangementRow* arr = es.arrangement;
      arr[0].end = 3072 + 768;
      arr[1].end = 3072 + 2 * 768;
      arr[2].end = 3072 + 6 * 768;
      arr[2].pattern = 4;
      es.song_mode = 1;
      row_begin = arr[1].end;
      pattern = 4;
      ASSERT_TRUE(locate(es, row_begin + 100));
    }
    const ProcResult r = start_recording(cx, {});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(es.record_pattern, pattern);
    EXPECT_EQ(es.record_offset, row_begin - kSongStart);
    const std::int32_t first = es.song_position;
    EXPECT_EQ(first, row_begin - 768) << "a bar of count-in";
    const std::int64_t t0 = std::int64_t{es.next_step_time} * 1000;
    auto at = [&](std::int32_t tick) {
      return t0 + output_latency_us(es) + (static_cast<std::int64_t>(tick - first) * 2 + 1) * 1000000 / 768;
    };
    struct Played {
      std::int32_t tick;  // song position
      Bytes bytes;
    } phrase[] = {
        {row_begin + 0, {0x90, 60, 100}},   {row_begin + 50, {0xB0, 1, 40}},   {row_begin + 96, {0x80, 60, 64}},
        {row_begin + 150, {0xE0, 0, 70}},   {row_begin + 190, {0x91, 64, 90}}, {row_begin + 191, {0xC0, 7}},
        {row_begin + 300, {0xE0, 0, 64}},   {row_begin + 450, {0x81, 64, 0}},  {row_begin + 500, {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}},
        {row_begin + 700, {0xB0, 64, 127}}, {row_begin + 701, {0xB0, 64, 0}},
    };
    for (const Played& p : phrase) {
      g.run_until_us(static_cast<std::uint64_t>(at(p.tick)));
      if (p.bytes[0] == 0xF0)
        g.midi.inject_long(p.bytes);
      else
        g.midi.inject_short(p.bytes[0], p.bytes[1], p.bytes.size() > 2 ? p.bytes[2] : 0);
    }
    g.run_until_us(static_cast<std::uint64_t>(at(row_begin + 800)));
    ASSERT_TRUE(transport_stop(es));
    const CommitReport report = commit_recording(cx, pattern, 0);
    ASSERT_TRUE(report.result.ok());
    EXPECT_TRUE(report.stored);
    EXPECT_EQ(report.sysex_bytes, 11);
    EXPECT_EQ(report.sysex_chunks, 1);
    EXPECT_EQ(sysex_recorded_text(report.sysex_bytes, report.sysex_chunks), "SYSEX recorded!\n11 bytes in 1 chunks");
    const TrackParams& t = es.track_params.load()[pattern].tracks[0];
    EXPECT_EQ(t.has_data, 1);
    EXPECT_STREQ(t.name, " recorded ");
    std::vector<Ev> want;
    for (const Played& p : phrase) {
      const auto local = static_cast<std::uint32_t>(p.tick - (row_begin - kSongStart));
      want.emplace_back(p.bytes[0], p.bytes[1], p.bytes[0] == 0xC0 ? 0 : p.bytes[2], local);
    }
    EXPECT_EQ(events_of(t.first_event), want);
    // The dump's bytes follow its event: 2 in the event, then 6 a slot.
    const Event* sysex = t.first_event;
    while (event_kind(sysex) != EV_SYSEX) sysex = next_event(sysex);
    Bytes body{slot_byte(sysex, 0), slot_byte(sysex, 1)};
    for (const Event* q = next_slot(sysex); body.size() < 10; q = next_slot(q))
      for (int i = 0; i < 6; ++i) body.push_back(slot_byte(q, i));
    body.resize(10);
    EXPECT_EQ(body, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}));
    EXPECT_TRUE(test::ledger_ok(es, st));
  }
}

TEST_F(Recording, notes_up_to_24_ticks_early_land_on_the_start_others_keep_their_time) {
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(from, 3072 - 768);
  play_at(3072 - 30, {0x90, 50, 80});
  play_at(3072 - 10, {0x90, 52, 80});
  play_at(3072 - 5, {0xB0, 7, 100});
  play_at(3072 + 40, {0x80, 50, 0});
  play_at(3072 + 60, {0x80, 52, 0});
  run_to_tick(3072 + 100);
  const CommitReport r = stop_and_commit(0, 0);
  ASSERT_TRUE(r.result.ok());
  EXPECT_EQ(events_of(track(0, 0).first_event),
            (std::vector<Ev>{{0x90, 50, 80, 3042}, {0x90, 52, 80, 3072}, {0xB0, 7, 100, 3072},
                             {0x80, 50, 0, 3112}, {0x80, 52, 0, 3142}}))
      << "the note pulled forward keeps its length";
  EXPECT_TRUE(ledger());
}

// Punching in between bars 2 and 3 of a track that holds data: its notes
// and controllers there are replaced, the stop of a note begun earlier
// stays, and a note held at the punch-out ends one tick before the right
// locator.
TEST_F(Recording, punch_replaces_between_the_locators_and_ends_held_notes) {
  const std::uint32_t bar2 = 3072 + 768, bar3 = 3072 + 1536;
  h.fill_track(0, 0, test::merged({test::notes({{3072, 1000, 40}, {bar2 + 96, 96, 41}, {bar3 + 96, 96, 42}}),
                                    {test::slot(0xB0, 7, 90, bar2 + 200), test::slot(0xB0, 7, 80, bar3 + 10)}}));
  s().left_locator = static_cast<std::int32_t>(bar2);
  s().right_locator = static_cast<std::int32_t>(bar3);
  s().auto_punch = 1;
  ASSERT_TRUE(transport_play(s(), 3072));
  from = s().song_position;
  step0_us = std::int64_t{s().next_step_time} * 1000;
  play_at(static_cast<std::int32_t>(bar2 + 300), {0x90, 70, 99});
  play_at(static_cast<std::int32_t>(bar2 + 400), {0x80, 70, 0});
  play_at(static_cast<std::int32_t>(bar2 + 700), {0x90, 72, 99});  // still held at the punch-out
  run_to_tick(static_cast<std::int32_t>(bar3 + 50));
  EXPECT_EQ(s().punch_state, 2);
  const CommitReport r = stop_and_commit(0, 0);
  ASSERT_TRUE(r.result.ok());
  EXPECT_TRUE(r.stored);
  EXPECT_EQ(events_of(track(0, 0).first_event),
            (std::vector<Ev>{{0x90, 40, 100, 3072},
                             {0x80, 40, 0, 3072 + 1000},  // begun before the punch: its stop stays
                             {0x90, 70, 99, bar2 + 300},
                             {0x80, 70, 0, bar2 + 400},
                             {0x90, 72, 99, bar2 + 700},
                             {0x80, 72, 64, bar3 - 1},
                             {0xB0, 7, 80, bar3 + 10},
                             {0x90, 42, 100, bar3 + 96},
                             {0x80, 42, 0, bar3 + 192}}));
  EXPECT_EQ(track(0, 0).mute, 0) << "the punch gave the track its mute byte back";
  EXPECT_EQ(s().auto_punch, 1) << "only a punch without material switches punch off";
  EXPECT_TRUE(takes_empty());
  EXPECT_TRUE(ledger());
}

// A cycle recording files a take at every jump and stops when the 16th
// is filed; a muted take is dropped at the commit, the others are merged.
TEST_F(Recording, seventeen_cycle_passes_stop_at_the_16th_take_and_a_muted_take_is_dropped) {
  s().left_locator = 3072;
  s().right_locator = 3072 + 192;
  s().cycle_on = 1;
  RecordStartOptions o;
  o.count_in_bars = 0;
  ASSERT_TRUE(start(o).ok());
  EXPECT_EQ(s().takes_play, 1);
  int passes = 0;
  for (; passes < 17 && s().stopped == 0; ++passes) {
    h.steps(20);
    h.midi.inject_short(0x90, static_cast<std::uint8_t>(40 + passes), 90);
    h.midi.inject_short(0x80, static_cast<std::uint8_t>(40 + passes), 0);
    s().cycle_jumped = 0;
    for (int guard = 0; guard < 400 && s().cycle_jumped == 0; ++guard) h.steps(1);
  }
  EXPECT_EQ(passes, 16);
  EXPECT_EQ(s().stopped, 1);
  EXPECT_EQ(s().takes_full, 1);
  EXPECT_EQ(s().takes_mask, 0xFFFF);
  track(kTakesPattern, 3).mute = 1;
  const CommitReport r = stop_and_commit(0, 0);
  ASSERT_TRUE(r.result.ok());
  std::vector<int> notes;
  for (const Ev& e : events_of(track(0, 0).first_event))
    if (std::get<0>(e) == 0x90) notes.push_back(std::get<1>(e));
  std::vector<int> want;
  for (int k = 0; k < 16; ++k)
    if (k != 3) want.push_back(40 + k);
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, want);
  EXPECT_EQ(s().takes_play, 0);
  EXPECT_TRUE(takes_empty());
  EXPECT_TRUE(ledger());
}

// Each take a cycle pass files is quantized with the record track's value
// when the UiTimer next calls, also when the next pass has begun to play it;
// the rest of that pass plays it on the grid. A track without quantize
// keeps what was played.
TEST_F(Recording, a_filed_take_is_quantized_at_once_and_plays_on_the_grid) {
  using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  for (const int q : {16, 0}) {
    SCOPED_TRACE(q);
    s().left_locator = 3072;
    s().right_locator = 3072 + 768;
    s().cycle_on = 1;
    track(0, 0).quantize = static_cast<std::uint8_t>(q);
    RecordStartOptions o;
    o.count_in_bars = 0;
    ASSERT_TRUE(start(o).ok());
    play_at(3072 + 50, {0x90, 60, 100});
    play_at(3072 + 100, {0x80, 60, 0});
    play_at(3072 + 300, {0x90, 62, 100});
    play_at(3072 + 350, {0x80, 62, 0});
    s().cycle_jumped = 0;
    for (int guard = 0; guard < 2000 && s().cycle_jumped == 0; ++guard) h.steps(1);
    ASSERT_EQ(s().takes_mask, 1);
    // The second pass has sounded the first note when the tick comes.
    for (int guard = 0; guard < 2000 && s().song_position < 3072 + 200; ++guard) h.steps(1);
    h.midi.clear_sent();
    EXPECT_EQ(quantize_filed_takes(ctx), q != 0 ? 1 : 0);
    EXPECT_EQ(s().takes_mask, 0);
    const std::uint32_t d = q != 0 ? 2 : 0;  // 50 -> 48, 300 -> 288 on the 16th grid
    const std::uint32_t d2 = q != 0 ? 12 : 0;
    EXPECT_EQ(test::note_spans(track(kTakesPattern, 0).first_event),
              (Spans{{3072 + 50 - d, 3072 + 100 - d}, {3072 + 300 - d2, 3072 + 350 - d2}}));
    for (int guard = 0; guard < 2000 && s().song_position < 3072 + 400; ++guard) h.steps(1);
    std::vector<int> heard;
    for (const test::Sent& m : h.sent())
      if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0) heard.push_back(m.bytes[1]);
    EXPECT_EQ(heard, std::vector<int>{62}) << "the rest of the pass plays the second note once";
    const CommitReport r = stop_and_commit(0, 0);
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(test::note_spans(track(0, 0).first_event),
              (Spans{{3072 + 50 - d, 3072 + 100 - d}, {3072 + 300 - d2, 3072 + 350 - d2}}));
    EXPECT_TRUE(takes_empty());
    EXPECT_TRUE(ledger());
    clear_track(s().pool, track(0, 0));
  }
}

// Overdub keeps what the track had and merges the new material in; the
// track's quantize moves the new notes, and a non-omni channel takes them.
TEST_F(Recording, overdub_merges_quantized_on_the_tracks_channel) {
  h.fill_track(0, 0, test::notes({{3072 + 384, 96, 30}}));
  track(0, 0).quantize = 16;
  track(0, 0).channel = 5;
  RecordStartOptions o;
  o.replace = false;
  o.count_in_bars = 0;
  ASSERT_TRUE(start(o).ok());
  play_at(3072 + 50, {0x92, 61, 100});
  play_at(3072 + 90, {0x82, 61, 0});
  run_to_tick(3072 + 200);
  const CommitReport r = stop_and_commit(0, 0);
  ASSERT_TRUE(r.result.ok());
  EXPECT_EQ(test::note_spans(track(0, 0).first_event),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3072 + 48, 3072 + 88}, {3072 + 384, 3072 + 480}}));
  const auto events = events_of(track(0, 0).first_event);
  EXPECT_EQ(std::get<0>(events[0]), 0x95) << "the new notes take the track's channel";
  EXPECT_TRUE(state.undo.present) << "the overdub keeps an undo copy";
  EXPECT_TRUE(takes_empty());
  EXPECT_TRUE(ledger());
}

TEST_F(Recording, an_unfinished_sysex_is_refused_and_the_replaced_track_comes_back) {
  h.fill_track(0, 0, test::notes({{3072 + 96, 96, 30}}));
  const auto before = events_of(track(0, 0).first_event);
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(track(0, 0).has_data, 0) << "replace mode empties the track";
  play_at(3072 + 10, {0x90, 60, 90});
  Bytes part(2048, 0x11);
  part[0] = 0xF0;
  play_at(3072 + 40, part);  // its end never comes
  run_to_tick(3072 + 100);
  const CommitReport r = stop_and_commit(0, 0);
  EXPECT_EQ(r.result.status, ProcResult::Status::failed);
  ASSERT_NE(r.result.message, nullptr);
  EXPECT_STREQ(r.result.message->text, "SYS EX message incomplete!\nRecording will not be stored!");
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(events_of(track(0, 0).first_event), before);
  EXPECT_EQ(track(0, 0).has_data, 1);
  EXPECT_EQ(s().record_armed, 0);
  EXPECT_TRUE(ledger());
}

// The pool running out: during capture what was captured is stored with
// the message; at the merge the track keeps what it had and the overdub's
// new material is kept whole on the first empty track.
TEST_F(Recording, the_pool_running_out_gives_no_memory_left_and_loses_nothing_in_the_song) {
  const char* no_memory = "No memory left! Increase the requested memory\namount with MIDI/Memory Setup.";
  {
    SCOPED_TRACE("during capture");
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1, 1);
    g.start_stepping();
    ProcessingState st;
    ProcessContext cx{g.s(), st, [](const Message&) { return true; }};
    EngineState& es = g.s();
    es.thru_on = 0;
    g.fill_track(0, 5, test::notes({{3072, 96, 33}}));
    ASSERT_TRUE(start_recording(cx, {}).ok());
    int sent = 0;
    while (es.capture_ok != 0 && sent < 20000) {
      g.midi.inject_short(0xA0, static_cast<std::uint8_t>(sent & 0x7F), 1);
      ++sent;
      if (sent % 300 == 0) g.steps(1);
    }
    g.steps(2);
    ASSERT_EQ(es.capture_ok, 0);
    ASSERT_TRUE(transport_stop(es));
    const CommitReport r = commit_recording(cx, 0, 0);
    ASSERT_TRUE(r.result.ok());
    ASSERT_NE(r.result.warning, nullptr);
    EXPECT_STREQ(r.result.warning->text, no_memory);
    EXPECT_TRUE(r.stored);
    EXPECT_GT(events_of(es.track_params.load()[0].tracks[0].first_event).size(), 1000u);
    EXPECT_EQ(events_of(es.track_params.load()[0].tracks[5].first_event).size(), 2u);
    EXPECT_TRUE(test::ledger_ok(es, st));
  }
  {
    SCOPED_TRACE("at the merge");
    h.fill_track(0, 0, test::notes({{3072 + 96, 96, 30}}));
    const auto before = events_of(track(0, 0).first_event);
    // 20 blocks free: the capture takes 7 and the undo copy 1, and the merge
    // of 7 blocks wants 10 more than that.
    const int used = s().pool.free_block_count - 20;
    std::vector<Event> filler(static_cast<std::size_t>((used - 1) * kEventsPerBlock), test::slot(0xB0, 7, 100, 4000));
    h.fill_track(kParallelPattern, 23, filler);
    ASSERT_EQ(s().pool.free_block_count, 20);
    RecordStartOptions o;
    o.replace = false;
    o.count_in_bars = 0;
    ASSERT_TRUE(start(o).ok());
    for (int k = 0; k < 200; ++k) play_at(3072 + 2 * k, {0xA0, static_cast<std::uint8_t>(k & 0x7F), 1});
    run_to_tick(3072 + 500);
    ASSERT_TRUE(transport_stop(s()));
    const CommitReport r = commit_recording(ctx, 0, 0);
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result.warning, &msg::kTakesKept);
    EXPECT_TRUE(r.stored);
    EXPECT_EQ(events_of(track(0, 0).first_event), before);
    EXPECT_EQ(r.kept, (std::vector<TrackRef>{{0, 1}}));
    EXPECT_EQ(events_of(track(0, 1).first_event).size(), 200u);
    EXPECT_EQ(std::string(track(0, 1).name, 10), " recorded ");
    EXPECT_TRUE(takes_empty());
    EXPECT_TRUE(ledger());
  }
}

// The engine pauses at the halt, but the pass that serves the release of
// the sounding notes never ends: the start refuses before it changes
// anything, so the record track keeps its notes, no take is set up and the
// transport plays on.
TEST(RecordStartRefused, a_pass_that_does_not_end_leaves_track_takes_and_transport_as_they_were) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replace" : "overdub");
    test::TestSong song;
    EngineState& s = song.state();
    ProcessingState st;
    ProcessContext cx{s, st, [](const Message&) { return true; }};
    song.fill_track(0, 0, test::notes({{3072, 96, 60}, {3072 + 192, 96, 62}}));
    const auto before = events_of(song.track(0, 0).first_event);
    s.cycle_on = 1;
    s.left_locator = 3072;
    s.right_locator = 3072 + 768;
    s.song_position = 3500;
    s.stopped = 0;
    s.wait_pump = [](EngineState& es) {
      if (es.req_release_all.load_acquire() == 0) return;
      es.req_release_all.store_release(0);
      es.engine_busy = 1;
    };
    RecordStartOptions o;
    o.replace = replace;
    const ProcResult r = start_recording(cx, o);
    s.engine_busy = 0;
    s.wait_pump = nullptr;
    EXPECT_EQ(r.status, ProcResult::Status::refused);
    EXPECT_EQ(r.message, &msg::kEngineNotPaused);
    EXPECT_EQ(events_of(song.track(0, 0).first_event), before);
    EXPECT_EQ(song.track(0, 0).has_data, 1);
    EXPECT_FALSE(st.undo.present);
    EXPECT_EQ(s.takes_play, 0);
    EXPECT_EQ(s.record_armed, 0);
    EXPECT_EQ(s.capture_on, 0);
    EXPECT_EQ(s.song_position, 3500);
    EXPECT_EQ(s.stopped, 0) << "the transport plays on";
    EXPECT_TRUE(test::ledger_ok(s, st));
  }
}

// The merge of the takes wants their blocks and 10 more free. With exactly
// that many they are merged into the record track; with one fewer each is
// kept whole, with the record track's channel, on the first empty tracks of
// the record pattern (or of the next pattern when that one is full), and
// the record track keeps what it had. A muted take is dropped either way.
TEST(TakesCommit, merged_with_their_blocks_and_10_free_kept_on_empty_tracks_with_one_fewer) {
  const struct Case {
    const char* name;
    int short_by;
    bool pattern_full;
    std::vector<TrackRef> kept;
    const char* where;
  } cases[] = {
      {"exactly enough", 0, false, {}, ""},
      {"one block fewer", 1, false, {{0, 2}, {0, 3}}, "Pattern 1, tracks 3, 4."},
      {"one fewer, the record pattern full", 1, true, {{1, 0}, {1, 1}}, "Pattern 2, tracks 1, 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestSong song;
    EngineState& s = song.state();
    ProcessingState st;
    ProcessContext cx{s, st, [](const Message&) { return true; }};
    song.fill_track(0, 0, test::notes({{3072, 96, 60, 100, 2}}));
    song.track(0, 0).channel = 2;
    for (int t = 1; t < (c.pattern_full ? kTracks : 2); ++t) song.fill_track(0, t, test::notes({{3072, 48, 40}}));
    int take_blocks = 0;
    for (int k = 0; k < 3; ++k) {
      song.fill_track(kTakesPattern, k, test::notes({{3072u + 96u * static_cast<std::uint32_t>(k), 48,
                                                      static_cast<std::uint8_t>(70 + k)}}));
      copy_playback_parameters(song.track(kTakesPattern, k), song.track(0, 0));
      take_blocks += song.track(kTakesPattern, k).block_count;
    }
    song.track(kTakesPattern, 2).mute = 1;
    const auto before = events_of(song.track(0, 0).first_event);
    // The undo copy of the record track takes its blocks before the merge.
    const int wanted = take_blocks + 10 + song.track(0, 0).block_count - c.short_by;
    const int used = s.pool.free_block_count - wanted;
    song.fill_track(kParallelPattern, kTracks - 1,
                    std::vector<Event>(static_cast<std::size_t>((used - 1) * kEventsPerBlock),
                                       test::slot(0xB0, 7, 100, 4000)));
    ASSERT_EQ(s.pool.free_block_count, wanted);
    // A cycle recording that captured nothing in its last pass.
    s.takes_play = 1;
    s.record_armed = 1;
    s.captured_any = 1;
    s.pool.capture_block = s.pool.free_head.load();
    s.capture_ptr = s.pool.free_first_event.load();

    const CommitReport r = commit_recording(cx, 0, 0);
    ASSERT_TRUE(r.result.ok());
    EXPECT_TRUE(r.stored);
    EXPECT_EQ(r.kept, c.kept);
    auto notes_of = [](const Event* first) {
      std::vector<int> out;
      for (const Ev& e : events_of(first))
        if (std::get<0>(e) == 0x92) out.push_back(std::get<1>(e));
      std::sort(out.begin(), out.end());
      return out;
    };
    if (c.kept.empty()) {
      EXPECT_EQ(r.result.warning, nullptr);
      EXPECT_EQ(notes_of(song.track(0, 0).first_event), (std::vector<int>{60, 70, 71}));
      EXPECT_EQ(kept_takes_text(r), "");
    } else {
      EXPECT_EQ(r.result.warning, &msg::kTakesKept);
      EXPECT_EQ(events_of(song.track(0, 0).first_event), before);
      for (std::size_t i = 0; i < c.kept.size(); ++i) {
        const TrackParams& k = song.track(c.kept[i].pattern, c.kept[i].track);
        EXPECT_EQ(notes_of(k.first_event), std::vector<int>{70 + static_cast<int>(i)});
        EXPECT_EQ(k.has_data, 1);
        EXPECT_EQ(k.channel, 2);
        EXPECT_EQ(std::string(k.name, 7), " take " + std::to_string(i + 1));
      }
      EXPECT_EQ(kept_takes_text(r), std::string("No memory left to merge the recording!\nIt is kept on tracks of its own.\n") +
                                        c.where +
                                        "\nFree memory (delete tracks, or increase the requested\nmemory amount with "
                                        "MIDI/Memory Setup), then merge\neach into track 1 of pattern 1 with Copy Track.");
    }
    for (const TrackParams& t : s.track_params.load()[kTakesPattern].tracks) EXPECT_EQ(t.first_event.load(), nullptr);
    EXPECT_EQ(s.takes_play, 0);
    EXPECT_TRUE(test::ledger_ok(s, st));
  }
}

TEST(RecordPlan, count_in_offset_and_the_song_rows_lead_in) {
  test::TestSong song(1);
  EngineState& s = song.state();
  ArrangementRow* arr = s.arrangement;
  arr[0].end = 3072 + 768;
  arr[1].end = 3072 + 3 * 768;
  arr[1].pattern = 6;
  struct Case {
    const char* name;
    bool song, cycle, parallel;
    std::int16_t pickup;
    int count_in;
    int pattern;
    std::int32_t offset, start;
  } cases[] = {
      {"pattern mode, one bar", false, false, false, 0, 1, 0, 0, 3072 - 768},
      {"pattern mode, two bars", false, false, false, 0, 2, 0, 0, 3072 - 1536},
      {"pattern mode, no count-in", false, false, false, 0, 0, 0, 0, 3072},
      {"cycle: from the left locator", false, true, false, 0, 1, 0, 0, 3072 + 384 - 768},
      {"song row 2", true, false, false, 0, 1, 6, 768, 3072 + 768 - 768},
      {"song row 2 with a lead-in of a bar", true, false, false, 768, 1, 6, 768, 3072 + 768 - 1536},
      // A lead-in of part of a bar: taken up to a whole bar, and that is the count-in.
      {"song row 2 with a quarter lead-in", true, false, false, 192, 1, 6, 768, 3072},
      {"song mode into the parallel pattern", true, false, true, 0, 1, kParallelPattern, 0, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.song_mode = c.song;
    s.cycle_on = c.cycle;
    s.record_parallel = c.parallel;
    s.left_locator = 3072 + 384;
    s.right_locator = 3072 + 768;
    arr[1].pickup = c.pickup;
    s.song_position = c.song ? 3072 + 768 + 50 : 3072;
    const RecordPlan p = plan_recording(s, c.count_in);
    EXPECT_EQ(p.pattern, c.pattern);
    EXPECT_EQ(p.offset, c.offset);
    EXPECT_EQ(p.start, c.start);
  }
  s.song_mode = 1;
  s.cycle_on = 1;
  s.record_parallel = 0;
  arr[1].pickup = 0;
  EXPECT_TRUE(plan_recording(s, 1).locators_outside) << "the locators lie in row 1, the position in row 2";
}

TEST_F(Recording, the_start_asks_and_refuses_before_it_changes_anything) {
  track(0, 0).port = 1;
  RecordStartOptions o;
  o.mixer_shown = true;
  o.mixer_port = 0;
  ProcResult r = start(o);
  EXPECT_EQ(r.status, ProcResult::Status::refused);
  EXPECT_STREQ(r.message->text, "Mixer and current track\nmust have the same\nport setting!");
  EXPECT_EQ(s().record_armed, 0);

  // Internal recording: No switches it off and records from the input.
  s().internal_record_port = 1;
  s().thru_on = 1;
  answer = false;
  r = start();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "This is an INTERNAL RECORDING!\nAll sounding tracks will be\nrecorded to current track!\nIs this what you "
            "want?\nNO will turn it off!");
  EXPECT_EQ(s().internal_record_port, 0);
  EXPECT_EQ(s().thru_on, 1);
  EXPECT_EQ(s().record_armed, 1);
  EXPECT_EQ(s().capture_on, 1);
  EXPECT_EQ(s().click_now, 1);
  (void)stop_and_commit(0, 0);

  // Yes keeps it on, with thru and the click off.
  s().internal_record_port = 1;
  s().click_on = 1;
  answer = true;
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(s().internal_record_port, 1);
  EXPECT_EQ(s().thru_on, 0);
  EXPECT_EQ(s().click_on, 0);
  (void)stop_and_commit(0, 0);
  s().internal_record_port = 0;

  // Cycling in song mode with the locators outside the row: No cancels.
  ArrangementRow* arr = s().arrangement;
  arr[0].end = 3072 + 768;
  arr[1].end = 3072 + 3 * 768;
  s().song_mode = 1;
  s().cycle_on = 1;
  s().left_locator = 3072;
  s().right_locator = 3072 + 384;
  ASSERT_TRUE(locate(s(), 3072 + 800));
  asked.clear();
  answer = false;
  r = start();
  EXPECT_EQ(r.status, ProcResult::Status::cancelled);
  EXPECT_EQ(asked, (std::vector<std::string>{"Locators are outside current arrange position!\nStart recording anyway?"}));
  EXPECT_EQ(s().record_armed, 0);
  EXPECT_EQ(s().takes_play, 0);
  EXPECT_TRUE(ledger());
}

}  // namespace
}  // namespace qvx
