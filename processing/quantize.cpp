/*
 * Snaps note starts to a metric grid and takes them back to their played times. A grid is a
 * constant table plus a step and a cycle; a Quantizer measures a start from its bar, looks the
 * position up and turns the offset into a shift, which is limited and then written into both
 * events of the pair. The whole-chain run undoes the shifts of an earlier run first, then walks
 * the chain once and sorts last. One Quantizer serves the whole walk and its drift passes from
 * note to note, so the order of the notes affects the result. Choosing a track's value wraps that
 * run in an edit frame.
 */
#include "processing/quantize.h"

#include <algorithm>
#include <vector>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/edit_frame.h"

namespace qvx {

namespace {

// Above every position plus drift that can occur, since positions stay below 768, and still within
// int16.
constexpr std::int16_t kEndBound = 32000;

// Tight tables: halfway between neighbouring grid points.
constexpr GridPair kTight48[] = {{8, 0},     {24, 16},   {40, 32},   {56, 48},   {72, 64},
                                 {88, 80},   {104, 96},  {120, 112}, {136, 128}, {152, 144},
                                 {168, 160}, {184, 176}, {kEndBound, 192}};
constexpr GridPair kTight32[] = {{12, 0},   {36, 24},   {60, 48},   {84, 72},       {108, 96},
                                 {132, 120}, {156, 144}, {180, 168}, {kEndBound, 192}};
constexpr GridPair kTight24[] = {{16, 0}, {48, 32}, {80, 64}, {112, 96}, {144, 128}, {176, 160}, {kEndBound, 192}};
constexpr GridPair kTight16[] = {{24, 0}, {72, 48}, {120, 96}, {168, 144}, {kEndBound, 192}};
constexpr GridPair kTight12[] = {{32, 0}, {96, 64}, {160, 128}, {kEndBound, 192}};
// A table spans one cycle of set_quantize_grid: 192 ticks above q 8, 384 for q 8 and 6, 768 for q
// 4. The last point equals the cycle length, so late positions snap to the start of the next
// cycle. Table and cycle must change together.
constexpr GridPair kTight8[] = {{48, 0}, {144, 96}, {240, 192}, {336, 288}, {kEndBound, 384}};
constexpr GridPair kTight6[] = {{64, 0}, {192, 128}, {320, 256}, {kEndBound, 384}};
constexpr GridPair kTight4[] = {{96, 0}, {288, 192}, {480, 384}, {672, 576}, {kEndBound, 768}};

// Smart tables add the points of the neighbouring straight or triplet grid;
// the bound between 128 and 144 of q 24 is 132, not 136.
constexpr GridPair kSmart24[] = {{16, 0},    {40, 32},   {56, 48},   {80, 64},       {112, 96},
                                 {132, 128}, {152, 144}, {176, 160}, {kEndBound, 192}};
// Position 60 lies between the bounds 56 and 80 and goes to the triplet point 64; kTight16 would
// send it to 48.
constexpr GridPair kSmart16[] = {{24, 0}, {56, 48}, {80, 64}, {112, 96}, {136, 128}, {168, 144}, {kEndBound, 192}};
constexpr GridPair kSmart12[] = {{32, 0}, {80, 64}, {112, 96}, {160, 128}, {kEndBound, 192}};
constexpr GridPair kSmart8[] = {{48, 0},    {112, 96},  {160, 128}, {224, 192},
                                {272, 256}, {336, 288}, {kEndBound, 384}};
constexpr GridPair kSmart6[] = {{64, 0}, {160, 128}, {224, 192}, {320, 256}, {kEndBound, 384}};
constexpr GridPair kSmart4[] = {{96, 0},    {224, 192}, {320, 256}, {448, 384},
                                {544, 512}, {672, 576}, {kEndBound, 768}};

// The lookup takes the first bound above a position, so bounds must rise strictly; an entry out of
// order could never be reached.
template <std::size_t N>
constexpr bool well_formed(const GridPair (&t)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (t[i].bound <= t[i - 1].bound || t[i].point <= t[i - 1].point) return false;
  return t[0].point == 0 && t[N - 1].bound == kEndBound;
}
static_assert(std::size(kTight48) == 13 && std::size(kTight32) == 9 && std::size(kTight24) == 7 &&
              std::size(kTight16) == 5 && std::size(kTight12) == 4 && std::size(kTight8) == 5 &&
              std::size(kTight6) == 4 && std::size(kTight4) == 5);
static_assert(std::size(kSmart24) == 9 && std::size(kSmart16) == 7 && std::size(kSmart12) == 5 &&
              std::size(kSmart8) == 7 && std::size(kSmart6) == 5 && std::size(kSmart4) == 7);
static_assert(well_formed(kTight48) && well_formed(kTight32) && well_formed(kTight24) && well_formed(kTight16) &&
              well_formed(kTight12) && well_formed(kTight8) && well_formed(kTight6) && well_formed(kTight4) &&
              well_formed(kSmart24) && well_formed(kSmart16) && well_formed(kSmart12) && well_formed(kSmart8) &&
              well_formed(kSmart6) && well_formed(kSmart4));

struct TablePair {
  const GridPair* table;
  int size;
};

// Takes the size from the array type, so a table and its size cannot disagree.
template <std::size_t N>
constexpr TablePair entry(const GridPair (&t)[N]) {
  return {t, static_cast<int>(N)};
}

// 48 and 32 have no smart table and use the tight one for either method.
TablePair table_for(int q, QuantizeMethod method) noexcept {
  const bool smart = method == QuantizeMethod::smart;
  switch (q) {
    case 48: return entry(kTight48);
    case 32: return entry(kTight32);
    case 24: return smart ? entry(kSmart24) : entry(kTight24);
    case 16: return smart ? entry(kSmart16) : entry(kTight16);
    case 12: return smart ? entry(kSmart12) : entry(kTight12);
    case 8: return smart ? entry(kSmart8) : entry(kTight8);
    case 6: return smart ? entry(kSmart6) : entry(kTight6);
    case 4: return smart ? entry(kSmart4) : entry(kTight4);
    default: return entry(kTight48);
  }
}

// The whole remembered shift of a note (its start's bits alone when it has no stop).
int remembered_shift(const Event* on, const Event* stop) noexcept {
  // Without a stop its part of the shift is missing; the casts sign-extend the 8 bits, so 0xF8
  // reads as -8.
  if (stop == nullptr) return static_cast<std::int8_t>(static_cast<std::uint8_t>(shift_on_note(on)));
  return note_shift(on, stop);
}

std::uint32_t clamp_time(std::int64_t t) noexcept {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, kMaxEventTime));
}

}  // namespace

