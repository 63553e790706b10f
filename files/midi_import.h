#pragma once
// Standard MIDI File import (format 0 and 1) into the tracks of the current
// pattern, spilling into the following patterns, with the tempo and
// signature meta events going to the tempo and signature tracks. The tempo
// chunk of a format 1 file becomes a track too when it holds channel or
// system-exclusive messages.
//
// Program thread, engine halted: the loader fills new chains from the head
// of the free list and edits the tempo and signature chains in place.
// Every length and count in the file is checked against the bytes really
// there; whatever the file holds, the song stays consistent (tracks loaded
// before an error stay, a chain being read is left as free space).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "files/messages.h"

namespace qvx {

struct MidiImportOptions {
  bool erase = true;        // clear the song first, then set the locators around the material
  bool keep_old = false;    // keep tempo and signatures before the current song row
  bool load_tempo = true;   // take tempo and time signature meta events
};

struct MidiImportResult {
  bool loaded = false;  // false when the file was refused or the reading interrupted
  int format = -1;      // the file's format once its header was read
  std::vector<FileMessage> messages;  // in the order they are shown
  std::string song_file_name;         // with erase: the name a later song save proposes
  // Music chunks of the file that the song does not hold ("File to big!
  // Loading is incomplete!", "Some tracks are not loaded!\nMaximum is 64!").
  int chunks_not_loaded = 0;
  // Note ons with a velocity in the file's track chunks, and in the tracks
  // made of them: fewer loaded than in the file is a loss, whatever the
  // messages say.
  std::uint64_t notes_in_file = 0;
  std::uint64_t notes_loaded = 0;
  // Track chunks after those the header announces: counted, not read.
  int chunks_not_announced = 0;
  std::string detail;  // why the file could not be opened
};

[[nodiscard]] MidiImportResult load_midi_file(EngineState& s, const std::string& path,
                                              const MidiImportOptions& options);
// The same from bytes in memory (tests, fuzzing).
[[nodiscard]] MidiImportResult load_midi_bytes(EngineState& s, const std::uint8_t* data, std::size_t size,
                                               const MidiImportOptions& options);

// Microseconds per quarter note to hundredths of beats per minute: rounded
// (a fraction above one half rounds up), clamped to 100-25000.
int tempo_from_microseconds(std::uint32_t microseconds) noexcept;

// Wherever a note on is followed, at the same time, channel and note number,
// by a note stop while that note already sounds, the two swap, so that the
// earlier note ends before the new one starts. Events that are not channel
// messages (texts, lyrics, sysex, tempo) at that time may stand between the
// two; any channel message between them leaves them as they are.
void repair_note_order(Event* first) noexcept;

}  // namespace qvx
