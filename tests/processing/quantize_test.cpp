#include <gtest/gtest.h>

#include <array>

#include "model/chain_edit.h"
#include "processing/quantize.h"
#include "processing_fixture.h"

namespace qvx {
namespace {

using test::N;
using test::note_spans;
using test::notes;

constexpr std::uint32_t B = 3072;  // bar 1

struct Case {
  const char* what;
  int q;
  QuantizeMethod method;
  int strength;
  int swing;
  std::vector<std::array<int, 3>> signatures;  // empty: the fixed 4/4 at 3072
  std::vector<std::uint32_t> played;           // note starts, in order
  std::vector<std::uint32_t> expected;         // where quantize puts them
};

const QuantizeMethod T = QuantizeMethod::tight;
const QuantizeMethod S = QuantizeMethod::smart;

const Case kCases[] = {
    {"q6 tight: beat 2 (bound 192 is exclusive) goes to 256", 6, T, 100, 0, {}, {B + 192}, {B + 256}},
    {"q6 smart: beat 2 stays", 6, S, 100, 0, {}, {B + 192}, {B + 192}},
    {"q24 smart: 132 snaps to 144", 24, S, 100, 0, {}, {B + 132}, {B + 144}},
    {"q24 smart: 131 snaps to 128", 24, S, 100, 0, {}, {B + 131}, {B + 128}},
    {"4/4 bar starts stay", 16, T, 100, 0, {}, {B, B + 768, B + 1536}, {B, B + 768, B + 1536}},
    // 576-tick bars are no multiple of the 384-tick cycle of q 6: counted
    // from tick 0 these bar starts would go to 256.
    {"3/4 bar starts stay", 6, T, 100, 0, {{3072, 3, 4}}, {B + 576, B + 1728}, {B + 576, B + 1728}},
    {"6/8 bar starts stay", 6, T, 100, 0, {{3072, 6, 8}}, {B + 576, B + 1728}, {B + 576, B + 1728}},
    {"5/8 after 4/4: the bar grid restarts at the change", 4, T, 100, 0, {{3072, 4, 4}, {3840, 5, 8}},
     {B + 768 + 480 + 10}, {B + 768 + 480}},
    {"strength 0 leaves notes alone", 16, T, 0, 0, {}, {B + 20, B + 70}, {B + 20, B + 70}},
    {"strength 50 moves half way, truncated toward the played tick", 16, T, 50, 0, {}, {B + 21, B + 96 + 45},
     {B + 11, B + 96 + 45 + 1}},
    {"swing 10 at q 16: an off-beat goes 20 ticks late, beats stay", 16, T, 100, 10, {},
     {B + 48, B + 96, B + 144}, {B + 68, B + 96, B + 164}},
    {"swing -5 at q 8 plays the off-beat eighths early", 8, T, 100, -5, {}, {B + 96, B + 192}, {B + 76, B + 192}},
    // Played 20 late three times: the drift lets the fourth, 26 late, stay on
    // its own beat instead of jumping to the next one.
    {"drift: a late run pulls the bound later", 16, T, 100, 0, {}, {B + 20, B + 68, B + 116, B + 170},
     {B, B + 48, B + 96, B + 144}},
    {"without the run the same note jumps forward", 16, T, 100, 0, {}, {B + 170}, {B + 192}},
    {"q 4 with swing 10: the move is cut to what 8 bits remember", 4, T, 100, 10, {}, {B + 100}, {B + 227}},
    // The first signature is at 3168; a note before it is measured from tick 0.
    {"before the first signature: absolute time", 16, T, 100, 0, {{3168, 4, 4}}, {3100}, {3120}},
};

class QuantizeTable : public test::ProcessingTest {};

// Every case: quantize moves the starts (lengths kept) and NO puts every
// note back on its played ticks.
TEST_F(QuantizeTable, quantize_moves_starts_and_no_restores_them) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    if (!c.signatures.empty()) song.set_signature_track(c.signatures);
    std::vector<N> played;
    for (std::size_t i = 0; i < c.played.size(); ++i)
      played.push_back({c.played[i], 30, static_cast<std::uint8_t>(60 + i)});
    Event* first = song.fill_track(0, 0, notes(played));
    const auto before = test::chain_slots(first);
    const QuantizeSettings settings{c.method, c.strength, c.swing};

