// The program's binding of the engine seam to the engine library.

#include "engine/exports.h"
#include "shell/engine_seam.h"

namespace qvx::shell {

EngineSeam library_engine_seam() {
  EngineSeam seam;
  seam.init = [] { return INIT_FUNC_IN_DLL(); };
  seam.cleanup = [] { CLEANUP_FUNC_IN_DLL(); };
  seam.state = [] { return GET_POINTER_TO_DLL_DATA(); };
  return seam;
}

}  // namespace qvx::shell
