#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/chase.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/recording.h"
#include "engine/scheduler.h"
#include "engine/transport.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::no_hanging_notes;
using test::Sent;
using test::slot;
using Bytes = std::vector<std::uint8_t>;

Event on(std::uint32_t t, std::uint8_t note, std::uint8_t vel = 100, std::uint8_t ch = 0) {
  return test::note_on(t, note, vel, ch);
}
Event off(std::uint32_t t, std::uint8_t note, std::uint8_t ch = 0) { return test::note_off(t, note, ch); }

// An engine on four ports (device d = port d) that plays from a position.
class Scheduler : public ::testing::Test {
 protected:
  Scheduler() : h({"A", "B", "C", "D"}, {"Keys"}, {1, 2, 3, 4}, 1) { h.start_stepping(); }
  ~Scheduler() override { EXPECT_TRUE(test::ledger_ok(h.s())); }

  EngineState& s() { return h.s(); }
  TrackParams& track(int pattern, int t) { return s().track_params.load()[pattern].tracks[t]; }
  // Starts playback; `first` is the step that plays the first tick.
  void play(std::int32_t position, const SyncSettings& sync = {}) {
    ASSERT_TRUE(transport_play(s(), position, sync));
    first = h.step_now() + 1;
  }
  // The step that plays the tick k ticks after the start at a steady
  // tempo: the first step whose clock, before its advance, reaches it.
  int at(int k, int tempo = 12000) const {
    const std::uint64_t need = clock_at(k);
    const std::uint64_t increment = clock_increment_for(tempo);
    return first + static_cast<int>((need + increment - 1) / increment);
  }
  void run_to(int step) { h.steps(step - h.step_now()); }
  // When the tick `ticks_us` microseconds of music after the first one is
  // to reach its device: the first step's time plus the output latency (the
  // 2 ms timer's 4 ms) plus the music's time, exactly.
  std::uint64_t due(double ticks_us) const {
    return (std::uint64_t{h.step_zero_ms} + 2u * static_cast<unsigned>(first - 1)) * 1000u + 4000u +
           static_cast<std::uint64_t>(std::llround(ticks_us));
  }
  // Microseconds of k ticks at a tempo.
  static double ticks_us(double k, int tempo = 12000) { return k * 31'250'000.0 / tempo; }
  // Every message's delivery time lies within 1 us of the one wanted.
  ::testing::AssertionResult dues_are(const std::vector<std::uint64_t>& want) const {
    const auto sent = h.midi.sent();
    if (sent.size() != want.size())
      return ::testing::AssertionFailure() << sent.size() << " messages, " << want.size() << " due times wanted";
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto d = static_cast<std::int64_t>(sent[i].due_us - want[i]);
      if (d < -1 || d > 1)
        return ::testing::AssertionFailure() << "message " << i << " due " << sent[i].due_us << " us, wanted "
                                             << want[i] << " (" << d << " us off)";
    }
    return ::testing::AssertionSuccess();
  }

  test::EngineHarness h;
  int first = 0;
};

TEST_F(Scheduler, clock_runs_768_ticks_in_2_s_at_120_bpm_exactly) {
  play(3072);
  h.steps(1000);
  EXPECT_EQ(s().clock_accumulator, clock_at(3072) + 1000 * clock_increment_for(12000));
  // 768 ticks less a rounding far below a tick: the 768th falls due in the
  // next step, with a fraction of nothing.
  EXPECT_EQ(s().target_position, 3072 + 767);
  EXPECT_EQ(s().song_position, 3072 + 768);  // every due tick was played
  h.steps(1);
  EXPECT_EQ(s().target_position, 3072 + 768);
  EXPECT_EQ(tick_increment_for(6000), 1572u);
  EXPECT_EQ(s().stopped, 0);
}

TEST_F(Scheduler, every_tempo_plays_within_1_ppm_of_its_nominal_rate) {
  // A note every bar for a minute and a half at tempi across the range; the
  // last note's delivery time against the first's gives the played tempo.
  for (const int tempo : {100, 6000, 9050, 12000, 13337, 25000}) {
    SCOPED_TRACE(tempo);
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1, 2);
    g.start_stepping();
    EngineState& st = g.s();
    const int bars = std::max(2, tempo * 90 / 100 / 240);  // about 90 s of music
    std::vector<Event> notes;
    for (int b = 0; b < bars; ++b) notes.push_back(on(static_cast<std::uint32_t>(3072 + b * 768), 60));
    g.fill_track(0, 0, notes);
    st.tempo_track_on = 0;
    set_clock_increment(st, clock_increment_for(tempo));
    ASSERT_TRUE(transport_play(st, 3072));
    g.steps(static_cast<int>(ticks_us((bars - 1) * 768.0, tempo) / 2000) + 3);
    // A list full of notes that never stop gives up its oldest: count the starts.
    auto sent = g.midi.sent();
    std::erase_if(sent, [](const auto& m) { return (m.bytes[0] & 0xF0) != 0x90; });
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(bars));
    const double played_us = static_cast<double>(sent.back().due_us - sent.front().due_us);
    const double nominal_us = ticks_us((bars - 1) * 768.0, tempo);
    EXPECT_NEAR(played_us / nominal_us, 1.0, 1e-6) << played_us - nominal_us << " us over " << nominal_us / 1e6 << " s";
    EXPECT_NEAR(played_us, nominal_us, 2.0);
  }
}

// A start placed on a frame of an audio server (the JACK transport's
// start): the first tick falls due the start delay after the frame's time,
// wherever that lies against the 2 ms steps, and the ticks after it keep
// their spacing from there.
TEST_F(Scheduler, a_start_placed_on_a_frame_falls_due_the_start_delay_after_it) {
  // 48 kHz frames on the manual clock's microseconds.
  struct Frames final : platform::ClockSource {
    std::uint64_t now_us() noexcept override { return 0; }
    bool frame_time_us(std::uint32_t frame, std::uint64_t& us) noexcept override {
      us = std::uint64_t{frame} * 1000u / 48u;
      return true;
    }
  } frames;
  h.midi.set_frame_clock(&frames);
  h.fill_track(0, 0, {on(3072, 60), on(3072 + 192, 62)});
  // From the step the start is given at: a frame 5.3 ms later, one 0.7 ms
  // before it, and one on it.
  for (const std::int64_t offset_us : {5300, -700, 0}) {
    SCOPED_TRACE(offset_us);
    h.midi.clear_sent();
    ASSERT_TRUE(locate(s(), 3072));
    const std::int64_t now = static_cast<std::int64_t>(h.clock.time_get_time_us());
    const auto frame = static_cast<std::uint32_t>((now + offset_us) * 48 / 1000);
    const std::uint64_t frame_us = std::uint64_t{frame} * 1000u / 48u;
    s().start_at_frame = frame;
    s().start_at_pending.store_release(1);
    s().stopped.store_seq_cst(0);
    h.steps(300);
    EXPECT_EQ(s().start_at_pending, 0);
    const std::uint64_t first_due = frame_us + start_delay_us(s()) + output_latency_us(s());
    EXPECT_TRUE(dues_are({first_due, first_due + static_cast<std::uint64_t>(std::llround(ticks_us(192)))}));
    ASSERT_TRUE(transport_stop(s()));
  }
  h.midi.set_frame_clock(nullptr);
}

