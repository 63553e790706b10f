// qvx dump FILE: the song as stable text on stdout (files/dump.h).

#include <cstdio>

#include "cli/command.h"
#include "cli/song_io.h"
#include "files/dump.h"

namespace qvx::cli {

int run_dump(const GlobalOptions& global, const Args& args) {
  if (args.size() != 1) return usage_error("dump takes one file");
  std::string why;
  auto doc = SongDocument::create(global.memory_units, &why);
  if (!doc) {
    print_message(why.c_str());
    return 1;
  }
  if (const int rc = load_song_file(*doc, args[0]); rc != 0) return rc;
  const std::string text = dump_song(doc->state());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qvx::cli
