#pragma once
// The track functions that change several tracks at once: Insert and Delete
// Measures (every track of a pattern with the tempo and signature tracks),
// Mixdown (every track of a pattern into one) and Remix (one track into a
// track per channel or per note number). They take no undo copy: each asks
// "This operation can't be undone!\nContinue?" first. Everything they need
// is checked (and every new chain written) before the first track changes.
// Program thread. The dialogs fill the argument records and call these.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

// --- Insert Measures, Delete Measures -----------------------------------------

inline constexpr int kMaxMeasures = 999;

// Bars count from bar 1 at 3072 through the signature track as played.
// Insert opens `count` empty bars of the signature in force at `bar`:
// everything from the bar's start on moves later (held notes lengthen);
// a tempo or signature change at the bar's start stays there, so the new
// bars have it. Delete removes the bars [bar, bar + count): what starts in
// them goes (a note with its stop), what follows moves earlier, a note
// that sounds into them ends at their start, and the last tempo,
// signature and controller-type value of each kind set in them is kept at
// their start, so that what is in force after them still is. Insert then
// Delete at the same bar restores every track. In song mode the tempo and
// signature tracks stay: they follow the arrangement, whose rows keep
// their lengths.
struct MeasuresArgs {
  int bar = 1;    // 1-based
  int count = 1;  // 1-999
};
// Refused with "That's to much!" when an event would pass the end of the
// time line, or the bars do not lie on it.
ProcResult insert_measures(ProcessContext& c, int pattern, const MeasuresArgs& a);
ProcResult delete_measures(ProcessContext& c, int pattern, const MeasuresArgs& a);

// --- Mixdown --------------------------------------------------------------------

// Asks "Mixdown will merge all tracks in this pattern!". Every unmuted track
// of the pattern that holds data is merged into `track` (which must hold
// data), each with its channel, compress, velocity, transpose and delay
// written into its events, so that the mixed track plays as they did; the
// merged tracks are emptied, muted ones stay as they are. Refused when the
// tracks play on different ports or loop at different ends (tracks that
// loop alike make a track that loops so).
ProcResult mixdown(ProcessContext& c, int pattern, int track);

// --- Remix ------------------------------------------------------------------------

enum class RemixBy : std::uint8_t { channel = 0, note = 1 };

// Splits `track` into one track per MIDI channel or per note number: the
// lowest keeps its place, together with what belongs to no group (system
// exclusive and text; by note number every event that is no note and no
// polyphonic pressure); each other group goes, in rising order, into the
// next empty track of the pattern with the track's parameters and a name
// that says the group. Refused when the track holds one group only, or the
// pattern has too few empty tracks. Mixdown afterwards gives the track back.
struct RemixArgs {
  RemixBy by = RemixBy::channel;
};
ProcResult remix_track(ProcessContext& c, int pattern, int track, const RemixArgs& a);

}  // namespace qvx
