// qvx convert IN OUT [--pattern N] [--allow-partial]: reads IN and writes
// OUT, each by its extension. When OUT would hold less than IN (tracks the
// pool could not take, patterns or tracks the output kind has no room for,
// track parameters a MIDI file does not carry), nothing is written unless
// --allow-partial asks for it, and the exit status is 1 either way.

#include <cstdlib>

#include "cli/command.h"
#include "cli/song_io.h"
#include "model/song_tables.h"

namespace qvx::cli {

int run_convert(const GlobalOptions& global, const Args& args) {
  std::string in;
  std::string out;
  int pattern = 0;
  bool pattern_chosen = false;
  bool allow_partial = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pattern") {
      const auto v = option_value(args, i);
      if (!v) return missing_value("--pattern", "1 to 17");
      char* end = nullptr;
      const long n = std::strtol(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || n < 1 || n > kChoosablePatterns) return usage_error("--pattern takes 1 to 17");
      pattern = static_cast<int>(n) - 1;
      pattern_chosen = true;
    } else if (args[i] == "--allow-partial") {
      allow_partial = true;
    } else if (args[i].rfind("--", 0) == 0) {
      return usage_error("convert: unknown option '" + args[i] + "'");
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
  auto doc = new_song_document(global.memory_units);
  if (!doc) return 1;
  const ReadReport read = read_song_file(doc->state(), doc->settings(), in);
  if (read.status != 0) return read.status;
  std::vector<std::string> lost = read.lost;
  for (std::string& l : save_losses(*doc, file_kind_of(out), pattern, pattern_chosen)) lost.push_back(std::move(l));
  if (!lost.empty() && !allow_partial) {
    print_problem(in, joined(lost) + "; " + out + " not written, --allow-partial writes what was read");
    return 1;
  }
  if (const int rc = save_song_file(*doc, out, pattern); rc != 0) return rc;
  if (!lost.empty()) {
    print_problem(in, joined(lost) + "; " + out + " holds what was read");
    return 1;
  }
  return 0;
}

}  // namespace qvx::cli
