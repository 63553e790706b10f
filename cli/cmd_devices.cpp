// qvx devices: the MIDI outputs and inputs with the choice numbers the
// settings and --port / --in take (0 "No device", then the devices from 1;
// Linux has no MIDI mapper, so there is no mapper entry). The built-in synth
// is output 1, with the reason when it cannot open now. A MIDI system that
// does not answer is said on stderr; the lists then hold "No device" and
// the synth only.

#include <cstdio>
#include <memory>

#include "cli/command.h"
#include "platform/midi_api.h"
#include "platform/rtmidi_midi.h"
#include "platform/synth_midi.h"

namespace qvx::cli {
namespace {

void print_list(const char* title, platform::MidiApi api, const std::vector<platform::DeviceInfo>& devices) {
  std::printf("%s (%s):\n", title, platform::midi_api_name(api));
  std::printf("  %2d  %s\n", 0, "No device");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    std::printf("  %2zu  %s", i + 1, devices[i].name.c_str());
    if (!devices[i].unavailable.empty()) std::printf(" (unavailable: %s)", devices[i].unavailable.c_str());
    std::printf("\n");
  }
}

}  // namespace

int run_devices(const GlobalOptions& global, const Args& args) {
  platform::MidiApi api = global.midi_api.value_or(platform::default_midi_api());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--midi-api" && i + 1 < args.size()) {
      const auto chosen = platform::parse_midi_api(args[++i]);
      if (!chosen) return usage_error("--midi-api takes alsa or jack");
      api = *chosen;
    } else {
      return usage_error("devices: unexpected argument '" + args[i] + "'");
    }
  }
  auto system = std::make_unique<platform::RtMidiService>(api);
  if (!system->system_present()) {
    std::fprintf(stderr, "qvx: %s\n",
                 api == platform::MidiApi::jack ? "no JACK server is running" : "the ALSA sequencer does not answer");
  }
  const std::string soundfont = synth_soundfont(global);
  const auto service = platform::with_synth(std::move(system), soundfont);
  std::vector<platform::DeviceInfo> outputs = service->output_devices();
  // The list checks the synth's SoundFont; a listing also tries its audio.
  if (outputs[platform::kSynthDevice].unavailable.empty())
    outputs[platform::kSynthDevice].unavailable = platform::synth_problem(soundfont);
  print_list("MIDI outputs", api, outputs);
  print_list("MIDI inputs", api, service->input_devices());
  return 0;
}

}  // namespace qvx::cli
