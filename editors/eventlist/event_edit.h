#pragma once
// What the event list does to the edited chain: the field edits of the
// cursor event (position, channel, the two data bytes, a note's length),
// the event commands (Insert Note, Insert Other, Delete, Change Event),
// Qua and Deq on the cursor note, and the system-exclusive and text
// contents. Each change takes the editor's undo copy first and keeps the
// engine off the chain while slots move. Program thread, no window.

#include <cstdint>
#include <string>
#include <vector>

#include "editors/frame.h"

namespace qvx::editors {

namespace emsg {
inline constexpr Message kMeasureOverflow{Icon::error, Buttons::ok, "Meassure overflow!"};
inline constexpr Message kDeleteNoteOff{Icon::question, Buttons::yes_no, "Delete single note off?"};
inline constexpr Message kLongSysex{Icon::error, Buttons::ok, "Can't change that long sysex messages!"};
}  // namespace emsg

enum class Field : std::uint8_t { position, channel, data1, data2, info };

struct EditResult {
  bool changed = false;
  const Message* message = nullptr;  // a refusal or a warning to show
  bool sound = false;                // the edited event should be heard
};

// Steps a field of the cursor event by `delta` units (the position and a
// note's length: units of `unit` ticks; the tempo's hundredths carry into
// the whole beats). Fields that do not apply change nothing.
EditResult step_field(EditorContext& c, Field f, int delta, std::int32_t unit = 1);
// The field set to a typed value: a channel 1-16, a data byte, a tempo's
// whole beats or hundredths (no carry), a signature's numerator or
// denominator, a note's length in ticks. Position: a shown position as
// parse_position reads it (ticks).
EditResult set_field(EditorContext& c, Field f, std::int32_t value);

// The text a field's value box opens with.
std::string field_value_text(const EditorContext& c, Field f);

EditResult insert_note(EditorContext& c);
EditResult insert_other(EditorContext& c);
EditResult delete_current(EditorContext& c);
EditResult change_event(EditorContext& c);
// Qua (quantize with a grid of `step` ticks) or Deq on the cursor note;
// the cursor moves on to the next listed event.
EditResult quantize_current(EditorContext& c, bool quantize, int step);

// The bytes of a system-exclusive event from F0 to its F7.
std::vector<std::uint8_t> sysex_bytes(const Event* e);
// The characters of a text or lyric event.
std::string event_text(const Event* e);
// The cursor event's content replaced: a checked dump (F0 ... F7) for a
// system-exclusive event, a text for a text or lyric (7-bit; others become
// "?"). Refused with msg::kNotEnoughMemory when the pool has no room.
EditResult replace_sysex(EditorContext& c, const std::vector<std::uint8_t>& dump);
EditResult replace_text(EditorContext& c, const std::string& text);

// The event at the cursor sent to the output so that it is heard: a note
// with the track's channel, transpose, velocity offset and compress; other
// channel messages as they are.
void sound_event(EditorContext& c, const Event* e);

}  // namespace qvx::editors
