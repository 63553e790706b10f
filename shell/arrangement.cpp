/*
 * Edits the rows of the song arrangement and the choice of pattern and track. A row stores its
 * end, and its start is the end of the row before, so moving one end also moves the next start,
 * and pickups are cut to fit the previous row. Edits of ends, pickups and patterns go through
 * with_engine_halted, which halts, changes, locates and resumes. Transposes and mutes are written
 * while the engine runs, with a release request where old notes may still sound. Whatever changes
 * the current pattern or track calls take_thru_parameters afterwards.
 */
#include "shell/arrangement.h"

#include <algorithm>
#include <cstring>

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/song_tables.h"

namespace qvx::shell {

namespace {

ArrangementRow* rows(EngineState& s) noexcept { return s.arrangement.load(); }
const ArrangementRow* rows(const EngineState& s) noexcept { return s.arrangement.load(); }

bool recording(const EngineState& s) noexcept { return s.record_armed != 0; }

// Changes to what the engine follows: halted around the change, then every
// cursor placed again at the position.
// When the cursors cannot be placed again the transport stays stopped, so
// that nothing plays from the old arrangement.
template <class F>
Edit with_engine_halted(EngineState& s, F&& change) {
  // A failed halt is still paired with resume_engine, and change() has not run by then, so the
  // song is as it was.
  const Halt h = halt_engine(s);
  if (!h.paused) {
    resume_engine(s, h.was_running);
    return Edit::engine_busy;
  }
  change();
  if (!locate(s, s.song_position)) return Edit::engine_busy;
  resume_engine(s, h.was_running);
  return Edit::changed;
}

// Copies field by field through load and store, so a field added to ArrangementRow must be added
// here as well, or it stays behind when rows move.
void copy_row(ArrangementRow& to, const ArrangementRow& from) noexcept {
  to.pattern_tracks = from.pattern_tracks.load();
  to.end = from.end.load();
  to.pattern = from.pattern.load();
  to.stop = from.stop.load();
  to.transpose = from.transpose.load();
  to.muted_tracks = from.muted_tracks.load();
  to.pickup = from.pickup.load();
  std::copy(std::begin(from.name), std::end(from.name), std::begin(to.name));
}

}  // namespace

// Takes a snapshot: a later edit of the track's own parameters does not reach the thru fields
// until this is called again.
void take_thru_parameters(EngineState& s) noexcept {
  const TrackParams& tp = track_of(s, s.current_pattern, s.current_track);
  s.thru_transpose = tp.transpose.load();
  s.thru_port = tp.port.load();
  s.thru_channel = tp.channel.load();
  s.thru_velocity = tp.velocity.load();
  s.thru_compress = tp.compress.load();
}

int current_row(const EngineState& s) noexcept { return std::min<int>(s.song_row_index, kSongRows - 1); }

std::int32_t row_start_of(const EngineState& s, int row) noexcept { return row_start(rows(s), row); }

std::int32_t row_length(const EngineState& s, int row) noexcept {
  return rows(s)[row].end - row_start_of(s, row);
}

// A pickup must leave at least one tick of the previous row. After a row of 384 ticks the limit is
// 383, after one of 5000 it is 3072, and an empty row gives 0 rather than -1.
std::int32_t max_pickup(const EngineState& s, int row) noexcept {
  if (row == 0) return kMaxPickup;
  return std::clamp<std::int32_t>(row_length(s, row - 1) - 1, 0, kMaxPickup);
}

Edit step_row(EngineState& s, int delta, bool set_locators) {
  if (recording(s)) return Edit::refused_recording;
  const int now = current_row(s);
  const int row = std::clamp(now + delta, 0, kSongRows - 1);
  if (row == now) return Edit::unchanged;
  // Halts by hand instead of using with_engine_halted, because the position moves to a new place
  // here and is not set again to song_position.
  const Halt h = halt_engine(s);
  if (!h.paused) {
    resume_engine(s, h.was_running);
    return Edit::engine_busy;
  }
  s.song_row_index = static_cast<std::uint8_t>(row);
  if (s.song_mode != 0) {
    if (set_locators) {
      s.left_locator = std::clamp<std::int32_t>(row_start_of(s, row), 0, kMaxLocator);
      s.right_locator = std::clamp<std::int32_t>(rows(s)[row].end, 0, kMaxLocator);
    }
    if (!locate(s, row_start_of(s, row))) return Edit::engine_busy;
  } else {
    if (s.current_pattern != kParallelPattern) {
      s.current_pattern = static_cast<std::int16_t>(rows(s)[row].pattern.load());
      take_thru_parameters(s);
    }
    if (!locate(s, kSongStart)) return Edit::engine_busy;
  }
  resume_engine(s, h.was_running);
  return Edit::changed;
}

Edit delete_row(EngineState& s) {
  if (recording(s)) return Edit::refused_recording;
  const int cur = current_row(s);
  if (cur == kSongRows - 1) return Edit::unchanged;
  return with_engine_halted(s, [&] {
    ArrangementRow* arr = rows(s);
    // Read before the loop overwrites arr[cur]. With ends at 1000, 1500 and 2500, deleting the
    // middle row gives a len of 500, and the third row moves up with its end at 2000, still 1000
    // ticks long.
    const std::int32_t len = row_length(s, cur);
    for (int k = cur; k < kSongRows - 1; ++k) {
      copy_row(arr[k], arr[k + 1]);
      // Row 30 takes the last row, whose end stays the end of the time line.
      if (k + 1 < kSongRows - 1) arr[k].end = arr[k].end - len;
    }
    // The row that moved up now follows a different row, which may be too short for its pickup.
    if (arr[cur].pickup > max_pickup(s, cur)) arr[cur].pickup = static_cast<std::int16_t>(max_pickup(s, cur));
  });
}

Edit insert_row(EngineState& s) {
  if (recording(s)) return Edit::refused_recording;
  const int cur = current_row(s);
  if (cur >= kSongRows - 1) return Edit::unchanged;
  return with_engine_halted(s, [&] {
    ArrangementRow* arr = rows(s);
    std::int32_t add = row_length(s, cur);
    // The last row moved is row 30 (it becomes row 31).
    const std::int32_t last_end = arr[kSongRows - 2].end;
    // add is also the length of the new copy, so a cut shortens the copy while the rows moved down
    // behind it keep their lengths.
    if (last_end + add > kMaxLocator) add = std::max<std::int32_t>(0, kMaxLocator - last_end);
    // Runs from the bottom up so that each row is copied before it is overwritten.
    for (int k = kSongRows - 1; k > cur; --k) {
      copy_row(arr[k], arr[k - 1]);
      arr[k].end = arr[k].end + add;
    }
    // The last row runs to the end of the time line, as in a new song.
    arr[kSongRows - 1].end = kLastRowEnd;
  });
}

Edit set_row_transpose(EngineState& s, int value) {
  ArrangementRow& row = rows(s)[current_row(s)];
  const int v = std::clamp(value, -kRowTransposeLimit, kRowTransposeLimit);
  if (v == row.transpose) return Edit::unchanged;
  row.transpose = static_cast<std::int8_t>(v);
  // The engine ends the notes that sound from the old transpose at the first
  // tick of the new one; notes started since sound on.
  request_and_wait(s, s.req_release_changed);
  return Edit::changed;
}

Edit set_row_length(EngineState& s, std::int32_t length) {
  const int cur = current_row(s);
  // The last row runs to the end of the time line.
  if (cur == kSongRows - 1) return Edit::unchanged;
  ArrangementRow* arr = rows(s);
  const std::int32_t old = row_length(s, cur);
  // The old length plus the room left behind row 30. A row of 1000 ticks with 500 left can grow to
  // 1500, so a request for 2000 ends as a delta of 500.
  const std::int32_t most = old + (kEndOfTimeline - kTicksPerWhole - arr[kSongRows - 2].end);
  const std::int32_t len = std::clamp<std::int32_t>(length, 1, std::max<std::int32_t>(1, most));
  const std::int32_t delta = len - old;
  if (delta == 0) return Edit::unchanged;
  return with_engine_halted(s, [&] {
    for (int k = cur; k < kSongRows - 1; ++k) arr[k].end = arr[k].end + delta;
    ArrangementRow& next = arr[cur + 1];
    if (next.pickup > len - 1) next.pickup = static_cast<std::int16_t>(std::max<std::int32_t>(0, len - 1));
  });
}

Edit set_row_pickup(EngineState& s, int row, std::int32_t pickup) {
  ArrangementRow& r = rows(s)[row];
  const auto v = static_cast<std::int16_t>(std::clamp<std::int32_t>(pickup, 0, max_pickup(s, row)));
  if (v == r.pickup) return Edit::unchanged;
  return with_engine_halted(s, [&] { r.pickup = v; });
}

Edit set_row_pattern(EngineState& s, int row, int pattern) {
  if (row == current_row(s) && recording(s)) return Edit::refused_recording;
  ArrangementRow& r = rows(s)[row];
  const int p = std::clamp(pattern, 0, kUserPatterns - 1);
  if (p == r.pattern) return Edit::unchanged;
  // During a recording, or with record_parallel set, the pattern shown stays as it is even when
  // the current row gets another one.
  const bool follows = row == current_row(s) && s.record_parallel == 0 && !recording(s);
  return with_engine_halted(s, [&] {
    r.pattern = static_cast<std::uint8_t>(p);
    r.pattern_tracks = s.track_params.load()[p].tracks;
    if (follows) {
      s.current_pattern = static_cast<std::int16_t>(p);
      take_thru_parameters(s);
    }
  });
}

Edit set_row_start(EngineState& s, int row, std::int32_t start) {
  if (row < 1 || row >= kSongRows) return Edit::unchanged;
  ArrangementRow* arr = rows(s);
  // The previous row keeps at least one tick, and this row stays longer than the next row's
  // pickup. If the previous row starts at 3072, this one ends at 6144 and the next pickup is 96,
  // the start may lie from 3073 to 6047, which leaves at least 97 ticks.
  const std::int32_t lo = row_start_of(s, row - 1) + 1;
  const std::int32_t next_pickup = row + 1 < kSongRows ? arr[row + 1].pickup.load() : 0;
  const std::int32_t hi = arr[row].end - next_pickup - 1;
  if (hi < lo) return Edit::unchanged;
  const std::int32_t v = std::clamp(start, lo, hi);
  if (v == arr[row - 1].end) return Edit::unchanged;
  return with_engine_halted(s, [&] {
    arr[row - 1].end = v;
    if (arr[row].pickup > max_pickup(s, row)) arr[row].pickup = static_cast<std::int16_t>(max_pickup(s, row));
  });
}

void toggle_row_mute(EngineState& s, int track) {
  if (track < 0 || track >= kTracks) return;
  ArrangementRow& row = rows(s)[current_row(s)];
  const std::uint32_t bit = 1u << track;
  if ((row.muted_tracks & bit) == 0) {
    // Muted first: the engine then ends what the track has sounding, and
    // no note can start between the release and the mute.
    row.muted_tracks = row.muted_tracks | bit;
    request_and_wait(s, s.req_release_changed);
  } else {
    row.muted_tracks = row.muted_tracks & ~bit;
  }
}

void toggle_parallel_mute(EngineState& s) {
  ArrangementRow& row = rows(s)[kParallelRow];
  // One bit left set is enough to count as muted, so the toggle then clears the whole mask.
  const bool silence = row.muted_tracks == 0;
  row.muted_tracks = silence ? 0xFFFFFFFFu : 0u;
  if (silence) request_and_wait(s, s.req_release_changed);
}

void rename_row(EngineState& s, int row, const std::string& name) { set_row_name(rows(s)[row], name.c_str()); }

void rename_pattern(EngineState& s, int pattern, const std::string& name) {
  // An empty name counts as blank too, since all_of is true for an empty range.
  const bool blank = std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
  const char* text = blank ? (pattern == kParallelPattern ? " PARALLEL " : " PATTERN  ") : name.c_str();
  set_padded_name(s.track_params.load()[pattern].name, text);
}

std::string trimmed_name(const char* name) {
  // The length is bounded because a name that fills all its characters need not have a terminating
  // zero among them.
  std::string t(name, strnlen(name, kNameLength));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

Edit select_pattern(EngineState& s, int pattern) {
  if (recording(s)) return Edit::refused_recording;
  const int p = std::clamp(pattern, 0, kParallelPattern);
  // Set before the early return, so choosing the pattern already shown still brings the flag in
  // line with song_mode.
  s.record_parallel = static_cast<std::int16_t>(s.song_mode != 0 && p == kParallelPattern ? 1 : 0);
  if (p == s.current_pattern) return Edit::unchanged;
  s.current_pattern = static_cast<std::int16_t>(p);
  take_thru_parameters(s);
  return Edit::changed;
}

void select_track(EngineState& s, int track) {
  // Requested before the track changes, while the old thru port, channel and transpose are still
  // set for the notes being released.
  request_and_wait(s, s.req_release_thru);
  s.current_track = static_cast<std::int16_t>(std::clamp(track, 0, kTracks - 1));
  take_thru_parameters(s);
}

}  // namespace qvx::shell
