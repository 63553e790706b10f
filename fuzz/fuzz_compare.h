#pragma once
// Whole-file comparison for the round-trip checks of the fuzz targets.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvx::fuzz {

inline std::vector<std::uint8_t> contents(const std::string& path) {
  std::vector<std::uint8_t> out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

}  // namespace qvx::fuzz
