#pragma once
// The mixer's logic over a port's mixer memory, without a window: the fader
// drag with its groups and offsets, the pan knob's angle, the stepped
// fields, mute and solo, the four snapshots and the refresh that shows what
// the engine sent. Program thread; the engine reads and writes the same
// words meanwhile (each one a 16-bit value, so none tears).

#include <array>
#include <cstdint>

#include "engine/engine_state.h"

namespace qvx::mixer {

enum class Control : int { fader, pan, reverb, chorus, program, bank };
inline constexpr int kControls = 6;
inline constexpr int kSnapshots = 4;
inline constexpr int kSnapshotBytes = 322;  // one slot as the song file keeps it

// One snapshot slot: the shown values, flags, offsets and the solo word.
struct Snapshot {
  std::array<std::array<std::int16_t, kChannels>, kControls> value{};
  std::array<std::int16_t, kChannels> group{}, offset{}, solo{}, mute{};
  std::int16_t solo_active = 0;
  bool operator==(const Snapshot&) const = default;
};
using SnapshotBytes = std::array<std::uint8_t, kSnapshotBytes>;

// Fader 100, pan 64, the rest 0.
Snapshot default_snapshot() noexcept;
// Little-endian words, control by control; a block of zeros (a song that
// never stored one) reads as the default.
SnapshotBytes encode_snapshot(const Snapshot& s) noexcept;
Snapshot decode_snapshot(const SnapshotBytes& b) noexcept;

// What the mixer keeps while it is hidden: the port shown, the snapshot
// slot, and the control kinds changed since the last refresh.
struct MixerSession {
  int port = 0;
  int slot = 0;
  bool kinds_changed = false;
};

MixerMemory::Triple& triple(MixerMemory& m, Control c) noexcept;
const MixerMemory::Triple& triple(const MixerMemory& m, Control c) noexcept;
int max_value(Control c) noexcept;  // 127, the bank 16383

// New song and start-up: every port's values as the mixer starts.
void reset_mixer(EngineState& s) noexcept;

// Sets a value as the mixer does (shown = sent = pending). Fader and pan
// hand their port to the engine at once; the others at the next refresh.
void set_value(EngineState& s, MixerSession& m, int channel, Control c, int value) noexcept;

// The value of a fader for a pointer at y: three units cover 64 steps
// above the track's bottom less half a unit; clamped 0-127.
int fader_value_at(int track_bottom, int unit, int y) noexcept;
// The pan value for a pointer at (dx, dy) from the knob's centre (y down):
// the scale runs clockwise over 300 degrees from lower left (0) through
// the top (64, the centre, straight up) to lower right (127); the gap at
// the bottom goes to the nearer end.
int pan_value_at(int dx, int dy) noexcept;
// Where the knob's pointer stands for a value: degrees clockwise from
// straight up, -150..150.
double pan_angle(int value) noexcept;

enum class Reach { group, single, all };

// A fader drag: which faders move and where each one started (its shown
// value plus its group offset).
struct FaderDrag {
  int grabbed = -1;
  int grabbed_start = 0;
  std::uint16_t moving = 0;
  std::array<int, kChannels> base{};
};
// Clamps every group offset to -127..127 and clears the fader-seen word.
FaderDrag begin_fader_drag(EngineState& s, const MixerSession& m, int channel, Reach reach) noexcept;
// The grabbed fader at v: each moving fader keeps its distance, what does
// not fit is kept in its group offset. Returns the channels that changed.
std::uint16_t drag_faders(EngineState& s, MixerSession& m, const FaderDrag& d, int v) noexcept;

void toggle_group(EngineState& s, const MixerSession& m, int channel) noexcept;
// The channels of a port the mixer silences now (muted, or soloed away).
std::uint16_t silenced_channels(const MixerMemory& m) noexcept;
// Solo on a channel clears every other solo unless `add`. Both return the
// channels that fell silent: their sounding notes must be released.
std::uint16_t toggle_solo(EngineState& s, const MixerSession& m, int channel, bool add) noexcept;
std::uint16_t toggle_mute(EngineState& s, const MixerSession& m, int channel) noexcept;
// Asks the engine to end the notes sounding on the channels silenced now
// (the others sound on; bounded wait).
void release_silenced(EngineState& s) noexcept;
// Asks the engine to release every sounding note (bounded wait).
void release_sounding(EngineState& s) noexcept;

Snapshot store(const EngineState& s, int port) noexcept;
// The slot back into the port: values shown, pending and sent, flags,
// offsets and the solo word; the notes are released and the port handed to
// the engine, which sends every value.
void recall(EngineState& s, MixerSession& m, const Snapshot& snap) noexcept;

// One tick of the 50 ms refresh: the changed kinds handed over, the lamps,
// and the values the engine sent shown. Bits of the channels to redraw.
struct Refresh {
  std::uint16_t lamps = 0;
  std::array<std::uint16_t, kControls> values{};
  bool any() const noexcept;
};
Refresh refresh(EngineState& s, MixerSession& m, std::uint32_t now_ms) noexcept;

}  // namespace qvx::mixer
