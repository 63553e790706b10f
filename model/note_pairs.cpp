#include "model/note_pairs.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace qvx {

namespace {

bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

// A start after the range nested in an open note of it.
constexpr std::size_t kNotReported = SIZE_MAX;

int pitch_key(const Event* e) noexcept { return (event_kind(e) & 0x0F) * 128 + event_data1(e); }

}  // namespace

NotePairs::NotePairs(Event* first, std::int64_t from, std::int64_t to) {
  // Per channel and note number, the starts still open, latest last. The
  // walk may begin at `from`: a stop there ends a start at or after `from`
  // before any earlier one, so earlier starts do not change these pairs.
  if (first == nullptr) return;  // a track without a chain has no notes
  std::vector<std::vector<std::size_t>> open(16 * 128);
  Event* q = first;
  while (!at_end(q) && static_cast<std::int64_t>(event_time(q)) < from) q = next_event(q);
  std::size_t still_open = 0;
  for (; !at_end(q); q = next_event(q)) {
    const bool in_range = static_cast<std::int64_t>(event_time(q)) < to;
    if (!in_range && still_open == 0) break;
    if (is_note_start(q)) {
      if (!in_range) {
        // A later start of an open pitch nests inside it: it takes the
        // next stop first, so it must be counted, though not reported.
        std::vector<std::size_t>& stack = open[static_cast<std::size_t>(pitch_key(q))];
        if (!stack.empty()) stack.push_back(kNotReported);
        continue;
      }
      open[static_cast<std::size_t>(pitch_key(q))].push_back(pairs_.size());
      pairs_.push_back({q, nullptr});
      ++still_open;
    } else if (is_note_stop(q)) {
      std::vector<std::size_t>& stack = open[static_cast<std::size_t>(pitch_key(q))];
      if (stack.empty()) continue;
      const std::size_t i = stack.back();
      stack.pop_back();
      if (i == kNotReported) continue;
      pairs_[i].stop = q;
      --still_open;
    }
  }
  by_start_ = pairs_;
  std::sort(by_start_.begin(), by_start_.end(),
            [](const NotePair& a, const NotePair& b) { return std::less<const Event*>()(a.start, b.start); });
  for (const NotePair& p : pairs_)
    if (p.stop != nullptr) stops_.push_back(p.stop);
  std::sort(stops_.begin(), stops_.end(), std::less<const Event*>());
}

Event* NotePairs::stop_of(const Event* start) const noexcept {
  const auto it = std::lower_bound(by_start_.begin(), by_start_.end(), start, [](const NotePair& p, const Event* e) {
    return std::less<const Event*>()(p.start, e);
  });
  return it != by_start_.end() && it->start == start ? it->stop : nullptr;
}

bool NotePairs::ends_a_pair(const Event* stop) const noexcept {
  return std::binary_search(stops_.begin(), stops_.end(), stop, std::less<const Event*>());
}

bool NotePairs::is_open(const Event* start) const noexcept {
  const auto it = std::lower_bound(by_start_.begin(), by_start_.end(), start, [](const NotePair& p, const Event* e) {
    return std::less<const Event*>()(p.start, e);
  });
  return it != by_start_.end() && it->start == start && it->stop == nullptr;
}

NoteStop note_stop_of(Event* start) noexcept {
  // The same rule for one start: counting from it, a stop of its pitch
  // ends the latest open start, so the start's own stop is the one that
  // brings the count back to zero.
  const std::uint8_t kind = event_kind(start);
  const std::uint8_t channel = kind & 0x0F;
  const std::uint8_t note = event_data1(start);
  int open = 1;
  Event* q = start;
  for (;;) {
    q = next_event(q);
    const std::uint8_t k = event_kind(q);
    if (k == EV_END || slot_index(q) == kLinkNextSlot) return {q, open};
    if ((k & 0x0F) != channel || (k & 0xE0) != 0x80 || event_data1(q) != note) continue;
    if (is_note_start(q)) {
      if (k == kind) ++open;
    } else if (is_note_stop(q)) {
      if (--open == 0) return {q, 0};
    }
  }
}

}  // namespace qvx
