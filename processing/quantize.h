#pragma once
// Quantize: moving note starts onto a grid while every moved note remembers
// its shift in the attribute bits of its note on (bits 7-2) and note stop
// (bits 1-0), so that another grid, or none, starts again from the played
// timing.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

// The track list's quantize values, in menu order ("NO", " 48", ... "  4");
// the menu command of value q is 4000 + q.
inline constexpr int kQuantizeValues[] = {0, 48, 32, 24, 16, 12, 8, 6, 4};
static_assert(sizeof(kQuantizeValues) / sizeof(kQuantizeValues[0]) == 9);
inline constexpr int kQuantizeCommandBase = 4000;
bool is_quantize_value(int q) noexcept;
// "NO", " 48", " 32", " 24", " 16", " 12", "  8", "  6", "  4"; nullptr for others.
const char* quantize_menu_text(int q) noexcept;

// One entry of a grid table: a position within the cycle below `bound`
// (plus the drift) snaps to `point`.
struct GridPair {
  std::int16_t bound;
  std::int16_t point;
};

struct QuantizeGrid {
  int q = 0;
  int step = 0;         // 768 / q ticks
  int drift_limit = 0;  // step * 2 / 3
  int cycle = 0;        // 192, 384 or 768 ticks
  const GridPair* table = nullptr;
  int table_size = 0;
};
// The grid of q (1-768) for the method; a q the menu does not offer uses
// the table of 48 with its own step and cycle.
QuantizeGrid set_quantize_grid(int q, QuantizeMethod method) noexcept;

// Where a chain's notes lie on the song's time line: the signature in force
// and the offset of the pattern's local times from song times.
struct QuantizeContext {
  const MetaChain* signature = nullptr;
  std::int32_t song_offset = 0;
};
// For a chain of `pattern`: in song mode (and not the parallel pattern) the
// local times start at the current row's start.
QuantizeContext quantize_context(const EngineState& s, int pattern) noexcept;

// One quantize run: the grid, the settings and the drift that carries from
// note to note.
class Quantizer {
 public:
  Quantizer(int q, const QuantizeSettings& settings, const QuantizeContext& context) noexcept;
  void reset_quantize_drift() noexcept { drift_ = 0; }
  // The shift (ticks, -128..127) for a note start at local time e, which
  // must carry no shift; moves the drift on.
  int shift_for(std::int32_t e) noexcept;
  // Quantizes one unquantized note start and its stop (nullptr for an open
  // note), keeping its length;
  // the shift actually made is remembered in both. The move is limited so
  // that the start lands at or after `earliest_start` and the stop at or
  // before `latest_stop`.
  void quantize_note(Event* note_on, Event* stop, std::int64_t earliest_start = 0,
                     std::int64_t latest_stop = kMaxEventTime) noexcept;
  int drift() const noexcept { return drift_; }

 private:
  QuantizeGrid grid_;
  QuantizeSettings settings_;
  QuantizeContext context_;
  int swing_ticks_;
  int drift_ = 0;
};

// Moves a note back by its remembered shift (never below tick 0) and clears
// the shift, on the note on and on its stop (nullptr for an open note).
void dequantize_note(Event* note_on, Event* stop) noexcept;
// dequantize_note for every note of the chain.
void dequantize_chain(Event* first);

// The whole-chain quantize that choosing a track's value, the recording
// commit and the takes use: every note of the chain is first moved back to
// its played time (dequantize_chain); then, when q is not 0, every note
// start is quantized in chain order in one drift run and remembers its
// shift; finally the chain is sorted. A note never moves past a note of the
// same pitch and channel (it stops where that one ends): the stops pair
// with their starts again after the sort, so "NO" always finds them. q is 0 or a value of the menu (other
// grids 1-768 work as set_quantize_grid says). Needs no free blocks and
// cannot fail. The caller keeps the engine off the chain meanwhile
// (`has_data` 0 or the engine halted).
void quantize_chain(Event* first, int q, const QuantizeSettings& settings, const QuantizeContext& context);

// Choosing q for a track (the quantize pop-up): refused while recording;
// otherwise the track's `quantize` becomes q and, when it holds data, its
// chain is quantized with q at once while the engine skips it. No undo copy
// is taken. `invalid` for a q the menu does not offer.
ProcResult set_track_quantize(ProcessContext& c, int pattern, int track, int q);

}  // namespace qvx
