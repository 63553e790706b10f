#pragma once
// The start of a recording as the program takes it (the Record button and
// its keys): the record pattern and offset, the takes of a cycle recording,
// the count-in, replace or overdub, the capture pointers, the locate, the
// clock output and the click. The questions it has go through the
// context's Ask, so the window and the command line call it alike.
// Program thread.

#include <cstdint>

#include "engine/transport.h"
#include "processing/state.h"

namespace qvx {

struct RecordStartOptions {
  bool replace = true;      // replace the record track's content (its undo copy first); false: overdub
  int count_in_bars = 1;    // 0, 1 or 2 (the two-bar count-in preference); at most 3072 ticks
  bool mixer_shown = false; // the mixer fills the main window
  int mixer_port = 0;       // the port it shows
  SyncSettings sync;        // the clock output's settings
  // false: the engine is left standing located at the start with the
  // capture waiting for it (`capture_on_clock`); the caller starts it (a
  // transport that starts with another clock, as the JACK transport's lead).
  bool start = true;
};

// Where a recording starts and what it records into, from the song as it is.
struct RecordPlan {
  int pattern = 0;                // record_pattern
  std::int32_t offset = 0;        // record_offset
  std::int32_t start = kSongStart;  // where playback starts, the count-in included
  std::int32_t bar = 768;         // bar length at the current row's start
  bool locators_outside = false;  // cycling in song mode with locators outside the current row
};
RecordPlan plan_recording(const EngineState& s, int count_in_bars) noexcept;

// The capture starts afresh at the free list's head: nothing captured yet,
// no punch, the pool's room as it is. Before `capture_on` is set.
void reset_capture(EngineState& s) noexcept;

// The takes pattern gets the record track's playback values on all 24
// tracks, empty and not muted; no take is filed yet. The engine must not
// be playing the takes (`takes_play` 0).
void prepare_takes(EngineState& s, const TrackParams& record_track) noexcept;

// The record start. Refused with msg::kMixerPortDiffers when the mixer is
// shown and the current track plays on another port, with
// msg::kEngineNotPaused when the engine did not pause (also when the pass
// that released the sounding notes did not end: nothing is changed then,
// and a transport that played goes on); cancelled when the locators
// question is answered No. Under internal recording it asks
// msg::kInternalRecording: No switches internal recording off, Yes
// switches MIDI thru and the click off. Nothing is changed before the
// questions are answered. Done, with msg::kUndoWontWork as its warning
// when replace mode could not keep an undo copy. Afterwards the engine
// captures and plays (or, under external sync, waits for the master's
// start and captures from its first clock; without `start`, waits for the
// caller to start it).
ProcResult start_recording(ProcessContext& c, const RecordStartOptions& o);

}  // namespace qvx
