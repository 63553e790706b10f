#include "platform/midi_api.h"

#include <cstdlib>

#include "platform/rtmidi_midi.h"

namespace qvx::platform {

std::optional<MidiApi> parse_midi_api(std::string_view text) noexcept {
  if (text == "alsa") return MidiApi::alsa;
  if (text == "jack") return MidiApi::jack;
  return std::nullopt;
}

const char* midi_api_name(MidiApi api) noexcept { return api == MidiApi::jack ? "jack" : "alsa"; }

MidiApi default_midi_api() noexcept {
  if (const char* env = std::getenv("QUORVEL_MIDI_API")) {
    if (const auto api = parse_midi_api(env)) return *api;
  }
  return MidiApi::alsa;
}

std::unique_ptr<MidiService> make_midi_service(MidiApi api) { return std::make_unique<RtMidiService>(api); }

}  // namespace qvx::platform
