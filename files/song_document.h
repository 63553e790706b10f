#pragma once
// A song model outside the engine library: an EngineState with its own song
// tables and event pool, set up as the program does after the engine
// started. The command line and the converters work on one of these.

#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "files/song_file.h"
#include "model/song_tables.h"

namespace qvx {

class SongDocument {
 public:
  // A new song in a pool of `units` (1-50). nullptr, with the reason in
  // `why`, when the pool cannot be had.
  [[nodiscard]] static std::unique_ptr<SongDocument> create(int units, std::string* why = nullptr);
  ~SongDocument();
  SongDocument(const SongDocument&) = delete;
  SongDocument& operator=(const SongDocument&) = delete;

  EngineState& state() noexcept { return *state_; }
  const EngineState& state() const noexcept { return *state_; }
  // The song's settings that live outside EngineState (song file).
  SongSettings& settings() noexcept { return settings_; }
  const SongSettings& settings() const noexcept { return settings_; }

 private:
  SongDocument();
  std::unique_ptr<EngineState> state_;
  std::unique_ptr<SongTables> tables_;
  SongSettings settings_;
};

// Program thread, engine halted. A new song: every track emptied, the tables
// and the tempo and signature chains back to their start state, song tempo
// 120.00 with both meta tracks off. False (nothing changed) only when the
// pool cannot hold the three meta chains, which a started pool always can.
bool clear_song(EngineState& s) noexcept;

}  // namespace qvx
