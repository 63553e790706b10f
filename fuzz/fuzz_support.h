#pragma once
// What every file-reader fuzz target shares: one song model with a small
// pool that lives for the whole run, and the fuzz input as a file path (a
// memory file, so that no disk is touched).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/song_model.h"
#include "model/chain_edit.h"
#include "model/pool.h"

namespace qvx::fuzz {

struct FuzzSong {
  EngineState state;
  SongTables tables;
  FuzzSong() {
    set_start_values(state);
    state.pool.segments_requested = 1;
    state.track_params = tables.patterns;
    state.arrangement = &tables.rows[1];
    if (pool_create(state.pool) != 0 || !start_song_model(state)) std::abort();
    state.tempo = kDefaultTempo;
  }
  ~FuzzSong() { pool_destroy(state.pool); }
};

inline FuzzSong& song() {
  static auto* s = new FuzzSong();  // never destroyed: the run ends with the process
  return *s;
}

// A memory file holding the latest input, reachable by path.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& write(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)))
      std::abort();
    return path_;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// A broken ledger or chain is as much a finding as a crash.
inline void require_ledger(const EngineState& s) {
  std::string why;
  if (!check_ledger(s, &why)) {
    std::fprintf(stderr, "ledger broken: %s\n", why.c_str());
    std::abort();
  }
}

inline void clear_pattern(EngineState& s, int pattern) {
  for (TrackParams& t : s.track_params.load()[pattern].tracks) clear_track(s.pool, t);
}

}  // namespace qvx::fuzz
