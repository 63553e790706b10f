#pragma once
// Delete, Keep and Transform Events: events of a track selected by a
// condition (kind, channels, two data ranges, note length) over the whole
// track or the part range, then deleted, kept alone, or rewritten; and
// Check Track, which closes open notes, drops lone stops and duplicates.
// Program thread.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

// Kind codes of the condition, with their combo box texts.
enum FilterKind : int {
  kKindAllEvents = 0,
  kKindAllChannelEvents = 1,
  kKindNoteOff = 2,
  kKindNote = 3,
  kKindPolyPressure = 4,
  kKindControl = 5,
  kKindProgram = 6,
  kKindChannelPressure = 7,
  kKindPitchWheel = 8,
  kKindText = 9,
  kKindSysex = 10,
};
inline constexpr int kFilterKinds = 11;
inline constexpr const char* kFilterKindText[kFilterKinds] = {
    "All Events", "All Chan Events", "Note Off", "Note", "P-Press",   "Control",
    "Program",    "C-Press",         "PitchWh",  "Text Event", "Sys Ex"};
// The combo texts of the note length mode.
inline constexpr const char* kLengthModeText[3] = {"Ignore", "Shorter than", "Longer than"};

enum class LengthMode : std::uint8_t { ignore = 0, shorter = 1, longer = 2 };

struct FilterCondition {
  int kind = kKindAllEvents;
  int channel_low = 0, channel_high = 15;  // shown 1-16
  int data1_low = 0, data1_high = 127;
  int data2_low = 0, data2_high = 127;
  LengthMode length_mode = LengthMode::ignore;
  std::int32_t length = 0;  // ticks
};
// Kinds within 0-10 (Transform: 1-8), every range within its bounds and low
// never above high.
bool valid_condition(const FilterCondition& c, bool for_transform) noexcept;

// Transform's result: -1 keeps a field; data fields may take the other data
// byte (-2); the amounts apply an operation ('+', '-', '%') when not -1.
struct TransformResult {
  int kind = 3;       // 1 keeps the kind, 2-8 as the kind codes
  int channel = -1;   // -1 keep, 0-15
  int data1 = -1;     // -1 keep, -2 take data 2, 0-127
  int data2 = -1;     // -1 keep, -2 take data 1, 0-127
  char data1_op = '+';
  int data1_amount = -1;  // -1 off, 0-999
  char data2_op = '+';
  int data2_amount = -1;
};
bool valid_result(const TransformResult& r) noexcept;

enum class FilterOperation { delete_events = 0, keep_events = 1 };

// Rebuilds the track's chain keeping (or dropping) what the condition
// selects in [from, to): the new chain is written while the old one still
// plays, then swapped in (which also unmutes the track). nullptr when done;
// msg::kNotEnoughMemory when the free blocks do not hold the new chain, or
// msg::kEngineNotPaused, and nothing changed.
[[nodiscard]] const Message* filter_track(EngineState& s, int pattern, int track, FilterOperation op,
                                          const FilterCondition& condition, std::int32_t from, std::int32_t to);
// The fixed condition Extract and Copy Segment's Replace delete with: every
// event (system exclusive and text too) on every channel.
FilterCondition every_event_condition() noexcept;

// Delete Events / Keep Events (OK or DO IT): refused while recording or on
// an empty track; takes the undo copy; needs the track's blocks + 3 free.
// With `part` only [PartRange.left, PartRange.right) is looked at; a left
// locator after the right one is refused ("Left locator can't be\nbigger
// than Right locator!") before anything changes.
ProcResult filter_events(ProcessContext& c, int pattern, int track, FilterOperation op,
                         const FilterCondition& condition, bool part);
// Transform Events: rewrites the matching events in place, then runs the
// track check (asking "Check track?", without another undo copy).
ProcResult transform_events(ProcessContext& c, int pattern, int track, const FilterCondition& condition,
                            const TransformResult& result, bool part);

// Check Track (and the end of Transform): asks "Check track?"; gives every
// note start without a stop a stop at the same tick (velocity 64) while more
// than 3 blocks are free, removes stops without a start, and removes the
// later of two equal events at one tick (a note with its stop).
ProcResult run_track_check(ProcessContext& c, int pattern, int track, bool take_undo);

}  // namespace qvx
