#pragma once
// The qvx sub-commands. Each takes the arguments after its name and returns
// the exit status: 0 success, 1 refused or failed (message on stderr), 2 bad
// usage.

#include <string>
#include <vector>

namespace qvx::cli {

using Args = std::vector<std::string>;

struct GlobalOptions {
  int memory_units = 10;      // --memory
  std::string settings_file;  // --settings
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
