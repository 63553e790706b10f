/*
 * Resets the shared record field by field instead of clearing it whole, so settings made before
 * the start survive.
 */
#include "engine/engine_state.h"

namespace qvx {

void set_start_values(EngineState& s) noexcept {
  s.long_out_done = 1;
  s.stopped = 1;
  s.song_position = kSongStart;
  s.left_locator = kSongStart;
  // 32 beats of 192 ticks.
  s.right_locator = 6144;
  s.step_position = kSongStart;
  s.ext_tempo = 120;
  s.song_pattern_b = 255;
  set_clock_increment(s, clock_increment_for(kDefaultTempo));
  s.capture_ok = 1;
  s.thru_off_channel = 255;
  s.thru_on = 1;
  s.startup_marker = 1;
  s.filter_controller[0] = 255;
  s.filter_controller[1] = 255;
  s.ticks_per_beat = 192;
  // Counted from 0: MIDI channel 10, General MIDI's drums.
  s.click_channel = 9;
  s.click_note = 37;
  s.click_velocity = 127;
  s.click_port = 0;
  s.arrange_view = 1;
  for (int k = 0; k < 16; ++k) s.bit16[k] = static_cast<std::uint16_t>(1u << k);
  for (int k = 0; k < 32; ++k) s.bit32[k] = 1u << k;
  for (MixerMemory& m : s.mixer_memory) {
    // Zero is a valid controller value, so a pending 0 would be a value to send.
    for (MixerMemory::Triple* t : {&m.fader, &m.pan, &m.reverb, &m.chorus, &m.program, &m.bank})
      for (auto& v : t->pending) v = -1;
    for (int c = 0; c < kChannels; ++c) {
      m.pan.sent[c] = 64;
      m.pan.shown[c] = 64;
    }
  }
  s.mixer_pending_port = -1;
  // Bank select MSB and LSB, pan, reverb, chorus; the sixth entry stays untouched.
  const std::uint8_t cc[5] = {0, 32, 10, 91, 93};
  for (int i = 0; i < 5; ++i) s.mixer_cc_numbers[i] = cc[i];
}

}  // namespace qvx
