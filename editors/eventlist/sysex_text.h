#pragma once
// The system-exclusive edit box's rules without a window: the hex text of a
// dump and back, with every malformed dump refused by a message saying what
// is wrong, and the manufacturer the dump names.

#include <cstdint>
#include <string>
#include <vector>

namespace qvx::editors {

struct SysexParse {
  bool ok = false;
  std::vector<std::uint8_t> bytes;  // F0 ... F7 when ok
  std::string error;                // why not, for the user
};

// Hex pairs separated by blanks, commas or line breaks ("F0 43 10 F7").
// Refused: other characters, an odd digit, no F0 first, no F7 last, an F7
// or another status byte (0x80 and up) inside, more than `max_bytes`.
SysexParse parse_sysex_text(const std::string& text, std::size_t max_bytes = 65536);
// "F0 43 10 F7", sixteen bytes a line.
std::string sysex_text(const std::vector<std::uint8_t>& bytes);
// The manufacturer of a dump (its first byte after F0), or "" when unknown.
std::string sysex_manufacturer(const std::vector<std::uint8_t>& bytes);

}  // namespace qvx::editors
