#pragma once
// Which MIDI system the rtmidi backend talks to, and where that choice comes
// from: a setting of the process, else QUORVEL_MIDI_API (alsa|jack), else
// the ALSA sequencer.

#include <memory>
#include <optional>
#include <string_view>

#include "platform/midi_service.h"
#include "platform/timer_service.h"

namespace qvx::platform {

enum class MidiApi { alsa, jack };

// "alsa" or "jack"; nothing for anything else.
[[nodiscard]] std::optional<MidiApi> parse_midi_api(std::string_view text) noexcept;
[[nodiscard]] const char* midi_api_name(MidiApi api) noexcept;

// The API the engine uses when nobody names one: the last set_midi_api, else
// QUORVEL_MIDI_API when it names one, else ALSA. Program thread.
[[nodiscard]] MidiApi default_midi_api() noexcept;
void set_midi_api(MidiApi api) noexcept;
// Forgets set_midi_api, so that the environment decides again.
void clear_midi_api() noexcept;

// The built-in synth (platform/synth_midi.h) followed by the ports of the
// given API through RtMidi. Never null: when the MIDI system is missing only
// the synth is listed. `clock` is the engine's clock, on which the synth
// places due times (CLOCK_MONOTONIC when null).
[[nodiscard]] std::unique_ptr<MidiService> make_midi_service(MidiApi api, TimerService* clock = nullptr);

}  // namespace qvx::platform
