// The engine library's own data and its exported entry points: the one
// EngineState and the one Engine that runs on the MIDI system the program
// chose in the record (`midi_api`, behind the built-in synth) and a POSIX
// periodic timer, or on the services the program brought (`own_midi`,
// `own_timer`).

#include <memory>
#include <new>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/exports.h"
#include "engine/lifecycle.h"
#include "engine/program_start.h"
#include "platform/posix_timer.h"

namespace qvx {
namespace {

EngineState g_state;
Engine g_engine;
std::unique_ptr<platform::MidiService> g_midi;
std::unique_ptr<platform::TimerService> g_timer;

}  // namespace
}  // namespace qvx

using qvx::g_engine;
using qvx::g_midi;
using qvx::g_state;
using qvx::g_timer;

QVX_TIME_API qvx::EngineState* GET_POINTER_TO_DLL_DATA() { return &g_state; }

QVX_TIME_API std::uint16_t INIT_FUNC_IN_DLL() {
  if (g_state.own_midi != nullptr && g_state.own_timer != nullptr) {
    g_engine.s = &g_state;
    g_engine.midi = g_state.own_midi;
    g_engine.timer = g_state.own_timer;
    return qvx::engine_init(g_engine);
  }
  // The services are made before anything else is touched; without them
  // nothing can start, which counts as a failed allocation of the first table.
  try {
    if (!g_midi)
      g_midi = qvx::platform::make_midi_service(qvx::engine_midi_api(g_state),
                                                g_state.soundfont != nullptr ? g_state.soundfont : "");
    // With JACK the engine counts time on the server's frame clock.
    if (!g_timer) g_timer = std::make_unique<qvx::platform::PosixTimerService>(true, g_midi->clock());
  } catch (const std::bad_alloc&) {
    return qvx::kInitNoTrackTable;
  }
  g_engine.s = &g_state;
  g_engine.midi = g_midi.get();
  g_engine.timer = g_timer.get();
  return qvx::engine_init(g_engine);
}

QVX_TIME_API void CLEANUP_FUNC_IN_DLL() {
  if (g_engine.s != nullptr) qvx::engine_cleanup(g_engine);
  g_engine.s = nullptr;
  g_engine.midi = nullptr;
  g_engine.timer = nullptr;
  g_timer.reset();
  g_midi.reset();
}
