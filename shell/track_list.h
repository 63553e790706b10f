#pragma once
// Editing the track list: each parameter column stepped or typed, with the
// engine requests that keep a playing engine from following stale state;
// deleting a track, making an empty one editable, swapping, copying and
// moving tracks (the track drag); and the activity meters. Plain
// operations over EngineState on the program's thread.

#include <cstdint>
#include <optional>

#include "engine/engine_state.h"
#include "processing/state.h"

namespace qvx::shell {

enum class TrackColumn { mute, transpose, compress, velocity, delay, channel, port, loop };

// The column a track-list region edits.
std::optional<TrackColumn> track_column_of(int region_id) noexcept;

struct ColumnRange {
  int lo, hi;
  std::optional<int> neutral;  // what Ctrl sets
  int shift_step;              // the step with Shift held (1: none)
};
ColumnRange column_range(const EngineState& s, TrackColumn c) noexcept;

// The value a column is stepped and typed in: the loop in beats (0 = no
// loop), the channel 0-16 (16 keeps each event's channel), the port 0-3.
int column_value(EngineState& s, int pattern, int track, TrackColumn c) noexcept;

// Writes the value, clamped to the column's range, and sends what the
// engine needs: a muted track's notes released after the mute; a changed
// transpose, channel or port releases the track's notes (and the thru
// notes for the current track, whose thru copies follow); delay and loop
// move the play cursor with the engine halted. Channel and port also go to
// the same track of every empty pattern (channel) and, during cycle
// recording, to the takes. False when the engine did not pause for a
// cursor move (the value is written all the same).
bool set_column(EngineState& s, int pattern, int track, TrackColumn c, int value);

// The signature denominator at the start of the shown pattern, which the
// loop column counts its beats in.
int loop_beat_ticks(const EngineState& s) noexcept;
// A loop of n beats as `loop_end` (0: no loop) and back.
std::int32_t loop_end_for_beats(const EngineState& s, int beats) noexcept;

// Backspace, or a track dragged off the list: an undo copy first (its
// warning when it cannot be kept), then the chain goes back to the free
// list, the name becomes blank. Refused while recording; nothing for a
// track without data.
ProcResult delete_track(ProcessContext& c, int pattern, int track);

// An empty track gets a chain of its own (one block with the end event)
// and the name " editable ", so that it can be named and edited. Refused
// while recording; nothing when no block is free or the track holds data.
ProcResult make_track_editable(EngineState& s, int pattern, int track);

// Exchanges two tracks whole (parameters, name and chain), the engine
// halted and every cursor placed again.
ProcResult swap_tracks(EngineState& s, int pattern, int a, int b);

// What a track drag does when it ends.
enum class DropAction { none, remove, swap, copy, move };
// The action for a drag of `from` dropped on row `to` (-1: off the list to
// the left), with Shift (swap) or Ctrl (move) held.
DropAction drop_action(int from, int to, bool shift, bool ctrl) noexcept;
// Runs it: remove deletes the source, copy is the whole-track copy with its
// own questions, move copies and then deletes the source. Refused while
// recording.
ProcResult drop_track(ProcessContext& c, int pattern, int from, int to, DropAction action);

// An activity meter: its length in pixels and the colour of the level
// that set it.
enum class MeterColour : std::uint8_t { other, note, loud };  // dark green, orange, red
struct Meter {
  std::int16_t length = 0;
  MeterColour colour = MeterColour::note;
};
// One UiTimer tick of a meter: new activity (`activity` not 0) longer than
// the bar sets it and is taken (0); otherwise the bar shrinks by `decay`
// pixels. `level` is a velocity, or 128 for another message. `halved`: the
// track meters, whose full length is half the input meter's. True when the
// bar changed.
bool meter_tick(Meter& m, Relaxed<std::uint8_t>& activity, std::uint8_t level, int U, int max_length, bool halved,
                int decay) noexcept;

}  // namespace qvx::shell
