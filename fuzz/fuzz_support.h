#pragma once
// What every file-reader fuzz target shares: one song model with a small
// pool that lives for the whole run, and the fuzz input as a file path (in
// memory where the system allows, so that no disk is worn).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A file in a folder of this run's own, in memory where the system has a
// memory file system (/dev/shm): it holds the latest input, or receives what
// a writer saves there (a writer replaces a file through a temporary one
// beside it, so the file needs a real folder).
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : path_(folder() + "/" + name) {}
  const std::string& write(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
    return path_;
  }
  const std::string& path() const { return path_; }
  // The folder every memory file of this run lives in.
  static const std::string& folder() {
    static const Folder f;
    return f.path;
  }

 private:
  // Made on first use, removed when the run ends.
  struct Folder {
    std::string path;
    Folder() {
      const char* tmp = std::getenv("TMPDIR");
      const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr ? tmp : "/tmp";
      path = base + "/qvx-fuzz-" + std::to_string(getpid());
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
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
