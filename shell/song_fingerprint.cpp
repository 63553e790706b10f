#include "shell/song_fingerprint.h"

#include <cstring>

#include "model/song_tables.h"

namespace qvx::shell {

namespace {

class Fnv {
 public:
  void bytes(const void* p, std::size_t n) noexcept {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 0x100000001B3ull;
  }
  template <class T>
  void value(T v) noexcept {
    bytes(&v, sizeof v);
  }
  void chain(const Event* first, std::uint16_t blocks) noexcept {
    if (first == nullptr) return value(0);
    // Bounded by the chain's blocks, should a chain lack its end.
    const long limit = (static_cast<long>(blocks) + 1) * kEventsPerBlock + 1;
    const Event* e = first;
    for (long i = 0; i < limit; ++i, e = next_slot(e)) {
      for (int k = 0; k < 6; ++k) value(slot_byte(e, k));
      if (event_kind(e) == EV_END) break;
    }
  }
  std::uint64_t result() const noexcept { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace

std::uint64_t song_fingerprint(const EngineState& s) noexcept {
  Fnv f;
  const Pattern* patterns = s.track_params.load();
  const ArrangementRow* rows = s.arrangement.load();
  if (patterns == nullptr || rows == nullptr) return 0;
  for (int p = 0; p <= kTakesPattern; ++p) {
    f.bytes(patterns[p].name, kNameLength);
    for (const TrackParams& t : patterns[p].tracks) {
      f.value(t.has_data.load());
      f.value(t.loop_end.load());
      for (std::int8_t v : {t.delay.load(), t.velocity.load(), t.transpose.load(), t.compress.load()}) f.value(v);
      for (std::uint8_t v : {t.channel.load(), t.quantize.load(), t.mute.load(), t.port.load()}) f.value(v);
      f.bytes(t.name, kNameLength);
      if (t.has_data.load() != 0) f.chain(t.first_event, t.block_count);
    }
  }
  for (int r = 0; r <= kParallelRow; ++r) {
    const ArrangementRow& row = rows[r];
    f.value(row.end.load());
    f.value(row.pattern.load());
    f.value(row.transpose.load());
    f.value(row.muted_tracks.load());
    f.value(row.pickup.load());
    f.bytes(row.name, kNameLength);
  }
  f.chain(s.tempo_play.first_event, s.tempo_play.block_count);
  f.chain(s.signature_chain_a.first_event, s.signature_chain_a.block_count);
  f.chain(s.signature_chain_b.first_event, s.signature_chain_b.block_count);
  f.value(s.tempo_track_on.load());
  f.value(s.signature_track_on.load());
  // While the tempo track plays, `tempo` follows it.
  if (s.tempo_track_on == 0) f.value(s.tempo.load());
  return f.result();
}

}  // namespace qvx::shell
