#pragma once
// Where the mixer's strips and fields lie in the main window's plane, in
// the window's units, and their regions in the window's region tree.

#include <array>

#include "mixer/mixer_core.h"
#include "shell/layout.h"

namespace qvx::mixer {

// The parts of a strip, top to bottom.
enum class Part : int { lamp, program, bank, reverb, chorus, pan, fader, group, mute, solo };
inline constexpr int kParts = 10;

// The fields and buttons below the strips.
enum class Field : int { port, snapshot, store, recall, define, ok, help };
inline constexpr int kFields = 7;

namespace mregion {
inline constexpr int kMixer = 2000;
inline constexpr int kLabels = 2001;
inline constexpr int kFirstStrip = 2100;  // + 16 * channel + part
inline constexpr int kFirstField = 2400;  // + field
}  // namespace mregion

constexpr int strip_region(int channel, Part p) noexcept {
  return mregion::kFirstStrip + 16 * channel + static_cast<int>(p);
}
constexpr int field_region(Field f) noexcept { return mregion::kFirstField + static_cast<int>(f); }
// The channel and part of a strip region; false for any other region.
bool strip_of(int region, int& channel, Part& part) noexcept;
bool field_of(int region, Field& field) noexcept;

struct MixerGeometry {
  shell::Rect area;    // the whole mixer (the work area grown)
  shell::Rect labels;  // the label column
  std::array<std::array<shell::Rect, kParts>, kChannels> strip{};
  std::array<shell::Rect, kFields> field{};
  std::array<shell::Rect, 2> field_label{};  // "Port" and "Snapshot"
  int unit = 16;                             // the fader's unit: the text height
  // The bottom of channel c's fader track (the formula's reference); the
  // fader's value is written in the unit below it.
  int fader_bottom(int c) const noexcept {
    return strip[static_cast<std::size_t>(c)][static_cast<int>(Part::fader)].bottom - unit;
  }
};

MixerGeometry mixer_geometry(const shell::Units& u) noexcept;
// The work area grows over its frame (switched off) and the mixer's regions
// become its children.
void add_mixer_regions(shell::RegionTree& tree, int work, const MixerGeometry& g) noexcept;

}  // namespace qvx::mixer
