#pragma once
// The qvx sub-commands. Each takes the arguments after its name and returns
// the exit status: 0 success, 1 refused or failed (message on stderr), 2 bad
// usage.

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
  const char* usage;  // one line, shown by `qvx --help`
  int (*run)(const GlobalOptions&, const Args&);
};

// The table of commands; each command's source file adds its entry here.
const std::vector<Command>& commands();

int usage_error(const std::string& message);

}  // namespace qvx::cli
