// The engine library as a program meets it: this test links libqvx_time.so
// alone, with no static copy of the engine beside it.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exports.h"

namespace qvx {
namespace {

struct Symbol {
  std::string name;
  bool defined;
  bool exported;  // global, weak or unique binding with default visibility
};

// The symbols of one table (SHT_DYNSYM or SHT_SYMTAB) of a 64-bit ELF file.
std::vector<Symbol> elf_symbols(const std::string& path, std::uint32_t table) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Symbol> out;
  if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return out;
  auto at = [&](std::size_t offset, std::size_t size) {
    return offset + size <= bytes.size() ? bytes.data() + offset : nullptr;
  };
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const char* p = at(eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
    if (p == nullptr) return {};
    std::memcpy(&sections[i], p, sizeof(Elf64_Shdr));
  }
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != table || sh.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[sh.sh_link];
    for (std::size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      const char* p = at(sh.sh_offset + k * sizeof(Elf64_Sym), sizeof(Elf64_Sym));
      if (p == nullptr) return {};
      Elf64_Sym sym;
      std::memcpy(&sym, p, sizeof sym);
      const char* name = at(strings.sh_offset + sym.st_name, 1);
      if (name == nullptr) return {};
      const int binding = ELF64_ST_BIND(sym.st_info);
      const bool visible = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
      out.push_back({name, sym.st_shndx != SHN_UNDEF,
                     visible && ELF64_ST_VISIBILITY(sym.st_other) == STV_DEFAULT});
    }
  }
  return out;
}

TEST(EngineLibrary, exports_exactly_its_three_c_entry_points) {
  std::set<std::string> exported;
  for (const Symbol& s : elf_symbols(QVX_TIME_LIBRARY, SHT_DYNSYM))
    if (s.defined && s.exported) exported.insert(s.name);
  EXPECT_EQ(exported, (std::set<std::string>{"CLEANUP_FUNC_IN_DLL", "GET_POINTER_TO_DLL_DATA", "INIT_FUNC_IN_DLL"}));
}

// qvx reaches the engine through the library alone: it holds no copy of the
// engine's callbacks or start, and takes the entry points from the library.
// The same for the window, quorvelx.
TEST(EngineLibrary, the_command_line_and_the_window_hold_no_copy_of_the_engine) {
  std::vector<const char*> binaries = {QVX_BINARY};
#ifdef QVX_WINDOW_BINARY
  binaries.push_back(QVX_WINDOW_BINARY);
#endif
  for (const char* binary : binaries) {
    SCOPED_TRACE(binary);
    const std::vector<Symbol> symbols = elf_symbols(binary, SHT_SYMTAB);
    ASSERT_FALSE(symbols.empty()) << "no symbol table to check";
    const char* engine_only[] = {"_ZN3qvx8TIMEFUNC", "_ZN3qvx10MIDIINFUNC", "_ZN3qvx11engine_init",
                                 "_ZN3qvx11engine_step", "_ZN3qvx12housekeeping"};
    for (const Symbol& s : symbols) {
      if (!s.defined) continue;
      for (const char* prefix : engine_only) EXPECT_NE(s.name.rfind(prefix, 0), 0u) << s.name;
      EXPECT_NE(s.name, "INIT_FUNC_IN_DLL");
      EXPECT_NE(s.name, "GET_POINTER_TO_DLL_DATA");
    }
  }
}

TEST(EngineLibrary, one_record_and_a_pool_of_the_requested_size) {
  EngineState* s = GET_POINTER_TO_DLL_DATA();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, GET_POINTER_TO_DLL_DATA());
  s->pool.segments_requested = 3;
  ASSERT_EQ(INIT_FUNC_IN_DLL(), 0);
  EXPECT_EQ(s->pool.total_blocks, 3 * 320);
  EXPECT_EQ(s->stopped, 1);
  EXPECT_NE(s->track_params.load(), nullptr);
  CLEANUP_FUNC_IN_DLL();
  EXPECT_EQ(s->pool.blocks, nullptr);
}

}  // namespace
}  // namespace qvx
