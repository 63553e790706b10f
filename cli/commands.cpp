#include "cli/command.h"

namespace qvx::cli {

// One line per command; the commands live in cmd_*.cpp.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {};
  return table;
}

}  // namespace qvx::cli
