#pragma once
// System-exclusive files (SYX): complete F0 ... F7 messages back to back,
// loaded into an empty track as EV_SYSEX events at the song start.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "files/messages.h"

namespace qvx {

inline constexpr char kSysexTrackName[] = "  Sys Ex  ";

// The messages of a sysex file's bytes, each without its F0 and with its
// F7. Empty when the bytes are not a valid file: outside a message only F0
// may stand, inside one only data bytes and F7, and the last message must be
// complete. An F0 inside a message starts a new one; the interrupted message
// has no end and is dropped.
std::vector<std::vector<std::uint8_t>> split_sysex_messages(const std::vector<std::uint8_t>& bytes);

// The number of slots the messages take as events.
std::int64_t sysex_slot_count(const std::vector<std::vector<std::uint8_t>>& messages) noexcept;

// Loads a sysex file into an empty track ("Track not empty!", "Not a valid
// syx file!", "Can't load!\nFile to big!"). Program thread, nothing being
// captured.
FileResult load_sysex_file(EngineState& s, int pattern, int track, const std::string& path);

}  // namespace qvx
