#pragma once
// The mixer as a view of the window's work area: the 16 strips of one port
// with their gestures, the port and snapshot fields and the mixer's
// buttons, refreshed from the engine on every tick.

#include <memory>

#include "mixer/mixer_core.h"
#include "shell/work_view.h"

namespace qvx::mixer {

// Opens the mixer over `session` (which outlives it: the port and the slot
// stay while the mixer is hidden).
std::unique_ptr<shell::WorkView> open_mixer(shell::ViewHost& host, MixerSession& session);

// The program number a popup menu item stands for: 101-228 the programs,
// 301-310 the drum kits; -1 for another id.
int program_of_menu_item(int id) noexcept;
// The drum kits' names and first programs (the drum kit menu), and the kit
// a program belongs to.
struct DrumKit {
  int program;
  const char* name;
};
extern const DrumKit kDrumKits[10];
const char* drum_kit_name(int program) noexcept;

}  // namespace qvx::mixer
