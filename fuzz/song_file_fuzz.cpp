// Song file reader: any input is refused or loaded; a loaded song keeps the
// ledger and saves, loads and saves again to the same bytes.

#include "files/song_file.h"
#include "fuzz_compare.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  static fuzz::MemoryFile input("song_in");
  static fuzz::MemoryFile first("song_a");
  static fuzz::MemoryFile second("song_b");
  EngineState& s = fuzz::song().state;
  SongSettings settings;
  const FileResult r = load_song(s, settings, input.write(data, size));
  fuzz::require_ledger(s);
  if (!r.ok()) return 0;

  if (!save_song(s, settings, first.write(nullptr, 0)).ok()) std::abort();
  SongSettings again;
  if (!load_song(s, again, first.path()).ok()) std::abort();
  fuzz::require_ledger(s);
  if (!save_song(s, again, second.write(nullptr, 0)).ok()) std::abort();
  if (fuzz::contents(first.path()) != fuzz::contents(second.path())) std::abort();
  return 0;
}
