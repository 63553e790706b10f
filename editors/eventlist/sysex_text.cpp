/*
 * Converts between typed hex text and the bytes of a system-exclusive dump, and looks up the
 * maker's name. Parsing has two stages: the characters are paired into bytes, then the framing and
 * the data bytes are checked on the finished list. Failures leave through refused(), so a failed
 * result carries a message and no bytes.
 */
#include "editors/eventlist/sysex_text.h"

#include <cstdio>

#include "engine/name_tables.h"

namespace qvx::editors {

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SysexParse refused(std::string why) {
  SysexParse r;
  r.error = std::move(why);
  return r;
}

std::string hex(std::uint8_t b) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", b);
  return t;
}

}  // namespace

SysexParse parse_sysex_text(const std::string& text, std::size_t max_bytes) {
  std::vector<std::uint8_t> bytes;
  // The first digit of a pair waits here, -1 while none does. For 43 it holds 4, and the 3
  // completes 4 * 16 + 3 = 67.
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t') {
      // A separator may not split a pair, so F 0 is refused, while F0F7 without a separator
      // passes.
      if (high >= 0) return refused("Each byte takes two hex digits.");
      continue;
    }
    const int d = hex_digit(c);
    if (d < 0) return refused(std::string("Not a hex digit: '") + c + "'.");
    if (high < 0) {
      high = d;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
    high = -1;
    if (bytes.size() > max_bytes) return refused("The dump is too long.");
  }
  if (high >= 0) return refused("Each byte takes two hex digits.");
  if (bytes.empty() || bytes.front() != 0xF0) return refused("A system-exclusive dump begins with F0.");
  if (bytes.size() < 2 || bytes.back() != 0xF7) return refused("A system-exclusive dump ends with F7.");
  // Positions count from 1 in the message: F0 43 90 F7 reports byte 3.
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i)
    if (bytes[i] >= 0x80)
      return refused("Byte " + std::to_string(i + 1) + " is " + hex(bytes[i]) +
                     ": the data bytes of a dump lie below 80.");
  SysexParse r;
  r.ok = true;
  r.bytes = std::move(bytes);
  return r;
}

std::string sysex_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += i % 16 == 0 ? "\n" : " ";
    out += hex(bytes[i]);
  }
  return out;
}

std::string sysex_manufacturer(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 3 || bytes[1] >= 0x80) return {};
  const char* n = manufacturer_name(bytes[1]);
  std::string name = n != nullptr ? n : "";
  // The table's names are padded for the list's column.
  name.erase(0, name.find_first_not_of(' '));
  // For an empty name find_last_not_of gives npos, and npos + 1 wraps to 0, a valid position.
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

}  // namespace qvx::editors
