#pragma once
// The note and value functions of the Functions and Extra menus that change
// one track in place: Modify Track, Push Track, Mirror Pitches, Reverse
// Pitches, Check Note Overlap and Change Note Length. Each runs on the
// track-function frame: refused while recording and on an empty track, the
// part range checked where it applies, the undo copy taken, the engine kept
// off the chain while it changes and pointed at it again afterwards.
// Program thread. The dialogs fill the argument records and call these.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

// --- Modify Track ------------------------------------------------------------

// What Modify Track changes: note-start velocities, one controller's values,
// channel pressure, or polyphonic pressure.
enum class ModifyTarget : std::uint8_t { velocity = 0, controller = 1, channel_pressure = 2, poly_pressure = 3 };
inline constexpr int kModifyTargets = 4;
inline constexpr const char* kModifyTargetText[kModifyTargets] = {"Velocity", "Controller", "C-Press", "P-Press"};
inline constexpr int kMaxModifyPercent = 400;

// value' = value x percent / 100 + offset, limited to 0-127 (a note start's
// velocity to 1-127). With `percent_end` other than `percent` the scale runs
// in a straight line from `percent` at the range's first tick to
// `percent_end` at its last (a crescendo or a fade); the range is the part
// range, or the track's first to last event.
struct ModifyArgs {
  ModifyTarget target = ModifyTarget::velocity;
  int controller = 7;  // 0-127, for ModifyTarget::controller
  int percent = 100;   // 0-400
  int percent_end = 100;
  int offset = 0;  // -127..127
  int channel_low = 0, channel_high = 15;  // shown 1-16
  bool part = false;
};
bool valid_modify(const ModifyArgs& a) noexcept;
ProcResult modify_track(ProcessContext& c, int pattern, int track, const ModifyArgs& a);

// --- Push Track --------------------------------------------------------------

inline constexpr std::int32_t kMaxPush = kEndOfTimeline;

// Moves the track's events by `ticks` (later when positive); with `part`
// only the events that start in the part range, notes with their stops. An
// event that would leave 0 .. 0xFF000 refuses the whole push with "That's
// to much!", nothing moved. Pushing back by the same amount restores it.
struct PushArgs {
  std::int32_t ticks = 0;  // -0xFF000 .. 0xFF000
  bool part = false;
};
ProcResult push_track(ProcessContext& c, int pattern, int track, const PushArgs& a);

// --- Mirror Pitches ----------------------------------------------------------

// Every note (and polyphonic pressure) gets 2 x around - its note number;
// one that would leave 0-127 is moved by octaves back into it. Mirroring
// twice around one note restores the track when no note had to be moved.
struct MirrorArgs {
  int around = 60;  // 0-127
  bool part = false;  // notes that start in the part range
};
ProcResult mirror_pitches(ProcessContext& c, int pattern, int track, const MirrorArgs& a);

// --- Reverse Pitches ---------------------------------------------------------

// Asks "Reverse pitches on track?". The times stay; per channel the note
// numbers are given back in reverse order (the last note's number to the
// first note). Reversing twice restores the track.
struct ReverseArgs {
  bool part = false;  // notes that start in the part range
};
ProcResult reverse_pitches(ProcessContext& c, int pattern, int track, const ReverseArgs& a);

// --- Check Note Overlap ------------------------------------------------------

// Asks "Check note overlap?". A note that still sounds when the next note
// of its pitch and channel starts ends there instead.
ProcResult check_note_overlap(ProcessContext& c, int pattern, int track);

// --- Change Note Length ------------------------------------------------------

enum class LengthChange : std::uint8_t { set = 0, percent = 1, at_least = 2, at_most = 3 };
inline constexpr int kLengthChanges = 4;
inline constexpr const char* kLengthChangeText[kLengthChanges] = {"Set to", "Percent", "At least", "At most"};
inline constexpr int kMaxLengthPercent = 1000;

// Sets every length to `value` ticks, scales it by `value` percent, or
// lengthens the shorter (at_least) or shortens the longer (at_most) ones to
// `value` ticks. A note is never made to run into the next note of its
// pitch and channel (it ends where that one starts) nor past the end of the
// time line; lengths are at least 1 tick.
struct NoteLengthArgs {
  LengthChange mode = LengthChange::set;
  std::int32_t value = 96;  // ticks 1..0xFF000, or percent 1-1000
  bool part = false;         // notes that start in the part range
};
bool valid_note_length(const NoteLengthArgs& a) noexcept;
ProcResult change_note_length(ProcessContext& c, int pattern, int track, const NoteLengthArgs& a);

}  // namespace qvx
