// qvx convert IN OUT [--pattern N]: reads IN and writes OUT, each by its
// extension.

#include <cstdlib>

#include "cli/command.h"
#include "cli/song_io.h"
#include "model/song_tables.h"

namespace qvx::cli {

int run_convert(const GlobalOptions& global, const Args& args) {
  std::string in;
  std::string out;
  int pattern = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pattern" && i + 1 < args.size()) {
      char* end = nullptr;
      const long n = std::strtol(args[++i].c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || n < 1 || n > kPatterns) return usage_error("--pattern takes 1 to 18");
      pattern = static_cast<int>(n) - 1;
    } else if (in.empty()) {
      in = args[i];
    } else if (out.empty()) {
      out = args[i];
    } else {
      return usage_error("convert takes one input and one output file");
    }
  }
  if (in.empty() || out.empty()) return usage_error("convert needs an input and an output file");
  if (file_kind_of(out) == FileKind::unknown || file_kind_of(in) == FileKind::unknown)
    return usage_error("convert works on .mid .kar .rmi .sng .pat .trk .syx files");
  std::string why;
  auto doc = SongDocument::create(global.memory_units, &why);
  if (!doc) {
    print_message(why.c_str());
    return 1;
  }
  if (const int rc = load_song_file(*doc, in); rc != 0) return rc;
  return save_song_file(*doc, out, pattern);
}

}  // namespace qvx::cli