    quantize_chain(first, c.q, settings, quantize_context(song.state(), 0));
    const auto spans = note_spans(first);
    ASSERT_EQ(spans.size(), c.expected.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].first, c.expected[i]) << "note " << i;
      EXPECT_EQ(spans[i].second - spans[i].first, 30u) << "note " << i;
    }
    EXPECT_TRUE(test::chain_ok(song.pool(), first, song.track(0, 0).block_count));

    quantize_chain(first, 0, settings, quantize_context(song.state(), 0));
    EXPECT_EQ(test::chain_slots(first), before);
  }
}

TEST_F(QuantizeTable, sixteen_then_eight_equals_eight_directly) {
  std::vector<N> played;
  for (int i = 0; i < 40; ++i)
    played.push_back({static_cast<std::uint32_t>(B + i * 53 + (i * 7) % 19), 40, static_cast<std::uint8_t>(40 + i)});
  Event* twice = fill(0, 0, notes(played));
  Event* once = fill(0, 1, notes(played));
  const QuantizeSettings settings{QuantizeMethod::smart, 80, 3};
  const QuantizeContext where = quantize_context(s(), 0);
  quantize_chain(twice, 16, settings, where);
  quantize_chain(twice, 8, settings, where);
  quantize_chain(once, 8, settings, where);
  EXPECT_EQ(test::chain_slots(twice), test::chain_slots(once));
  EXPECT_TRUE(ledger());
}

// In song mode a pattern's local times start at its row: the bar grid
// follows the song's signature track from the row's start.
TEST_F(QuantizeTable, song_mode_measures_bars_from_the_row_start) {
  song.set_signature_track({{3072, 3, 4}});
  s().song_mode = 1;
  s().song_row_index = 1;  // row 1 starts at song time 9216
  Event* first = fill(0, 0, notes({{B + 192, 30}}));
  quantize_chain(first, 6, {}, quantize_context(s(), 0));
  // Local 3264 is song time 9408 = 3072 + 11 bars of 576: a bar start, so
  // the note stays; measured from the pattern alone q 6 would move it to 256.
  EXPECT_EQ(note_spans(first)[0].first, B + 192);
  // The parallel pattern plays from the song start and has no offset.
  EXPECT_EQ(quantize_context(s(), kParallelPattern).song_offset, 0);
}