TEST_F(Scheduler, tempo_track_changes_the_increment_at_its_tick) {
  h.replace_meta_chain(s().tempo_play, {slot(EV_TEMPO, 120, 0, 0), slot(EV_TEMPO, 60, 0, 3072 + 192),
                                        slot(EV_TEMPO, 90, 50, 3072 + 384)});
  s().tempo_track_on = 1;
  h.fill_track(0, 0, {on(3072 + 192, 60), on(3072 + 384, 62)});
  play(3072);
  run_to(at(192));
  EXPECT_EQ(s().tick_increment, 1572u);
  EXPECT_EQ(s().track_tempo, 6000);
  h.steps(600);
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].step, at(192));
  // 192 ticks at 60 BPM are one second, 500 steps of 2 ms.
  EXPECT_GE(sent[1].step - sent[0].step, 499);
  EXPECT_LE(sent[1].step - sent[0].step, 501);
  // The tempo changes at its tick's exact moment, not at the step's.
  EXPECT_TRUE(dues_are({due(ticks_us(192)), due(ticks_us(192) + 1'000'000)}));
  EXPECT_EQ(s().track_tempo, 9050);
  EXPECT_EQ(s().tick_increment, tick_increment_for(9050));
}

// A late timer call runs the steps that fell due since, all at once, up to
// 100 ms of them; a longer stall drops its backlog: one step runs, the
// sounding notes are released and the program is told.
TEST(LateCalls, catch_up_to_100_ms_and_drop_a_longer_backlog) {
  struct Case {
    std::uint32_t late_ms;
    bool dropped;
  } cases[] = {{20, false}, {100, false}, {102, true}, {60'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_ms);
    test::EngineHarness g;
    g.start_stepping();
    EngineState& st = g.s();
    std::vector<Event> slots = {on(3072, 30)};
    for (int k = 1; k < 120; ++k) slots.push_back(slot(0xB0, 1, static_cast<std::uint8_t>(k), 3072 + k));
    g.fill_track(0, 0, slots);
    ASSERT_TRUE(transport_play(st, 3072));
    const int play_step = g.step_now();
    g.steps(10);  // ticks 0-6: note 30 sounds
    const std::int32_t position = st.song_position;
    const int steps_before = g.step_now();
    g.midi.clear_sent();
    g.clock.set_time(g.clock.time_get_time() + c.late_ms);
    g.clock.fire();

    const int ran = g.step_now() - steps_before;
    const auto sent = g.midi.sent();
    EngineMessage m{};
    const bool told = g.engine.messages.take(m);
    if (!c.dropped) {
      EXPECT_EQ(ran, static_cast<int>(c.late_ms / 2));
      EXPECT_FALSE(told);
      // Every tick those steps reached went out, stamped with this moment.
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(static_cast<std::int32_t>(sent.size()), st.song_position - position);
      for (const auto& msg : sent) {
        EXPECT_EQ(msg.bytes[0], 0xB0);
        EXPECT_EQ(msg.time_ms, g.clock.time_get_time());
      }
      continue;
    }
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(told);
    EXPECT_EQ(m.message, kMsgEngineError);
    EXPECT_EQ(m.wparam, kEngineErrorStall);
    EXPECT_EQ(m.lparam, static_cast<std::int32_t>(c.late_ms));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, (Bytes{0x80, 30, 64})) << "the sounding note is released first";
    EXPECT_LE(st.song_position - position, 1);
    EXPECT_EQ(st.stopped, 0);
    // Playback goes on from there on a new 2 ms grid: the clock gained one
    // increment per step run, nothing for the time dropped.
    g.steps(100);
    EXPECT_EQ(st.next_step_time, g.clock.time_get_time());
    EXPECT_EQ(g.step_now() - play_step, 111);
    EXPECT_EQ(st.clock_accumulator, clock_at(3072) + 111u * clock_increment_for(12000));
  }
}

TEST_F(Scheduler, cycle_jumps_back_unless_shorter_than_191_ticks) {
  struct Case {
    int length;
    bool jumps;
  } cases[] = {{128, false}, {190, false}, {191, true}, {384, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    g.fill_track(0, 0, {on(3072, 60), on(3072 + 100, 61)});
    st.left_locator = 3072;
    st.right_locator = 3072 + c.length;
    st.cycle_on = 1;
    ASSERT_TRUE(transport_play(st, 3072));
    const int start = g.step_now() + 1;
    auto step_of = [&](int k) { return start + static_cast<int>((static_cast<std::uint64_t>(k) * 4096 + 3144) / 3145); };
    g.steps(step_of(c.length) - g.step_now());
    std::vector<Sent> want = {{step_of(0), 0, {0x90, 60, 100}}, {step_of(100), 0, {0x90, 61, 100}}};
    if (c.jumps) {
      // At the right locator: both notes released, and the left locator's tick plays at once.
      want.push_back({step_of(c.length), 0, {0x80, 60, 64}});
      want.push_back({step_of(c.length), 0, {0x80, 61, 64}});
      want.push_back({step_of(c.length), 0, {0x90, 60, 100}});
    }
    EXPECT_EQ(g.sent(), want);
    EXPECT_EQ(st.cycle_jumped, c.jumps ? 1 : 0);
    EXPECT_EQ(st.song_position, c.jumps ? 3073 : 3072 + c.length + 1);
    EXPECT_TRUE(test::ledger_ok(st));
  }
}

TEST_F(Scheduler, cycle_jump_restores_tempo_and_bar_counters) {
  h.replace_meta_chain(s().tempo_play, {slot(EV_TEMPO, 120, 0, 0), slot(EV_TEMPO, 60, 0, 3072 + 300)});
  s().tempo_track_on = 1;
  s().left_locator = 3072 + 100;
  s().right_locator = 3072 + 500;
  s().cycle_on = 1;
  play(3072 + 100);
  h.steps(400);
  ASSERT_EQ(s().tick_increment, 1572u);
  ASSERT_EQ(s().cycle_jumped, 0);
  h.steps(500);  // 200 ticks at 60 BPM take 521 steps
  ASSERT_EQ(s().cycle_jumped, 1);
  // Back inside the cycle, before the tempo change: 120 BPM and the bar
  // counters the left locator had (tick 100 of the bar's first beat).
  EXPECT_LT(s().song_position, 3072 + 300);
  EXPECT_EQ(s().tick_increment, 3145u);
  EXPECT_EQ(s().track_tempo, 12000);
  const int since_left = s().song_position - (3072 + 100);
  EXPECT_EQ(s().beat_in_bar, (100 + since_left) / 192);
  EXPECT_EQ(s().tick_in_beat, (100 + since_left) % 192);
}

TEST_F(Scheduler, seek_skips_blocks_but_never_into_a_system_exclusive_message) {
  std::vector<Event> slots;
  for (int k = 0; k < 40; ++k) slots.push_back(on(static_cast<std::uint32_t>(3000 + 10 * k), 60));
  // A message of 80 slots that crosses at least two block boundaries.
  std::vector<std::uint8_t> data(80 * 6, 0x11);
  data.push_back(0xF7);
  for (const Event& e : test::sysex_slots(3400, data)) slots.push_back(e);
  for (int k = 0; k < 100; ++k) slots.push_back(on(static_cast<std::uint32_t>(3400 + 10 * k), 61));
  Event* first = h.fill_track(0, 0, slots);
  // What a walk event by event finds.
  auto walk = [&](std::int32_t p) {
    Event* q = first;
    while (event_kind(q) != EV_END && static_cast<std::int32_t>(event_time(q)) < p) q = next_event(q);
    return q;
  };
  for (std::int32_t p = 2990; p <= 4420; p += 5) {
    SCOPED_TRACE(p);
    EXPECT_EQ(seek_track(first, p), walk(p));
  }
  EXPECT_EQ(seek_track(nullptr, 3072), nullptr);
}

// The 46th takes the 45th's entry, and the note it displaced ends first:
// a note without an entry could never be ended.
TEST_F(Scheduler, the_46th_sounding_note_replaces_the_45th) {
  std::vector<Event> notes;
  for (int n = 0; n < 46; ++n) notes.push_back(on(3072, static_cast<std::uint8_t>(10 + n)));
  h.fill_track(0, 0, notes);
  play(3072);
  h.steps(1);
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 47u);
  EXPECT_EQ(sent[45].bytes, (Bytes{0x80, 54, 64}));
  EXPECT_EQ(sent[46].bytes, (Bytes{0x90, 55, 100}));
  h.midi.clear_sent();
  ASSERT_TRUE(transport_stop(s()));
  std::vector<int> released;
  for (const Sent& m : h.sent()) {
    EXPECT_EQ(m.bytes[0], 0x80);
    EXPECT_EQ(m.bytes[2], 64);
    released.push_back(m.bytes[1]);
  }
  std::vector<int> want;
  for (int n = 0; n < 44; ++n) want.push_back(10 + n);
  want.push_back(55);  // note 54 gave up its entry
  EXPECT_EQ(released, want);
}

