/*
 * Finds a text file of program names for a port in a list of folders, cuts it into names and
 * answers lookups by port and program. The names are pointers, either into the port's own text
 * buffer or into a shared table of plain numbers. Loading therefore resets a port to the table
 * before its buffer is replaced, and a pointer got from a lookup holds only until that port is
 * loaded or freed again.
 */
#include "files/patch_names.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "files/file_buffer.h"
#include "files/messages.h"

namespace qvx {

namespace {

struct DefaultNames {
  char text[kPrograms][4] = {};
  DefaultNames() {
    for (int p = 0; p < kPrograms; ++p) std::snprintf(text[p], sizeof text[p], "%d", p);
  }
};
// Built on the first call and kept until the program ends, so names may point into it for good.
const DefaultNames& default_names() {
  static const DefaultNames names;
  return names;
}

// Repoints every name as the buffer goes, so that none is left pointing into freed memory.
void set_defaults(PortPatchNames& port) noexcept {
  port.text.clear();
  port.text.shrink_to_fit();
  for (int p = 0; p < kPrograms; ++p) port.names[p] = default_names().text[p];
  port.is_gm = false;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The entry of the folder whose upper-case name is `wanted`, or "".
std::string find_entry(const std::string& folder, const char* wanted) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    // Only the entry's name is converted, so `wanted` must already be in upper case.
    if (upper(entry.path().filename().string()) == wanted && entry.is_regular_file(ec)) return entry.path().string();
  }
  return {};
}

}  // namespace

PatchNames::PatchNames() {
  for (PortPatchNames& p : ports) set_defaults(p);
}

// The order is the search order: the user's folder comes before the one beside the program.
std::vector<std::string> default_patch_folders() {
  std::vector<std::string> out;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] != '\0')
    out.push_back(std::string(xdg) + "/quorvel/patches");
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    out.push_back(std::string(home) + "/.config/quorvel/patches");
  char exe[4096];
  // readlink writes no terminating zero, hence the byte held back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    out.push_back((std::filesystem::path(exe).parent_path() / "patches").string());
  }
  return out;
}

void parse_patch_text(PortPatchNames& port, std::vector<char> text) {
  set_defaults(port);
  // Ten bytes to spare and a terminating zero, as the names are cut in place.
  const std::size_t size = text.size();
  text.resize(size + 10, '\0');
  port.text = std::move(text);
  char* const begin = port.text.data();
  char* const end = begin + size;
  const std::string_view all(begin, size);

  // The 20 characters include the 10 of the heading itself, so GM must stand within the 10 after
  // it.
  if (const std::size_t at = all.find("[Soundset]"); at != std::string_view::npos) {
    if (all.substr(at, 20).find("GM") != std::string_view::npos) port.is_gm = true;
  }
  const std::size_t patches = all.find("[Patches]");
  if (patches == std::string_view::npos) return;
  char* p = begin + patches;
  while (p < end && std::isdigit(static_cast<unsigned char>(*p)) == 0) ++p;

  while (p < end) {
    // The number runs to the next space; a line without one ends the list.
    char* space = p;
    while (space < end && *space != ' ' && *space != '\n' && *space != '\r') ++space;
    if (space >= end || *space != ' ') break;
    // Leading digits give the number, as a decimal conversion would.
    int number = 0;
    // Stopping once the number exceeds kPrograms keeps a long run of digits from overflowing; such
    // a line is then ignored.
    for (char* q = p; q < space && std::isdigit(static_cast<unsigned char>(*q)) != 0 && number <= kPrograms; ++q)
      number = number * 10 + (*q - '0');
    char* name = space;
    while (name < end && *name == ' ') ++name;
    // The name runs to the end of the line; files with bare line feeds are
    // common here, so a line feed ends it as well as a carriage return.
    char* stop = name;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    // The next line must be found before the zero is written: at a bare line feed, `stop` is that
    // line feed, and overwriting it first would lose the following line.
    char* next = stop;
    while (next < end && *next != '\n') ++next;
    if (next < end) ++next;
    *stop = '\0';
    // The file counts from 1, the array from 0: "1 Piano" sets names[0]. A repeated number takes
    // the later name.
    if (number >= 1 && number <= kPrograms) port.names[number - 1] = name;
    p = next;
  }
}

std::vector<std::string> load_patch_names(PatchNames& names, const std::vector<std::string>& folders) {
  std::vector<std::string> messages;
  for (int port = 0; port < kPatchPorts; ++port) {
    PortPatchNames& pn = names.ports[port];
    set_defaults(pn);
    std::string path;
    for (const std::string& folder : folders) {
      path = find_entry(folder, kPatchFileNames[port]);
      // The first folder with a match decides, even if that file then proves unreadable or too
      // big.
      if (!path.empty()) break;
    }
    if (path.empty()) continue;
    FileReader in;
    if (!in.open(path)) continue;
    if (in.size() > kMaxPatchFileBytes) {
      messages.emplace_back(kPatchFileTooBig.text);
      continue;
    }
    std::vector<char> text(static_cast<std::size_t>(in.size()));
    if (!in.read(text.data(), text.size())) continue;
    parse_patch_text(pn, std::move(text));
  }
  return messages;
}

// Programs count from 0 here. An unknown port still gets the number as its name, an unknown
// program an empty string.
const char* program_name(const PatchNames& names, int port, int program) noexcept {
  if (program < 0 || program >= kPrograms) return "";
  if (port < 0 || port >= kPatchPorts) return default_names().text[program];
  return names.ports[port].names[program];
}

bool port_is_gm(const PatchNames& names, int port) noexcept {
  return port >= 0 && port < kPatchPorts && names.ports[port].is_gm;
}

void free_patch_names(PatchNames& names) noexcept {
  for (PortPatchNames& p : names.ports) set_defaults(p);
}

}  // namespace qvx