bool is_quantize_value(int q) noexcept {
  return std::find(std::begin(kQuantizeValues), std::end(kQuantizeValues), q) != std::end(kQuantizeValues);
}

const char* quantize_menu_text(int q) noexcept {
  switch (q) {
    case 0: return "NO";
    case 48: return " 48";
    case 32: return " 32";
    case 24: return " 24";
    case 16: return " 16";
    case 12: return " 12";
    case 8: return "  8";
    case 6: return "  6";
    case 4: return "  4";
    default: return nullptr;
  }
}

QuantizeSettings quantize_settings_from_song(QuantizeMethod method, int strength, int swing) noexcept {
  return {method, std::clamp(strength, kMinStrength, kMaxStrength), std::clamp(swing, kMinSwing, kMaxSwing)};
}

// For q 16 this gives a step of 48, a drift limit of 32 and a cycle of 192 ticks.
QuantizeGrid set_quantize_grid(int q, QuantizeMethod method) noexcept {
  q = std::clamp(q, 1, kTicksPerWhole);
  QuantizeGrid g;
  g.q = q;
  g.step = kTicksPerWhole / q;
  g.drift_limit = g.step * 2 / 3;
  g.cycle = q > 8 ? 192 : q > 4 ? 384 : 768;
  const TablePair t = table_for(q, method);
  g.table = t.table;
  g.table_size = t.size;
  return g;
}

QuantizeContext quantize_context(const EngineState& s, int pattern) noexcept {
  QuantizeContext c;
  c.signature = &s.signature_play;
  if (s.song_mode != 0 && pattern != kParallelPattern) {
    // The row index is held to the last row, so an index past the arrangement still yields a row
    // start.
    const int row = std::min<int>(s.song_row_index, kSongRows - 1);
    c.song_offset = row_start(s.arrangement, row) - kSongStart;
  }
  return c;
}

// Settings are clamped here again, whatever the caller passes. swing_ticks_ reads grid_ and
// settings_, so it must stay declared after them. One unit of swing is worth 4 ticks at q 8 and 2
// at q 16.
Quantizer::Quantizer(int q, const QuantizeSettings& settings, const QuantizeContext& context) noexcept
    : grid_(set_quantize_grid(q, settings.method)),
      settings_(quantize_settings_from_song(settings.method, settings.strength, settings.swing)),
      context_(context),
      swing_ticks_(static_cast<std::int16_t>(settings_.swing * 96 / (3 * grid_.q))) {}

