// qvx: the headless command line over the engine and the song files.

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: qvx COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  devices [--midi-api alsa|jack]          list MIDI inputs and outputs\n"
    "  play FILE [--port A=NAME]... [--in NAME] [--seconds N] [--song] [--midi-api alsa|jack]\n"
    "  record OUT [--in NAME] [--port A=NAME] [--seconds N] [--cycle L R] [--punch L R]\n"
    "  convert IN OUT                          convert between song, pattern, track and MIDI files\n"
    "  dump FILE                               print a song as text\n"
    "\n"
    "Global options:\n"
    "  --memory UNITS    event pool units 1-50 (default from the settings file, else 10)\n"
    "  --settings FILE   settings file to use\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::fprintf(stderr, "qvx: %s: command not available yet\n", argv[1]);
  return 2;
}
