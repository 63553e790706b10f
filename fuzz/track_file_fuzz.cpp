// Track file reader into an empty track: refused or loaded, the ledger holds.

#include "files/track_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  static fuzz::MemoryFile input("track_in");
  EngineState& s = fuzz::song().state;
  clear_track(s.pool, s.track_params.load()[0].tracks[0]);
  (void)load_track_file(s, 0, 0, input.write(data, size));
  fuzz::require_ledger(s);
  return 0;
}
