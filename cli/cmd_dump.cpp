// qvx dump FILE: the song as stable text on stdout (files/dump.h). A file
// that loads only in part is dumped as far as it was read, and the exit
// status is 1; so it is when standard output cannot take the text.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/command.h"
#include "cli/song_io.h"
#include "files/dump.h"

namespace qvx::cli {

int run_dump(const GlobalOptions& global, const Args& args) {
  if (args.size() != 1) return usage_error("dump takes one file");
  auto doc = new_song_document(global.memory_units);
  if (!doc) return 1;
  const ReadReport read = read_song_file(doc->state(), doc->settings(), args[0]);
  if (read.status != 0) return read.status;
  const std::string text = dump_song(doc->state());
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const int write_error = errno;
  if (!written || std::fflush(stdout) != 0) {
    print_problem("standard output", "the dump could not be written", std::strerror(written ? errno : write_error));
    return 1;
  }
  for (const std::string& lost : read.lost) print_problem(args[0], lost + "; the dump shows what was read");
  return read.lost.empty() ? 0 : 1;
}

}  // namespace qvx::cli
