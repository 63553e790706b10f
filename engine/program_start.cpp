/*
 * Prepares the engine record before the start, keeps the MIDI system choice in it as one byte, and
 * afterwards sets up the song model or words the failure.
 */
#include "engine/program_start.h"

#include <cstdio>

#include "engine/song_model.h"
#include "platform/synth_midi.h"

namespace qvx {

void set_program_defaults(EngineState& s) noexcept {
  s.pool.segments_requested = 10;
  s.timer_interval = 6;
  // Slot 5 is the fader's, both when pending mixer values go out and when sent controllers are
  // remembered.
  s.mixer_cc_numbers[5] = 7;
  s.click_on = 1;
  // Port A plays on the built-in synth until the settings name a device for it.
  s.out_device_choice[0] = static_cast<std::int16_t>(platform::kSynthDevice + 1);
}

void set_engine_midi_api(EngineState& s, platform::MidiApi api) noexcept {
  // Stored one above the enum value, so that a zeroed field means no choice yet.
  s.midi_api = static_cast<std::uint8_t>(1 + static_cast<int>(api));
}

platform::MidiApi engine_midi_api(const EngineState& s) noexcept {
  const int chosen = s.midi_api;
  if (chosen == 1 + static_cast<int>(platform::MidiApi::alsa)) return platform::MidiApi::alsa;
  if (chosen == 1 + static_cast<int>(platform::MidiApi::jack)) return platform::MidiApi::jack;
  return platform::default_midi_api();
}

bool program_engine_start(EngineState& s) noexcept {
  // On failure the tempo keeps its earlier value.
  if (!start_song_model(s)) return false;
  s.tempo = kDefaultTempo;
  return true;
}

std::string engine_start_error(std::uint16_t code) {
  char text[160];
  // Any code outside 1 to 7, 0 included, gets the timer text.
  if (code >= 1 && code <= 6)
    std::snprintf(text, sizeof text, "Error %d\nCan't allocate memory!", code);
  else if (code == 7)
    std::snprintf(text, sizeof text, "Error %d\nYou need to install\nthe Multimedia Timer driver\nin the Control Panel!", code);
  else
    std::snprintf(text, sizeof text, "Error %d\nCan't start main Multimedia Timer!\nCheck settings in the Control Panel!", code);
  return text;
}

}  // namespace qvx
