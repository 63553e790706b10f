/*
 * Writes a track's playback settings into its stored events, so that the settings can be reset
 * without changing what is heard. The small writers share one chain walk, change events in place
 * and neither sort the chain nor halt the engine. The two track commands supply that protection:
 * they run their writing step inside a common sequence of checks, question, undo copy and edit
 * frame.
 */
#include "processing/freeze.h"

#include <algorithm>

#include "engine/velocity.h"
#include "model/note_pairs.h"
#include "processing/edit_frame.h"
#include "processing/undo.h"

namespace qvx {

namespace {

template <class F>
void for_each_event(Event* first, F&& f) {
  // The successor is read only after f returns, so f may rewrite q but must not remove it.
  for (Event* q = first; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_event(q)) f(q);
}

// The common steps of both freeze commands around `work`.
template <class F>
ProcResult freeze_command(ProcessContext& c, int pattern, int track, const Message& question, F&& work) {
  if (!valid_pattern(pattern) || !valid_track(track)) return ProcResult::invalid();
  if (const Message* m = refuse_track_function(c.s, pattern, track, true)) return ProcResult::refused(*m);
  // Asked before the undo copy, so that answering no leaves the earlier undo state alone.
  if (!c.ask(question)) return ProcResult::cancelled();
  const Message* warning = save_track_undo(c, pattern, track);
  TrackParams& tp = track_of(c.s, pattern, track);
  if (!edit_frame_begin(c.s, pattern, track)) return ProcResult::refused(msg::kEngineNotPaused);
  work(tp);
  edit_frame_end(c.s, pattern, track);
  return ProcResult::done(warning);
}

}  // namespace

void freeze_channel(int channel, Event* first) noexcept {
  for_each_event(first, [&](Event* q) {
    const std::uint8_t k = event_kind(q);
    // The high nibble holds the message type and stays: 0x93 with channel 4 becomes 0x94.
    if (is_channel_kind(k)) set_event_kind(q, static_cast<std::uint8_t>((k & 0xF0) | (channel & 0x0F)));
  });
}

void freeze_compress_and_velocity(int compress, int offset, Event* first) noexcept {
  for_each_event(first, [&](Event* q) {
    if (is_note_start(q)) set_event_data2(q, map_velocity(event_data2(q), compress, offset));
  });
}

void freeze_transpose(int offset, Event* first) noexcept {
  for_each_event(first, [&](Event* q) {
    const std::uint8_t k = event_kind(q);
    if (k >= 0x80 && k <= 0xAF)
      set_event_data1(q, static_cast<std::uint8_t>(std::clamp(event_data1(q) + offset, 0, 127)));
  });
}

void freeze_delay(int ticks, Event* first) noexcept {
  for_each_event(first, [&](Event* q) {
    // Summed signed and in 64 bits, so time 10 with delay -30 gives -20 and is limited to 0
    // instead of wrapping to a huge tick.
    const std::int64_t t = std::int64_t{event_time(q)} + ticks;
    set_event_time(q, static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, kEndOfTimeline)));
  });
}

void freeze_playback_parameters(TrackParams& tp) noexcept {
  Event* first = tp.first_event;
  // Playback applies compress and the velocity offset in one step and limits
  // once, so freezing them together keeps what was heard.
  if (tp.compress != 0 || tp.velocity != 0) {
    freeze_compress_and_velocity(tp.compress, tp.velocity, first);
    // Zeroed once written, or playback would apply both a second time.
    tp.compress = 0;
    tp.velocity = 0;
  }
  if (tp.transpose != 0) {
    freeze_transpose(tp.transpose, first);
    tp.transpose = 0;
  }
  if (tp.delay != 0) {
    freeze_delay(tp.delay, first);
    tp.delay = 0;
  }
}

ProcResult freeze_track_quantize(ProcessContext& c, int pattern, int track) {
  ProcResult r = freeze_command(c, pattern, track, msg::kFreezeQuantize, [](TrackParams& tp) {
    for (const NotePair& p : NotePairs(tp.first_event).pairs()) {
      set_shift_on_note(p.start, 0);
      if (p.stop != nullptr) set_shift_on_stop(p.stop, 0);
    }
  });
  // Reset only on success; a refused or cancelled freeze keeps the setting.
  if (r.ok()) track_of(c.s, pattern, track).quantize = 0;
  return r;
}

ProcResult freeze_track_settings(ProcessContext& c, int pattern, int track) {
  return freeze_command(c, pattern, track, msg::kFreezeParameters, [](TrackParams& tp) {
    // Rewriting the same channel changes nothing, so this parameter can stay set.
    if (tp.channel < kKeepChannel) freeze_channel(tp.channel, tp.first_event);
    freeze_playback_parameters(tp);
  });
}

}  // namespace qvx
