#pragma once
// The qvx sub-commands. Each takes the arguments after its name and returns
// the exit status: 0 success, 1 refused or failed or any loss of data (one
// line on stderr naming the file and the reason), 2 bad usage. Arguments are
// checked before anything starts.

#include <optional>
#include <string>
#include <vector>

#include "files/settings_file.h"
#include "platform/midi_api.h"

namespace qvx::cli {

using Args = std::vector<std::string>;

struct GlobalOptions {
  int memory_units = 10;      // --memory, else the settings file's, else 10
  std::string settings_file;  // --settings
  std::optional<Settings> settings;  // read from --settings FILE
  std::optional<platform::MidiApi> midi_api;  // --midi-api; else the setting or QUORVEL_MIDI_API
};

struct Command {
  const char* name;
  const char* usage;  // one line, shown by `qvx --help` and `qvx NAME --help`
  int (*run)(const GlobalOptions&, const Args&);
  // The command answers --help itself (with more than its usage line);
  // otherwise `qvx NAME --help` prints the usage line and exits 0.
  bool own_help = false;
};

// The table of commands; each command's source file adds its entry here.
const std::vector<Command>& commands();

// Prints "qvx: MESSAGE" and the hint to --help on stderr; returns 2.
int usage_error(const std::string& message);

// The value of the option at args[i], moving i onto it; nothing when the
// option is the last argument or another option follows it. Then the
// caller returns missing_value(args[i]).
std::optional<std::string> option_value(const Args& args, std::size_t& i);
// "qvx: OPTION needs a value (WHAT)", exit status 2.
int missing_value(const std::string& option, const std::string& what);

// The built-in synth's SoundFont: the settings file's entry, else
// platform::default_soundfont_path().
std::string synth_soundfont(const GlobalOptions& global);

// One line on stderr: "qvx: FILE: MESSAGE (DETAIL)". The message is one of
// the system's texts (its line breaks become spaces), FILE the file it is
// about (left out when empty) and DETAIL the reason (left out when empty).
void print_problem(const std::string& file, const std::string& message, const std::string& detail = {});

}  // namespace qvx::cli
