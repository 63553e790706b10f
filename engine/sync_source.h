#pragma once
// Where the song's time comes from: the engine's own clock, an external MIDI
// clock on the input, or the JACK transport, followed or led (as timebase
// master). One choice for the window, the settings file and qvx; the engine
// reads `EngineState::sync_source`, and `ext_sync` stays what the MIDI clock
// follower and the code before it read (set exactly when the MIDI clock is chosen).

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/engine_state.h"

namespace qvx {

enum class SyncSource : std::uint8_t { internal = 0, midi_clock = 1, jack_follow = 2, jack_lead = 3 };
inline constexpr int kSyncSources = 4;

struct SyncSourceName {
  SyncSource source;
  std::string_view key;      // in the settings file and on qvx's command line
  std::string_view caption;  // as the window shows it
};
inline constexpr SyncSourceName kSyncSourceNames[kSyncSources] = {
    {SyncSource::internal, "internal", "Internal"},
    {SyncSource::midi_clock, "midi-clock", "MIDI clock"},
    {SyncSource::jack_follow, "jack-follow", "JACK follow"},
    {SyncSource::jack_lead, "jack-lead", "JACK lead"},
};
static_assert(sizeof(kSyncSourceNames) / sizeof(kSyncSourceNames[0]) == kSyncSources);

constexpr std::string_view sync_source_key(SyncSource s) noexcept {
  return kSyncSourceNames[static_cast<int>(s) % kSyncSources].key;
}
constexpr std::string_view sync_source_caption(SyncSource s) noexcept {
  return kSyncSourceNames[static_cast<int>(s) % kSyncSources].caption;
}
constexpr std::optional<SyncSource> parse_sync_source(std::string_view key) noexcept {
  for (const SyncSourceName& n : kSyncSourceNames)
    if (n.key == key) return n.source;
  return std::nullopt;
}
// The menu items of the Synchronization pop-up, one a source.
constexpr std::optional<SyncSource> sync_source_of_command(int id) noexcept {
  switch (id) {
    case 3211: return SyncSource::internal;
    case 3212: return SyncSource::midi_clock;
    case 3238: return SyncSource::jack_follow;
    case 3239: return SyncSource::jack_lead;
    default: return std::nullopt;
  }
}

constexpr bool is_jack_transport(SyncSource s) noexcept {
  return s == SyncSource::jack_follow || s == SyncSource::jack_lead;
}

// Any thread: the choice in force (a damaged value reads as internal).
inline SyncSource sync_source(const EngineState& s) noexcept {
  const std::uint8_t v = s.sync_source;
  return v < kSyncSources ? static_cast<SyncSource>(v) : SyncSource::internal;
}
// Program thread: the choice, with `ext_sync` set exactly for the MIDI clock.
inline void set_sync_source(EngineState& s, SyncSource source) noexcept {
  s.ext_sync = source == SyncSource::midi_clock ? 1 : 0;
  s.sync_source = static_cast<std::uint8_t>(source);
  // The transport waits for us at a start or a locate only while we follow it.
  if (s.transport_link != nullptr) s.transport_link->set_following(source == SyncSource::jack_follow);
}

}  // namespace qvx
