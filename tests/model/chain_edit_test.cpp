/*
 * Runs the search, insert, delete, move, sort, merge and clear operations on event chains held in
 * blocks of 32 usable slots. Tests fill a track from a plain vector, call one operation and
 * compare the resulting order, times and block counts with values worked out by hand or with a
 * standard algorithm. Tests that edit a track also check the song's block ledger, because an edit
 * must keep the track's block_count and the pool's free count in step. Messages of several slots,
 * sysex and text, have to travel as one piece throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "model/chain_edit.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::note_off;
using test::note_on;
using test::slot;

// Each test starts with a fresh song. first() reads first_event anew on every call, so it stays
// right after an edit has changed the head of the chain.
class ChainEdit : public ::testing::Test {
 protected:
  TrackParams& tr() { return song.track(0, 0); }
  Event* first() { return tr().first_event; }
  void expect_consistent() { EXPECT_TRUE(test::ledger_ok(song.state())); }
  test::TestSong song;
};

std::vector<Event> notes_at(std::initializer_list<std::uint32_t> times) {
  std::vector<Event> v;
  for (std::uint32_t t : times) v.push_back(note_on(t, 60));
  return v;
}

TEST_F(ChainEdit, searches) {
  song.fill_track(0, 0, notes_at({3072, 3072, 3100, 3200, 3200, 4000}));
  // A position of -5 must still find 3072: event times are unsigned, and comparing them with a
  // negative position as unsigned would make it larger than every time. For 3200, which occurs
  // twice, find_after skips both and gives 4000.
  struct Case {
    std::int32_t t;
    std::int64_t after, at_or_after;  // -1 = EV_END
  } cases[] = {{0, 3072, 3072}, {3072, 3100, 3072}, {3150, 3200, 3200}, {3200, 4000, 3200},
               {4000, -1, 4000}, {4001, -1, -1},    {-5, 3072, 3072}};
  auto time_or_end = [](const Event* e) -> std::int64_t {
    return event_kind(e) == EV_END ? -1 : static_cast<std::int64_t>(event_time(e));
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_or_end(find_after(first(), c.t)), c.after) << c.t;
    EXPECT_EQ(time_or_end(find_at_or_after(first(), c.t)), c.at_or_after) << c.t;
  }
  // Equal times: find_at_or_after gives the first of them.
  EXPECT_EQ(find_at_or_after(first(), 3200), next_event(next_event(next_event(first()))));
  EXPECT_EQ(event_time(last_at_or_before(first(), 3199)), 3100u);
  EXPECT_EQ(last_at_or_before(first(), 10), first()) << "before all: the first slot";
}

TEST_F(ChainEdit, block_wise_search_looks_only_at_the_first_slot_of_skipped_blocks) {
  std::vector<Event> evs;
  for (int i = 0; i < 32 * 40; ++i) evs.push_back(note_on(3072 + static_cast<std::uint32_t>(i), 60));
  song.fill_track(0, 0, evs);
  // Give every slot but slot 1 of the first 30 blocks a time far in the
  // future: a search that read them would stop there.
  EventBlock* b = block_of(first());
  for (int k = 0; k < 30; ++k, b = next_block(b))
    for (int i = 2; i <= kLastEventSlot; ++i) set_event_time(&b->slots[i], 900000);
  // The target is 3072 + 1120 + 7 = 4199, the eighth event of block 35 counted from 0. It lies
  // beyond the 30 altered blocks, so a search reaches it only by passing over their changed slots.
  const std::int32_t target = 3072 + 32 * 35 + 7;
  Event* e = find_at_or_after(first(), target);
  EXPECT_EQ(static_cast<std::int32_t>(event_time(e)), target);
  EXPECT_EQ(static_cast<std::int32_t>(event_time(find_after(first(), target))), target + 1);
}

TEST_F(ChainEdit, locate_in_track_wraps_loops) {
  song.fill_track(0, 0, notes_at({3072, 3536, 3600, 5000}));
  // A loop end of 3839 makes a loop of 768 ticks from 3072. Position 5072 is 2000 ticks in, and
  // 2000 - 2 * 768 = 464, so it wraps to 3536. Positions before 3072 are not wrapped, only raised
  // to 0 when negative. The last two rows use the extreme loop ends, where plain 32-bit arithmetic
  // on the loop length could overflow.
  struct Case {
    std::int32_t p, loop_end, wrapped;
    std::int64_t found;
  } cases[] = {{3072 + 2000, 3839, 3072 + 464, 3536}, {3072 + 768, 3839, 3072, 3072},
               {3000, 3839, 3000, 3072},              {-20, 3839, 0, 3072},
               {6000, kNoLoop, 6000, -1},             {3100, 3000, 3100, 3536},  // a loop shorter than nothing is no loop
               {3100, INT32_MIN, 3100, 3536},         {3100, INT32_MAX, 3100, 3536}};
  for (const Case& c : cases) {
    // locate_in_track writes the wrapped position back through its argument, so it gets a copy and
    // the table row stays as it is.
    std::int32_t p = c.p;
    Event* e = locate_in_track(first(), p, c.loop_end);
    EXPECT_EQ(p, c.wrapped) << c.p;
    EXPECT_EQ(event_kind(e) == EV_END ? -1 : static_cast<std::int64_t>(event_time(e)), c.found) << c.p;
  }
}

TEST_F(ChainEdit, tempo_at_position_gives_the_tempo_in_force) {
  EngineState& s = song.state();
  Event* t0 = s.tempo_play.first_event;
  write_tempo_event(t0, 0, 9050);
  int tempo = 0;
  EXPECT_EQ(event_kind(tempo_at_position(t0, 3072, tempo)), EV_END);
  EXPECT_EQ(tempo, 9050);
  // An event exactly at the position is returned as the next one and does not yet count towards
  // the tempo. The variable still holds 9050 here, so the call has to overwrite it with the
  // default.
  EXPECT_EQ(tempo_at_position(t0, 0, tempo), t0);
  EXPECT_EQ(tempo, 12000) << "no event before the first: the default";
}

TEST_F(ChainEdit, insert_slot_takes_a_block_when_the_end_is_in_slot_32) {
  // 31 notes and the end mark fill the 32 slots exactly, so one more event pushes the end mark
  // into a second block.
  std::vector<Event> evs(31, note_on(3072, 60));
  song.fill_track(0, 0, evs);
  ASSERT_EQ(tr().block_count, 1);
  const int free_before = song.pool().free_block_count;
  Event* p = find_at_or_after(first(), 3072);
  // insert_slot only opens the gap and returns how many blocks it took; the caller writes the
  // event into the slot. Here p is the first slot, since every note lies at 3072, so the new event
  // at 3000 keeps the time order.
  EXPECT_EQ(insert_slot(song.pool(), tr().block_count, p), 1);
  Event e = note_on(3000, 50);
  copy_slot(p, &e);
  EXPECT_EQ(tr().block_count, 2);
  EXPECT_EQ(song.pool().free_block_count, free_before - 1);
  EXPECT_EQ(chain_slot_count(first()), 32);
  EXPECT_EQ(event_data1(first()), 50);
  expect_consistent();
  // The next insert fits the new block.
  EXPECT_EQ(insert_slot(song.pool(), tr().block_count, first()), 0);
  expect_consistent();
}

TEST_F(ChainEdit, delete_slot_releases_the_emptied_last_block) {
  std::vector<Event> evs;
  // 32 notes leave the end mark alone in a second block. Deleting one note draws it back into the
  // last slot of the first block, and the second block returns to the pool.
  for (int i = 0; i < 32; ++i) evs.push_back(note_on(3072 + static_cast<std::uint32_t>(i), 60));
  song.fill_track(0, 0, evs);
  ASSERT_EQ(tr().block_count, 2);
  const int free_before = song.pool().free_block_count;
  EXPECT_EQ(delete_slot(song.pool(), tr().block_count, first()), 1);
  EXPECT_EQ(tr().block_count, 1);
  EXPECT_EQ(song.pool().free_block_count, free_before + 1);
  EXPECT_EQ(event_time(first()), 3073u);
  EXPECT_EQ(slot_index(chain_end(first())), kLastEventSlot);
  expect_consistent();
  EXPECT_EQ(delete_slot(song.pool(), tr().block_count, first()), 0);
  expect_consistent();
  // Deleting down to an empty chain keeps its one block.
  while (event_kind(first()) != EV_END) (void)delete_slot(song.pool(), tr().block_count, first());
  EXPECT_EQ(tr().block_count, 1);
  expect_consistent();
}

TEST_F(ChainEdit, move_event_places_by_direction_and_keeps_groups_whole) {
  // times: A3072 B3100 C3100 sysex3200 D3300
  std::vector<Event> evs{slot(0xB0, 1, 1, 3072), slot(0xB0, 2, 2, 3100), slot(0xB0, 3, 3, 3100)};
  for (const Event& e : test::sysex_slots(3200, {9, 9, 9, 9, 9, 9, 9, 9, 9, kSysexEnd})) evs.push_back(e);
  evs.push_back(slot(0xB0, 4, 4, 3300));
  song.fill_track(0, 0, evs);
  // Lists data1 of each event in chain order. The sysex appears once, as 9, because next_event
  // steps over its continuation slots.
  auto order = [&] {
    std::vector<int> v;
    for (Event* q = first(); event_kind(q) != EV_END; q = next_event(q))
      v.push_back(event_kind(q) == EV_SYSEX ? 9 : event_data1(q));
    return v;
  };
  // D moved earlier to 3100 follows B and C.
  Event* d = find_at_or_after(first(), 3300);
  // The new time is written first and leaves the chain out of order until move_event puts the
  // event in place. The sign passed must match the direction of the change, as it also decides the
  // side taken among equal times: behind them when moving earlier, before them when moving later.
  set_event_time(d, 3100);
  Event* moved = move_event(first(), d, -1);
  EXPECT_EQ(event_data1(moved), 4);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 4, 9}));
  // A moved later to 3100 precedes B, C and D.
  set_event_time(first(), 3100);
  move_event(first(), first(), +1);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 4, 9}));
  // The sysex moved to the front carries its continuation slots.
  Event* sx = find_at_or_after(first(), 3200);
  ASSERT_EQ(event_kind(sx), EV_SYSEX);
  set_event_time(sx, 1000);
  EXPECT_EQ(move_event(first(), sx, -1), first());
  EXPECT_EQ(order(), (std::vector<int>{9, 1, 2, 3, 4}));
  EXPECT_EQ(event_slot_count(first()), 3);
  // ... and back to the end.
  set_event_time(first(), 5000);
  Event* back = move_event(first(), first(), +1);
  EXPECT_EQ(event_kind(back), EV_SYSEX);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 4, 9}));
  expect_consistent();
}

TEST_F(ChainEdit, move_note_keeps_start_and_stop_in_order) {
  song.fill_track(0, 0, {note_on(3072, 60), note_on(3100, 62), note_off(3200, 60), note_off(3300, 62),
                         note_on(3400, 64), note_off(3500, 64)});
  // The moves add up: the note at 3072 to 3200 goes to 3572, 3122, 3125 and then 3005, always 128
  // ticks long. With +500 the start passes the old place of its own stop, and the small step of +3
  // crosses no other event.
  for (int delta : {+500, -450, +3, -120}) {
    Event* start = first();
    while (!(is_note_start(start) && event_data1(start) == 60)) start = next_event(start);
    // The stop is looked up before any time changes, while the pair still stands in order.
    Event* stop = note_stop_of(start).stop;
    set_event_time(start, event_time(start) + delta);
    set_event_time(stop, event_time(stop) + delta);
    // Only the returned pointer is used from here on, since after the move the slots at start and
    // stop may hold other events.
    Event* s = move_note(first(), start, stop, delta);
    EXPECT_EQ(event_data1(s), 60);
    Event* st = note_stop_of(s).stop;
    EXPECT_EQ(event_time(st) - event_time(s), 128u) << delta;
    const auto times = test::event_times(first());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << delta;
    expect_consistent();
  }
}

// A random chain of channel events, sysex and text messages.
std::vector<std::vector<Event>> random_groups(std::mt19937& rng, int n, std::uint32_t max_time) {
  std::uniform_int_distribution<std::uint32_t> time(0, max_time);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<std::vector<Event>> groups;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t t = time(rng);
    const int k = kind(rng);
    if (k == 0) {
      // The data is 0 to 19 bytes long before the terminator, so both short messages and ones with
      // continuation slots occur.
      std::vector<std::uint8_t> data(static_cast<std::size_t>(rng() % 20), static_cast<std::uint8_t>(i & 0x7F));
      data.push_back(kSysexEnd);
      groups.push_back(test::sysex_slots(t, data));
    } else if (k == 1) {
      groups.push_back(test::text_slots(t, std::string(rng() % 15, static_cast<char>('a' + i % 26))));
    } else {
      // The two data bytes carry the running number, so a swap of two such events with equal times
      // shows up. Number 300 gives 44 and 2, as 2 * 128 + 44 = 300.
      groups.push_back({slot(0xB0, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F), t)});
    }
  }
  return groups;
}

std::vector<Event> flatten(const std::vector<std::vector<Event>>& groups) {
  std::vector<Event> out;
  for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

// Copies six bytes of each slot into the type that chain_slots returns, so that expected and
// actual chains compare directly.
std::vector<test::SlotView> views(const std::vector<Event>& slots) {
  std::vector<test::SlotView> v;
  for (const Event& e : slots) {
    test::SlotView s{};
    for (int i = 0; i < 6; ++i) s.b[i] = e.bytes[i];
    v.push_back(s);
  }
  return v;
}

TEST_F(ChainEdit, sort_chain_equals_a_stable_sort_of_whole_messages) {
  std::mt19937 rng(7);
  // A limit of 5 leaves six possible times for 600 messages, so ties are everywhere and stability
  // is tested hard. With 100000 nearly every time is different.
  for (std::uint32_t max_time : {5u, 200u, 100000u}) {
    auto groups = random_groups(rng, 600, max_time);
    song.fill_track(0, 1, flatten(groups));
    TrackParams& t = song.track(0, 1);
    // Whole groups are sorted by the time in their first slot, because continuation slots hold
    // message data and no time of their own.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return event_time(&a[0]) < event_time(&b[0]); });
    EXPECT_TRUE(sort_chain(t.first_event));
    EXPECT_EQ(test::chain_slots(t.first_event), views(flatten(groups))) << max_time;
    EXPECT_FALSE(sort_chain(t.first_event)) << "a sorted chain stays as it is";
    expect_consistent();
    clear_track(song.pool(), t);
  }
}

TEST_F(ChainEdit, merge_chains_orders_by_time_first_chain_first_on_ties) {
  std::vector<Event> a{slot(0xB0, 1, 0, 3072), slot(0xB0, 2, 0, 3200)};
  for (const Event& e : test::text_slots(3300, "merged text")) a.push_back(e);
  std::vector<Event> b{slot(0xB1, 3, 0, 3000), slot(0xB1, 4, 0, 3200), slot(0xB1, 5, 0, 4000)};
  song.fill_track(0, 0, a);
  song.fill_track(0, 1, b);
  TrackParams& ta = song.track(0, 0);
  TrackParams& tb = song.track(0, 1);
  // The merge builds a new chain and leaves both sources in place, which is why the pool must have
  // room for the result beside them.
  Event* merged = merge_chains(song.pool(), ta.first_event, tb.first_event);
  ASSERT_NE(merged, nullptr);
  cut_free_list(song.pool());
  std::uint16_t blocks = 0;
  count_filled_blocks(song.pool(), blocks);
  std::vector<int> order;
  for (Event* q = merged; event_kind(q) != EV_END; q = next_event(q))
    order.push_back(event_kind(q) == EV_TEXT ? 99 : event_data1(q));
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4, 99, 5}));
  EXPECT_TRUE(test::chain_ok(song.pool(), merged, blocks));
  // The merged chain replaces the first track's; the second is emptied.
  clear_track(song.pool(), ta);
  clear_track(song.pool(), tb);
  // Both old chains are back in the pool by now. Overwriting first_event earlier would have left
  // the first track's old blocks without an owner.
  ta.first_event = merged;
  ta.block_count = blocks;
  end_track_rebuild(ta);
  expect_consistent();
}

TEST_F(ChainEdit, merge_chains_refuses_when_the_pool_is_short) {
  // 4800 notes and the end mark need 151 blocks per track, 302 for both. With fewer than that
  // free, the merge must return null and take nothing from the pool.
  std::vector<Event> big(32 * 150, note_on(3072, 60));
  song.fill_track(0, 0, big);
  song.fill_track(0, 1, big);
  const int free_before = song.pool().free_block_count;
  ASSERT_LT(free_before, 302);
  EXPECT_EQ(merge_chains(song.pool(), song.track(0, 0).first_event, song.track(0, 1).first_event), nullptr);
  EXPECT_EQ(song.pool().free_block_count, free_before);
  expect_consistent();
}

TEST_F(ChainEdit, clear_track_returns_the_chain_and_keeps_parameters) {
  // 70 notes and the end mark take 71 slots, which is three blocks. Clearing gives back all three,
  // resets mute and blanks the name, but leaves transpose alone.
  std::vector<Event> evs(70, note_on(3072, 60));
  song.fill_track(0, 5, evs);
  TrackParams& t = song.track(0, 5);
  t.mute = 1;
  t.transpose = 7;
  set_padded_name(t.name, "Bass");
  const int free_before = song.pool().free_block_count;
  clear_track(song.pool(), t);
  EXPECT_EQ(song.pool().free_block_count, free_before + 3);
  EXPECT_EQ(t.has_data, 0);
  EXPECT_EQ(t.block_count, 0);
  EXPECT_EQ(t.mute, 0);
  EXPECT_EQ(t.transpose, 7);
  EXPECT_STREQ(t.name, "          ");
  expect_consistent();
}

}  // namespace
}  // namespace qvx
