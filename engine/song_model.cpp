/*
 * Sets up an empty song in the engine state and checks that the pool's blocks are all accounted
 * for. Setup builds the meta chains first, since a failure there returns before the tables, row
 * pointers and play sets are touched. The check changes no state: it tests the free list, then
 * walks each holder's chain while adding up its blocks, and compares the sum with the pool's
 * total.
 */
#include "engine/song_model.h"

#include "model/chain_check.h"

namespace qvx {

bool start_song_model(EngineState& s) noexcept {
  if (!reset_tempo_and_signatures(s.pool, s.signature_chain_a, s.signature_chain_b, s.signature_play,
                                  s.tempo_play))
    return false;
  reset_song_tables(s.track_params, s.arrangement);
  ArrangementRow* arr = s.arrangement;
  s.song_row = &arr[0];
  s.parallel_row = &arr[kParallelRow];
  s.takes_row = &arr[kTakesRow];
  for (auto& set : s.track_enable)
    for (auto& e : set) e = 1;
  return true;
}

// Stops at the first fault and, unless `why` is null, leaves its text there; on success `why`
// keeps its old content.
bool check_ledger(const EngineState& s, std::string* why, std::span<const ChainHolder> others) {
  auto fail = [&](std::string w) {
    if (why != nullptr) *why = std::move(w);
    return false;
  };
  const char* free_why = nullptr;
  if (!check_free_list(s.pool, &free_why)) return fail(free_why);
  std::int64_t held = 0;
  // The holder's name is made only for a report: the fuzz targets check
  // every input.
  auto check_holder = [&](const Event* first, int blocks, auto&& who) {
    // A count of 0 means no chain, so `first` is not looked at.
    if (blocks == 0) return true;
    const ChainReport r = check_chain(s.pool, first, blocks);
    if (!r.ok) return fail(std::string(who()) + ": " + r.why);
    held += blocks;
    return true;
  };
  if (!check_holder(s.signature_chain_a.first_event, s.signature_chain_a.block_count, [] { return "fixed signature"; }) ||
      !check_holder(s.signature_chain_b.first_event, s.signature_chain_b.block_count, [] { return "signature track"; }) ||
      !check_holder(s.tempo_play.first_event, s.tempo_play.block_count, [] { return "tempo track"; }))
    return false;
  for (const ChainHolder& h : others)
    if (!check_holder(h.first, h.blocks, [&h] { return h.who; })) return false;
  const Pattern* patterns = s.track_params;
  for (int p = 0; p < kPatterns && patterns != nullptr; ++p) {
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& tp = patterns[p].tracks[t];
      // Tested here because check_holder accepts a count of 0.
      if (tp.has_data != 0 && tp.block_count == 0) return fail("a track with data holds no blocks");
      if (!check_holder(tp.first_event, tp.block_count,
                        [&] { return "pattern " + std::to_string(p) + " track " + std::to_string(t); }))
        return false;
    }
  }
  // With 1000 blocks and 990 free, the holders must add up to 10: a lost block gives 9, a chain
  // counted for two holders gives too many.
  if (held + s.pool.free_block_count != s.pool.total_blocks)
    return fail("ledger: held " + std::to_string(held) + " + free " + std::to_string(s.pool.free_block_count) +
                " != " + std::to_string(s.pool.total_blocks));
  return true;
}

}  // namespace qvx
