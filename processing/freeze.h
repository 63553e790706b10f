#pragma once
// Freezing a track's playback settings into its events: the quantize (the
// remembered shifts are forgotten) and the channel, compress, velocity,
// transpose and delay parameters. The per-parameter writes also serve the
// track merge. Program thread.

#include "processing/state.h"

namespace qvx {

// Each walks the chain and rewrites events in place; bit 7 of the data
// bytes (the quantize shift) is kept.
// Every channel message gets channel c (0-15).
void freeze_channel(int channel, Event* first) noexcept;
// Note-start velocities as playback computes them from compress (-1..5) and
// the velocity offset together, limited once to 1-127; with one of them 0
// this is that parameter alone.
void freeze_compress_and_velocity(int compress, int offset, Event* first) noexcept;
// Note numbers of note off, note on and polyphonic pressure + t, limited to 0-127.
void freeze_transpose(int offset, Event* first) noexcept;
// Every event's time + d, limited to 0 .. 0xFF000.
void freeze_delay(int ticks, Event* first) noexcept;

// Writes compress, velocity, transpose and delay into the track's chain and
// sets them to 0. The engine must not be following the chain.
void freeze_playback_parameters(TrackParams& track) noexcept;

// Freeze Quantize: the current timing becomes the recorded one (every
// remembered shift 0) and the track's quantize becomes "NO". Refused while
// recording and for an empty track; asks "Freeze quantize?"; takes the
// undo copy.
ProcResult freeze_track_quantize(ProcessContext& c, int pattern, int track);
// Freeze Track Parameters: channel (unless 16, and the parameter stays),
// compress, velocity, transpose and delay are written into the events and,
// but for the channel, set to 0. Asks "Freeze track parameters?".
ProcResult freeze_track_settings(ProcessContext& c, int pattern, int track);

}  // namespace qvx
