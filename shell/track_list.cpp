/*
 * Applies track-list edits to the EngineState that a playing engine reads at the same time. A
 * column edit is clamped, written to the track and, where they follow it, to the takes and the
 * thru values; then the engine is asked to end old notes, or is halted while the play cursor is
 * placed again. Edits of whole tracks change event chains and go ahead only once the engine has
 * let go of them. A drag is first turned into an action and then run, and drop_track checks for an
 * armed recording on behalf of swap_tracks, which has no such check. The meters use none of this
 * state.
 */
#include "shell/track_list.h"

#include <algorithm>
#include <utility>

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/chain_edit.h"
#include "model/song_tables.h"
#include "model/time_base.h"
#include "processing/edit_frame.h"
#include "processing/track_copy.h"
#include "processing/undo.h"
#include "shell/arrangement.h"
#include "shell/layout.h"

namespace qvx::shell {

namespace {

bool is_current(const EngineState& s, int pattern, int track) noexcept {
  return pattern == s.current_pattern && track == s.current_track;
}

// The takes of a cycle recording follow the record track's parameters.
bool takes_follow(const EngineState& s, int pattern, int track) noexcept {
  return s.takes_play != 0 && pattern == s.record_pattern && track == s.current_track;
}

template <class F>
void for_takes(EngineState& s, F&& set) {
  // Takes without data are written too, so all of them agree with the record track.
  for (int t = 0; t < kTracks; ++t) set(track_of(s, kTakesPattern, t));
}

// A value change that alters what the track's notes go out as (transpose,
// channel, port) or whether it sounds (mute): the engine ends the notes
// started with the old values at the first tick that plays the new ones,
// and notes started since sound on. The request makes sure that has
// happened (also while the transport stands) before the change returns.
void release_changed(EngineState& s) noexcept { (void)request_and_wait(s, s.req_release_changed); }

// A delay or loop change: the track's cursor is placed again, halted.
bool replace_cursor(EngineState& s, int pattern, int track) noexcept {
  release_track_notes(s, pattern, track);
  const Halt h = halt_engine(s);
  // The cursor is touched only when the engine confirmed the pause, but resume_engine runs either
  // way and is told whether the engine was running before.
  if (h.paused) replace_track_cursor(s, pattern, track);
  resume_engine(s, h.was_running);
  return h.paused;
}

}  // namespace

std::optional<TrackColumn> track_column_of(int id) noexcept {
  switch (id) {
    case region::kMute: return TrackColumn::mute;
    case region::kTranspose: return TrackColumn::transpose;
    case region::kCompress: return TrackColumn::compress;
    case region::kVelocity: return TrackColumn::velocity;
    case region::kDelay: return TrackColumn::delay;
    case region::kChannel: return TrackColumn::channel;
    case region::kPort: return TrackColumn::port;
    case region::kLoop: return TrackColumn::loop;
    default: return std::nullopt;
  }
}

int loop_beat_ticks(const EngineState& s) noexcept {
  const bool in_row = s.song_mode != 0 && s.record_parallel == 0;
  const std::int32_t start = in_row ? row_start(s.arrangement.load(), current_row(s)) : kSongStart;
  // The clamp keeps a beat at one tick or more, because column_range and column_value divide by
  // this result.
  return beat_ticks(std::clamp(signature_denominator(signature_at(s.signature_play, start)), 1, kTicksPerWhole));
}

std::int32_t loop_end_for_beats(const EngineState& s, int beats) noexcept {
  if (beats <= 0) return kNoLoop;
  // `loop_end` is the last tick inside the loop, hence the -1. With beats of 480 ticks, 4 beats
  // give kSongStart + 1919, and column_value turns that back into 1920 / 480 = 4.
  return kSongStart + beats * loop_beat_ticks(s) - 1;
}

ColumnRange column_range(const EngineState& s, TrackColumn c) noexcept {
  switch (c) {
    case TrackColumn::mute: return {0, 1, std::nullopt, 1};
    case TrackColumn::transpose: return {-60, 60, 0, 12};
    case TrackColumn::compress: return {-1, 5, 0, 1};
    case TrackColumn::velocity: return {-99, 127, 0, 1};
    case TrackColumn::delay: return {-99, 127, 0, 1};
    case TrackColumn::channel: return {0, kKeepChannel, std::nullopt, 1};
    case TrackColumn::port: return {0, kPorts - 1, std::nullopt, 1};
    case TrackColumn::loop: {
      // 249 bars of 4/4, in beats of the pattern's signature.
      const int den = kTicksPerWhole / loop_beat_ticks(s);
      // A denominator of 8 allows 249 * 8 / 4 = 498 beats; with 2 the division rounds down to 124.
      return {0, 249 * den / 4, 0, 1};
    }
  }
  return {0, 0, std::nullopt, 1};
}

int column_value(EngineState& s, int pattern, int track, TrackColumn c) noexcept {
  const TrackParams& tp = track_of(s, pattern, track);
  switch (c) {
    case TrackColumn::mute: return tp.mute;
    case TrackColumn::transpose: return tp.transpose;
    case TrackColumn::compress: return tp.compress;
    case TrackColumn::velocity: return tp.velocity;
    case TrackColumn::delay: return tp.delay;
    case TrackColumn::channel: return std::min<int>(tp.channel, kKeepChannel);
    case TrackColumn::port: return tp.port & 3;
    case TrackColumn::loop:
      if (tp.loop_end == kNoLoop) return 0;
      // The division drops part beats: a loop set as 3 eighths reads as 1 once the denominator is
      // 4.
      return (tp.loop_end - (kSongStart - 1)) / loop_beat_ticks(s);
  }
  return 0;
}

bool set_column(EngineState& s, int pattern, int track, TrackColumn c, int value) {
  const ColumnRange r = column_range(s, c);
  // Clamped before the narrowing casts below: a velocity of 200 becomes 127, where the cast alone
  // would make it -56.
  const int v = std::clamp(value, r.lo, r.hi);
  TrackParams& tp = track_of(s, pattern, track);
  const bool current = is_current(s, pattern, track);
  const bool takes = takes_follow(s, pattern, track);
  switch (c) {
    // Mute is not copied to the takes, so a take can be muted on its own. It is written before the
    // request, so that the track starts no new note after the release.
    case TrackColumn::mute:
      tp.mute = static_cast<std::uint8_t>(v);
      if (v != 0) release_changed(s);
      return true;
    case TrackColumn::transpose:
      tp.transpose = static_cast<std::int8_t>(v);
      if (takes) for_takes(s, [&](TrackParams& t) { t.transpose = static_cast<std::int8_t>(v); });
      if (current) {
        (void)request_and_wait(s, s.req_release_thru);
        s.thru_transpose = static_cast<std::int8_t>(v);
      }
      release_changed(s);
      return true;
    case TrackColumn::compress:
      tp.compress = static_cast<std::int8_t>(v);
      if (takes) for_takes(s, [&](TrackParams& t) { t.compress = static_cast<std::int8_t>(v); });
      if (current) s.thru_compress = static_cast<std::int8_t>(v);
      return true;
    // Sounding notes need no release here, as a note off is matched by channel and key, not by
    // velocity.
    case TrackColumn::velocity:
      tp.velocity = static_cast<std::int8_t>(v);
      if (takes) for_takes(s, [&](TrackParams& t) { t.velocity = static_cast<std::int8_t>(v); });
      if (current) s.thru_velocity = static_cast<std::int8_t>(v);
      return true;
    // Delay and loop reach neither the takes nor the thru values, and are the two columns that can
    // return false.
    case TrackColumn::delay:
      tp.delay = static_cast<std::int8_t>(v);
      return replace_cursor(s, pattern, track);
    case TrackColumn::loop:
      tp.loop_end = loop_end_for_beats(s, v);
      return replace_cursor(s, pattern, track);
    case TrackColumn::channel:
    case TrackColumn::port: {
      auto write = [&](TrackParams& t) {
        if (c == TrackColumn::channel)
          t.channel = static_cast<std::uint8_t>(v);
        else
          t.port = static_cast<std::uint8_t>(v);
      };
      write(tp);
      if (c == TrackColumn::channel) {
        // An empty track of another pattern takes the same channel, so that
        // a recording there goes out where this one does.
        for (int p = 0; p <= kParallelPattern; ++p)
          if (p != pattern && track_of(s, p, track).has_data == 0) write(track_of(s, p, track));
      }
      if (takes) for_takes(s, write);
      if (current) {
        (void)request_and_wait(s, s.req_release_thru);
        take_thru_parameters(s);
      }
      release_changed(s);
      return true;
    }
  }
  return true;
}

ProcResult delete_track(ProcessContext& c, int pattern, int track) {
  EngineState& s = c.s;
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  TrackParams& tp = track_of(s, pattern, track);
  if (tp.has_data == 0) return ProcResult::done();
  const Message* warning = save_track_undo(c, pattern, track);
  // The chain may go back to the pool only after this succeeds. On a refusal the track keeps its
  // events, although the undo copy has already been attempted.
  if (!edit_frame_begin(s, pattern, track)) return ProcResult::refused(msg::kEngineNotPaused);
  clear_track(s.pool, tp);
  return ProcResult::done(warning);
}

ProcResult make_track_editable(EngineState& s, int pattern, int track) {
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  TrackParams& tp = track_of(s, pattern, track);
  if (tp.has_data != 0) return ProcResult::done();
  std::uint16_t blocks = 0;
  Event* first = write_new_chain(s.pool, nullptr, 0, blocks);
  // With no free block the track is left as it was, and the caller still gets done.
  if (first == nullptr) return ProcResult::done();
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
  set_padded_name(tp.name, " editable");
  edit_frame_end(s, pattern, track);
  return ProcResult::done();
}

ProcResult swap_tracks(EngineState& s, int pattern, int a, int b) {
  if (a == b) return ProcResult::done();
  const Halt h = halt_engine(s);
  if (!h.paused) {
    resume_engine(s, h.was_running);
    return ProcResult::refused(msg::kEngineNotPaused);
  }
  TrackParams& x = track_of(s, pattern, a);
  TrackParams& y = track_of(s, pattern, b);
  // Values are exchanged through load(), one field at a time. In between, both tracks name the
  // same chain, which is why the engine must be halted. A new track parameter needs its own line
  // below, or it stays behind when the tracks swap.
  auto swap_field = [](auto& f, auto& g) {
    const auto t = f.load();
    f = g.load();
    g = t;
  };
  swap_field(x.first_event, y.first_event);
  swap_field(x.current_event, y.current_event);
  swap_field(x.loop_end, y.loop_end);
  std::swap(x.block_count, y.block_count);
  swap_field(x.delay, y.delay);
  swap_field(x.velocity, y.velocity);
  swap_field(x.has_data, y.has_data);
  swap_field(x.channel, y.channel);
  swap_field(x.quantize, y.quantize);
  swap_field(x.mute, y.mute);
  swap_field(x.transpose, y.transpose);
  swap_field(x.compress, y.compress);
  swap_field(x.port, y.port);
  std::swap(x.name, y.name);
  // The notes either track sounded belong to the other index now: all go,
  // and every cursor is placed again.
  const bool located = locate(s, s.song_position);
  resume_engine(s, h.was_running);
  // A refusal here means the cursors were not placed; the tracks have been exchanged all the same.
  return located ? ProcResult::done() : ProcResult::refused(msg::kEngineNotPaused);
}

DropAction drop_action(int from, int to, bool shift, bool ctrl) noexcept {
  // The order of the tests decides: off the list to the left removes whatever key is held, and
  // Shift wins over Ctrl.
  if (to < 0) return DropAction::remove;
  if (to >= kTracks || to == from) return DropAction::none;
  if (shift) return DropAction::swap;
  return ctrl ? DropAction::move : DropAction::copy;
}

ProcResult drop_track(ProcessContext& c, int pattern, int from, int to, DropAction action) {
  EngineState& s = c.s;
  // Tested before the recording check, so a drag that does nothing brings up no message while
  // recording.
  if (action == DropAction::none) return ProcResult::done();
  if (s.record_armed != 0) return ProcResult::refused(msg::kCantWhileRecording);
  switch (action) {
    case DropAction::remove: return delete_track(c, pattern, from);
    case DropAction::swap: return swap_tracks(s, pattern, from, to);
    case DropAction::copy:
    case DropAction::move: {
      const ProcResult r = copy_track(c, TrackRef{pattern, from}, TrackRef{pattern, to}, CopyMode::whole);
      // The source is deleted only after a copy that ended as done, so a refused copy loses
      // nothing.
      if (r.status != ProcResult::Status::done || action == DropAction::copy) return r;
      const ProcResult d = delete_track(c, pattern, from);
      // One result has to speak for both steps: the copy's warning wins if the delete succeeded,
      // otherwise the delete's own result is returned.
      return d.status == ProcResult::Status::done && r.warning != nullptr ? r : d;
    }
    case DropAction::none: break;
  }
  return ProcResult::done();
}

bool meter_tick(Meter& m, Relaxed<std::uint8_t>& activity, std::uint8_t level, int U, int max_length, bool halved,
                int decay) noexcept {
  const int v = level == 128 ? 64 : std::min<int>(level, 127);
  // Worked left to right in integers, so the length grows in steps. Velocity 127 gives 384 / 8 * 8
  // * U / 48 = 8U; a level of 128 counts as 64 and gives 192 * U / 48 = 4U. Velocity 1 gives 0,
  // which the clamp raises to 1.
  int w = (3 * v + 3) / 8 * 8 * U / 48;
  if (halved) w /= 2;
  w = std::clamp(w, 1, std::max(max_length, 1));
  // Activity shorter than the bar stays pending while the bar shrinks, and is taken on the first
  // tick that finds the bar below it. With the bar at 8U, a 4U message shows only after the decay
  // has passed 4U.
  if (activity != 0 && m.length < w) {
    m.length = static_cast<std::int16_t>(w);
    m.colour = level == 128 ? MeterColour::other : level > 126 ? MeterColour::loud : MeterColour::note;
    activity = 0;
    return true;
  }
  if (m.length <= 0) return false;
  m.length = static_cast<std::int16_t>(std::max(m.length - decay, 0));
  return true;
}

}  // namespace qvx::shell
