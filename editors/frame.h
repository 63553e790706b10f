#pragma once
// The frame every editor shares, without a window: which chain is open,
// the time origin and its display offsets, the cursor event, follow mode,
// the six display filters, the undo copy taken before the first change,
// and the hand-over with the engine around a change. Program thread.

#include <array>
#include <cstdint>
#include <vector>

#include "processing/state.h"

namespace qvx::editors {

// The chain an editor shows.
enum class ChainKind : std::uint8_t { track, tempo, signature };

// The display filters, in the order of their buttons.
enum Filter : int { kFilterOn = 0, kFilterOff, kFilterProgram, kFilterPitchWheel, kFilterPressure, kFilterControl };
inline constexpr int kFilterCount = 6;

struct Filters {
  std::array<bool, kFilterCount> shown{true, true, true, true, true, true};
  // System-exclusive, tempo, signature and text events are always listed.
  bool listed(const Event* e) const noexcept;
};

// What Insert Note and Insert Other build from; they learn from the events
// they are used on.
enum class OtherKind : std::uint8_t { channel, sysex, text, lyric };
struct Templates {
  std::uint8_t note_status = 0x90, note_pitch = 64, note_velocity = 64;
  std::uint8_t other_status = 0xA0, other_data1 = 64, other_data2 = 64;
  OtherKind other_kind = OtherKind::channel;
};

// What stays from one opening to the next for the whole run.
struct EditorMemory {
  Filters filters;
  Templates templates;
};

struct EditorState {
  ChainKind kind = ChainKind::track;
  int pattern = 0, track = 0;
  std::int32_t time_origin = 0;       // song time of the pattern's tick 0 as the editor shows it
  std::int32_t edit_origin = 0;       // added to every shown time
  std::int32_t signature_offset = 0;  // added to a shown time to find its signature
  Event* edit_cursor = nullptr;
  bool follow = false;
  bool undo_taken = false;
  // The tempo and signature chains have no track undo: their events as
  // they were at entry.
  std::vector<Event> meta_copy;
  // The event list's selected field (a region id, 0 none) and the row of
  // the cursor event among the shown rows.
  int selected_field = 0;
  int cursor_row = 0;
  bool redraw_list = false;
  bool halted_running = false;  // a tempo or signature change halted a playing engine
};

struct EditorContext {
  ProcessContext& pc;
  EditorMemory& memory;
  EditorState& ed;
  EngineState& s() const noexcept { return pc.s; }
};

// The chain the editor has open and its block count.
Event* edited_first(const EngineState& s, const EditorState& ed) noexcept;
std::uint16_t& edited_blocks(EngineState& s, const EditorState& ed) noexcept;
// True when the edited chain is the track of the current pattern shown.
inline bool edits_track(const EditorState& ed) noexcept { return ed.kind == ChainKind::track; }

// Opens an editor on the current pattern and track (or the tempo or
// signature chain): refused while recording ("Can't do this while
// recording!") and, for a track, on an empty one ("No data on this
// track!"). `actual_position`: the Actual Position preference.
const Message* enter_editor(ProcessContext& pc, ChainKind kind, bool actual_position, EditorState& ed);

// The previous / next listed event from p; p itself at the chain's start
// or end.
Event* previous_listed(const EditorContext& c, Event* p) noexcept;
Event* next_listed(const EditorContext& c, Event* p) noexcept;
// Whether p is the chain's first event (nothing before it).
bool at_chain_start(const Event* p) noexcept;

// Takes the undo copy unless this opening already has; the warning to
// show when there was no room for it (the edit goes on).
const Message* save_undo_copy(EditorContext& c);
// Undo in the editor: the chain as it was when the editor was entered;
// the cursor goes to the event at its old time. False when there is
// nothing to undo.
bool undo_in_editor(EditorContext& c);

// A filter toggled: the cursor moves back to the previous listed event
// when it is hidden now (forward from the chain's start).
void toggle_filter(EditorContext& c, Filter f);

// Follow mode while playing: the cursor walks on to the last listed event
// the song position has passed. True when it moved.
bool follow_position(EditorContext& c) noexcept;

// The engine off the edited chain for a change that moves slots: a track's
// `has_data` is cleared and its notes released; the tempo and signature
// chains halt the engine. False, nothing to undo, when the engine did not
// let go (the edit is refused).
[[nodiscard]] bool begin_chain_change(EditorContext& c) noexcept;
// The engine back on the chain, its cursors placed again at the song
// position.
void end_chain_change(EditorContext& c) noexcept;
// The track's notes released (before a change of a sounding note's
// channel, pitch or length).
void release_edited_notes(EditorContext& c) noexcept;

}  // namespace qvx::editors
