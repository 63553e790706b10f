// Patch-name parser: every name stays inside the file's text or the
// defaults and is terminated there.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/patch_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  PortPatchNames port;
  parse_patch_text(port, std::vector<char>(data, data + size));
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
