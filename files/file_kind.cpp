/*
 * Looks up the extension of a path in kFileKinds to get its kind, and goes back through the same
 * table for the words that name a kind.
 */
#include "files/file_kind.h"

#include <cctype>

namespace qvx {

FileKind file_kind_of(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return FileKind::unknown;
  // The dot stays in, as in the table; "a.mid/song" has none after its last slash and is unknown.
  const std::string_view ext = base.substr(dot);
  for (const FileKindEntry& e : kFileKinds) {
    const std::string_view want = e.extension;
    if (want.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(ext[i])) == want[i];
    if (same) return e.kind;
  }
  return FileKind::unknown;
}

const char* file_kind_name(FileKind kind) noexcept {
  for (const FileKindEntry& e : kFileKinds)
    if (e.kind == kind) return e.name;
  return "file of unknown kind";
}

}  // namespace qvx
