/*
 * Turns a typed device name and start position into a device choice and a tick, and works out from
 * the engine's record where the sounding material stops. A position takes two steps:
 * parse_position checks only the form of the text and needs no song, then resolve_position walks
 * the signature chain to a tick or to a fault that position_problem words. material_end takes such
 * a tick and scans either the current pattern or the arrangement's rows. Results come back as
 * values; nothing is printed here.
 */
#include "cli/play_plan.h"

#include <algorithm>
#include <charconv>

#include "engine/locate.h"
#include "engine/positions.h"
#include "model/time_base.h"

namespace qvx::cli {

// The exact pass runs over the whole list first, so "Synth" picks the device of that name even
// when "Synth 2" stands before it; of equal names the first wins.
DeviceMatch match_device(const std::vector<platform::DeviceInfo>& devices, const std::string& name) {
  DeviceMatch m;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == name) {
      m.choice = static_cast<int>(i) + 1;
      return m;
    }
  }
  int found = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // An empty name is kept out because find("") succeeds on any string and would make every
    // device a candidate.
    if (name.empty() || devices[i].name.find(name) == std::string::npos) continue;
    m.candidates.push_back(devices[i].name);
    found = static_cast<int>(i) + 1;
  }
  if (m.candidates.size() == 1) {
    m.choice = found;
    m.candidates.clear();
  }
  return m;
}

namespace {

// The whole text must be one decimal number that fits 32 bits. from_chars takes a minus sign but
// no plus sign or leading blank, so callers check the range themselves.
std::optional<std::int32_t> number(std::string_view text) {
  std::int32_t v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

}  // namespace

std::optional<PositionText> parse_position(std::string_view text) {
  PositionText p;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    const auto ticks = number(text);
    if (!ticks || *ticks < 0) return std::nullopt;
    p.ticks = *ticks;
    return p;
  }
  p.musical = true;
  const std::string_view rest = text.substr(colon + 1);
  const std::size_t colon2 = rest.find(':');
  const auto bar = number(text.substr(0, colon));
  const auto beat = number(rest.substr(0, colon2));
  // "5:1:96" splits into 5, 1 and 96; in "2:3" the second colon is npos, so the beat takes all of
  // the rest and the tick is 0. A third colon stays in the tick's text and makes number() refuse
  // it.
  const auto tick = colon2 == std::string_view::npos ? std::optional<std::int32_t>(0) : number(rest.substr(colon2 + 1));
  if (!bar || !beat || !tick || *bar < 1 || *beat < 1 || *tick < 0) return std::nullopt;
  p.bar = *bar;
  p.beat = *beat;
  p.tick = *tick;
  return p;
}

ResolvedPosition resolve_position(const MetaChain& signature, const PositionText& p) {
  constexpr ResolvedPosition kPastEnd{0, PositionFault::past_end};
  constexpr ResolvedPosition kOutsideBar{0, PositionFault::outside_bar};
  if (!p.musical) return p.ticks > kEndOfTimeline ? kPastEnd : ResolvedPosition{p.ticks};
  std::int32_t start = kSongStart;
  // Bars can differ in length, so each is found from the one before; start + 1 keeps the search
  // from returning the same bar again. Leaving at the end of the time line also bounds the walk
  // for a huge bar number.
  for (std::int32_t b = 1; b < p.bar; ++b) {
    start = bar_start_at_or_after(signature, start + 1);
    if (start > kEndOfTimeline) return kPastEnd;
  }
  const Event* sig = signature_at(signature, start);
  const std::int32_t beat = beat_ticks(signature_denominator(sig));
  if (p.beat > signature_numerator(sig) || p.tick >= beat) return kOutsideBar;
  // Beats count from 1 and ticks from 0: with a beat of 192 ticks, 2:3:10 lies 2 * 192 + 10 = 394
  // ticks after the start of bar 2.
  const std::int64_t position = std::int64_t{start} + std::int64_t{p.beat - 1} * beat + p.tick;
  if (position > kEndOfTimeline) return kPastEnd;
  // A signature change inside the bar shortens it.
  if (position >= bar_start_at_or_after(signature, start + 1)) return kOutsideBar;
  return {static_cast<std::int32_t>(position)};
}

std::string position_problem(PositionFault fault) {
  switch (fault) {
    case PositionFault::none:
      return {};
    case PositionFault::outside_bar:
      return "--from names a beat or tick outside its bar";
    case PositionFault::past_end:
      return "--from lies past the end of the time line (tick " + std::to_string(kEndOfTimeline) + ")";
  }
  return {};
}

namespace {

struct PatternEnd {
  std::int32_t last = -1;  // local time of the last sounding event, -1 for none
  bool loops = false;
};

// Local times: a track's event at time t sounds when the pattern's clock
// reads t + delay. A loop that the track clock can still reach never ends.
PatternEnd pattern_material(const Pattern& pattern, std::int32_t local_from) noexcept {
  PatternEnd r;
  for (const TrackParams& tp : pattern.tracks) {
    if (tp.has_data.load_acquire() == 0 || tp.first_event.load() == nullptr) continue;
    Event* last = chain_last_event(tp.first_event);
    if (event_kind(last) == EV_END) continue;
    // The track's own clock runs behind the pattern's by its delay. With loop_end 768 and delay
    // 96, starting at 800 puts the track at 704, so the loop is still ahead; starting at 900 puts
    // it at 804, past it.
    if (tp.loop_end < kNoLoop && tp.loop_end >= local_from - tp.delay) r.loops = true;
    r.last = std::max(r.last, static_cast<std::int32_t>(event_time(last)) + tp.delay);
  }
  return r;
}

}  // namespace

std::int32_t material_end(const EngineState& s, std::int32_t position) noexcept {
  const Pattern* patterns = s.track_params.load();
  if (s.song_mode == 0) {
    const PatternEnd e = pattern_material(patterns[s.current_pattern], position);
    if (e.loops) return kEndless;
    return e.last >= position ? e.last : -1;
  }

  const ArrangementRow* rows = s.arrangement.load();
  std::int32_t end = -1;
  const int first = choose_row(s, position).row;
  for (int i = first; i < kSongRows; ++i) {
    // The stop flag of the first row is not tested, because playback is already inside that row.
    if (i > first && rows[i].stop != 0) break;
    // In 64 bits, as the engine does: row ends and pickups may hold anything.
    const std::int64_t start = row_start(rows, i);
    const std::int64_t switch_at = row_switch_point(rows, i);
    const PatternEnd e =
        pattern_material(patterns[rows[i].pattern], i == first ? to_local(position - start + kSongStart) : 0);
    if (e.last < 0) continue;
    // The switch point belongs to the next row, hence the - 1. A row from 3072 that switches at
    // 6144, with its last event 4000 ticks in, would end at 7072 and is cut to 6143; a loop fills
    // the row up to the same tick.
    const std::int64_t last = e.loops ? switch_at - 1 : std::min(switch_at - 1, start + e.last - kSongStart);
    end = std::max(end, static_cast<std::int32_t>(std::clamp<std::int64_t>(last, -1, kEndOfTimeline)));
  }
  // The parallel pattern plays at song positions; its loops do not hold the song open.
  if (const ArrangementRow* par = s.parallel_row.load(); par != nullptr) {
    const PatternEnd e = pattern_material(patterns[par->pattern], kEndOfTimeline);
    end = std::max(end, e.last);
  }
  return end >= position ? end : -1;
}

}  // namespace qvx::cli
