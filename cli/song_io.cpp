/*
 * Reads and writes song files for the commands, choosing the file functions by the kind that
 * file_kind_of finds in the path. Each read or save ends in an exit status, with refusals and
 * warnings printed through print_problem on the way. What a file or a format cannot carry over is
 * treated apart from errors: read_song_file collects it in its report, and save_losses works it
 * out from the document without writing anything. The overloads for a SongDocument pass its state
 * and settings on to those for the engine's record, so both follow the same rules.
 */
#include "cli/song_io.h"

#include <cstdio>
#include <cstring>

#include "cli/command.h"
#include "files/file_buffer.h"
#include "files/midi_export.h"
#include "files/midi_import.h"
#include "files/song_file.h"
#include "files/sysex_file.h"
#include "files/track_files.h"

namespace qvx::cli {

namespace {

const char kKnownKinds[] = "(.mid .kar .rmi .sng .pat .trk .syx)";

int not_supported_yet(FileKind kind, const char* what) {
  return usage_error(std::string(file_kind_name(kind)) + "s cannot be " + what + " yet");
}

// A refusal prints the system's message; an operation that the program
// ends silently (a file it cannot open or create) still says why here. A
// success may carry a warning.
int report(const FileResult& r, const std::string& path, const FileMessage& silent) {
  // The message of a success is a warning: it is printed and the status stays 0.
  if (r.ok()) {
    if (!r.message.empty()) print_problem(path, r.message, r.detail);
    return 0;
  }
  // Only a refusal brings its own message. For any other failure the caller's `silent` text is
  // printed, which is why each caller passes the one that fits opening or creating.
  print_problem(path, r.status == FileResult::Status::refused ? r.message : silent.text, r.detail);
  return 1;
}

bool pattern_holds_data(const Pattern& p) noexcept {
  for (const TrackParams& t : p.tracks)
    if (t.has_data.load_acquire() == 1) return true;
  return false;
}

// The track a track file gets: the pattern's first that holds data.
int first_track_with_data(const Pattern& p) noexcept {
  // The last track is returned without a test, so the result is a valid index even for a pattern
  // without data. A caller that must tell the two apart asks pattern_holds_data first.
  int track = 0;
  while (track < kTracks - 1 && p.tracks[track].has_data.load_acquire() != 1) ++track;
  return track;
}

// "2, 5, 7": numbers as shown to the user.
std::string shown_numbers(const std::vector<int>& zero_based) {
  std::string out;
  for (int n : zero_based) out += (out.empty() ? "" : ", ") + std::to_string(n + 1);
  return out;
}

// The import's warnings that mean tracks of the file are not in the song.
bool says_tracks_were_dropped(const FileMessage& m) noexcept {
  // Compares the texts, not the addresses, so a copy of the message is recognized too.
  return std::strcmp(m.text, kMidiTooBig.text) == 0 || std::strcmp(m.text, kMidiTooManyChunks.text) == 0;
}

}  // namespace

void print_message(const char* text) { print_problem({}, text); }

// Returns null when the document could not be created; the reason has been printed by then.
std::unique_ptr<SongDocument> new_song_document(int units) {
  std::string why;
  std::unique_ptr<SongDocument> doc = SongDocument::create(units, &why);
  if (!doc) print_message(why.c_str());
  return doc;
}

// After a successful MIDI load the losses are handed back in `lost` instead of being printed, so
// the caller can decide what they mean for it.
ReadReport read_song_file(EngineState& s, SongSettings& settings, const std::string& path) {
  ReadReport out;
  const FileKind kind = file_kind_of(path);
  switch (kind) {
    case FileKind::midi: {
      // As the program's command line does: erase, load tempo, not keep old.
      const MidiImportResult r = load_midi_file(s, path, MidiImportOptions{true, false, true});
      std::string lost;
      for (const FileMessage& m : r.messages) {
        // Messages go three ways: errors of a failed load are printed with the failure's detail,
        // those about dropped tracks are gathered into one text, and the rest are printed at once
        // as warnings.
        if (!r.loaded && m.kind == MessageKind::error) {
          print_problem(path, m.text, r.detail);
        } else if (says_tracks_were_dropped(m)) {
          if (!lost.empty()) lost += ' ';
          lost += m.text;
        } else {
          print_problem(path, m.text);
        }
      }
      if (!lost.empty()) {
        const int n = r.chunks_not_loaded;
        // The gathered messages become a single entry with one count at its end, such as "(3
        // tracks not loaded)".
        out.lost.push_back(lost + " (" + std::to_string(n) + (n == 1 ? " track" : " tracks") + " not loaded)");
      }
      // Notes the file holds and the song does not are a loss even when no
      // message names it.
      if (r.loaded && out.lost.empty() && r.notes_loaded < r.notes_in_file) {
        // With 120 notes in the file and 100 loaded this reads "20 of the file's 120 notes not
        // loaded". It is built only while `lost` is empty, so dropped tracks are not reported a
        // second time as missing notes.
        std::string l = std::to_string(r.notes_in_file - r.notes_loaded) + " of the file's " +
                        std::to_string(r.notes_in_file) + " notes not loaded";
        if (r.chunks_not_announced > 0)
          l += " (in " + std::to_string(r.chunks_not_announced) +
               (r.chunks_not_announced == 1 ? " track chunk" : " track chunks") + " the header does not announce)";
        out.lost.push_back(l);
      }
      out.status = r.loaded ? 0 : 1;
      // A refused load ends the command here: say what it had lost as well.
      if (!r.loaded)
        for (const std::string& l : out.lost) print_problem(path, l);
      return out;
    }
    case FileKind::song:
      out.status = report(load_song(s, settings, path), path, kFileCannotOpen);
      return out;
    // A pattern, track or sysex file goes where the program puts it in a
    // new song: the current pattern 1, the current track 1.
    case FileKind::pattern:
      out.status = report(load_pattern_file(s, 0, path), path, kFileCannotOpen);
      return out;
    case FileKind::track:
      out.status = report(load_track_file(s, 0, 0, path), path, kFileCannotOpen);
      return out;
    case FileKind::sysex:
      out.status = report(load_sysex_file(s, 0, 0, path), path, kFileCannotOpen);
      return out;
    case FileKind::unknown:
      out.status = usage_error("'" + path + "' is not a file kind qvx knows " + kKnownKinds);
      return out;
    default:
      out.status = not_supported_yet(kind, "read");
      return out;
  }
}

int load_song_file(SongDocument& doc, const std::string& path) {
  return load_song_file(doc.state(), doc.settings(), path);
}

int load_song_file(EngineState& s, SongSettings& settings, const std::string& path) {
  const ReadReport r = read_song_file(s, settings, path);
  for (const std::string& lost : r.lost) print_problem(path, lost);
  return r.status;
}

// Call it with the same pattern as the save, since it repeats the choices save_song_file makes.
// The other kinds return an empty list at once.
std::vector<std::string> save_losses(const SongDocument& doc, FileKind kind, int pattern, bool pattern_chosen) {
  std::vector<std::string> lost;
  if (kind != FileKind::midi && kind != FileKind::pattern && kind != FileKind::track) return lost;
  const Pattern* patterns = doc.state().track_params.load();
  // Whoever picked the pattern knows the others stay out, so they are listed only when the pattern
  // was not chosen.
  if (!pattern_chosen) {
    std::vector<int> others;
    for (int p = 0; p < kPatterns; ++p)
      if (p != pattern && pattern_holds_data(patterns[p])) others.push_back(p);
    if (!others.empty())
      lost.push_back((others.size() == 1 ? "pattern " : "patterns ") + shown_numbers(others) +
                     " not written (the file holds one pattern; --pattern N picks it)");
  }
  const Pattern& pat = patterns[pattern];
  if (kind == FileKind::track && pattern_holds_data(pat)) {
    // With data in tracks 2, 5 and 7 of pattern 1, the file gets track 2 and the entry names
    // "tracks 5, 7 of pattern 1". The search can begin after the written track because those
    // before it hold nothing.
    const int written = first_track_with_data(pat);
    std::vector<int> others;
    for (int t = written + 1; t < kTracks; ++t)
      if (pat.tracks[t].has_data.load_acquire() == 1) others.push_back(t);
    if (!others.empty())
      lost.push_back((others.size() == 1 ? "track " : "tracks ") + shown_numbers(others) + " of pattern " +
                     std::to_string(pattern + 1) + " not written (the file holds track " +
                     std::to_string(written + 1) + ")");
  }
  if (kind == FileKind::midi) {
    // Counts only tracks that both hold data and have parameters set; parameters on an empty track
    // change nothing in the file.
    std::vector<int> with;
    for (int t = 0; t < kTracks; ++t)
      if (pat.tracks[t].has_data.load_acquire() == 1 && has_playback_parameters(pat.tracks[t])) with.push_back(t);
    if (!with.empty())
      lost.push_back("the track parameters (loop, delay, velocity, transpose, compress) of " +
                     std::string(with.size() == 1 ? "track " : "tracks ") + shown_numbers(with) +
                     " not written");
  }
  return lost;
}

// Puts "; " between the parts and none at either end; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

int save_song_file(SongDocument& doc, const std::string& path, int pattern) {
  return save_song_file(doc.state(), doc.settings(), path, pattern);
}

int save_song_file(EngineState& s, const SongSettings& settings, const std::string& path, int pattern) {
  const FileKind kind = file_kind_of(path);
  switch (kind) {
    case FileKind::midi: {
      // A conversion writes the data as it is: the playback parameters are
      // not burnt in (save_losses reports them).
      const MidiExportResult r = save_midi_file(s, pattern, path, [](const FileMessage&) { return true; });
      // Starts from whether the file was saved, but a message of the error kind also makes the
      // status 1 when it was. The failure's text is added only when nothing was saved.
      bool error = !r.saved;
      for (const FileMessage& m : r.messages) {
        print_problem(path, m.text, r.saved ? std::string() : r.failure);
        error = error || m.kind == MessageKind::error;
      }
      return error ? 1 : 0;
    }
    case FileKind::song:
      return report(save_song(s, settings, path), path, kFileCannotCreate);
    case FileKind::pattern:
      return report(save_pattern_file(s, pattern, path), path, kFileCannotCreate);
    case FileKind::track: {
      // The same choice as in save_losses, so the track reported as written is the one in the
      // file. A pattern without data gives its last track.
      const int track = first_track_with_data(s.track_params.load()[pattern]);
      return report(save_track_file(s, pattern, track, path), path, kFileCannotCreate);
    }
    case FileKind::unknown:
      return usage_error("'" + path + "' is not a file kind qvx knows " + kKnownKinds);
    default:
      return not_supported_yet(kind, "written");
  }
}

// Tests that the kind is known and that the file opens, not that its contents are valid; a later
// load can still refuse it. An unknown kind is a usage error and is found without opening the
// file.
int check_readable(const std::string& path) {
  const FileKind kind = file_kind_of(path);
  if (kind == FileKind::unknown) return usage_error("'" + path + "' is not a file kind qvx knows " + kKnownKinds);
  FileReader in;
  if (!in.open(path)) {
    print_problem(path, kFileCannotOpen.text, std::strerror(in.error()));
    return 1;
  }
  return 0;
}

}  // namespace qvx::cli
