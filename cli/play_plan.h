#pragma once
// What `qvx play` decides before it plays: which device a name means, where
// playback starts, and at which position the material ends. Program thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_state.h"
#include "platform/midi_service.h"

namespace qvx::cli {

// A device choice for a name: the exact name first, else the one device
// whose name contains it. `choice` is 1-based (0 "No device" is never the
// result); without a match `candidates` lists what matched (none, or several).
struct DeviceMatch {
  int choice = 0;
  std::vector<std::string> candidates;
};
DeviceMatch match_device(const std::vector<platform::DeviceInfo>& devices, const std::string& name);

// A start position as typed: raw ticks ("3072") or bar:beat[:tick] with bar
// and beat from 1 and tick from 0 within the beat ("2:3", "5:1:96"), as
// `qvx dump` prints positions.
struct PositionText {
  bool musical = false;
  std::int32_t ticks = 0;
  std::int32_t bar = 0, beat = 0, tick = 0;
};
// Ticks may lie past the end of the time line here; resolve_position says so.
std::optional<PositionText> parse_position(std::string_view text);
// The song position under the signature chain, or why there is none: the
// beat or tick lies outside its bar or beat, or the position beyond the end
// of the time line.
enum class PositionFault { none, outside_bar, past_end };
struct ResolvedPosition {
  std::int32_t position = 0;
  PositionFault fault = PositionFault::none;
  bool operator==(const ResolvedPosition&) const = default;
};
ResolvedPosition resolve_position(const MetaChain& signature, const PositionText& p);
// The usage message for a fault of --from.
std::string position_problem(PositionFault fault);

// The material's last sounding tick when playing from `position` in the
// record's mode (`song_mode`): -1 when nothing is left to play, kEndless when
// a looping track never lets it end.
//  - Pattern mode: the last event over the current pattern's tracks that
//    hold data, each moved by its delay.
//  - Song mode: from the row that plays at `position` up to the row before
//    the next stop row (where the engine stops by itself), the last row whose
//    pattern holds material ends it: at its last event, or at its switch
//    point when that comes first or one of its tracks loops. Events of the
//    parallel pattern count at their own positions.
inline constexpr std::int32_t kEndless = INT32_MAX;
std::int32_t material_end(const EngineState& s, std::int32_t position) noexcept;

}  // namespace qvx::cli