int Quantizer::shift_for(std::int32_t e) noexcept {
  // The signature in force: the last one before the note's song time (one
  // that starts exactly there counts from the bar grid of the one before).
  const std::int32_t g = context_.song_offset;
  // Without a signature the bars are 4/4, counted from song time 0.
  std::int32_t s_time = 0;
  int num = 4, den = 4;
  if (context_.signature != nullptr && context_.signature->first_event.load() != nullptr) {
    const Event* first = context_.signature->first_event;
    const Event* sig = first;
    while (event_kind(sig) == EV_SIGNATURE && static_cast<std::int32_t>(event_time(sig)) < e + g) sig = next_slot(sig);
    // The loop stops one slot past the wanted signature. When even the first is not before the
    // note, that first one is kept.
    if (sig != first) sig = prev_slot(sig);
    if (event_kind(sig) == EV_SIGNATURE) {
      s_time = static_cast<std::int32_t>(event_time(sig));
      num = signature_numerator(sig);
      den = signature_denominator(sig);
    }
  }
  std::int32_t m = den >= 1 && den <= kTicksPerWhole ? bar_ticks(num, den) : 0;
  if (m <= 0) m = kTicksPerWhole;  // a damaged signature must not stop the run

  // The bar that holds the note, counted in whole bars from the signature.
  std::int32_t o = s_time - g;
  if (e >= o) o += (e - o) / m * m;
  // Measuring from the bar restarts the grid at each bar line, even where a bar is no multiple of
  // the cycle. With bars of 576 ticks from 3072, a note at 4000 lies in the bar at 3648, so t is
  // 352 and, at q 16, u is 160. A note before the first signature is measured from local time 0.
  const std::int32_t t = e >= o ? e - o : e;
  const int u = static_cast<int>(t % grid_.cycle);
  // Counts half steps, for the swing test below; the max keeps the divisor above 0 when the step
  // is 1.
  const int h = u / std::max(1, grid_.step / 2);

  // Drift moves all bounds alike, so a player who runs late keeps snapping back: at q 16 tight,
  // position 78 goes to 96 with no drift, but to 48 with drift 8, as the bound 72 becomes 80.
  int i = 0;
  while (i < grid_.table_size - 1 && !(u < grid_.table[i].bound + drift_)) ++i;
  int v = u - grid_.table[i].point;
  // Only fine grids carry drift. It is taken before strength and swing, so it follows the playing,
  // not the result. At q 16 an offset of 16 leaves drift 8, and halving after the clamp keeps it
  // within -16..16.
  if (grid_.q > 8) {
    drift_ += v;
    drift_ = std::clamp(drift_, -grid_.drift_limit, grid_.drift_limit) / 2;
  }
  if (settings_.strength != 100) v = static_cast<std::int16_t>(v * settings_.strength / 100);
  if (settings_.swing != 0) {
    // Picks the half steps on either side of every second grid point, or of the third in each
    // group of three when q divides by 3. At q 16 that is 24-71 in each 96 ticks, around 48.
    // Lowering v makes these notes land later.
    const bool swings = grid_.q % 3 == 0 ? (h % 6 == 3 || h % 6 == 4) : (h % 4 == 1 || h % 4 == 2);
    if (swings) v -= swing_ticks_;
  }
  // Only 8 bits are remembered: a larger move (q 4 with a strong swing) is
  // cut to what can be restored exactly.
  return std::clamp(-v, -128, 127);
}

void Quantizer::quantize_note(Event* note_on, Event* stop, std::int64_t earliest_start,
                              std::int64_t latest_stop) noexcept {
  const std::int32_t e = static_cast<std::int32_t>(event_time(note_on));
  int shift = shift_for(e);
  // Keep both ends on the time line (and within the caller's limits), so
  // that the shift remembered is the move made and dequantize restores the
  // note exactly.
  const std::int64_t stop_time = stop != nullptr ? event_time(stop) : e;
  const std::int64_t lowest = std::max<std::int64_t>(std::max<std::int64_t>(earliest_start, 0) - e, -128);
  const std::int64_t highest = std::min<std::int64_t>(std::min<std::int64_t>(latest_stop, kMaxEventTime) - stop_time, 127);
  // The lower limit is applied last and wins if the two conflict. Example: a note 100-148 that
  // wants +20 with latest_stop 150 gets +2 and becomes 102-150.
  shift = static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(shift, highest), lowest));
  set_shift_on_note(note_on, shift);
  set_event_time(note_on, clamp_time(std::int64_t{e} + shift));
  if (stop != nullptr) {
    set_shift_on_stop(stop, shift);
    set_event_time(stop, clamp_time(std::int64_t{event_time(stop)} + shift));
  }
}

