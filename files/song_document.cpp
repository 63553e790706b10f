/*
 * Builds a song model that owns its engine state, tables and event pool, and resets a song in
 * place. Creation links the state to the tables before the pool and start chains are made.
 * Clearing reuses the pool and tables the state already has.
 */
#include "files/song_document.h"

#include "engine/program_start.h"
#include "model/chain_edit.h"
#include "model/pool.h"
#include "model/time_base.h"

namespace qvx {

SongDocument::SongDocument() : state_(std::make_unique<EngineState>()), tables_(std::make_unique<SongTables>()) {}

// Also runs when create gives up, so pool_destroy must cope with a pool whose pool_create failed.
SongDocument::~SongDocument() { pool_destroy(state_->pool); }

std::unique_ptr<SongDocument> SongDocument::create(int units, std::string* why) {
  std::unique_ptr<SongDocument> d(new SongDocument());
  EngineState& s = d->state();
  set_start_values(s);
  s.pool.segments_requested = static_cast<std::int16_t>(units);
  s.track_params = d->tables_->patterns;
  // Row 0 is rows[1], which keeps arrangement[-1] a valid element, rows[0].
  s.arrangement = &d->tables_->rows[1];
  if (pool_create(s.pool) != 0) {
    if (why != nullptr) *why = "not enough memory for the event pool";
    return nullptr;
  }
  if (!program_engine_start(s)) {
    if (why != nullptr) *why = "the event pool cannot hold the tempo and signature tracks";
    return nullptr;
  }
  return d;
}

bool clear_song(EngineState& s) noexcept {
  Pattern* patterns = s.track_params;
  // Tracks go first: reset_song_tables forgets their chains, and the blocks would never return to
  // the pool.
  for (int p = 0; p < kPatterns; ++p)
    for (int t = 0; t < kTracks; ++t) clear_track(s.pool, patterns[p].tracks[t]);
  if (!reset_tempo_and_signatures(s.pool, s.signature_chain_a, s.signature_chain_b, s.signature_play,
                                  s.tempo_play))
    return false;
  reset_song_tables(patterns, s.arrangement);
  ArrangementRow* arr = s.arrangement;
  s.song_row = &arr[0];
  s.parallel_row = &arr[kParallelRow];
  s.takes_row = &arr[kTakesRow];
  s.tempo = kDefaultTempo;
  s.tempo_track_on = 0;
  s.signature_track_on = 0;
  return true;
}

}  // namespace qvx
