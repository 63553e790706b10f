// qvx: the headless command line over the engine and the song files.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command.h"

namespace qvx::cli {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "qvx: %s\n(qvx --help shows the usage)\n", message.c_str());
  return 2;
}

}  // namespace qvx::cli

namespace {

using namespace qvx::cli;

void print_usage(std::FILE* out) {
  std::fputs("usage: qvx [--memory UNITS] [--settings FILE] [--midi-api alsa|jack] COMMAND [ARGS]\n\nCommands:\n", out);
  for (const Command& c : commands()) std::fprintf(out, "  %s\n", c.usage);
  std::fputs(
      "\nGlobal options:\n"
      "  --memory UNITS    event pool units 1-50 (default 10)\n"
      "  --settings FILE   the program's settings file (QUORVELX.SET): MIDI devices,\n"
      "                    memory and timer interval; --memory and --port win over it\n"
      "  --midi-api API    MIDI system: alsa (default) or jack; also QUORVEL_MIDI_API\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  GlobalOptions global;
  bool memory_given = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      print_usage(stdout);
      return 0;
    }
    if (a == "--memory" && i + 1 < argc) {
      char* end = nullptr;
      const long units = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || units < 1 || units > 50) return usage_error("--memory takes 1 to 50 units");
      global.memory_units = static_cast<int>(units);
      memory_given = true;
    } else if (a == "--settings" && i + 1 < argc) {
      global.settings_file = argv[++i];
    } else if (a == "--midi-api" && i + 1 < argc) {
      global.midi_api = qvx::platform::parse_midi_api(argv[++i]);
      if (!global.midi_api) return usage_error("--midi-api takes alsa or jack");
      qvx::platform::set_midi_api(*global.midi_api);
    } else {
      break;
    }
  }
  if (i >= argc) {
    print_usage(stderr);
    return 2;
  }
  if (!global.settings_file.empty()) {
    qvx::Settings st;
    const qvx::SettingsReadResult r = qvx::read_settings_file(global.settings_file, st);
    if (r.status == qvx::SettingsRead::missing) {
      std::fprintf(stderr, "qvx: cannot read the settings file %s\n", global.settings_file.c_str());
      return 1;
    }
    if (r.status == qvx::SettingsRead::not_settings || r.status == qvx::SettingsRead::damaged) {
      std::fprintf(stderr, "qvx: %s is not a usable settings file%s%s\n", global.settings_file.c_str(),
                   r.detail.empty() ? "" : ": ", r.detail.c_str());
      return 1;
    }
    if (!memory_given) global.memory_units = st.segments_requested;
    global.settings = std::move(st);
  }
  const std::string name = argv[i];
  Args args(argv + i + 1, argv + argc);
  for (const Command& c : commands())
    if (name == c.name) return c.run(global, args);
  return usage_error("unknown command '" + name + "'");
}