TEST_F(Scheduler, one_bar_loop_resends_and_releases_at_each_wrap) {
  h.fill_track(0, 0, {on(3072, 60), off(3072 + 96, 60), on(3072 + 700, 62), on(3072 + 800, 70)});
  track(0, 0).loop_end = 3071 + 768;
  play(3072);
  run_to(at(1536));
  const std::vector<Sent> want = {
      {at(0), 0, {0x90, 60, 100}},    {at(96), 0, {0x80, 60, 0}},       {at(700), 0, {0x90, 62, 100}},
      {at(767), 0, {0x80, 62, 64}},   {at(768), 0, {0x90, 60, 100}},    {at(768 + 96), 0, {0x80, 60, 0}},
      {at(768 + 700), 0, {0x90, 62, 100}}, {at(1535), 0, {0x80, 62, 64}}, {at(1536), 0, {0x90, 60, 100}},
  };
  EXPECT_EQ(h.sent(), want);
  std::vector<std::uint64_t> dues;
  for (int k : {0, 96, 700, 767, 768, 768 + 96, 768 + 700, 1535, 1536}) dues.push_back(due(ticks_us(k)));
  EXPECT_TRUE(dues_are(dues));
}

TEST_F(Scheduler, cycle_passes_last_exactly_the_cycle_at_any_tempo) {
  // At 250 BPM a step passes 1.6 ticks, so the clock stands past the right
  // locator by more than a tick when it jumps: that part stays with it.
  for (const int tempo : {12000, 25000, 7333}) {
    SCOPED_TRACE(tempo);
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    g.fill_track(0, 0, {on(3072, 60), off(3072 + 50, 60), on(3072 + 101, 61), off(3072 + 383, 61)});
    set_clock_increment(st, clock_increment_for(tempo));
    st.left_locator = 3072;
    st.right_locator = 3072 + 384;
    st.cycle_on = 1;
    ASSERT_TRUE(transport_play(st, 3072));
    const int passes = 6;
    // Up to the step that plays the last tick before the next pass.
    const std::uint64_t increment = clock_increment_for(tempo);
    g.steps(1 + static_cast<int>((clock_at(384 * passes - 1) + increment - 1) / increment));
    const auto sent = g.midi.sent();
    ASSERT_GE(sent.size(), 4u * passes);  // at 250 BPM the last step may begin the next pass
    const std::uint64_t first_due = sent[0].due_us;
    for (int p = 0; p < passes; ++p) {
      const int ticks[] = {0, 50, 101, 383};
      for (int i = 0; i < 4; ++i) {
        const auto& m = sent[static_cast<std::size_t>(4 * p + i)];
        const double want = ticks_us(384.0 * p + ticks[i], tempo);
        EXPECT_NEAR(static_cast<double>(m.due_us - first_due), want, 1.0) << "pass " << p << " message " << i;
      }
    }
    const auto all = g.sent();
    EXPECT_TRUE(no_hanging_notes({all.begin(), all.begin() + 4 * passes}));
  }
}

TEST_F(Scheduler, loop_cancels_sustain_only_for_a_track_with_its_own_channel) {
  struct Case {
    std::uint8_t channel;
    bool cancels;
  } cases[] = {{0, true}, {5, true}, {16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.channel));
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    g.start_stepping();
    g.fill_track(0, 0, {slot(0xB2, 64, 127, 3072)});
    TrackParams& tp = g.s().track_params.load()[0].tracks[0];
    tp.channel = c.channel;
    tp.loop_end = 3072 + 9;
    ASSERT_TRUE(transport_play(g.s(), 3072));
    g.steps(20);
    const std::uint8_t ch = c.channel == 16 ? 2 : c.channel;
    std::vector<Bytes> want = {{static_cast<std::uint8_t>(0xB0 + ch), 64, 127}};
    if (c.cancels) want.push_back({static_cast<std::uint8_t>(0xB0 + ch), 64, 0});
    want.push_back({static_cast<std::uint8_t>(0xB0 + ch), 64, 127});
    std::vector<Bytes> got;
    for (const Sent& m : g.sent()) got.push_back(m.bytes);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(test::ledger_ok(g.s()));
  }
}

