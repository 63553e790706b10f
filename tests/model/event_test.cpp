/*
 * Checks how a slot packs an event's time, kind, data bytes and flags, and how chains of slots are
 * walked. The first tests use single slots, where fields share bytes and a setter has to leave its
 * neighbours alone. The ChainWalk tests lay events into a track of a TestSong, so that chains
 * cross block borders and messages take several slots; the walks forward, backward and to a note's
 * stop must agree on what counts as an event.
 */
#include <gtest/gtest.h>

#include "model/chain_edit.h"
#include "model/event.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::note_off;
using test::note_on;
using test::slot;

TEST(Event, time_setter_keeps_attribute_nibble_and_kind_and_wraps_at_20_bits) {
  Event e = slot(0x91, 60, 100, 0);
  set_slot_byte(&e, 4, 0xA0);
  set_event_time(&e, 1'048'575);
  EXPECT_EQ(event_time(&e), 1'048'575u);
  EXPECT_EQ(slot_byte(&e, 4) & 0xF0, 0xA0);
  EXPECT_EQ(event_kind(&e), 0x91);
  // 1'048'576 is 2^20, so just the 5 is left; the lost carry must not reach the attribute nibble
  // in byte 4.
  set_event_time(&e, 1'048'576 + 5);
  EXPECT_EQ(event_time(&e), 5u);
  EXPECT_EQ(slot_byte(&e, 4) & 0xF0, 0xA0);
}

TEST(Event, data_setters_keep_bit_7_and_readers_mask_it) {
  Event e = slot(0x90, 0, 0, 0);
  set_event_data1_raw(&e, 0x80 | 60);
  set_event_data2(&e, 0xFF);
  // The raw setter put bit 7 in and this one writes around it: 0x80 | 60 becomes 0x80 | 61. Data 2
  // began with bit 7 clear, so writing 0xFF leaves 0x7F even in the raw read.
  set_event_data1(&e, 61);
  EXPECT_EQ(event_data1(&e), 61);
  EXPECT_EQ(event_data1_raw(&e), 0x80 | 61);
  EXPECT_EQ(event_data2(&e), 0x7F);
  EXPECT_EQ(event_data2_raw(&e), 0x7F);
}

TEST(Event, quantize_shift_round_trips_through_start_and_stop_for_every_value) {
  for (int shift = -128; shift <= 127; ++shift) {
    Event on = note_on(100, 60, 99);
    Event off = note_off(200, 60);
    set_note_mark(&off, kMarkSelected);  // marks share the stop's nibble, not its bit 7s
    set_shift_on_note(&on, shift);
    // note_shift reads both events, so the two setters go together; writing one would leave half
    // of an old value.
    set_shift_on_stop(&off, shift);
    ASSERT_EQ(note_shift(&on, &off), shift);
    EXPECT_EQ(event_data1(&on), 60);
    EXPECT_EQ(event_data2(&on), 99);
    EXPECT_EQ(event_time(&on), 100u);
    EXPECT_TRUE(note_mark(&off, kMarkSelected));
    clear_event_attributes(&on);
    clear_stop_attributes(&off);
    EXPECT_EQ(note_shift(&on, &off), 0);
    EXPECT_TRUE(note_mark(&off, kMarkSelected));
  }
}

TEST(Event, velocity_zero_note_on_is_a_stop) {
  struct Case {
    std::uint8_t kind, vel;
    bool start, stop;
  } cases[] = {{0x90, 1, true, false}, {0x90, 0, false, true}, {0x85, 64, false, true},
               {0x9F, 0, false, true}, {0xA0, 5, false, false}, {0xB0, 0, false, false}};
  // The channel nibble plays no part (0x85 and 0x9F are stops), and the zero rule is for note-ons:
  // 0xB0 with a zero byte is neither start nor stop.
  for (const Case& c : cases) {
    Event e = slot(c.kind, 60, c.vel, 0);
    EXPECT_EQ(is_note_start(&e), c.start) << int(c.kind);
    EXPECT_EQ(is_note_stop(&e), c.stop) << int(c.kind);
  }
}

TEST(Event, sysex_terminator_placement) {
  // F0 a b F7: the F7 lands in byte 0 of the only continuation slot.
  auto s = test::sysex_slots(10, {0x41, 0x10, kSysexEnd});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].bytes[0], kSysexEnd);
  EXPECT_TRUE(is_continuation_kind(s[1].bytes[5]));
  // 2 + 6 bytes: the F7 is byte 5 of the continuation slot, so its kind reads F7.
  s = test::sysex_slots(10, {1, 2, 3, 4, 5, 6, 7, kSysexEnd});
  ASSERT_EQ(s.size(), 2u);
  // Byte 5 is the kind byte of an ordinary slot, so F7 has to pass as a continuation kind or a
  // walk would take this slot for an event.
  EXPECT_EQ(s[1].bytes[5], kSysexEnd);
  EXPECT_TRUE(is_continuation_kind(s[1].bytes[5]));
  // F7 within the event's own bytes: no continuation slot.
  EXPECT_EQ(test::sysex_slots(10, {0x7E, kSysexEnd}).size(), 1u);
}

