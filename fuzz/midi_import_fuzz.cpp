// libFuzzer target for the MIDI file importer. The first byte picks the
// import options (bits 0-2), the pattern the loading starts in (bits 3-5:
// patterns 1-7 and the last user pattern, 16), the reader (bit 6: the
// buffered file reader the program uses, else the reader over memory) and
// the song row (bit 7); the rest is the file.
//
// Only what the input can break is checked: the song's ledger and chains
// after the import, and that no note goes missing without a message; then,
// when the pattern exports, that the exported file loads whole without an
// error and keeps the ledger, and that the pattern goes through a song file
// and comes back as the same MIDI file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/midi_export.h"
#include "files/midi_import.h"
#include "files/song_document.h"
#include "files/song_file.h"
#include "fuzz_support.h"

namespace {

using qvx::fuzz::require_ledger;

std::vector<std::uint8_t> export_pattern(qvx::EngineState& s, int pattern, bool& saved) {
  std::vector<std::uint8_t> bytes;
  saved = qvx::save_midi_bytes(s, pattern, bytes, [](const qvx::FileMessage&) { return true; }).saved;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  // Small pools for the run (the memory checks get their turn), a new song
  // for every input.
  static auto doc = qvx::SongDocument::create(1);
  static auto again = qvx::SongDocument::create(1);
  static qvx::fuzz::MemoryFile input("midi_in");
  static qvx::fuzz::MemoryFile song_file("midi_song");
  if (!doc || !again) std::abort();
  qvx::EngineState& s = doc->state();
  if (!qvx::clear_song(s)) std::abort();
  const int start_pattern = ((mode >> 3) & 7) == 7 ? qvx::kUserPatterns - 1 : (mode >> 3) & 7;
  s.current_pattern = static_cast<std::int16_t>(start_pattern);
  s.song_row = &s.arrangement.load()[(mode >> 7) != 0 ? 3 : 0];
  const qvx::MidiImportOptions options{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0};
  const qvx::MidiImportResult r = (mode & 0x40) != 0
                                      ? qvx::load_midi_file(s, input.write(data + 1, size - 1), options)
                                      : qvx::load_midi_bytes(s, data + 1, size - 1, options);
  require_ledger(s);
  // Notes go missing only with a message that says tracks were left out,
  // or in chunks the header does not announce (counted, not read).
  bool dropped = false;
  for (const qvx::FileMessage& m : r.messages)
    dropped = dropped || std::strcmp(m.text, qvx::kMidiTooBig.text) == 0 ||
              std::strcmp(m.text, qvx::kMidiTooManyChunks.text) == 0;
  const bool counted_only = r.chunks_not_announced > 0;
  if (r.notes_loaded > r.notes_in_file ||
      (r.loaded && !dropped && !counted_only && r.notes_loaded != r.notes_in_file)) {
    std::fprintf(stderr, "%llu of %llu notes loaded without a message\n",
                 static_cast<unsigned long long>(r.notes_loaded), static_cast<unsigned long long>(r.notes_in_file));
    std::abort();
  }

  const int pattern = s.current_pattern;
  bool saved = false;
  const std::vector<std::uint8_t> exported = export_pattern(s, pattern, saved);
  if (!saved) return 0;

  // MIDI to song to MIDI: the song file keeps everything the export writes.
  // (Loading a song, like importing with erase, clears the song first.)
  qvx::EngineState& t = again->state();
  if (!qvx::save_song(s, doc->settings(), song_file.write(nullptr, 0)).ok()) std::abort();
  qvx::SongSettings settings;
  if (!qvx::load_song(t, settings, song_file.path()).ok()) {
    std::fprintf(stderr, "our own song file is refused\n");
    std::abort();
  }
  require_ledger(t);
  bool saved_again = false;
  if (export_pattern(t, pattern, saved_again) != exported || !saved_again) {
    std::fprintf(stderr, "the pattern changed on its way through the song file\n");
    std::abort();
  }

  // Our own MIDI file loads without an error, and whole at the memory it
  // was written at.
  const qvx::MidiImportResult r2 = qvx::load_midi_bytes(t, exported.data(), exported.size(), {});
  for (const qvx::FileMessage& m : r2.messages)
    if (m.kind == qvx::MessageKind::error || std::strcmp(m.text, qvx::kMidiTooBig.text) == 0) {
      std::fprintf(stderr, "our own file is refused: %s\n", m.text);
      std::abort();
    }
  if (r2.notes_loaded != r2.notes_in_file) {
    std::fprintf(stderr, "our own file loses notes\n");
    std::abort();
  }
  require_ledger(t);
  return 0;
}
