#pragma once
// The song model as the program sets it up after the engine started: the
// default tempo and signature chains, the song tables of a new song, and
// every play set enabled. Also the block ledger check used by the tests.

#include <span>
#include <string>

#include "engine/engine_state.h"

namespace qvx {

// Program thread, after INIT_FUNC_IN_DLL returned 0. False when the pool
// cannot hold the three meta chains.
[[nodiscard]] bool start_song_model(EngineState& s) noexcept;

// A chain held outside the song tables (such as the track undo copy).
struct ChainHolder {
  const Event* first;
  int blocks;  // 0: holds no chain
  const char* who;
};

// Every holder's block count (tracks, fixed signature, signature track,
// tempo track, and the `others`) plus `free_block_count` equals the blocks
// of the pool, the free list is consistent, and every chain passes the
// chain check.
bool check_ledger(const EngineState& s, std::string* why = nullptr, std::span<const ChainHolder> others = {});

}  // namespace qvx