class ChainWalk : public ::testing::Test {
 protected:
  test::TestSong song;
};

TEST_F(ChainWalk, next_event_crosses_blocks_and_stops_at_end) {
  std::vector<Event> evs;
  for (int i = 0; i < 40; ++i) evs.push_back(note_on(3072 + i, 60));
  Event* first = song.fill_track(0, 0, evs);
  // A block holds 32 events, so pointer arithmetic is valid up to first + 31; the 33rd event lies
  // in another block.
  Event* last_of_first_block = first + 31;
  ASSERT_EQ(slot_index(last_of_first_block), kLastEventSlot);
  Event* n = next_event(last_of_first_block);
  EXPECT_EQ(slot_index(n), kFirstEventSlot);
  EXPECT_EQ(event_time(n), 3072u + 32);
  Event* last = chain_last_event(first);
  EXPECT_EQ(event_time(last), 3072u + 39);
  EXPECT_EQ(event_kind(next_event(last)), EV_END);
  EXPECT_EQ(next_event(last), chain_end(first));
  EXPECT_EQ(prev_event(n), last_of_first_block);
  EXPECT_EQ(prev_slot(n), last_of_first_block);
  EXPECT_EQ(next_slot(last_of_first_block), n);
  // At the start prev_event gives a pointer to slot 0, not null, so a backward loop has to test
  // the slot index.
  EXPECT_EQ(slot_index(prev_event(first)), 0) << "before the first event is the null back link";
  EXPECT_EQ(block_first_event(last), n);
  EXPECT_EQ(song.track(0, 0).block_count, 2);
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST_F(ChainWalk, walks_skip_continuation_slots_both_ways) {
  std::vector<Event> evs{note_on(3072, 60)};
  for (const Event& e : test::sysex_slots(3100, {1, 2, 3, 4, 5, 6, 7, 8, 9, kSysexEnd})) evs.push_back(e);
  for (const Event& e : test::text_slots(3100, "hello world", true)) evs.push_back(e);
  evs.push_back(note_off(3200, 60));
  Event* first = song.fill_track(0, 0, evs);
  Event* sx = next_event(first);
  EXPECT_EQ(event_kind(sx), EV_SYSEX);
  EXPECT_EQ(event_slot_count(sx), 3);
  Event* tx = next_event(sx);
  EXPECT_EQ(event_kind(tx), EV_TEXT);
  EXPECT_EQ(text_subtype(tx), kTextLyric);
  EXPECT_EQ(event_slot_count(tx), 3);
  Event* off = next_event(tx);
  EXPECT_EQ(event_kind(off), 0x80);
  EXPECT_EQ(prev_event(off), tx);
  EXPECT_EQ(prev_event(tx), sx);
  EXPECT_EQ(note_stop_of(first).stop, off);
  EXPECT_TRUE(test::ledger_ok(song.state()));
}

TEST_F(ChainWalk, note_stop_of_nests_same_pitch_and_reports_open_notes) {
  // on60 on60 off60(vel0 note on) on61 off60 : the first on pairs with the last off.
  Event* first = song.fill_track(0, 0,
                                 {note_on(10, 60), note_on(20, 60), slot(0x90, 60, 0, 30), note_on(35, 61),
                                  note_off(40, 60), slot(0x81, 60, 0, 45)});
  // From the first start the nesting depth of pitch 60 runs 1 at 10, 2 at 20, 1 at 30 and 0 at 40,
  // where the stop is found.
  NoteStop outer = note_stop_of(first);
  EXPECT_EQ(outer.open, 0);
  EXPECT_EQ(event_time(outer.stop), 40u);
  NoteStop inner = note_stop_of(next_event(first));
  EXPECT_EQ(event_time(inner.stop), 30u);
  // With no stop found, stop points at the chain end instead of being null, so open has to be
  // checked before stop is used.
  NoteStop missing = note_stop_of(find_at_or_after(first, 35));
  EXPECT_NE(missing.open, 0);
  EXPECT_EQ(event_kind(missing.stop), EV_END);
}

TEST_F(ChainWalk, next_block_event_never_lands_inside_a_message) {
  // 31 notes then a sysex whose continuation slots start the second block.
  std::vector<Event> evs;
  for (int i = 0; i < 31; ++i) evs.push_back(note_on(3072, 60));
  for (const Event& e : test::sysex_slots(3100, {1, 2, 3, 4, 5, 6, 7, 8, kSysexEnd})) evs.push_back(e);
  evs.push_back(note_on(3200, 62));
  Event* first = song.fill_track(0, 0, evs);
  // The sysex head takes the last slot of the first block and its two continuation slots open the
  // second. The call then answers with the static end, so an EV_END from it does not prove that
  // the chain is over: the note at 3200 is still ahead.
  Event* n = next_block_event(first);
  EXPECT_TRUE(is_static_end(n));
  EXPECT_EQ(event_kind(n), EV_END);
  EXPECT_EQ(event_time(chain_last_event(first)), 3200u);
  EXPECT_EQ(event_kind(find_at_or_after(first, 3150)), 0x90);
  EXPECT_EQ(event_time(find_at_or_after(first, 3150)), 3200u);
}

}  // namespace
}  // namespace qvx
