/*
 * Copies the song into plain bytes and values, and rebuilds it from them. Taking only reads the
 * engine state. Restoring halts the engine, loads the song bytes, lays the takes and the two
 * special rows over the result, places the cursors and resumes. The two halves mirror each other:
 * a value added to one must be added to the other.
 */
#include "shell/song_snapshot.h"

#include <cstring>

#include "engine/halt.h"
#include "engine/locate.h"
#include "files/file_buffer.h"
#include "files/song_file.h"
#include "files/track_files.h"

namespace qvx::shell {

namespace {

// The name is copied as kNameLength raw bytes without a terminator; set_row adds it again.
SongSnapshot::Row row_values(const ArrangementRow& r) {
  SongSnapshot::Row v{r.end, r.pattern, r.stop, r.transpose, r.muted_tracks, r.pickup, {}};
  std::memcpy(v.name, r.name, kNameLength);
  return v;
}

void set_row(ArrangementRow& r, const SongSnapshot::Row& v) {
  r.end = v.end;
  r.pattern = v.pattern;
  r.stop = v.stop;
  r.transpose = v.transpose;
  r.muted_tracks = v.muted_tracks;
  r.pickup = v.pickup;
  std::memcpy(r.name, v.name, kNameLength);
  r.name[kNameLength] = '\0';
}

}  // namespace

SongSnapshot take_song_snapshot(const EngineState& s) {
  SongSnapshot snap;
  // The song's own settings stay with the window; the file's bytes need some.
  snap.song = song_file_bytes(s, SongSettings{});
  const Pattern& takes = s.track_params.load()[kTakesPattern];
  FileWriter out;
  out.create_in_memory(snap.takes);
  write_pattern_tracks(out, takes);
  (void)out.commit();
  std::memcpy(snap.takes_name, takes.name, kNameLength);
  const ArrangementRow* rows = s.arrangement;
  snap.parallel_row = row_values(rows[kParallelRow]);
  snap.takes_row = row_values(rows[kTakesRow]);
  snap.current_pattern = s.current_pattern;
  snap.current_track = s.current_track;
  snap.auto_punch = s.auto_punch;
  snap.song_position = s.song_position;
  return snap;
}

FileResult restore_song_snapshot(EngineState& s, const SongSnapshot& snap) {
  // One halt over the whole: the engine plays neither the song without its
  // takes nor the takes at stale cursors.
  Halt halt{};
  if (FileResult refused = halt_for_loading(s, halt); !refused.ok()) return refused;
  // load_song_bytes needs somewhere to put settings; they are dropped, as the snapshot was written
  // with default ones.
  SongSettings unused;
  const FileResult r = load_song_bytes(s, unused, snap.song.data(), snap.song.size());
  if (!r.ok()) {
    // Each return after a successful halt must resume the engine, with the running state it had
    // before.
    resume_engine(s, halt.was_running);
    return r;
  }
  // The takes, read back as a pattern file's tracks are; they fit the
  // blocks they held before.
  Pattern& takes = s.track_params.load()[kTakesPattern];
  FileReader in;
  in.open_bytes(snap.takes.data(), snap.takes.size());
  // The free blocks are counted here, after the song has loaded and taken its share.
  BlockBudget budget{s.pool.free_block_count, 0, 1};
  ReadLog log;
  for (TrackParams& t : takes.tracks) {
    std::uint8_t data = 0;
    if (!in.u8(data)) break;
    // A zero byte stands alone, with no record after it, so the next byte belongs to the next
    // track.
    if (data == 0) continue;
    StagedTrack st;
    if (read_track_record(in, budget, st, log) != ReadFault::none || !install_track(s.pool, st, t)) break;
    end_track_rebuild(t);
  }
  std::memcpy(takes.name, snap.takes_name, kNameLength);
  takes.name[kNameLength] = '\0';
  ArrangementRow* rows = s.arrangement;
  set_row(rows[kParallelRow], snap.parallel_row);
  set_row(rows[kTakesRow], snap.takes_row);
  s.current_pattern = snap.current_pattern;
  s.current_track = snap.current_track;
  s.auto_punch = snap.auto_punch;
  // Comes after the tracks are rebuilt and before the engine resumes, so that it plays from
  // cursors set on the restored song.
  place_cursors(s, snap.song_position);
  resume_engine(s, halt.was_running);
  return r;
}

}  // namespace qvx::shell
