// Patch-name files through the loader the program uses: the input is port
// A's file. A file over the size limit is refused with its message; in any
// other, every name stays inside the file's text or the defaults and is
// terminated there.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/messages.h"
#include "files/patch_names.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  static fuzz::MemoryFile input(kPatchFileNames[0]);
  input.write(data, size);
  PatchNames names;
  const std::vector<std::string> messages = load_patch_names(names, {fuzz::MemoryFile::folder()});
  const bool too_big = size > kMaxPatchFileBytes;
  if (too_big != (messages.size() == 1 && messages[0] == kPatchFileTooBig.text)) std::abort();
  const PortPatchNames& port = names.ports[0];
  const char* lo = port.text.data();
  const char* hi = lo + port.text.size();
  for (const char* name : port.names) {
    if (name == nullptr) std::abort();
    if (name >= lo && name < hi && std::memchr(name, '\0', static_cast<std::size_t>(hi - name)) == nullptr)
      std::abort();
    (void)std::strlen(name);
  }
  return 0;
}
