/*
 * Fills the pattern and arrangement tables for a new song, keeps each row's stop flag in step with
 * its name, and finds how far a pattern's events reach. Rows hold pointers into the pattern table,
 * so that table must stay in place while they are used.
 */
#include "model/song_tables.h"

#include <cctype>
#include <cstring>

namespace qvx {

// `field` needs 11 bytes and must not overlap `name`. "Intro" becomes "Intro" plus five spaces.
void set_padded_name(char* field, const char* name) noexcept {
  const std::size_t n = strnlen(name, kNameLength);
  std::memcpy(field, name, n);
  std::memset(field + n, ' ', kNameLength - n);
  field[kNameLength] = '\0';
}

void reset_song_tables(Pattern* patterns, ArrangementRow* arrangement) noexcept {
  for (int p = 0; p < kPatterns; ++p) {
    Pattern& pat = patterns[p];
    set_padded_name(pat.name, p == kParallelPattern ? " PARALLEL " : " PATTERN  ");
    for (int t = 0; t < kTracks; ++t) {
      TrackParams& tp = pat.tracks[t];
      tp.has_data.store_release(0);
      tp.first_event = nullptr;
      tp.current_event = nullptr;
      tp.block_count = 0;
      tp.loop_end = kNoLoop;
      tp.delay = 0;
      tp.velocity = 0;
      tp.quantize = 0;
      tp.mute = 0;
      tp.transpose = 0;
      tp.compress = 0;
      tp.port = 0;
      // Tracks 0 to 15 get channels 0 to 15, tracks 16 to 23 get 0 to 7.
      tp.channel = static_cast<std::uint8_t>(t % 16);
      set_padded_name(tp.name, "");
    }
  }

  ArrangementRow& spare = arrangement[-1];
  // Only the end matters here: row_start reads it as the start of row 0.
  spare.end = kSongStart;
  for (int i = 0; i < kArrangementRows - 1; ++i) {
    ArrangementRow& row = arrangement[i];
    int pattern = i % 8;
    // Each row lasts 6144 ticks: row 0 runs from 3072 to 9216, row 1 to 15360.
    std::int32_t end = 9216 + i * 6144;
    if (i == kSongRows - 1) end = kLastRowEnd;
    if (i == kParallelRow) pattern = kParallelPattern, end = kLastRowEnd;
    if (i == kTakesRow) pattern = kTakesPattern, end = kLastRowEnd;
    row.pattern = static_cast<std::uint8_t>(pattern);
    row.pattern_tracks = patterns[pattern].tracks;
    row.end = end;
    row.stop = 0;
    row.transpose = 0;
    row.index = static_cast<std::uint8_t>(i);
    row.muted_tracks = 0;
    row.pickup = 0;
    set_padded_name(row.name, "");
  }
}

// Only four letters are compared, so "Stopped" counts as well, while "FULL STOP" does not: its
// word starts at position 5.
bool row_name_means_stop(const char* name) noexcept {
  static constexpr char kStop[] = "STOP";
  for (int start = 0; start < 4; ++start) {
    int i = 0;
    while (i < 4 && start + i < kNameLength && name[start + i] != '\0' &&
           std::toupper(static_cast<unsigned char>(name[start + i])) == kStop[i])
      ++i;
    if (i == 4) return true;
  }
  return false;
}

void set_row_name(ArrangementRow& row, const char* name) noexcept {
  set_padded_name(row.name, name);
  row.stop = row_name_means_stop(row.name) ? 1 : 0;
}

std::int32_t pattern_end_time(const Pattern& pattern) noexcept {
  std::int32_t end = -1;
  for (const TrackParams& tp : pattern.tracks) {
    // The acquire load pairs with the release in end_track_rebuild, so `first_event` is read only
    // after the flag.
    if (tp.has_data.load_acquire() == 0 || tp.first_event.load() == nullptr) continue;
    Event* last = chain_last_event(tp.first_event);
    if (event_kind(last) == EV_END) continue;
    const auto t = static_cast<std::int32_t>(event_time(last));
    if (t > end) end = t;
  }
  return end;
}

}  // namespace qvx
