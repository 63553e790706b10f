#pragma once
// Step input: the chords the engine's collector gathers from the MIDI
// input become notes at the step position, which then advances by the
// step length; the pedal or Tab ties a held chord one step longer, or
// leaves a rest. Program thread, polled by the editor's tick.

#include <cstdint>
#include <optional>
#include <string>

#include "editors/eventlist/list_rows.h"
#include "editors/frame.h"
#include "shell/value_rules.h"

namespace qvx::editors {

inline constexpr std::int32_t kStepLastPosition = 1043480;
inline constexpr std::int32_t kStepLastStop = 1043481;

struct StepInput {
  int multiplier = 1;  // steps the chord being held lasts
};

// The Step Input switch: toggles `step_input` and empties the collector.
void toggle_step_input(EngineState& s) noexcept;
// Leaving the editor: step input goes off, the collector emptied.
void end_step_input(EngineState& s) noexcept;

struct StepResult {
  bool inserted = false;   // notes went into the chain
  bool advanced = false;   // the step position moved
  std::int32_t chord_position = -1;  // where the chord went
  Event* chord_first = nullptr;      // the chord's first note start in the chain
  const Message* message = nullptr;
};

// Handles what the collector reported: a complete chord (its notes go in,
// the position advances one step) and a pedal press (as Tab).
StepResult poll_step_input(EditorContext& c, StepInput& st, int step_length);
// Tab or the pedal while step input is on: with keys held the chord grows a
// step, without it is a rest; the position advances one step.
StepResult step_tie(EngineState& s, StepInput& st, int step_length) noexcept;

// The step position field (region 1013): the position as the list shows it, a click that steps it
// by the part of the field under the pointer (as the transport's position
// fields: a bar, a beat, a grid step or a tick), and a typed position.
std::string step_field_text(const RowFormat& f);
void click_step_field(EngineState& s, const EditorState& ed, shell::ValueStepper& stepper, const shell::Click& c,
                      const shell::Rect& field, int U, bool simple_bar_display, int grid_step, int up_button);
bool type_step_field(EngineState& s, const RowFormat& f, const std::string& text);

}  // namespace qvx::editors
