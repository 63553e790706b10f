#pragma once
// Overall Settings without a window: the input filters, the controller
// remap, the channel without thru, the click and which mouse button raises
// values, read from the engine and the song's settings and written back.
// All of them travel with the song. Program thread.

#include "engine/engine_state.h"
#include "files/song_file.h"

namespace qvx::shell {

inline constexpr int kNoController = -1;  // a controller filter that drops nothing
inline constexpr int kThruEverywhere = -1;

struct OverallSettings {
  // What recording and MIDI thru drop from the input.
  bool filter_notes = false, filter_poly_pressure = false, filter_channel_pressure = false;
  bool filter_program = false, filter_pitch_bend = false, filter_sysex = false;
  int filter_controller[2] = {kNoController, kNoController};  // 0-127
  bool remap_on = false;
  int remap_from = 1, remap_to = 11;  // incoming controller, and the one it becomes
  int thru_off_channel = kThruEverywhere;  // 0-15: no thru for tracks on that channel
  int click_port = 0, click_channel = 9, click_note = 37, click_velocity = 127;
  bool right_button_increases = false;
  bool operator==(const OverallSettings&) const = default;
};

OverallSettings overall_settings(const EngineState& s, const SongSettings& song);
// Writes the values (brought into their ranges); true when one changed.
bool set_overall_settings(EngineState& s, SongSettings& song, const OverallSettings& v);

}  // namespace qvx::shell
