#include "cli/song_io.h"

#include <cstdio>

#include "cli/command.h"
#include "files/midi_export.h"
#include "files/midi_import.h"
#include "files/song_file.h"
#include "files/sysex_file.h"
#include "files/track_files.h"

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

// A refusal prints the system's message; an operation that the program
// ends silently (a file it cannot open or create) still says why here.
int report(const FileResult& r, const FileMessage& silent) {
  if (r.ok()) return 0;
  print_message(r.status == FileResult::Status::refused ? r.message.c_str() : silent.text);
  return 1;
}

}  // namespace

void print_message(const char* text) { std::fprintf(stderr, "%s\n", text); }

int load_song_file(SongDocument& doc, const std::string& path) {
  return load_song_file(doc.state(), doc.settings(), path);
}

int load_song_file(EngineState& s, SongSettings& settings, const std::string& path) {
  const FileKind kind = file_kind_of(path);
  switch (kind) {
    case FileKind::midi: {
      // As the program's command line does: erase, load tempo, not keep old.
      const MidiImportResult r = load_midi_file(s, path, MidiImportOptions{true, false, true});
      print_messages(r.messages);
      return r.loaded ? 0 : 1;
    }
    case FileKind::song:
      return report(load_song(s, settings, path), kFileCannotOpen);
    // A pattern, track or sysex file goes where the program puts it in a
    // new song: the current pattern 1, the current track 1.
    case FileKind::pattern:
      return report(load_pattern_file(s, 0, path), kFileCannotOpen);
    case FileKind::track:
      return report(load_track_file(s, 0, 0, path), kFileCannotOpen);
    case FileKind::sysex:
      return report(load_sysex_file(s, 0, 0, path), kFileCannotOpen);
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
    case FileKind::song:
      return report(save_song(doc.state(), doc.settings(), path), kFileCannotCreate);
    case FileKind::pattern:
      return report(save_pattern_file(doc.state(), pattern, path), kFileCannotCreate);
    case FileKind::track: {
      // The pattern's first track that holds data.
      int track = 0;
      while (track < kTracks - 1 && doc.state().track_params.load()[pattern].tracks[track].has_data != 1) ++track;
      return report(save_track_file(doc.state(), pattern, track, path), kFileCannotCreate);
    }
    case FileKind::unknown:
      return usage_error("'" + path + "' is not a file kind qvx knows (.mid .kar .rmi .sng .pat .trk .syx)");
    default:
      return not_supported_yet(kind, "written");
  }
}

}  // namespace qvx::cli
