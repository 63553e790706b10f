// qvx: the headless command line over the engine and the song files.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/command.h"
#include "platform/synth.h"

namespace qvx::cli {

// Returns the exit status for wrong usage, so a caller can print and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "qvx: %s\n(qvx --help shows the usage)\n", message.c_str());
  return 2;
}

// Moves `i` onto the value only when there is one, so the caller's own ++i then steps past it. A
// following word that starts with "--" counts as the next option, not as a value; "-5" is
// accepted.
std::optional<std::string> option_value(const Args& args, std::size_t& i) {
  if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return std::nullopt;
  return args[++i];
}

int missing_value(const std::string& option, const std::string& what) {
  return usage_error(option + " needs a value (" + what + ")");
}

std::string synth_soundfont(const GlobalOptions& global) {
  if (global.settings) {
    // An empty entry in the settings counts as none and falls through to the platform's default.
    const std::string* sf = settings_extension(*global.settings, kSettingsSoundFontKey);
    if (sf != nullptr && !sf->empty()) return *sf;
  }
  return platform::default_soundfont_path();
}

void print_problem(const std::string& file, const std::string& message, const std::string& detail) {
  std::string line = "qvx: ";
  if (!file.empty()) line += file + ": ";
  // The window's line breaks (and the blanks around them) become one space.
  bool blank = false;
  // A run of blanks is only remembered and written out before the next visible character, so
  // blanks at the end vanish: "Error\n 5 " becomes "Error 5". At the start the prefix already ends
  // in a space and none is added. `detail` is appended as it is.
  for (char c : message) {
    if (c == '\n' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && line.back() != ' ') line += ' ';
    blank = false;
    line += c;
  }
  if (!detail.empty()) line += " (" + detail + ")";
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace qvx::cli

namespace {

using namespace qvx::cli;

constexpr char kGlobalOptions[] = "[--memory UNITS] [--settings FILE] [--midi-api alsa|jack]";

void print_global_options(std::FILE* out) {
  std::fputs(
      "\nGlobal options:\n"
      "  --memory UNITS    event pool units 1-50 (default 10)\n"
      "  --settings FILE   the program's settings file (QUORVELX.SET): MIDI devices,\n"
      "                    memory and timer interval; --memory and --port win over it\n"
      "  --midi-api API    MIDI system: alsa (default) or jack; also QUORVEL_MIDI_API\n",
      out);
}

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: qvx %s COMMAND [ARGS]\n\nCommands:\n", kGlobalOptions);
  for (const Command& c : commands()) std::fprintf(out, "  %s\n", c.usage);
  print_global_options(out);
}

void print_command_usage(const Command& c, std::FILE* out) {
  std::fprintf(out, "usage: qvx %s %s\n", kGlobalOptions, c.usage);
  print_global_options(out);
}

bool asks_for_help(const Args& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

// Global options must stand before the command: the loop stops at the first word without a leading
// "--", and everything after that word goes to the command unread.
int main(int argc, char** argv) {
  GlobalOptions global;
  bool memory_given = false;
  const Args all(argv + 1, argv + argc);
  std::size_t i = 0;
  for (; i < all.size(); ++i) {
    const std::string& a = all[i];
    if (a == "--help" || a == "-h") {
      print_usage(stdout);
      return 0;
    }
    if (a == "--memory") {
      const auto v = option_value(all, i);
      if (!v) return missing_value(a, "1 to 50 units");
      char* end = nullptr;
      const long units = std::strtol(v->c_str(), &end, 10);
      // The test of *end refuses trailing text such as "12x". A number too large for a long comes
      // back as LONG_MAX and fails the upper limit.
      if (v->empty() || *end != '\0' || units < 1 || units > 50) return usage_error("--memory takes 1 to 50 units");
      global.memory_units = static_cast<int>(units);
      memory_given = true;
    } else if (a == "--settings") {
      const auto v = option_value(all, i);
      if (!v) return missing_value(a, "a settings file");
      global.settings_file = *v;
    } else if (a == "--midi-api") {
      const auto v = option_value(all, i);
      if (!v) return missing_value(a, "alsa or jack");
      global.midi_api = qvx::platform::parse_midi_api(*v);
      if (!global.midi_api) return usage_error("--midi-api takes alsa or jack");
    } else if (a.rfind("--", 0) == 0) {
      return usage_error("unknown option '" + a + "'");
    } else {
      break;
    }
  }
  // Usage that was asked for goes to stdout with status 0; here the command is missing, so it goes
  // to stderr with status 2.
  if (i >= all.size()) {
    print_usage(stderr);
    return 2;
  }
  // The file is read only after all global options are parsed, so --memory wins whether it stands
  // before or after --settings.
  if (!global.settings_file.empty()) {
    qvx::Settings st;
    const qvx::SettingsReadResult r = qvx::read_settings_file(global.settings_file, st);
    if (r.status == qvx::SettingsRead::missing) {
      std::fprintf(stderr, "qvx: cannot read the settings file %s\n", global.settings_file.c_str());
      return 1;
    }
    // These two results end the program like a missing file does; any other result lets the
    // settings in `st` take effect.
    if (r.status == qvx::SettingsRead::not_settings || r.status == qvx::SettingsRead::damaged) {
      std::fprintf(stderr, "qvx: %s is not a usable settings file%s%s\n", global.settings_file.c_str(),
                   r.detail.empty() ? "" : ": ", r.detail.c_str());
      return 1;
    }
    if (!memory_given) global.memory_units = st.segments_requested;
    global.settings = std::move(st);
  }
  const std::string& name = all[i];
  Args args(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
  for (const Command& c : commands()) {
    if (name != c.name) continue;
    // A command with own_help set receives --help among its arguments and answers it in run(). For
    // the others it is caught here, wherever it stands in the arguments, and the command does not
    // run.
    if (!c.own_help && asks_for_help(args)) {
      print_command_usage(c, stdout);
      return 0;
    }
    return c.run(global, args);
  }
  return usage_error("unknown command '" + name + "'");
}
