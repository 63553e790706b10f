/*
 * Chooses between the ALSA and JACK systems by word or environment, builds the service for the
 * chosen one with the synth joined to it, and compares device names so that a changed ALSA address
 * does not matter.
 */
#include "platform/midi_api.h"

#include <cstdlib>

#include "platform/rtmidi_midi.h"
#include "platform/synth_midi.h"

namespace qvx::platform {

std::optional<MidiApi> parse_midi_api(std::string_view text) noexcept {
  if (text == "alsa") return MidiApi::alsa;
  if (text == "jack") return MidiApi::jack;
  return std::nullopt;
}

const char* midi_api_name(MidiApi api) noexcept { return api == MidiApi::jack ? "jack" : "alsa"; }

MidiApi default_midi_api() noexcept {
  // A value that is neither word, such as "ALSA" in capitals, ends in the ALSA default just as an
  // unset variable does.
  if (const char* env = std::getenv("QUORVEL_MIDI_API")) {
    if (const auto api = parse_midi_api(env)) return *api;
  }
  return MidiApi::alsa;
}

namespace {

// The name without a trailing " C:P" of digits.
std::string_view without_address(std::string_view name) noexcept {
  const std::size_t space = name.rfind(' ');
  if (space == std::string_view::npos) return name;
  const std::string_view tail = name.substr(space + 1);
  const std::size_t colon = tail.find(':');
  // Digits are needed on both sides of the colon: "Synth 20:0" is cut to "Synth", while "Synth
  // 20:" and "Synth :0" stay whole.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == tail.size()) return name;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (i != colon && (tail[i] < '0' || tail[i] > '9')) return name;
  return name.substr(0, space);
}

}  // namespace

bool same_device(std::string_view a, std::string_view b) noexcept {
  return a == b || without_address(a) == without_address(b);
}

std::unique_ptr<MidiService> make_midi_service(MidiApi api, const std::string& soundfont) {
  return with_synth(std::make_unique<RtMidiService>(api), soundfont);
}

}  // namespace qvx::platform
