#pragma once
// How the window reaches the engine: start, clean up, and the one shared
// record. The program binds it to the engine library's C entry points; the
// GUI tests bind it to an engine of their own on the virtual MIDI backend
// and the manual clock; the screenshot binds it to a song model without
// devices or timer.

#include <cstdint>
#include <functional>

#include "engine/engine_state.h"

namespace qvx::shell {

struct EngineSeam {
  std::function<std::uint16_t()> init;  // 0, or the start error number
  std::function<void()> cleanup;        // safe after a failed start
  std::function<EngineState*()> state;  // valid for the seam's life
  // Hands a returned MIDI input buffer back to the input; empty when the
  // engine offers no way yet.
  std::function<void(int)> return_input_buffer;
};

// The engine library's entry points (INIT_FUNC_IN_DLL, CLEANUP_FUNC_IN_DLL,
// GET_POINTER_TO_DLL_DATA); defined in the program, which links the library.
EngineSeam library_engine_seam();

}  // namespace qvx::shell
