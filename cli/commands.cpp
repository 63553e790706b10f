#include "cli/command.h"

namespace qvx::cli {

int run_convert(const GlobalOptions&, const Args&);
int run_dump(const GlobalOptions&, const Args&);
int run_devices(const GlobalOptions&, const Args&);
int run_play(const GlobalOptions&, const Args&);

// One line per command; the commands live in cmd_*.cpp.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"convert", "convert IN OUT [--pattern N]   convert between song, pattern, track and MIDI files", run_convert},
      {"dump", "dump FILE                      print a song as stable text", run_dump},
      {"devices", "devices [--midi-api alsa|jack] list MIDI outputs and inputs with their choice numbers", run_devices},
      {"play", "play FILE [--port A=NAME]... [--in NAME [--no-thru] [--ext-sync]] [--clock-out A,B,...] [--click] [--midi-api alsa|jack] [--seconds N] [--song] [--from POS]  play a song or MIDI file", run_play},
  };
  return table;
}

}  // namespace qvx::cli
