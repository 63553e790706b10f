#include "engine/chase.h"

#include "engine/halt.h"
#include "engine/positions.h"

namespace qvx {

namespace {

// The part of one track that played before the locate point: events with
// local times in [from, to), at song position local + offset. In 64 bits:
// row ends and pickups may hold any value of their fields.
struct Span {
  std::int64_t from;
  std::int64_t to;
  std::int64_t offset;
};

void chase_track(EngineState& s, const TrackParams& tp, const Span& span) noexcept {
  const int port = tp.port & 3;
  const int channel = tp.channel;
  // The track's delay moves its events later.
  const std::int64_t to = span.to - tp.delay;
  const std::int64_t from = span.from - tp.delay;
  for (const Event* ev = tp.first_event; ev != nullptr; ev = next_event(ev)) {
    const std::uint8_t kind = event_kind(ev);
    if (kind == EV_END || !is_event_kind(kind) || slot_index(ev) == kLinkNextSlot) break;
    const auto t = static_cast<std::int64_t>(event_time(ev));
    if (t >= to) break;
    if (t < from || !is_channel_kind(kind)) continue;
    const int item = chase_item_of(kind, event_data1(ev));
    if (item < 0) continue;
    const int c = channel <= 15 ? channel : (kind & 0x0F);
    ChaseItem& it = s.chase_table[port][c][item];
    const std::int32_t position = to_local(t + tp.delay + span.offset);
    if (position < it.position) continue;
    it.position = position;
    it.status = static_cast<std::uint8_t>((kind & 0xF0) | c);
    it.value = (kind & 0xF0) == 0xC0 ? event_data1(ev) : event_data2(ev);
  }
}

void chase_pattern(EngineState& s, int set, const ArrangementRow& row, const TrackParams* tracks,
                   const Span& span) noexcept {
  if (tracks == nullptr || span.to <= span.from) return;
  const std::uint32_t muted = row.muted_tracks;
  for (int t = 0; t < kTracks; ++t) {
    const TrackParams& tp = tracks[t];
    if (tp.has_data.load_acquire() == 0 || tp.mute != 0 || s.track_enable[set][t] != 1 ||
        (muted & (1u << t)) != 0)
      continue;
    chase_track(s, tp, span);
  }
}

// True once the engine sent the previous chase (or none is pending): from
// then on it does not read the table until `chase_request` is set again.
bool previous_chase_sent(EngineState& s) noexcept {
  const std::uint32_t start = monotonic_ms();
  while (s.chase_request.load_acquire() != 0) {
    // Without a timer nothing reads the table.
    if (!engine_running(s)) return true;
    if (monotonic_ms() - start >= kRequestWaitMs) return false;
    pause_briefly(s);
  }
  return true;
}

}  // namespace

int chase_item_of(std::uint8_t kind, std::uint8_t data1) noexcept {
  if ((kind & 0xF0) == 0xC0) return 0;
  if ((kind & 0xF0) != 0xB0) return -1;
  switch (data1) {
    case 0: return 1;
    case 32: return 2;
    case 7: return 3;
    case 91: return 4;
    case 93: return 5;
    case 10: return 6;
    case 11: return 7;
    case 64: return 8;
    default: return -1;
  }
}

bool chase_fill(EngineState& s, std::int32_t position) noexcept {
  position = to_timeline(position);  // as locate places it
  if (!previous_chase_sent(s)) return false;
  for (auto& port : s.chase_table)
    for (auto& channel : port)
      for (ChaseItem& it : channel) it = ChaseItem{};
  ArrangementRow* arr = s.arrangement;
  if (s.song_mode == 0) {
    const ArrangementRow& row = arr[s.song_row_index];
    const TrackParams* tracks = s.track_params.load()[s.current_pattern].tracks;
    chase_pattern(s, 0, row, tracks, {0, position, 0});
  } else {
    for (int r = 0; r < kSongRows; ++r) {
      const ArrangementRow& row = arr[r];
      const std::int64_t row_begin = row_start(arr, r);
      const std::int64_t offset = row_begin - kSongStart;
      const std::int64_t lead_in = kSongStart - row.pickup;
      if (row_begin - row.pickup >= position) break;
      // The row plays until the next row's lead-in begins, or to the locate point.
      const std::int64_t until = std::min<std::int64_t>(row_switch_point(arr, r), position);
      if (row.pattern >= kPatterns) continue;
      chase_pattern(s, 0, row, s.track_params.load()[row.pattern].tracks, {lead_in, until - offset, offset});
    }
    if (ArrangementRow* par = s.parallel_row; par != nullptr)
      chase_pattern(s, 1, *par, par->pattern_tracks, {0, position, 0});
  }
  s.chase_request.store_release(1);
  return true;
}

}  // namespace qvx
