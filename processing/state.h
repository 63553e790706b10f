#pragma once
// The program state the track functions share for the whole run: the
// processing locators, the quantize settings and the track undo copy, and
// the context every track function is called with.

#include <cstdint>

#include "engine/engine_state.h"
#include "processing/messages.h"

namespace qvx {

// The processing locators of the track function dialogs (pattern positions;
// not the transport locators).
struct PartRange {
  std::int32_t left = 3072;   // first tick of the part
  std::int32_t right = 6144;  // first tick after it
};

enum class QuantizeMethod : std::uint8_t { tight = 0, smart = 1 };

inline constexpr int kMinStrength = 0;
inline constexpr int kMaxStrength = 100;
inline constexpr int kMinSwing = -9;  // tens of percent
inline constexpr int kMaxSwing = 10;

// The method starts as Tight in every run; strength and swing travel with
// the song (the song file's settings), and a new song sets 100 and 0.
struct QuantizeSettings {
  QuantizeMethod method = QuantizeMethod::tight;
  int strength = 100;  // percent, 0-100
  int swing = 0;       // -9..10, tens of percent
};
// Strength and swing as a song file gave them, limited to their ranges.
QuantizeSettings quantize_settings_from_song(QuantizeMethod method, int strength, int swing) noexcept;

// The single track undo copy: a whole TrackParams record with a chain of its
// own, whose blocks count as used until the copy is discarded. The shell
// discards it when a song is cleared or loaded.
struct TrackUndo {
  bool present = false;
  std::uint8_t pattern = 0;
  std::uint8_t track = 0;
  TrackParams params;
};

struct ProcessingState {
  PartRange part;
  QuantizeSettings quantize;
  TrackUndo undo;
  // Off for the command line: it never undoes, and a copy would only take
  // blocks the operation itself may need.
  bool keep_undo = true;
};

// What every track function works on. Program thread only.
struct ProcessContext {
  EngineState& s;
  ProcessingState& state;
  Ask ask;  // answers the functions' questions; true for OK / Yes
};

inline bool valid_pattern(int p) noexcept { return p >= 0 && p < kPatterns; }
inline bool valid_track(int t) noexcept { return t >= 0 && t < kTracks; }

}  // namespace qvx
