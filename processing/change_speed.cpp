/*
 * Rescales the event times of a track in place. The command and the dialog both end in
 * `change_track_speed`, which saves the undo copy, takes the track from the engine and then works
 * in two passes: first the notes that carry a shift, each with its stop, then the events left
 * over. The chain is sorted before the engine gets it back.
 */
#include "processing/change_speed.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "model/chain_edit.h"
#include "model/note_pairs.h"
#include "processing/edit_frame.h"
#include "processing/undo.h"

namespace qvx {

namespace {

bool valid_factor(double x) noexcept {
  return std::isfinite(x) && x >= kMinSpeedThousandths / 1000.0 && x <= kMaxSpeedThousandths / 1000.0;
}

// A quantized note keeps its played times and its shift apart: both scale,
// so that "NO" afterwards gives back the played timing at the new speed. A
// shift that outgrows its 8 bits (a strong slow-down) is cut, the note then
// lying as near its grid point as can still be undone exactly. An open note
// remembers its shift in steps of 4 only.
void scale_quantized_note(Event* on, Event* stop, double x) noexcept {
  const int shift = stop != nullptr ? note_shift(on, stop) : static_cast<std::int8_t>(shift_on_note(on));
  const std::int64_t played = std::max<std::int64_t>(std::int64_t{event_time(on)} - shift, 0);
  const std::int64_t start = scaled_time(static_cast<std::uint32_t>(played), x);
  const std::int64_t stop_played =
      stop != nullptr ? scaled_time(static_cast<std::uint32_t>(std::max<std::int64_t>(
                                        std::int64_t{event_time(stop)} - shift, 0)),
                                    x)
                      : start;
  // With x = 0.5, a note at 3456 with shift 6 was played at 3450; that scales to 3828, the grid
  // point to 3840, and the new shift is 12.
  std::int64_t moved = std::int64_t{scaled_time(event_time(on), x)} - start;
  // Both scaled times lie on the timeline, so the limits enclose 0 and clamp gets a valid range.
  // They keep start and stop on the timeline after the move; a shift of 200 becomes 127.
  moved = std::clamp<std::int64_t>(moved, std::max<std::int64_t>(-128, -start),
                                   std::min<std::int64_t>(127, kEndOfTimeline - stop_played));
  if (stop == nullptr) moved -= moved & 3;  // toward -infinity, still within the limits
  // Rounding down can pass the lower limit: a start of 5 allows -5, which became -8; adding 4
  // gives -4 and puts the note at 1.
  if (stop == nullptr && start + moved < 0) moved += 4;
  set_shift_on_note(on, static_cast<int>(moved));
  set_event_time(on, static_cast<std::uint32_t>(start + moved));
  if (stop != nullptr) {
    set_shift_on_stop(stop, static_cast<int>(moved));
    set_event_time(stop, static_cast<std::uint32_t>(stop_played + moved));
  }
}

}  // namespace

std::uint32_t scaled_time(std::uint32_t t, double x) noexcept {
  // Signed, since t may lie before the song start: t = 0 at x = 0.5 gives -3072, which is then
  // raised to 0.
  const double d = static_cast<double>(t) - kSongStart;
  const double scaled = std::trunc(kSongStart + d / x);
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, static_cast<double>(kEndOfTimeline)));
}

ProcResult change_track_speed(ProcessContext& c, int pattern, int track, double x) {
  if (!valid_pattern(pattern) || !valid_track(track) || !valid_factor(x)) return ProcResult::invalid();
  if (const Message* m = refuse_track_function(c.s, pattern, track, true)) return ProcResult::refused(*m);
  const Message* warning = save_track_undo(c, pattern, track);
  TrackParams& tp = track_of(c.s, pattern, track);
  if (!edit_frame_begin(c.s, pattern, track)) return ProcResult::refused(msg::kEngineNotPaused);
  const NotePairs pairs(tp.first_event);
  std::vector<const Event*> done;
  for (const NotePair& p : pairs.pairs()) {
    const int shift = p.stop != nullptr ? note_shift(p.start, p.stop) : shift_on_note(p.start);
    if (shift == 0) continue;
    scale_quantized_note(p.start, p.stop, x);
    done.push_back(p.start);
    if (p.stop != nullptr) done.push_back(p.stop);
  }
  // std::less orders pointers into different blocks, which a plain < need not do. The search below
  // relies on this order to keep the notes already done from being scaled twice.
  std::sort(done.begin(), done.end(), std::less<const Event*>());
  for (Event* q = tp.first_event; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_event(q))
    if (!std::binary_search(done.begin(), done.end(), q, std::less<const Event*>()))
      set_event_time(q, scaled_time(event_time(q), x));
  // A shift that was cut can leave its note ahead of events it used to follow.
  sort_chain(tp.first_event);
  edit_frame_end(c.s, pattern, track);
  return ProcResult::done(warning);
}

ProcResult change_speed_command(ProcessContext& c, int pattern, int track, double factor) {
  if (!valid_pattern(pattern) || !valid_track(track) || !valid_factor(factor)) return ProcResult::invalid();
  if (const Message* m = refuse_track_function(c.s, pattern, track, true)) return ProcResult::refused(*m);
  if (!c.ask(msg::kChangeSpeed)) return ProcResult::cancelled();
  return change_track_speed(c, pattern, track, factor);
}

ProcResult change_speed_dialog(ProcessContext& c, int pattern, int track, int thousandths) {
  if (thousandths < kMinSpeedThousandths || thousandths > kMaxSpeedThousandths) return ProcResult::invalid();
  return change_track_speed(c, pattern, track, thousandths / 1000.0);
}

}  // namespace qvx
