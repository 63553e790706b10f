#pragma once
// The commit of a recording, when the transport stops it: the captured run
// of events becomes track data (the punch range, note stops for notes still
// held, quantize with the track's value, early notes pulled onto the start,
// the sort), and the takes of a cycle recording and the overdub are merged
// into the record track. The takes pattern is empty afterwards in every
// case. Program thread, the engine stopped.

#include <cstdint>
#include <string>
#include <vector>

#include "processing/state.h"
#include "processing/track_copy.h"

namespace qvx {

struct RecordCommitOptions {
  bool mixer_shown = false;  // the new track is named "mixer data" instead of " recorded "
  // A recording that replaces from a song position on (Drop In with Shift):
  // the record track's notes and controllers from there to where the
  // recording stopped (with cycle on: to the right locator) give way to what
  // was played, as a punch replaces between the locators, and the track's
  // saved mute byte comes back. -1: none.
  std::int32_t replace_from = -1;
};

struct CommitReport {
  // done: stored (its warning: msg::kNoMemoryLeft when the pool ran out
  // during capture and only what was captured before is stored, or
  // msg::kUndoWontWork). failed: msg::kSysexIncomplete or msg::kNoMemoryLeft,
  // and the new material is not stored; the song keeps what it had (a
  // replacing recording gets the track's old content back from its undo copy).
  // refused: msg::kEngineNotPaused, nothing changed (commit again).
  ProcResult result = ProcResult::done();
  bool stored = false;      // new material went into the track
  std::int32_t sysex_bytes = 0;  // > 0: the "SYSEX recorded!" box is due
  std::int32_t sysex_chunks = 0;
  // Takes (and an overdub's new material) the merge had no memory for: each
  // is moved whole, without taking a block, onto an empty track (of the
  // record pattern first, then of the user patterns after it), where it
  // plays with the record track's values until the user merges it; the
  // result is done with msg::kTakesKept as its warning. `takes_lost`
  // counts those that found no empty track in the whole song.
  std::vector<TrackRef> kept;
  int takes_lost = 0;
  TrackRef into{0, 0};  // the record track committed into
};

// Commits what was recorded into track `track` of `pattern`.
CommitReport commit_recording(ProcessContext& c, int pattern, int track, const RecordCommitOptions& o = {});

// While a cycle recording goes on: each take the engine filed since the last
// call (its bit in `takes_mask`) is quantized with its track's value, so the
// takes play back on the grid in the passes that follow; the bit is cleared.
// A take the engine could not be kept off keeps its bit for the next call.
// The UiTimer calls it on every tick. Returns the number of takes moved.
int quantize_filed_takes(ProcessContext& c);

// "SYSEX recorded!\n<bytes> bytes in <chunks> chunks", the information box
// after a recording that received system exclusive.
std::string sysex_recorded_text(std::int32_t bytes, std::int32_t chunks);

// Where the takes a merge had no memory for went and how to merge them
// later, for the box after msg::kTakesKept; empty when none was kept.
std::string kept_takes_text(const CommitReport& r);

// How early a played event may come and still be moved onto the record start.
inline constexpr std::int32_t kEarlyPull = 24;

}  // namespace qvx
