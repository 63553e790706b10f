#include "platform/midi_api.h"

#include <atomic>
#include <cstdlib>

#include "platform/rtmidi_midi.h"
#include "platform/synth_midi.h"

namespace qvx::platform {
namespace {

// -1 = not set; otherwise the MidiApi value.
std::atomic<int> g_api_setting{-1};

}  // namespace

std::optional<MidiApi> parse_midi_api(std::string_view text) noexcept {
  if (text == "alsa") return MidiApi::alsa;
  if (text == "jack") return MidiApi::jack;
  return std::nullopt;
}

const char* midi_api_name(MidiApi api) noexcept { return api == MidiApi::jack ? "jack" : "alsa"; }

MidiApi default_midi_api() noexcept {
  const int set = g_api_setting.load();
  if (set >= 0) return static_cast<MidiApi>(set);
  if (const char* env = std::getenv("QUORVEL_MIDI_API")) {
    if (const auto api = parse_midi_api(env)) return *api;
  }
  return MidiApi::alsa;
}

void set_midi_api(MidiApi api) noexcept { g_api_setting.store(static_cast<int>(api)); }

void clear_midi_api() noexcept { g_api_setting.store(-1); }

std::unique_ptr<MidiService> make_midi_service(MidiApi api, TimerService* clock) {
  return with_synth(std::make_unique<RtMidiService>(api), clock);
}

}  // namespace qvx::platform
