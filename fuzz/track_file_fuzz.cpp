// Track file reader into an empty track: refused or loaded, the ledger
// holds, and a loaded track saves, loads and saves again to the same bytes.

#include "files/track_files.h"
#include "fuzz_compare.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  static fuzz::MemoryFile input("track_in");
  static fuzz::MemoryFile first("track_a");
  static fuzz::MemoryFile second("track_b");
  EngineState& s = fuzz::song().state;
  TrackParams& t = s.track_params.load()[0].tracks[0];
  clear_track(s.pool, t);
  const FileResult r = load_track_file(s, 0, 0, input.write(data, size));
  fuzz::require_ledger(s);
  if (!r.ok()) return 0;

  if (!save_track_file(s, 0, 0, first.write(nullptr, 0)).ok()) std::abort();
  clear_track(s.pool, t);
  if (!load_track_file(s, 0, 0, first.path()).ok()) std::abort();
  fuzz::require_ledger(s);
  if (!save_track_file(s, 0, 0, second.write(nullptr, 0)).ok()) std::abort();
  if (fuzz::contents(first.path()) != fuzz::contents(second.path())) std::abort();
  return 0;
}
