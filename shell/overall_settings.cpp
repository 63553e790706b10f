/*
 * Moves the MIDI filter, remap, thru and click settings, and the value button choice, between
 * their stored form and one struct of plain values. Reading and writing both force numbers into
 * range, and the writer uses the reader to find out whether anything changes.
 */
#include "shell/overall_settings.h"

#include <algorithm>

namespace qvx::shell {

namespace {

// Stored values from 128 to 255 mean no controller; stored_controller writes 255 for that, so a
// stored 200 comes back as 255.
int controller_or_none(std::uint8_t v) { return v <= 127 ? v : kNoController; }
std::uint8_t stored_controller(int v) { return v >= 0 && v <= 127 ? static_cast<std::uint8_t>(v) : 255; }
std::uint8_t flag(bool on) { return on ? 1 : 0; }
std::uint8_t within(int v, int lo, int hi) { return static_cast<std::uint8_t>(std::clamp(v, lo, hi)); }

}  // namespace

OverallSettings overall_settings(const EngineState& s, const SongSettings& song) {
  OverallSettings v;
  v.filter_notes = s.filter_notes != 0;
  v.filter_poly_pressure = s.filter_poly_pressure != 0;
  v.filter_channel_pressure = s.filter_channel_pressure != 0;
  v.filter_program = s.filter_program != 0;
  v.filter_pitch_bend = s.filter_pitch_bend != 0;
  v.filter_sysex = s.filter_sysex != 0;
  for (int i = 0; i < 2; ++i) v.filter_controller[i] = controller_or_none(s.filter_controller[i]);
  v.remap_on = s.remap_on != 0;
  v.remap_from = std::min<int>(s.remap_from, 127);
  v.remap_to = std::min<int>(s.remap_to, 127);
  // A stored channel of 16 or more means no single channel is excepted.
  v.thru_off_channel = s.thru_off_channel < 16 ? s.thru_off_channel.load() : kThruEverywhere;
  v.click_port = std::min<int>(s.click_port, kPorts - 1);
  v.click_channel = std::min<int>(s.click_channel, 15);
  v.click_note = std::min<int>(s.click_note, 127);
  v.click_velocity = std::clamp<int>(s.click_velocity, 1, 127);
  v.right_button_increases = song.value_button_up == 1;
  return v;
}

bool set_overall_settings(EngineState& s, SongSettings& song, const OverallSettings& v) {
  // Must come before the writes, or it would compare the new values with themselves. It compares
  // values already in range: a stored click_note of 200 reads as 127, so setting 127 reports no
  // change.
  const bool changed = !(overall_settings(s, song) == v);
  s.filter_notes = flag(v.filter_notes);
  s.filter_poly_pressure = flag(v.filter_poly_pressure);
  s.filter_channel_pressure = flag(v.filter_channel_pressure);
  s.filter_program = flag(v.filter_program);
  s.filter_pitch_bend = flag(v.filter_pitch_bend);
  s.filter_sysex = flag(v.filter_sysex);
  for (int i = 0; i < 2; ++i) s.filter_controller[i] = stored_controller(v.filter_controller[i]);
  s.remap_from = within(v.remap_from, 0, 127);
  s.remap_to = within(v.remap_to, 0, 127);
  s.remap_on = flag(v.remap_on);
  s.thru_off_channel = v.thru_off_channel >= 0 && v.thru_off_channel < 16 ? static_cast<std::uint8_t>(v.thru_off_channel) : 255;
  s.click_port = within(v.click_port, 0, kPorts - 1);
  s.click_channel = within(v.click_channel, 0, 15);
  s.click_note = within(v.click_note, 0, 127);
  s.click_velocity = within(v.click_velocity, 1, 127);
  // The two fields are written as opposites; the reader looks at value_button_up alone.
  song.value_button_up = v.right_button_increases ? 1 : 0;
  song.value_button_down = v.right_button_increases ? 0 : 1;
  return changed;
}

}  // namespace qvx::shell
