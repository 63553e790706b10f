#pragma once
// The program's side of starting and stopping the engine, shared by quorvelx
// and qvx. Program thread.

#include <cstdint>
#include <string>

#include "engine/engine_state.h"
#include "platform/midi_api.h"

namespace qvx {

// What the program writes into the record before the settings file is read
// and the engine starts: 10 pool units, a 6 ms timer, controller 7 as the
// fader, the click on, port A on the built-in synth.
void set_program_defaults(EngineState& s) noexcept;

// The MIDI system the engine library is to use; set before INIT_FUNC_IN_DLL.
void set_engine_midi_api(EngineState& s, platform::MidiApi api) noexcept;
// What the library makes its MIDI service with: the program's choice, else
// platform::default_midi_api().
platform::MidiApi engine_midi_api(const EngineState& s) noexcept;

// After INIT_FUNC_IN_DLL returned 0: the default tempo and signature chains,
// a new song's tables, every play set enabled. False when the pool cannot
// hold the meta chains.
[[nodiscard]] bool program_engine_start(EngineState& s) noexcept;

// The text the program shows for a failed engine start.
std::string engine_start_error(std::uint16_t code);

}  // namespace qvx
