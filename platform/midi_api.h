#pragma once
// Which MIDI system the rtmidi backend talks to when nobody names one:
// QUORVEL_MIDI_API (alsa|jack), else the ALSA sequencer. This layer keeps no
// setting of its own: the engine library and a program each link a copy of
// it, so a program names the system for the library in EngineState.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/midi_service.h"

namespace qvx::platform {

enum class MidiApi { alsa, jack };

// "alsa" or "jack"; nothing for anything else.
[[nodiscard]] std::optional<MidiApi> parse_midi_api(std::string_view text) noexcept;
[[nodiscard]] const char* midi_api_name(MidiApi api) noexcept;

// QUORVEL_MIDI_API when it names one, else ALSA. Program thread.
[[nodiscard]] MidiApi default_midi_api() noexcept;

// Whether two device names name the same device: equal, or equal but for
// the trailing " C:P" address of an ALSA port, which a device that was
// unplugged and came back may have changed.
[[nodiscard]] bool same_device(std::string_view a, std::string_view b) noexcept;

// The built-in synth (platform/synth_midi.h) followed by the ports of the
// given API (RtMidiService). Never null: when the MIDI system is missing only
// the synth is listed. `soundfont` is the synth's (empty:
// default_soundfont_path()).
[[nodiscard]] std::unique_ptr<MidiService> make_midi_service(MidiApi api, const std::string& soundfont = {});

}  // namespace qvx::platform
