#pragma once
// Copy Track (whole, part, extract, merge into a track that holds data) and
// Copy Pattern, and the copies and merges the other track functions build
// on. None of them takes an undo copy. Program thread.

#include <cstdint>

#include "processing/state.h"

namespace qvx {

// The Copy Track dialog's modes: "OFF" (whole track), "Part Copy", "Extract".
enum class CopyMode : std::uint8_t { whole = 0, part = 1, extract = 2 };
inline constexpr const char* kCopyModeText[3] = {"OFF", "Part Copy", "Extract"};

struct TrackRef {
  int pattern;
  int track;
  bool operator==(const TrackRef&) const = default;
};

// The parameters a copy takes over: channel, port, velocity, quantize, mute,
// transpose, loop, delay and compress (not the name, not the chain).
void copy_playback_parameters(TrackParams& dst, const TrackParams& src) noexcept;

// Copies the whole source into the empty destination, parameters and name
// included. msg::kNotEnoughMemory, nothing changed, when the free blocks do
// not hold it; nullptr when done.
[[nodiscard]] const Message* copy_track_whole(EngineState& s, TrackRef src, TrackRef dst);

// Copies the events of [range.left, range.right) of the source into `dst`,
// which must be empty: note starts with their stops (a stop at or after the
// right end is put at right - 1), other channel messages, system-exclusive
// and text events; the parameters follow, the name becomes "   part   ".
// `dst_ref` is its place in the song, or nullptr for a record outside it
// (not played). Extract then deletes the range from the source. nullptr
// when done; msg::kNotEnoughMemory or msg::kEngineNotPaused, nothing
// changed, otherwise.
[[nodiscard]] const Message* copy_track_part(EngineState& s, TrackRef src, TrackParams& dst,
                                             const TrackRef* dst_ref, CopyMode mode, PartRange range);

// Merges the source's events into the destination, which holds data (the
// source's first on equal times); the source is left empty. With `freeze`
// differing channels, then compress, velocity, transpose and delay of both
// are written into their events first, and differing ports give port A.
// `src_ref` is the source's place in the song, or nullptr for a record
// outside it. nullptr when done; msg::kNotEnoughMemory (the merged chain
// does not fit) or msg::kEngineNotPaused, nothing changed, otherwise.
[[nodiscard]] const Message* merge_into_track(EngineState& s, TrackParams& src, const TrackRef* src_ref,
                                              TrackRef dst, bool freeze);

// OK of the Copy Track dialog. A destination that holds data is merged into
// ("Merge tracks?" for a whole track, "Merge copied part?" for a part) when
// e + 2c + 5 blocks are free; an empty one needs c + 2 (c, e: the source's
// and destination's blocks). The part modes use the PartRange.
ProcResult copy_track(ProcessContext& c, TrackRef src, TrackRef dst, CopyMode mode);

// OK of the Copy Pattern dialog: every track with data into the same track
// of the empty destination pattern (the pattern name is not copied).
ProcResult copy_pattern(ProcessContext& c, int src_pattern, int dst_pattern);

}  // namespace qvx
