#include "cli/song_io.h"

#include <cstdio>

#include "cli/command.h"
#include "files/midi_export.h"
#include "files/midi_import.h"

namespace qvx::cli {

namespace {

int not_supported_yet(FileKind kind, const char* what) {
  return usage_error(std::string(file_kind_name(kind)) + "s cannot be " + what + " yet");
}

bool print_messages(const std::vector<FileMessage>& messages) {
  bool error = false;
  for (const FileMessage& m : messages) {
    print_message(m.text);
    error = error || m.kind == MessageKind::error;
  }
  return error;
}

}  // namespace

void print_message(const char* text) { std::fprintf(stderr, "%s\n", text); }

int load_song_file(SongDocument& doc, const std::string& path) {
  const FileKind kind = file_kind_of(path);
  switch (kind) {
    case FileKind::midi: {
      // As the program's command line does: erase, load tempo, not keep old.
      const MidiImportResult r = load_midi_file(doc.state(), path, MidiImportOptions{true, false, true});
      print_messages(r.messages);
      return r.loaded ? 0 : 1;
    }
    case FileKind::unknown:
      return usage_error("'" + path + "' is not a file kind qvx knows (.mid .kar .rmi .sng .pat .trk .syx)");
    default:
      return not_supported_yet(kind, "read");
  }
}

int save_song_file(SongDocument& doc, const std::string& path, int pattern) {
  const FileKind kind = file_kind_of(path);
  switch (kind) {
    case FileKind::midi: {
      // A conversion writes the data as it is; the playback parameters are
      // reported, not burnt in.
      const MidiExportResult r = save_midi_file(doc.state(), pattern, path, [](const FileMessage&) {
        print_message("Track parameters (loop, delay, velocity, transpose, compress) are not written.");
        return true;
      });
      const bool error = print_messages(r.messages);
      if (!r.saved) return 1;
      return error ? 1 : 0;
    }
    case FileKind::unknown:
      return usage_error("'" + path + "' is not a file kind qvx knows (.mid .kar .rmi .sng .pat .trk .syx)");
    default:
      return not_supported_yet(kind, "written");
  }
}

}  // namespace qvx::cli