void dequantize_note(Event* note_on, Event* stop) noexcept {
  // Must be read before anything is cleared, because the shift is split between the two events.
  const int shift = remembered_shift(note_on, stop);
  if (stop != nullptr) {
    set_event_time(stop, clamp_time(std::int64_t{event_time(stop)} - shift));
    clear_stop_attributes(stop);
  }
  set_event_time(note_on, clamp_time(std::int64_t{event_time(note_on)} - shift));
  clear_event_attributes(note_on);
}

// Leaves the slots in their old order; a caller that needs them in time order must sort
// afterwards.
void dequantize_chain(Event* first) {
  for (const NotePair& p : NotePairs(first).pairs()) dequantize_note(p.start, p.stop);
}

void quantize_chain(Event* first, int q, const QuantizeSettings& settings, const QuantizeContext& context) {
  // Times change in place and slots move only in the final sort, so the
  // pairs taken here hold for the whole run.
  const NotePairs pairs(first);
  // Every shift has to be gone before the first note is quantized, since shift_for expects played
  // times and a second shift would overwrite the first.
  for (const NotePair& p : pairs.pairs()) dequantize_note(p.start, p.stop);
  if (q != 0) {
    Quantizer run(q, settings, context);
    run.reset_quantize_drift();
    // Per channel and note number, walking in chain order: the new time of
    // the last event seen (every event before the walk's place has its final
    // time), the notes still open there, outermost first.
    struct PitchState {
      std::int64_t last = 0;
      std::vector<Event*> open;
    };
    std::vector<PitchState> pitches(16 * 128);
    // Channel nibble times 128 plus note number: channel nibble 1, note 60 is entry 188.
    auto at = [&](const Event* p) -> PitchState& { return pitches[(event_kind(p) & 0x0F) * 128 + event_data1(p)]; };
    for (Event* p = first; event_kind(p) != EV_END && slot_index(p) != kLinkNextSlot; p = next_event(p)) {
      if (is_note_start(p)) {
        PitchState& ps = at(p);
        Event* stop = pairs.stop_of(p);
        std::int64_t latest_stop = kMaxEventTime;
        // Inside a longer note of the same pitch (played overlapping), the
        // stop must stay before that note's stop, which already moved.
        if (!ps.open.empty() && stop != nullptr)
          if (const Event* outer = pairs.stop_of(ps.open.back())) latest_stop = event_time(outer);
        // A repeat at 205 that is due at 192, after a stop of the same pitch now at 200, is held
        // at 200 and remembers -5.
        run.quantize_note(p, stop, ps.last, latest_stop);
        ps.last = event_time(p);
        ps.open.push_back(p);
      } else if (is_note_stop(p)) {
        PitchState& ps = at(p);
        // The stop already moved together with its start, so this time is final.
        ps.last = event_time(p);
        if (!ps.open.empty()) ps.open.pop_back();
      }
    }
  }
  // Needed for q 0 too, as moving notes back can also change their order. The pairs do not hold
  // after this.
  sort_chain(first);
}

ProcResult set_track_quantize(ProcessContext& c, int pattern, int track, int q) {
  if (!valid_pattern(pattern) || !valid_track(track) || !is_quantize_value(q)) return ProcResult::invalid();
  EngineState& s = c.s;
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  TrackParams& tp = track_of(s, pattern, track);
  // With no chain to move, only the value is kept; commit_recording applies it to what is recorded
  // into the track later.
  if (tp.has_data == 0) {
    tp.quantize = static_cast<std::uint8_t>(q);
    return ProcResult::done();
  }
  // Begun before the value changes, so a refusal leaves both the setting and the chain as they
  // were.
  if (!edit_frame_begin(s, pattern, track)) return ProcResult::refused(msg::kEngineNotPaused);
  tp.quantize = static_cast<std::uint8_t>(q);
  quantize_chain(tp.first_event, q, c.state.quantize, quantize_context(s, pattern));
  edit_frame_end(s, pattern, track);
  return ProcResult::done();
}

}  // namespace qvx
