/*
 * Maps each sub-command's name to its usage text and the function that runs it. The table is the
 * link between a word on the command line and a handler: a handler gets the global options and its
 * own arguments, and its return value is the exit status. Adding a command takes a declaration and
 * a row here, plus the function's definition elsewhere.
 */
#include "cli/command.h"

namespace qvx::cli {

// command.h declares none of these handlers, so they are declared here, outside any unnamed
// namespace, to link with their definitions. The signature must match Command::run, or the table's
// initializer does not compile.
int run_convert(const GlobalOptions&, const Args&);
int run_dump(const GlobalOptions&, const Args&);
int run_devices(const GlobalOptions&, const Args&);
int run_play(const GlobalOptions&, const Args&);
int run_process(const GlobalOptions&, const Args&);
int run_record(const GlobalOptions&, const Args&);
int run_render(const GlobalOptions&, const Args&);

// One line per command; the commands live in cmd_*.cpp.
const std::vector<Command>& commands() {
  // Built on the first call and kept until the program exits. Rows that leave out the fourth field
  // get own_help = false; process sets it because it prints its own, longer help.
  static const std::vector<Command> table = {
      {"convert",
       "convert IN OUT [--pattern N] [--allow-partial]  convert between song, pattern, track and MIDI files;\n"
       "      when OUT would hold less than IN (tracks the memory could not take, other patterns or\n"
       "      tracks, track parameters) nothing is written and the exit status is 1; --allow-partial\n"
       "      writes what was read (the exit status is still 1)",
       run_convert},
      {"dump", "dump FILE                      print a song as stable text", run_dump},
      {"devices", "devices [--midi-api alsa|jack] list MIDI outputs and inputs with their choice numbers", run_devices},
      {"play",
       "play FILE [--port A=NAME]... [--in NAME [--no-thru] [--ext-sync]] [--jack-transport lead] [--clock-out A,B,...] [--click] [--midi-api alsa|jack] [--seconds N] [--song] [--from POS] [--latency MS] [--verbose]  play a song or MIDI file;\n"
       "      a song file plays each port and the input on the device it names where that device is here\n"
       "      (--port and --in win for theirs)",
       run_play},
      {"record",
       "record OUT [--in NAME] [--port A=NAME]... [--seconds N] [--tempo BPM] [--count-in 0|1|2] [--cycle L R|--punch L R]\n"
       "      [--overdub] [--from FILE] [--latency MS] [--midi-api alsa|jack]  record from the input into track 1 (or --from's current\n"
       "      track) and save the song (a .mid OUT holds the recorded pattern); a --from song binds its devices as play\n"
       "      does, and the saved song names the devices the ports and the input are on",
       run_record},
      {"process", "process IN OUT [--pattern P] [--track T|--all] OPERATION [OPTIONS]  run a track function (qvx process --help)", run_process, true},
      {"render", "render FILE OUT.wav [--song] [--from POS] [--seconds N] [--soundfont SF2] [--rate 44100|48000] [--bits 16|24] [--verbose]  play a song or MIDI file through the built-in synth into a WAV file\n"
       "      (every port, whatever devices a song names)", run_render},
  };
  // Returned by reference to a const vector, so pointers to its entries stay valid between calls.
  return table;
}

}  // namespace qvx::cli
