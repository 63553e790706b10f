// libFuzzer target for the MIDI file importer. The first byte picks the
// import options and where the loading starts; the rest is the file. After
// every input the song must pass the ledger and chain checks, and whatever
// was loaded must survive a save and a load of its own output.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/song_model.h"
#include "files/dump.h"
#include "files/midi_export.h"
#include "files/midi_import.h"
#include "files/song_document.h"

namespace {

void check(qvx::EngineState& s, const char* when) {
  std::string why;
  if (!qvx::check_ledger(s, &why)) {
    std::fprintf(stderr, "song inconsistent %s: %s\n", when, why.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  // One small pool for the run (the memory checks get their turn), a new
  // song for every input.
  static auto doc = qvx::SongDocument::create(1);
  static auto again = qvx::SongDocument::create(1);
  if (!doc || !again) return 0;
  qvx::EngineState& s = doc->state();
  if (!qvx::clear_song(s)) std::abort();
  s.current_pattern = static_cast<std::int16_t>((mode >> 3) & 0x0F);
  s.song_row = &s.arrangement.load()[(mode >> 7) != 0 ? 3 : 0];
  const qvx::MidiImportOptions options{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0};
  const qvx::MidiImportResult r = qvx::load_midi_bytes(s, data + 1, size - 1, options);
  check(s, "after the import");
  (void)qvx::dump_song(s);

  std::vector<std::uint8_t> saved;
  const qvx::MidiExportResult w =
      qvx::save_midi_bytes(s, s.current_pattern, saved, [](const qvx::FileMessage&) { return true; });
  if (w.saved) {
    if (!qvx::clear_song(again->state())) std::abort();
    const qvx::MidiImportResult r2 = qvx::load_midi_bytes(again->state(), saved.data(), saved.size(), {});
    for (const qvx::FileMessage& m : r2.messages)
      if (m.kind == qvx::MessageKind::error) {
        std::fprintf(stderr, "our own file is refused: %s\n", m.text);
        std::abort();
      }
    check(again->state(), "after reading our own file");
  }
  (void)r;
  return 0;
}
