#pragma once
// Patch-name files: per output port a text file naming the instrument's 128
// programs and saying whether it is a General MIDI instrument. Without a
// file, a port's programs are named by their numbers.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvx {

inline constexpr int kPatchPorts = 4;
inline constexpr int kPrograms = 128;
inline constexpr std::uint64_t kMaxPatchFileBytes = 65500;
inline constexpr const char* kPatchFileNames[kPatchPorts] = {"PORT_A.TXT", "PORT_B.TXT", "PORT_C.TXT",
                                                            "PORT_D.TXT"};

struct PortPatchNames {
  std::vector<char> text;                     // the file, names cut in place; empty when none
  std::array<const char*, kPrograms> names{};  // into `text` or the default names
  bool is_gm = false;
};

struct PatchNames {
  std::array<PortPatchNames, kPatchPorts> ports;
  PatchNames();
  // The names point into the ports' own texts: not copyable.
  PatchNames(const PatchNames&) = delete;
  PatchNames& operator=(const PatchNames&) = delete;
};

// Where the files are looked for, in order: the user's quorvel/patches/
// folder ($XDG_CONFIG_HOME, else ~/.config) and the patches folder beside
// the program.
std::vector<std::string> default_patch_folders();

// Sets every port to the default names, then reads each port's file from the
// first folder that holds one (names compared in upper case). Returns the
// messages to show: one "Patch file is to big! ..." per file of 65,501 bytes
// or more (that port keeps its defaults). A missing folder or file is
// silent.
[[nodiscard]] std::vector<std::string> load_patch_names(PatchNames& names, const std::vector<std::string>& folders);
// Parses one file's text in place (exposed for the tests and the fuzzer).
void parse_patch_text(PortPatchNames& port, std::vector<char> text);

// The name of a program (0-127) of a port (0-3); the number for others.
const char* program_name(const PatchNames& names, int port, int program) noexcept;
bool port_is_gm(const PatchNames& names, int port) noexcept;
// Releases the texts; every port has the default names again.
void free_patch_names(PatchNames& names) noexcept;

}  // namespace qvx
