#pragma once
// The C entry points of the engine library, as the program imports them.

#include <cstdint>

// Default visibility on both sides: the library exports them, the program
// resolves them from the library (everything else builds hidden).
#define QVX_TIME_API extern "C" __attribute__((visibility("default")))

namespace qvx {
struct EngineState;
}

// Starts the engine: start values, tables, event pool, queues. Returns 0 or
// the error number of the failed step.
QVX_TIME_API std::uint16_t INIT_FUNC_IN_DLL();
// Frees exactly what INIT_FUNC_IN_DLL obtained; safe after a failed start.
QVX_TIME_API void CLEANUP_FUNC_IN_DLL();
// The engine's one EngineState record; valid for the life of the process.
QVX_TIME_API qvx::EngineState* GET_POINTER_TO_DLL_DATA();
