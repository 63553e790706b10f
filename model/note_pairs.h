#pragma once
// Which stop ends which note start: the one rule every editor and track
// function pairs notes by. A stop (0x8n, or 0x9n with velocity 0) ends the
// latest still open start of its channel and note number, so overlapping
// notes of one pitch nest (the first start ends with the last stop). A
// start without such a stop is open; a stop without an open start is lone.
//
// The pairs are taken once, before anything changes: a function that
// renumbers or moves notes as it walks must not look a stop up afterwards,
// when an earlier edit may have given another note's stop its pitch.
// Program thread (or the engine halted).

#include <cstdint>
#include <utility>
#include <vector>

#include "model/event.h"

namespace qvx {

struct NotePair {
  Event* start;
  Event* stop;  // nullptr: the note is open
};

class NotePairs {
 public:
  // The notes of the chain at `first` (in time order) whose starts lie in
  // [from, to), in chain order; their stops may lie after `to`. No chain
  // (nullptr) has no notes.
  explicit NotePairs(Event* first, std::int64_t from = 0, std::int64_t to = std::int64_t{kMaxEventTime} + 1);

  const std::vector<NotePair>& pairs() const& noexcept { return pairs_; }
  // A temporary's pairs by value, so that `for (p : NotePairs(c).pairs())` holds.
  std::vector<NotePair> pairs() && noexcept { return std::move(pairs_); }
  // The stop of a start among the pairs; nullptr when it is open or no start of them.
  Event* stop_of(const Event* start) const noexcept;
  // Whether the stop ends one of the pairs' starts.
  bool ends_a_pair(const Event* stop) const noexcept;
  // Whether the start is one of the pairs' and has no stop.
  bool is_open(const Event* start) const noexcept;

 private:
  std::vector<NotePair> pairs_;
  std::vector<NotePair> by_start_;  // sorted by the start's address
  std::vector<const Event*> stops_;  // sorted by address
};

}  // namespace qvx
