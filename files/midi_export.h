#pragma once
// Standard MIDI File export of one pattern: format 0 for one track with
// data, format 1 (tempo chunk first) for more, division 192 so that ticks
// map one to one. Only the event data is written; the playback parameters
// are not applied.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "files/messages.h"

namespace qvx {

struct MidiExportResult {
  bool saved = false;
  int format = -1;  // the format written
  std::vector<FileMessage> messages;
  std::string failure;  // why the file could not be saved, when it could not
};

// Asked before anything is written; false stops the export.
using ConfirmFn = std::function<bool(const FileMessage& question)>;

// Program thread; reads the chains only. Asks `confirm` the track-parameter
// question when a track has a loop, delay, velocity, transpose or compress.
// The file goes through FileWriter: on failure ("Can't create the file!", "The
// file could not be saved!", the reason in `failure`) the previous file is kept.
[[nodiscard]] MidiExportResult save_midi_file(EngineState& s, int pattern, const std::string& path,
                                              const ConfirmFn& confirm);
// The same into memory.
[[nodiscard]] MidiExportResult save_midi_bytes(EngineState& s, int pattern, std::vector<std::uint8_t>& out,
                                               const ConfirmFn& confirm);

// True when a track has a loop, delay, velocity, transpose or compress: what
// an export does not carry.
bool has_playback_parameters(const TrackParams& track) noexcept;

// Hundredths of beats per minute to microseconds per quarter note.
std::uint32_t tempo_to_microseconds(int tempo) noexcept;

}  // namespace qvx