TEST_F(Scheduler, byte_mapping_of_channel_transpose_and_velocity) {
  struct Case {
    const char* name;
    std::uint8_t channel;  // of the track
    std::int8_t transpose, velocity, compress, row_transpose;
    bool no_transpose;  // for the output channel, port B
    Event event;
    Bytes want;
  } cases[] = {
      {"channel replaced", 3, 0, 0, 0, 0, false, on(3072, 60, 100, 9), {0x93, 60, 100}},
      {"channel 16 keeps", 16, 0, 0, 0, 0, false, on(3072, 60, 100, 9), {0x99, 60, 100}},
      {"track transpose", 0, 12, 0, 0, 0, false, on(3072, 60), {0x90, 72, 100}},
      {"clamped high", 0, 100, 0, 0, 0, false, on(3072, 60), {0x90, 127, 100}},
      {"clamped low", 0, -100, 0, 0, 0, false, on(3072, 60), {0x90, 0, 100}},
      {"row transpose", 0, 1, 0, 0, 5, false, on(3072, 60), {0x90, 66, 100}},
      {"no_transpose channel", 0, 1, 0, 0, 5, true, on(3072, 60), {0x90, 61, 100}},
      {"channel 16 reads the event channel's exemption", 16, 0, 0, 0, 5, true, on(3072, 60, 100, 9), {0x99, 60, 100}},
      {"poly pressure transposed", 0, 2, 0, 0, 0, false, slot(0xA0, 60, 30, 3072), {0xA0, 62, 30}},
      {"controller not transposed", 0, 2, 9, 1, 0, false, slot(0xB0, 60, 30, 3072), {0xB0, 60, 30}},
      {"pitch wheel kept", 4, 2, 9, 0, 0, false, slot(0xE0, 0, 64, 3072), {0xE4, 0, 64}},
      {"program two bytes", 4, 2, 0, 0, 0, false, slot(0xC0, 60, 0, 3072), {0xC4, 60}},
      {"pressure two bytes", 4, 2, 0, 0, 0, false, slot(0xD0, 60, 0, 3072), {0xD4, 60}},
      {"velocity offset", 0, 0, 20, 0, 0, false, on(3072, 60, 100), {0x90, 60, 120}},
      {"compress 1", 0, 0, 0, 1, 0, false, on(3072, 60, 100), {0x90, 60, 82}},
      {"compress 5", 0, 0, -3, 5, 0, false, on(3072, 60, 100), {0x90, 60, 61}},
      {"expand", 0, 0, 0, -1, 0, false, on(3072, 60, 30), {0x90, 60, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineHarness g({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    g.fill_track(0, 0, {c.event});
    TrackParams& tp = st.track_params.load()[0].tracks[0];
    tp.port = 1;
    tp.channel = c.channel;
    tp.transpose = c.transpose;
    tp.velocity = c.velocity;
    tp.compress = c.compress;
    if (c.row_transpose != 0) {
      st.song_mode = 1;
      st.arrangement.load()[0].transpose = c.row_transpose;
    }
    st.no_transpose[1][c.want[0] & 0x0F] = c.no_transpose ? 1 : 0;
    ASSERT_TRUE(transport_play(st, 3072));
    g.steps(1);
    const auto sent = g.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, 1);
    EXPECT_EQ(sent[0].bytes, c.want);
    EXPECT_EQ(st.last_status[1], c.want[0]);
    EXPECT_TRUE(test::ledger_ok(st));
  }
}

TEST(MapVelocity, compress_and_offset) {
  struct Case {
    int v, compress, offset, want;
  } cases[] = {{100, 0, 0, 100}, {100, 1, 0, 82}, {30, 1, 0, 47},  {100, 2, 10, 83}, {100, -1, 0, 127},
               {30, -1, 0, 1},   {70, -1, 0, 76}, {127, 5, 0, 64}, {1, 5, 0, 64},    {1, 5, -70, 1},
               {100, 0, 40, 127}, {10, 0, -20, 1}, {64, 4, 0, 64},  {127, 4, 0, 67}};
  for (const Case& c : cases)
    EXPECT_EQ(map_velocity(c.v, c.compress, c.offset), c.want) << c.v << " " << c.compress << " " << c.offset;
}

// Late starts are skipped; a late stop still ends its note when that note
// sounds, and sends nothing when it does not (its start was skipped).
TEST_F(Scheduler, late_note_stops_and_system_exclusive_still_go_out_late_starts_do_not) {
  std::vector<Event> slots = {on(3000, 60), slot(0xB0, 7, 100, 3010), off(3020, 60), on(3030, 62, 0)};
  for (const Event& e : test::sysex_slots(3040, {1, 2, 0xF7})) slots.push_back(e);
  slots.push_back(slot(0xE0, 0, 64, 3050));
  slots.push_back(on(3072, 63));
  slots.push_back(off(3073, 63));
  Event* first = h.fill_track(0, 0, slots);
  ASSERT_TRUE(locate(s(), 3072));
  // The cursor is behind the clock, as after an edit before the position.
  track(0, 0).current_event = first;
  s().stopped.store_seq_cst(0);
  const int step = h.step_now() + 1;
  h.steps(1);
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{step, 0, {0xF0, 1, 2, 0xF7}}, {step, 0, {0x90, 63, 100}}}));
  // The clock placed past the stop of the note that sounds: it goes out late.
  h.midi.clear_sent();
  s().track_clock[0][0] = 3080;
  h.steps(3);
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.sent()[0].bytes, (Bytes{0x80, 63, 0}));
}

TEST_F(Scheduler, song_mode_rows_with_pickup_transpose_and_a_stop_row) {
  ArrangementRow* arr = s().arrangement;
  arr[0].pattern = 0;
  arr[0].end = 3072 + 768;
  arr[1].pattern = 1;
  arr[1].end = 3072 + 2 * 768;
  arr[1].pickup = 96;
  arr[1].transpose = 2;
  arr[2].pattern = 2;
  arr[2].stop = 1;
  h.fill_track(0, 0, {on(3072, 60)});
  h.fill_track(1, 0, {on(3072 - 96, 50), off(3072 - 72, 50), on(3072, 52), on(3072 + 200, 53)});
  track(1, 0).delay = 0;
  h.fill_track(1, 1, {on(3072, 40)});
  track(1, 1).delay = 10;  // its clock starts 10 ticks behind
  h.fill_track(2, 0, {on(3072, 90)});
  s().song_mode = 1;
  play(3072);
  run_to(at(1536) + 20);
  const int sw = 768 - 96;  // row 1's lead-in begins
  const std::vector<Sent> want = {
      {at(0), 0, {0x90, 60, 100}},
      {at(sw), 0, {0x80, 60, 64}},
      {at(sw), 0, {0x90, 52, 100}},
      {at(sw + 24), 0, {0x80, 52, 0}},
      {at(768), 0, {0x90, 54, 100}},
      {at(768 + 10), 0, {0x91, 42, 100}},
      {at(768 + 200), 0, {0x90, 55, 100}},
      {at(1536), 0, {0x80, 54, 64}},
      {at(1536), 0, {0x80, 55, 64}},
      {at(1536), 0, {0x81, 42, 64}},
  };
  EXPECT_EQ(h.sent(), want);
  std::vector<std::uint64_t> dues;
  for (int k : {0, sw, sw, sw + 24, 768, 768 + 10, 768 + 200, 1536, 1536, 1536}) dues.push_back(due(ticks_us(k)));
  EXPECT_TRUE(dues_are(dues));
  EXPECT_EQ(s().stopped, 1);
  EXPECT_EQ(s().song_end_reached, 1);
  EXPECT_EQ(s().song_row_index, 2);
  EXPECT_EQ(s().song_pattern_b, 2);
  EXPECT_EQ(s().song_pattern, 1);
  EXPECT_EQ(s().req_release_all, 0);  // served by the next pass
}

