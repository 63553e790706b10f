// The engine library's own data and its exported entry points.

#include <new>

#include "engine/engine_state.h"
#include "engine/exports.h"
#include "model/pool.h"

namespace qvx {
namespace {

EngineState g_state;
SongTables* g_tables = nullptr;

}  // namespace
}  // namespace qvx

using qvx::g_state;
using qvx::g_tables;

QVX_TIME_API qvx::EngineState* GET_POINTER_TO_DLL_DATA() { return &g_state; }

QVX_TIME_API std::uint16_t INIT_FUNC_IN_DLL() {
  qvx::set_start_values(g_state);

  std::uint16_t result = 0;
  g_tables = new (std::nothrow) qvx::SongTables();
  if (g_tables == nullptr) {
    result = 1;
  } else {
    g_state.track_params = g_tables->patterns;
    g_state.arrangement = &g_tables->rows[1];
  }
  if (result == 0 && qvx::pool_create(g_state.pool) != 0) result = 2;
  g_state.next_step_time = 0;
  return result;
}

QVX_TIME_API void CLEANUP_FUNC_IN_DLL() {
  qvx::pool_destroy(g_state.pool);
  delete g_tables;
  g_tables = nullptr;
  g_state.track_params = nullptr;
  g_state.arrangement = nullptr;
}
