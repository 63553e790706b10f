#pragma once
// An engine over the JACK service and the real timer counting on JACK's
// frame clock, as the engine library runs it, for the tests beside a server.

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "platform/posix_timer.h"
#include "platform/rtmidi_midi.h"

namespace qvx::test {

struct JackEngine {
  std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
  platform::RtMidiService midi{platform::MidiApi::jack};
  platform::PosixTimerService timer{true, midi.clock()};
  Engine e;
  // Port A's and the input's device choices (0: none).
  explicit JackEngine(int out_choice = 0, int in_choice = 0) {
    e.s = state.get();
    e.midi = &midi;
    e.timer = &timer;
    state->pool.segments_requested = 1;
    state->timer_interval = 6;
    state->out_device_choice[0] = static_cast<std::int16_t>(out_choice);
    state->in_device_choice = static_cast<std::int16_t>(in_choice);
  }
  ~JackEngine() { engine_cleanup(e); }
};

}  // namespace qvx::test
