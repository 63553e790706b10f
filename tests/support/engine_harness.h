#pragma once
// An engine on the manual clock and the virtual MIDI backend, for
// deterministic engine tests: advance the clock, and the timer callback runs
// exactly as the platform would call it.

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "platform/manual_timer.h"
#include "platform/virtual_midi.h"

namespace qvx::test {

struct EngineHarness {
  platform::ManualTimer clock;
  platform::VirtualMidi midi{clock};
  std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
  Engine engine;
  std::uint16_t init_result = 0xFFFF;

  // Devices named here are listed in this order; the choices given open them
  // (choice 1 = the first device).
  EngineHarness(std::vector<std::string> outputs = {"Synth A"}, std::vector<std::string> inputs = {"Keys"},
                std::vector<int> out_choices = {1, 0, 0, 0}, int in_choice = 1, int units = 1) {
    for (const auto& n : outputs) midi.add_output(n);
    for (const auto& n : inputs) midi.add_input(n);
    engine.s = state.get();
    engine.midi = &midi;
    engine.timer = &clock;
    state->pool.segments_requested = static_cast<std::int16_t>(units);
    state->timer_interval = 6;
    for (int p = 0; p < kPorts; ++p) state->out_device_choice[p] = static_cast<std::int16_t>(out_choices[static_cast<std::size_t>(p)]);
    state->in_device_choice = static_cast<std::int16_t>(in_choice);
  }
  ~EngineHarness() { engine_cleanup(engine); }
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  std::uint16_t start() { return init_result = engine_init(engine); }
  EngineState& s() { return *state; }
};

}  // namespace qvx::test