TEST_F(Scheduler, song_mode_parallel_and_takes_sets_play_beside_the_row) {
  s().song_mode = 1;
  s().takes_play = 1;
  s().arrangement.load()[0].transpose = 7;
  h.fill_track(0, 0, {on(3072, 60)});
  h.fill_track(kParallelPattern, 3, {on(3072, 61)});
  h.fill_track(kTakesPattern, 4, {on(3072, 62)});
  s().track_clock[2][4] = 3072;  // the takes' clocks are the recording's to set
  play(3072);
  h.steps(1);
  // The row transpose applies to the row's pattern only.
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{first, 0, {0x90, 67, 100}}, {first, 0, {0x93, 61, 100}},
                                         {first, 0, {0x94, 62, 100}}}));
  EXPECT_EQ(s().track_activity[0], 1);
  EXPECT_EQ(s().track_activity[3], 0);  // set 2 shows activity only while it is recorded into
  EXPECT_EQ(s().track_activity[4], 0);
  h.midi.clear_sent();
  ASSERT_TRUE(transport_stop(s()));
  EXPECT_EQ(h.sent().size(), 3u);
}

TEST_F(Scheduler, mute_enable_and_mixer_solo_combinations) {
  struct Case {
    const char* name;
    void (*setup)(EngineState&, TrackParams&);
    bool sounds;
  } cases[] = {
      {"plain", [](EngineState&, TrackParams&) {}, true},
      {"track mute", [](EngineState&, TrackParams& t) { t.mute = 1; }, false},
      {"disabled", [](EngineState& s, TrackParams&) { s.track_enable[0][0] = 0; }, false},
      {"enable must be exactly 1", [](EngineState& s, TrackParams&) { s.track_enable[0][0] = 2; }, false},
      {"muted in the row", [](EngineState& s, TrackParams&) { s.arrangement.load()[0].muted_tracks = 1; }, false},
      {"other track muted in the row", [](EngineState& s, TrackParams&) { s.arrangement.load()[0].muted_tracks = 2; }, true},
      {"mixer mute on port B channel 4", [](EngineState& s, TrackParams&) { s.mixer_memory[1].mute[4] = 1; }, false},
      {"mixer mute on port A", [](EngineState& s, TrackParams&) { s.mixer_memory[0].mute[4] = 1; }, true},
      {"solo on channel 3 of port B",
       [](EngineState& s, TrackParams&) {
         s.mixer_memory[1].solo_active = 1;
         s.mixer_memory[1].solo[3] = 1;
       },
       false},
      {"solo on its own channel",
       [](EngineState& s, TrackParams&) {
         s.mixer_memory[1].solo_active = 1;
         s.mixer_memory[1].solo[4] = 1;
       },
       true},
      {"solo on port A only",
       [](EngineState& s, TrackParams&) {
         s.mixer_memory[0].solo_active = 1;
         s.mixer_memory[0].solo[3] = 1;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineHarness g({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    g.fill_track(0, 0, {on(3072, 60), slot(0xB0, 10, 5, 3072)});
    TrackParams& tp = st.track_params.load()[0].tracks[0];
    tp.port = 1;
    tp.channel = 4;
    c.setup(st, tp);
    ASSERT_TRUE(transport_play(st, 3072));
    g.steps(1);
    std::vector<Sent> want;
    if (c.sounds) want = {{g.step_now(), 1, {0x94, 60, 100}}, {g.step_now(), 1, {0xB4, 10, 5}}};
    EXPECT_EQ(g.sent(), want);
    EXPECT_EQ(st.note_seen[1].note_out[4], c.sounds ? 1 : 0);
    // A dropped note is not in the sounding list: stop releases only what sounded.
    g.midi.clear_sent();
    ASSERT_TRUE(transport_stop(st));
    EXPECT_EQ(g.sent().size(), c.sounds ? 1u : 0u);
    EXPECT_TRUE(test::ledger_ok(st));
  }
}

// A value changed while a note sounds, just before the next note starts
// (as the window does it: the write, then the request): the sounding note
// ends at the first tick of the new values, where and as it went out; the
// next note plays with the new values to its own stop; the old note's stop
// sends nothing. A velocity change releases nothing.
TEST_F(Scheduler, a_change_ends_the_notes_that_sound_as_they_went_out_and_cuts_nothing_after_it) {
  struct Case {
    const char* name;
    void (*change)(EngineState&, TrackParams&);
    std::vector<Sent> (*want)(int step8, int step28, int step48);
  } cases[] = {
      {"transpose", [](EngineState&, TrackParams& tp) { tp.transpose = 2; },
       [](int s8, int, int s48) {
         return std::vector<Sent>{{s8, 0, {0x80, 60, 64}}, {s8, 0, {0x90, 66, 100}}, {s48, 0, {0x90, 66, 0}}};
       }},
      {"row transpose", [](EngineState& st, TrackParams&) { st.arrangement.load()[0].transpose = 3; },
       [](int s8, int, int s48) {
         return std::vector<Sent>{{s8, 0, {0x80, 60, 64}}, {s8, 0, {0x90, 67, 100}}, {s48, 0, {0x90, 67, 0}}};
       }},
      {"channel", [](EngineState&, TrackParams& tp) { tp.channel = 3; },
       [](int s8, int, int s48) {
         return std::vector<Sent>{{s8, 0, {0x80, 60, 64}}, {s8, 0, {0x93, 64, 100}}, {s48, 0, {0x93, 64, 0}}};
       }},
      {"port", [](EngineState&, TrackParams& tp) { tp.port = 1; },
       [](int s8, int, int s48) {
         return std::vector<Sent>{{s8, 0, {0x80, 60, 64}}, {s8, 1, {0x90, 64, 100}}, {s48, 1, {0x90, 64, 0}}};
       }},
      {"mute", [](EngineState&, TrackParams& tp) { tp.mute = 1; },
       [](int s8, int, int) { return std::vector<Sent>{{s8, 0, {0x80, 60, 64}}}; }},
      {"velocity", [](EngineState&, TrackParams& tp) { tp.velocity = 20; },
       [](int s8, int s28, int s48) {
         return std::vector<Sent>{{s8, 0, {0x90, 64, 120}}, {s28, 0, {0x80, 60, 0}}, {s48, 0, {0x90, 64, 0}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineHarness g({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    st.song_mode = 1;
    g.fill_track(0, 0, {on(3072, 60), on(3080, 64), off(3100, 60), on(3120, 64, 0)});
    TrackParams& tp = st.track_params.load()[0].tracks[0];
    ASSERT_TRUE(transport_play(st, 3072));
    const int start = g.step_now() + 1;
    auto at_tick = [&](int k) {
      return start + static_cast<int>((clock_at(k) + clock_increment_for(12000) - 1) / clock_increment_for(12000));
    };
    g.steps(at_tick(7) - g.step_now());
    c.change(st, tp);
    ASSERT_TRUE(request_and_wait(st, st.req_release_changed));
    g.steps(at_tick(60) - g.step_now());
    std::vector<Sent> want{{start, 0, {0x90, 60, 100}}};
    for (const Sent& m : c.want(at_tick(8), at_tick(28), at_tick(48))) want.push_back(m);
    EXPECT_EQ(g.sent(), want);
    ASSERT_TRUE(transport_stop(st));
    EXPECT_EQ(g.sent(), want) << "nothing was left to release";
    EXPECT_TRUE(test::ledger_ok(st));
  }
}

TEST_F(Scheduler, activity_and_level_of_the_shown_set) {
  h.fill_track(0, 2, {on(3072, 60, 90), off(3073, 60), slot(0xB2, 7, 1, 3074)});
  track(0, 2).velocity = 5;
  play(3072);
  run_to(at(0));
  EXPECT_EQ(s().track_activity[2], 1);
  EXPECT_EQ(s().track_level[2], 95);
  s().track_activity[2] = 0;
  run_to(at(1));
  EXPECT_EQ(s().track_activity[2], 0);  // a note off shows nothing
  run_to(at(2));
  EXPECT_EQ(s().track_activity[2], 1);
  EXPECT_EQ(s().track_level[2], 128);
}

TEST_F(Scheduler, clock_out_with_a_delay_of_3_shifts_the_grid_one_tick_per_clock) {
  s().clock_out_on = 1;
  s().clock_out_port[2] = 1;
  play(3072, SyncSettings{3, 1});
  run_to(at(50));
  // A start at the song start sends MIDI start and no song position pointer.
  std::vector<Sent> want{{kHousekeepingSteps * 2, 2, {0xFA}}};
  for (int k : {0, 9, 18, 27, 35, 43}) want.push_back({at(k), 2, {0xF8}});
  EXPECT_EQ(h.sent(), want);
  EXPECT_EQ(s().clock_out_shift, 0);
  EXPECT_EQ(s().clock_out_phase, 3);
}

TEST_F(Scheduler, a_start_one_bar_in_sends_pointer_17_and_holds_the_clock_48_ticks) {
  s().clock_out_on = 1;
  s().clock_out_port[0] = 1;
  s().clock_out_port[3] = 1;
  play(3072 + 768);
  run_to(at(70));
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 4u + 2u * 3u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0xF2, 17, 0}));
  EXPECT_EQ(sent[1].bytes, (Bytes{0xF2, 17, 0}));
  EXPECT_EQ(sent[1].device, 3);
  EXPECT_EQ(sent[2].bytes, Bytes{0xFB});
  EXPECT_GE(sent[2].step - sent[0].step, 50) << "100 ms between the pointer and continue";
  EXPECT_EQ(sent[3].bytes, Bytes{0xFB});
  EXPECT_GE(first - sent[3].step, 50) << "100 ms before playback starts";
  std::vector<Sent> clocks(sent.begin() + 4, sent.end());
  std::vector<Sent> want;
  for (int k : {48, 56, 64})
    for (int d : {0, 3}) want.push_back({at(k), d, {0xF8}});
  EXPECT_EQ(clocks, want);
  EXPECT_EQ(s().clock_out_hold, 0);
  EXPECT_EQ(song_pointer_start(3072 + 768 + 50, 2).pointer, 16 + 1 + 2);
  EXPECT_EQ(song_pointer_start(3072 + 768 + 50, 2).hold, 96 - 2);
  EXPECT_EQ(song_pointer_start(3000, 1).hold, 72);
}

TEST_F(Scheduler, signature_track_drives_the_bar_counters) {
  h.replace_meta_chain(s().signature_chain_b, {slot(EV_SIGNATURE, 4, 4, 3072), slot(EV_SIGNATURE, 3, 8, 3840)});
  s().signature_play.first_event = s().signature_chain_b.first_event.load();
  s().signature_play.current_event = s().signature_chain_b.first_event.load();
  s().signature_track_on = 1;
  play(3072);
  run_to(at(766));
  EXPECT_EQ(s().beats_per_bar, 4);
  EXPECT_EQ(s().beat_in_bar, 3);
  EXPECT_EQ(s().tick_in_beat, 191);
  run_to(at(768 + 96 * 3 + 10));
  EXPECT_EQ(s().beats_per_bar, 3);
  EXPECT_EQ(s().ticks_per_beat, 96);
  EXPECT_EQ(s().beat_in_bar, 0);
  EXPECT_EQ(s().tick_in_beat, 11);  // the counters step after the tick
}

TEST_F(Scheduler, external_sync_plays_eight_ticks_per_clock_credit_and_then_waits) {
  s().ext_sync = 1;
  play(3072);
  s().ext_clock_credit = 8;  // one incoming clock
  h.steps(200);
  EXPECT_EQ(s().song_position, 3072 + 8);
  EXPECT_EQ(s().ext_clock_credit, 0);
  // Also at a rate of several ticks a step, no more than granted.
  for (std::uint32_t increment : {3145u, 6000u, 9000u}) {
    s().tick_increment = increment;
    const std::int32_t from = s().song_position;
    s().ext_clock_credit = 8;
    h.steps(200);
    EXPECT_EQ(s().song_position, from + 8) << increment;
    EXPECT_EQ(s().ext_clock_credit, 0) << increment;
  }
  EXPECT_EQ(s().stopped, 0);
}

TEST_F(Scheduler, punch_switches_capture_on_before_the_left_and_off_at_the_right_locator) {
  h.fill_track(0, 2, {on(3072, 60), on(3072 + 768, 62), off(3072 + 1000, 62), on(3072 + 1600, 64)});
  s().current_track = 2;
  s().left_locator = 3072 + 768;
  s().right_locator = 3072 + 1536;
  s().auto_punch = 1;
  play(3072);
  run_to(at(744));
  EXPECT_EQ(s().capture_on, 0);
  run_to(at(745));  // 23 ticks before the left locator
  EXPECT_EQ(s().punch_state, 1);
  EXPECT_EQ(s().capture_started, 1);
  EXPECT_EQ(s().capture_on, 1);
  EXPECT_EQ(s().click_now, 1);
  EXPECT_EQ(s().record_armed, 1);
  EXPECT_EQ(s().record_pattern, 0);
  EXPECT_EQ(s().record_offset, 0);
  EXPECT_EQ(track(0, 2).mute, 1);
  EXPECT_EQ(s().saved_track, 2);
  EXPECT_EQ(s().saved_track_mute, 0);
  EXPECT_EQ(s().capture_ptr.load(), s().pool.free_first_event.load());
  run_to(at(1536));
  EXPECT_EQ(s().punch_state, 2);
  EXPECT_EQ(s().capture_on, 0);
  EXPECT_EQ(s().click_now, 0);
  EXPECT_EQ(track(0, 2).mute, 0);
  run_to(at(1600));
  // The record track's sounding note ends at the tick that mutes it for the
  // punch-in; what it holds between the locators stays silent.
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{at(0), 0, {0x92, 60, 100}},
                                         {at(745), 0, {0x82, 60, 64}},
                                         {at(1600), 0, {0x92, 64, 100}}}));
}

TEST_F(Scheduler, punch_in_takes_the_record_pattern_and_offset_from_the_rows) {
  struct Case {
    const char* name;
    std::uint8_t song_mode;
    std::int16_t record_parallel, arrange_view;
    std::int32_t left;
    std::uint8_t mixer_row;
    int pattern, offset;
    bool empty_track_keeps_channels;
  } cases[] = {
      {"pattern mode", 0, 0, 1, 3200, 0, 5, 0, true},
      {"song mode, the row at the locator", 1, 0, 1, 3840 + 100, 0, 3, 768, false},
      {"song mode, the next row's lead-in", 1, 0, 1, 3840 - 150, 0, 3, 768, false},
      {"song mode with the mixer shown", 1, 0, 0, 3200, 1, 5, 768, false},
      {"song mode into the parallel pattern", 1, 1, 1, 3840 + 100, 0, 5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    ArrangementRow* arr = st.arrangement;
    arr[0].end = 3840;
    arr[1].pattern = 3;
    arr[1].end = 4608;
    arr[1].pickup = 200;
    st.current_pattern = 5;
    st.current_track = 4;
    st.song_mode = c.song_mode;
    st.record_parallel = c.record_parallel;
    st.arrange_view = c.arrange_view;
    st.mixer_row_index = c.mixer_row;
    st.left_locator = c.left;
    st.thru_channel = 4;
    punch_in(st);
    EXPECT_EQ(st.record_pattern, c.pattern);
    EXPECT_EQ(st.record_offset, c.offset);
    EXPECT_EQ(st.req_release_track, 1);
    EXPECT_EQ(st.req_release_set, c.record_parallel);
    EXPECT_EQ(st.req_release_index, 4);
    EXPECT_EQ(st.track_params.load()[c.pattern].tracks[4].mute, 1);
    EXPECT_EQ(st.track_params.load()[c.pattern].tracks[4].channel, c.empty_track_keeps_channels ? 16 : 4);
    EXPECT_EQ(st.thru_channel, c.empty_track_keeps_channels ? 16 : 4);
    // A second punch-in in the same take changes nothing.
    st.record_offset = 99;
    punch_in(st);
    EXPECT_EQ(st.record_offset, 99);
  }
}

// What the capture does with an incoming message: the event at
// `capture_ptr`, which moves on through the free blocks.
void capture(EngineState& s, const Event& e) {
  if (s.capture_ptr.load() == nullptr) {
    s.pool.capture_block = s.pool.free_head.load();
    s.capture_ptr = s.pool.free_first_event.load();
  }
  Event* w = s.capture_ptr;
  copy_slot(w, &e);
  s.capture_ptr = fill_advance(s.pool, w);
  s.captured_since_jump = 1;
}

// The commit's bookkeeping for the takes: their blocks leave the free count.
void count_takes(EngineState& s) {
  for (TrackParams& tp : s.track_params.load()[kTakesPattern].tracks) {
    if (tp.has_data == 0 || tp.block_count != 0) continue;
    int n = 0;
    for (EventBlock* b = block_of(tp.first_event); b != nullptr; b = next_block(b)) ++n;
    tp.block_count = static_cast<std::uint16_t>(n);
    s.pool.free_block_count -= n;
  }
}

TEST_F(Scheduler, each_cycle_pass_is_filed_as_a_take_and_plays_again_in_set_3) {
  s().left_locator = 3072;
  s().right_locator = 3072 + 768;
  s().cycle_on = 1;
  s().takes_play = 1;
  play(3072);
  capture(s(), on(3072 + 100, 70));
  capture(s(), off(3072 + 200, 70));
  const int jump = at(768);
  run_to(jump);
  EXPECT_EQ(s().cycle_jumped, 1);
  const TrackParams& take = track(kTakesPattern, 0);
  EXPECT_EQ(take.has_data, 1);
  EXPECT_EQ(s().takes_mask, 1);
  EXPECT_EQ(s().take_index, 1);
  EXPECT_EQ(s().captured_since_jump, 0);
  EXPECT_EQ(s().capture_ptr.load(), s().pool.free_first_event.load());
  EXPECT_EQ(test::event_times(take.first_event), (std::vector<std::uint32_t>{3172, 3272}));
  // After the jump the clock goes on from the left locator without losing
  // the part of a step it stood past the right one.
  auto again = [&](int k) { return at(768 + k); };
  run_to(again(300));
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{again(100), 0, {0x90, 70, 100}}, {again(200), 0, {0x80, 70, 0}}}));
  // A pass without anything captured files nothing.
  run_to(again(768) + 1);
  EXPECT_EQ(s().takes_mask, 1);
  EXPECT_EQ(s().take_index, 1);
  count_takes(s());
}

TEST_F(Scheduler, the_16th_take_stops_the_transport) {
  s().left_locator = 3072;
  s().right_locator = 3072 + 192;
  s().cycle_on = 1;
  s().takes_play = 1;
  play(3072);
  for (int pass = 0; pass < 16; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(s().stopped, 0);
    capture(s(), on(3072 + 10, static_cast<std::uint8_t>(40 + pass)));
    s().cycle_jumped = 0;
    for (int guard = 0; guard < 400 && s().cycle_jumped == 0; ++guard) h.steps(1);
    ASSERT_EQ(s().cycle_jumped, 1);
  }
  EXPECT_EQ(s().stopped, 1);
  EXPECT_EQ(s().takes_full, 1);
  EXPECT_EQ(s().takes_mask, 0xFFFF);
  EXPECT_EQ(s().take_index, 15);
  count_takes(s());
  ASSERT_TRUE(transport_stop(s()));
  EXPECT_TRUE(no_hanging_notes(h.sent()));
}

TEST_F(Scheduler, position_overflow_stops_the_engine) {
  play(kEndOfTimeline - 5);
  h.steps(20);
  EXPECT_EQ(s().stopped, 1);
  EXPECT_EQ(s().position_overflow, 1);
  EXPECT_LE(s().song_position, kEndOfTimeline);
}

TEST_F(Scheduler, stopped_engine_serves_requests_but_does_not_move) {
  h.steps(50);
  EXPECT_EQ(s().song_position, 3072);
  EXPECT_EQ(s().clock_accumulator, 0u);
  EXPECT_EQ(h.step_now(), 50);
}

// Values a song file can carry at the limits of their fields reach locate,
// the chase and every tick's arithmetic: the transport stays on the time
// line, track clocks stay bounded and stopping leaves nothing sounding.
TEST(HostileValues, limits_of_rows_locators_loops_and_delays_keep_the_transport_on_the_time_line) {
  constexpr std::int32_t kMin = INT32_MIN;
  constexpr std::int32_t kMax = INT32_MAX;
  struct Case {
    const char* name;
    void (*setup)(EngineState&);
    std::int32_t from;
  } cases[] = {
      {"row end at the top, next pickup at the bottom",
       [](EngineState& s) {
         s.arrangement.load()[0].end = kMax;
         s.arrangement.load()[1].pickup = INT16_MIN;
       },
       3072},
      {"row end at the bottom, next pickup at the top",
       [](EngineState& s) {
         s.arrangement.load()[0].end = kMin;
         s.arrangement.load()[1].pickup = INT16_MAX;
         s.arrangement.load()[1].end = 3072 + 400;
       },
       3072},
      {"rows that end before they start",
       [](EngineState& s) {
         s.arrangement.load()[0].end = kMax;
         s.arrangement.load()[1].end = kMin;
         s.arrangement.load()[2].end = 3072 + 100;
       },
       3072 + 50},
      {"left locator at the top",
       [](EngineState& s) {
         s.left_locator = kMax;
         s.right_locator = 3072 + 200;
       },
       3072 + 150},
      {"left locator at the top, at a tempo of several ticks a step",
       [](EngineState& s) {
         s.left_locator = kMax;
         s.right_locator = 3072 + 200;
         s.tempo = 25000;
         set_clock_increment(s, clock_increment_for(25000));
       },
       3072 + 150},
      {"left locator at the bottom",
       [](EngineState& s) {
         s.left_locator = kMin;
         s.right_locator = 3072 + 200;
       },
       3072 + 150},
      {"right locator at the bottom, punch on",
       [](EngineState& s) {
         s.left_locator = kMin;
         s.right_locator = kMin;
         s.auto_punch = 1;
       },
       3072},
      {"loop ends and delays at the limits",
       [](EngineState& s) {
         s.track_params.load()[0].tracks[0].loop_end = kMin;
         s.track_params.load()[0].tracks[0].delay = INT8_MIN;
         s.track_params.load()[0].tracks[1].loop_end = kMax;
         s.track_params.load()[0].tracks[1].delay = INT8_MAX;
         s.track_params.load()[1].tracks[0].delay = INT8_MIN;
       },
       3072},
      {"a position far beyond the end", [](EngineState&) {}, kMax},
      {"the end of the time line at a tempo of several ticks a step", [](EngineState& s) {
         s.tempo = 25000;
         set_clock_increment(s, clock_increment_for(25000));
       },
       kEndOfTimeline},
      {"a cycle onto the end of the time line at that tempo",
       [](EngineState& s) {
         s.left_locator = kEndOfTimeline;
         s.right_locator = 3072 + 200;
         s.tempo = 25000;
         set_clock_increment(s, clock_increment_for(25000));
       },
       kEndOfTimeline},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t song_mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << (song_mode ? ", song mode" : ", pattern mode"));
      test::EngineHarness g({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
      g.start_stepping();
      EngineState& st = g.s();
      for (int pattern = 0; pattern < 2; ++pattern)
        for (int t = 0; t < 2; ++t)
          g.fill_track(pattern, t, {on(3072 - 40, 50), off(3072, 50), on(3072 + 100, 60), off(3072 + 300, 60)});
      st.arrangement.load()[0].end = 3072 + 300;
      st.arrangement.load()[1].pattern = 1;
      st.arrangement.load()[1].end = 3072 + 600;
      st.song_mode = song_mode;
      st.cycle_on = 1;
      c.setup(st);
      ASSERT_TRUE(transport_play(st, c.from));
      ASSERT_TRUE(chase_fill(st, c.from));
      for (int k = 0; k < 12; ++k) {
        g.steps(50);
        ASSERT_GE(st.song_position, 0);
        ASSERT_LE(st.song_position, kEndOfTimeline + 1);
        for (int set = 0; set < 2; ++set)
          for (int t = 0; t < kTracks; ++t) ASSERT_LE(std::abs(st.track_clock[set][t].load()), 0x1000000 + 1);
      }
      ASSERT_TRUE(transport_stop(st));
      EXPECT_TRUE(no_hanging_notes(g.sent()));
    }
  }
}

TEST(NoHangingNotes, stop_at_random_points_in_pattern_song_and_cycle_play) {
  std::mt19937 rng(20260101);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    test::EngineHarness g({"A", "B"}, {"Keys"}, {1, 2, 0, 0}, 1);
    g.start_stepping();
    EngineState& st = g.s();
    const int mode = round % 3;  // pattern, song with rows, cycle
    for (int pattern = 0; pattern < 2; ++pattern) {
      for (int t = 0; t < 6; ++t) {
        std::vector<Event> notes;
        // Long and overlapping notes, same pitches on different tracks.
        for (int k = 0; k < 40; ++k) {
          const auto time = static_cast<std::uint32_t>(3072 - 96 + k * 37 + t * 5);
          const auto note = static_cast<std::uint8_t>(48 + (k * 7 + t) % 12);
          notes.push_back(on(time, note, 100, static_cast<std::uint8_t>(t % 3)));
          notes.push_back(off(time + 30 + (k % 5) * 60, note, static_cast<std::uint8_t>(t % 3)));
        }
        std::stable_sort(notes.begin(), notes.end(),
                         [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
        g.fill_track(pattern, t, notes);
        TrackParams& tp = st.track_params.load()[pattern].tracks[t];
        tp.port = static_cast<std::uint8_t>(t % 2);
        tp.channel = t == 5 ? 16 : static_cast<std::uint8_t>(t);
        tp.transpose = static_cast<std::int8_t>(t - 2);
        if (t == 4) tp.loop_end = 3071 + 768;
        if (t == 3) tp.delay = 20;
      }
    }
    if (mode == 1) {
      st.song_mode = 1;
      ArrangementRow* arr = st.arrangement;
      arr[0].end = 3072 + 768;
      arr[1].pattern = 1;
      arr[1].end = 3072 + 1536;
      arr[1].pickup = 48;
      arr[1].transpose = 3;
      arr[2].pattern = 0;
      arr[2].end = 3072 + 2304;
      arr[3].stop = 1;
    }
    if (mode == 2) {
      st.cycle_on = 1;
      st.left_locator = 3072 + 200;
      st.right_locator = 3072 + 900;
    }
    std::uniform_int_distribution<int> start_tick(0, 600);
    std::uniform_int_distribution<int> steps(1, 2500);
    ASSERT_TRUE(transport_play(st, 3072 + (mode == 2 ? 200 : start_tick(rng))));
    g.steps(steps(rng));
    ASSERT_TRUE(transport_stop(st));
    EXPECT_TRUE(no_hanging_notes(g.sent()));
    EXPECT_TRUE(test::ledger_ok(st));
  }
}

}  // namespace
}  // namespace qvx
