#pragma once
// A song model in memory for tests: an EngineState with its own tables and
// pool, chain builders, and the ledger assertion every chain-changing test
// ends with.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "files/song_document.h"
#include "model/chain_check.h"
#include "model/event.h"

namespace qvx::test {

// One slot as built by a test.
inline Event slot(std::uint8_t kind, std::uint8_t d1, std::uint8_t d2, std::uint32_t time) {
  Event e{{d1, d2, 0, 0, 0, kind}};
  set_event_time(&e, time);
  return e;
}
inline Event note_on(std::uint32_t t, std::uint8_t note, std::uint8_t vel = 100, std::uint8_t ch = 0) {
  return slot(static_cast<std::uint8_t>(0x90 | ch), note, vel, t);
}
inline Event note_off(std::uint32_t t, std::uint8_t note, std::uint8_t ch = 0) {
  return slot(static_cast<std::uint8_t>(0x80 | ch), note, 0, t);
}
// The slots of a system-exclusive message; `data` is what follows F0, F7 included.
std::vector<Event> sysex_slots(std::uint32_t time, const std::vector<std::uint8_t>& data);
// The slots of a text event; the terminating zero is added.
std::vector<Event> text_slots(std::uint32_t time, const std::string& text, bool lyric = false);

// What a chain holds, slot by slot, for comparisons.
struct SlotView {
  std::uint8_t b[6];
  bool operator==(const SlotView&) const = default;
};
std::vector<SlotView> chain_slots(const Event* first);
std::vector<std::uint32_t> event_times(const Event* first);
// What the program's record start does for the capture: it writes into
// the free blocks from their first slot on, which this returns.
inline const Event* start_capture(EngineState& s) {
  s.pool.capture_block = s.pool.free_head.load();
  s.capture_ptr = s.pool.free_first_event.load();
  const Event* from = s.capture_ptr;
  s.capture_on.store_release(1);
  return from;
}
// The slots a capture wrote from `from` up to `end` (its capture_ptr), in
// order, across the links into its next blocks.
std::vector<SlotView> captured_slots(const Event* from, const Event* end);
// A slot's time (ticks).
inline std::uint32_t slot_time(const SlotView& v) {
  return v.b[2] | (std::uint32_t{v.b[3]} << 8) | ((std::uint32_t{v.b[4]} & 0x0F) << 16);
}

class TestSong {
 public:
  explicit TestSong(int units = 1);
  TestSong(const TestSong&) = delete;
  TestSong& operator=(const TestSong&) = delete;

  EngineState& state() { return doc_->state(); }
  PoolState& pool() { return state().pool; }
  TrackParams& track(int pattern, int t) { return state().track_params.load()[pattern].tracks[t]; }

  // Writes the slots into a new chain with the fill protocol and gives it to
  // the track (which must be empty).
  Event* fill_track(int pattern, int t, const std::vector<Event>& slots);
  // Replaces the signature track with (time, numerator, denominator)
  // events and makes it the signature in force.
  void set_signature_track(const std::vector<std::array<int, 3>>& signatures);
  // The same for a chain held by nobody (a scratch chain); returns its first.
  Event* fill_chain(const std::vector<Event>& slots, std::uint16_t& blocks);

 private:
  std::unique_ptr<SongDocument> doc_;
};

// Chain check of one chain with its holder's count.
::testing::AssertionResult chain_ok(const PoolState& pool, const Event* first, int blocks);
// The whole ledger of a song.
::testing::AssertionResult ledger_ok(const EngineState& s);

}  // namespace qvx::test
