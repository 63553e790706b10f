// Pattern file reader into an empty pattern: refused or loaded, the ledger holds.

#include "files/track_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  static fuzz::MemoryFile input("pattern_in");
  EngineState& s = fuzz::song().state;
  fuzz::clear_pattern(s, 0);
  (void)load_pattern_file(s, 0, input.write(data, size));
  fuzz::require_ledger(s);
  return 0;
}