// Repeated notes of one pitch: a start that would move before the previous
// note's stop (or a nested note's stop past its outer note's stop) stops
// there, so that after the sort every stop still pairs with its own start
// and "NO" restores the played ticks.
TEST_F(QuantizeTable, notes_of_one_pitch_keep_their_order) {
  struct Case {
    const char* what;
    std::vector<Event> played;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> quantized;
  };
  const Case cases[] = {
      // B at 3132 wants 3120, but A sounds until 3122.
      {"legato", notes({{B, 50}, {B + 60, 40}}), {{B, B + 50}, {B + 50, B + 90}}},
      // The inner note wants +8, which would put its stop after the outer one's.
      {"nested",
       {test::note_on(B, 60), test::note_on(B + 40, 60), test::note_off(B + 100, 60), test::note_off(B + 105, 60)},
       {{B, B + 105}, {B + 45, B + 105}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestSong song;
    Event* first = song.fill_track(0, 0, c.played);
    const auto before = note_spans(first);
    quantize_chain(first, 16, {}, quantize_context(song.state(), 0));
    EXPECT_EQ(note_spans(first), c.quantized);
    quantize_chain(first, 0, {}, quantize_context(song.state(), 0));
    EXPECT_EQ(note_spans(first), before);
  }
}

TEST_F(QuantizeTable, a_note_without_stop_moves_alone_and_keeps_six_bits) {
  Event* first = fill(0, 0, {test::note_on(B + 5, 60), test::note_on(B + 200, 62), test::note_off(B + 230, 62)});
  quantize_chain(first, 48, {}, quantize_context(s(), 0));
  EXPECT_EQ(test::event_times(first), (std::vector<std::uint32_t>{B, B + 192, B + 222}));
  // The shift -5 is remembered as -8 on the note on alone.
  quantize_chain(first, 0, {}, quantize_context(s(), 0));
  EXPECT_EQ(test::event_times(first), (std::vector<std::uint32_t>{B + 8, B + 200, B + 230}));
  EXPECT_TRUE(ledger());
}

TEST_F(QuantizeTable, grids_of_every_value) {
  struct G {
    int q, step, limit, cycle;
  };
  const G grids[] = {{48, 16, 10, 192}, {32, 24, 16, 192}, {24, 32, 21, 192}, {16, 48, 32, 192},
                     {12, 64, 42, 192}, {8, 96, 64, 384},  {6, 128, 85, 384}, {4, 192, 128, 768}};
  for (const G& g : grids) {
    const QuantizeGrid t = set_quantize_grid(g.q, QuantizeMethod::tight);
    EXPECT_EQ(t.step, g.step) << g.q;
    EXPECT_EQ(t.drift_limit, g.limit) << g.q;
    EXPECT_EQ(t.cycle, g.cycle) << g.q;
    EXPECT_EQ(t.table[t.table_size - 1].point, g.cycle) << g.q;
  }
  // A value the menu does not offer takes the table of 48 with its own step.
  const QuantizeGrid odd = set_quantize_grid(20, QuantizeMethod::smart);
  EXPECT_EQ(odd.step, 38);
  EXPECT_EQ(odd.table, set_quantize_grid(48, QuantizeMethod::tight).table);
  EXPECT_STREQ(quantize_menu_text(0), "NO");
  EXPECT_STREQ(quantize_menu_text(8), "  8");
  EXPECT_EQ(quantize_menu_text(7), nullptr);
}

TEST_F(QuantizeTable, choosing_a_value_for_a_track) {
  Event* first = fill(0, 0, notes({{B + 20, 30}, {B + 100, 30}}));
  const auto played = test::chain_slots(first);

  s().record_armed = 1;
  ProcResult r = set_track_quantize(ctx, 0, 0, 16);
  EXPECT_EQ(r.status, ProcResult::Status::refused);
  EXPECT_STREQ(r.message->text, "Can't do this while recording!");
  EXPECT_EQ(track(0, 0).quantize, 0);
  EXPECT_EQ(test::chain_slots(first), played);
  s().record_armed = 0;

  EXPECT_TRUE(set_track_quantize(ctx, 0, 0, 16).ok());
  EXPECT_EQ(track(0, 0).quantize, 16);
  EXPECT_EQ(track(0, 0).has_data, 1);
  EXPECT_EQ(note_spans(track(0, 0).first_event)[0].first, B);
  EXPECT_FALSE(state.undo.present);  // "NO" is the way back, not Undo

  EXPECT_TRUE(set_track_quantize(ctx, 0, 0, 0).ok());
  EXPECT_EQ(test::chain_slots(track(0, 0).first_event), played);

  // An empty track only takes the value.
  EXPECT_TRUE(set_track_quantize(ctx, 0, 5, 8).ok());
  EXPECT_EQ(track(0, 5).quantize, 8);
  EXPECT_EQ(track(0, 5).has_data, 0);

  EXPECT_EQ(set_track_quantize(ctx, 0, 0, 7).status, ProcResult::Status::invalid);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(ledger());
}

TEST_F(QuantizeTable, settings_from_a_song_file_are_limited) {
  const QuantizeSettings q = quantize_settings_from_song(QuantizeMethod::smart, 65535, -40);
  EXPECT_EQ(q.strength, 100);
  EXPECT_EQ(q.swing, -9);
  EXPECT_EQ(q.method, QuantizeMethod::smart);
}

}  // namespace
}  // namespace qvx
