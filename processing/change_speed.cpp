#include "processing/change_speed.h"

#include <algorithm>
#include <cmath>

#include "model/chain_edit.h"
#include "processing/edit_frame.h"
#include "processing/undo.h"

namespace qvx {

namespace {

bool valid_factor(double x) noexcept {
  return std::isfinite(x) && x >= kMinSpeedThousandths / 1000.0 && x <= kMaxSpeedThousandths / 1000.0;
}

}  // namespace

std::uint32_t scaled_time(std::uint32_t t, double x) noexcept {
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
  for (Event* q = tp.first_event; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_event(q))
    set_event_time(q, scaled_time(event_time(q), x));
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
