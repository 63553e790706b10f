#pragma once
// A song model with the track functions' program state, a scripted answer
// to their questions, and the ledger check that counts the undo copy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/song_model.h"
#include "processing/state.h"
#include "processing/undo.h"
#include "support/test_song.h"

namespace qvx::test {

// One note as tests write it: start, length, note number, velocity, channel.
struct N {
  std::uint32_t start;
  std::uint32_t length;
  std::uint8_t note = 60;
  std::uint8_t velocity = 100;
  std::uint8_t channel = 0;
};
// Note ons and their note offs, in time order (stable: a stop before a start
// at the same tick).
std::vector<Event> notes(const std::vector<N>& list);
// The slots in time order, a stable merge of several event lists.
std::vector<Event> merged(std::vector<std::vector<Event>> parts);

// (start, stop) of every note of a chain, in chain order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> note_spans(Event* first);

// check_ledger with the undo copy's chain counted.
::testing::AssertionResult ledger_ok(const EngineState& s, const ProcessingState& state);

class ProcessingTest : public ::testing::Test {
 protected:
  explicit ProcessingTest(int units = 1) : song(units) {}

  TestSong song;
  ProcessingState state;
  std::vector<std::string> asked;
  bool answer = true;
  ProcessContext ctx{song.state(), state, [this](const Message& m) {
                       asked.push_back(m.text);
                       return answer;
                     }};

  EngineState& s() { return song.state(); }
  TrackParams& track(int p, int t) { return song.track(p, t); }
  Event* fill(int p, int t, const std::vector<Event>& slots) { return song.fill_track(p, t, slots); }
  // Leaves exactly n blocks free by filling a track of pattern 16 that the
  // tests do not otherwise use.
  void leave_free(int n);

  ::testing::AssertionResult ledger();
};

}  // namespace qvx::test
