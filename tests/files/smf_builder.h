#pragma once
// Standard MIDI Files built byte by byte in the tests.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvx::test {

using Bytes = std::vector<std::uint8_t>;

// For readable failures.
inline std::string hex(const Bytes& b) {
  std::string s;
  char h[4];
  for (std::uint8_t x : b) {
    std::snprintf(h, sizeof h, "%02x ", x);
    s += h;
  }
  return s;
}

inline void put_be(Bytes& b, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A variable-length number: 7 bits a byte, most significant first.
inline void put_vlq(Bytes& b, std::uint32_t v) {
  std::uint8_t out[5];
  int n = 0;
  do {
    out[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 0) {
    --n;
    b.push_back(static_cast<std::uint8_t>(out[n] | (n > 0 ? 0x80 : 0)));
  }
}

inline Bytes smf_header(int format, int chunks, int division, std::uint32_t length = 6) {
  Bytes b = {'M', 'T', 'h', 'd'};
  put_be(b, length, 4);
  put_be(b, static_cast<std::uint32_t>(format), 2);
  put_be(b, static_cast<std::uint32_t>(chunks), 2);
  put_be(b, static_cast<std::uint32_t>(division), 2);
  return b;
}

// "MTrk", the length of `events` (or `length` when given), the events.
inline Bytes mtrk(const Bytes& events, std::int64_t length = -1) {
  Bytes b = {'M', 'T', 'r', 'k'};
  put_be(b, static_cast<std::uint32_t>(length < 0 ? static_cast<std::int64_t>(events.size()) : length), 4);
  b.insert(b.end(), events.begin(), events.end());
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A format 1 file: a tempo chunk of `tempo_events`, then the music chunks.
inline Bytes format1(int division, const Bytes& tempo_events, std::initializer_list<Bytes> music) {
  Bytes b = smf_header(1, static_cast<int>(music.size()) + 1, division);
  const Bytes t = mtrk(cat({tempo_events, kEndOfTrack}));
  b.insert(b.end(), t.begin(), t.end());
  for (const Bytes& m : music) {
    const Bytes c = mtrk(cat({m, kEndOfTrack}));
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

inline Bytes format0(int division, const Bytes& events) {
  return cat({smf_header(0, 1, division), mtrk(cat({events, kEndOfTrack}))});
}

}  // namespace qvx::test
