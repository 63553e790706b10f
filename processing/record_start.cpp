/*
 * Works out where a recording begins and puts the engine state in order for it. start_recording
 * takes its plan from plan_recording, which only reads the state, then puts its questions and
 * halts the engine before it writes anything. Next it sets pattern and offset, readies the takes
 * when cycling and empties the track in replace mode. Only then does it reset the capture
 * pointers, because they come from the free list that the earlier steps change. Raising capture_on
 * and clearing stopped come last.
 */
#include "processing/record_start.h"

#include <algorithm>

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/chain_edit.h"
#include "processing/track_copy.h"
#include "processing/undo.h"

namespace qvx {

namespace {

// With no signature at the position the bar counts as 4/4; a numerator or denominator that cannot
// be used gives one whole note. plan_recording divides by the result.
std::int32_t bar_at(const EngineState& s, std::int32_t position) noexcept {
  const Event* sig = signature_at(s.signature_play, position);
  const int num = sig != nullptr ? signature_numerator(sig) : 4;
  const int den = sig != nullptr ? signature_denominator(sig) : 4;
  if (num <= 0 || den <= 0 || den > kTicksPerWhole) return kTicksPerWhole;
  return bar_ticks(num, den);
}

}  // namespace

void reset_capture(EngineState& s) noexcept {
  s.capture_started = 0;
  s.punch_state = 0;
  s.captured_any = 0;
  s.captured_since_jump = 0;
  s.capture_ok = 1;
  // Capture begins at the free list's head, so whatever takes or frees blocks has to run before
  // this.
  s.pool.capture_block = s.pool.free_head.load();
  s.capture_ptr = s.pool.free_first_event.load();
}

void prepare_takes(EngineState& s, const TrackParams& record_track) noexcept {
  for (TrackParams& t : s.track_params.load()[kTakesPattern].tracks) {
    if (t.has_data != 0) clear_track(s.pool, t);
    copy_playback_parameters(t, record_track);
    // Set after the copy, so a take starts unmuted and without a loop whatever the record track
    // has.
    t.mute = 0;
    t.loop_end = kNoLoop;
  }
  s.take_index = 0;
  s.takes_mask = 0;
  s.takes_full = 0;
}

RecordPlan plan_recording(const EngineState& s, int count_in_bars) noexcept {
  RecordPlan plan;
  const bool song = s.song_mode != 0;
  const bool cycle = s.cycle_on != 0;
  int row = 0;
  std::int32_t row_begin = kSongStart;
  const ArrangementRow* arr = s.arrangement;
  if (song) {
    row = choose_row(s, s.song_position).row;
    row_begin = row_start(arr, row);
  }
  plan.pattern = song ? (s.record_parallel != 0 ? kParallelPattern : arr[row].pattern.load()) : s.current_pattern.load();
  plan.start = cycle ? s.left_locator.load() : kSongStart;
  plan.bar = bar_at(s, row_begin);
  const std::int32_t bar = plan.bar;
  bool whole_bars = true;
  if (song) {
    if (!cycle) {
      const std::int32_t pickup = std::max<std::int32_t>(arr[row].pickup, 0);
      // With a pickup of 1000 and a bar of 768, (1000 + 767) / 768 is 2, so playback starts 1536
      // ticks before the row.
      whole_bars = pickup % bar == 0;
      // The lead-in, taken up to whole bars of the signature at the row start.
      plan.start = row_begin - (pickup + bar - 1) / bar * bar;
    }
    if (s.record_parallel == 0) plan.offset = row_begin - kSongStart;
    if (cycle) plan.locators_outside = s.left_locator < row_begin || s.right_locator > arr[row].end;
  }
  const std::int32_t count_in = std::min<std::int32_t>(std::clamp(count_in_bars, 0, 2) * bar, 3072);
  // No count-in is added to a pickup of broken bars: the rounding above already starts playback
  // early, 536 ticks before a pickup of 1000.
  if (!(song && !cycle && !whole_bars)) plan.start -= count_in;
  plan.start = std::clamp<std::int32_t>(plan.start, 0, kEndOfTimeline);
  return plan;
}

ProcResult start_recording(ProcessContext& c, const RecordStartOptions& o) {
  EngineState& s = c.s;
  const int track = std::clamp<int>(s.current_track, 0, kTracks - 1);
  const RecordPlan plan = plan_recording(s, o.count_in_bars);
  TrackParams& current = track_of(s, s.current_pattern, track);
  // Only the low two bits count, so ports 1 and 5 compare as equal.
  if (o.mixer_shown && (current.port & 3) != (o.mixer_port & 3)) return ProcResult::refused(msg::kMixerPortDiffers);
  bool internal_off = false;
  if (s.internal_record_port != 0) internal_off = !c.ask(msg::kInternalRecording);
  if (plan.locators_outside && !c.ask(msg::kLocatorsOutside)) return ProcResult::cancelled();

  // The locate's part that can fail comes before any change: halted, the
  // notes are released (nothing new starts before the jump), and the pass
  // that served the release must end before the cursors move.
  const Halt halt = halt_engine(s);
  if (halt.paused) (void)request_and_wait(s, s.req_release_all);
  if (!halt.paused || !wait_engine_pass(s)) {
    resume_engine(s, halt.was_running);
    return ProcResult::refused(msg::kEngineNotPaused);
  }
  if (o.mixer_shown && current.has_data == 0) {
    current.channel = kKeepChannel;
    s.thru_channel = kKeepChannel;
  }
  s.auto_punch = 0;
  if (s.internal_record_port != 0) {
    if (internal_off) {
      s.internal_record_port = 0;
    } else {
      s.thru_on = 0;
      s.click_on = 0;
    }
  }
  s.record_pattern = static_cast<std::int16_t>(plan.pattern);
  TrackParams& record_track = track_of(s, plan.pattern, track);
  if (s.cycle_on != 0) {
    prepare_takes(s, record_track);
    // Raised only once the takes are emptied and have their values.
    s.takes_play = 1;
  }
  s.record_offset = plan.offset;

  const Message* warning = nullptr;
  // The undo copy has to precede the clearing. If it cannot be made, that is only a warning and
  // the content is replaced all the same.
  if (o.replace && record_track.has_data != 0) {
    // Nothing is being captured yet, so the copy may use the free head.
    warning = save_track_undo(c, plan.pattern, track);
    begin_track_rebuild(record_track);
    clear_track(s.pool, record_track);
  }

  reset_capture(s);
  place_cursors(s, plan.start);
  clock_out_start(s, s.song_position, o.sync);
  s.click_now = 1;
  s.record_armed = 1;
  s.sysex_bytes_in = 0;
  s.sysex_count = 0;
  s.sysex_open = 0;
  s.song_end_reached = 0;
  s.position_overflow = 0;
  if (s.ext_sync != 0) {
    // The master's start locates; its first clock starts playback and capture.
    s.sync_locate_posted = 1;
  } else if (!o.start) {
    // Nothing is taken before the engine runs: whoever starts it turns
    // the capture on with it.
    s.capture_on_clock = 1;
  } else {
    // The release store keeps the writes above ahead of it, so a thread that acquires capture_on
    // also sees the reset pointers and cursors. Clearing stopped then sets the engine going,
    // whether or not it ran before the halt.
    s.capture_on.store_release(1);
    s.stopped.store_seq_cst(0);
  }
  return ProcResult::done(warning);
}

}  // namespace qvx
