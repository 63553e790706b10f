// Pattern file reader into an empty pattern: refused or loaded, the ledger
// holds, and a loaded pattern saves, loads and saves again to the same bytes.

#include "files/track_files.h"
#include "fuzz_compare.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  static fuzz::MemoryFile input("pattern_in");
  static fuzz::MemoryFile first("pattern_a");
  static fuzz::MemoryFile second("pattern_b");
  EngineState& s = fuzz::song().state;
  fuzz::clear_pattern(s, 0);
  const FileResult r = load_pattern_file(s, 0, input.write(data, size));
  fuzz::require_ledger(s);
  if (!r.ok()) return 0;

  if (!save_pattern_file(s, 0, first.write(nullptr, 0)).ok()) std::abort();
  fuzz::clear_pattern(s, 0);
  if (!load_pattern_file(s, 0, first.path()).ok()) std::abort();
  fuzz::require_ledger(s);
  if (!save_pattern_file(s, 0, second.write(nullptr, 0)).ok()) std::abort();
  if (fuzz::contents(first.path()) != fuzz::contents(second.path())) std::abort();
  return 0;
}
