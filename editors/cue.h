#pragma once
// The editors' Cue: playback goes to the cursor event.

#include <optional>

#include "editors/frame.h"
#include "shell/work_view.h"

namespace qvx::editors {

// While following, Cue stops; otherwise playback starts again at the
// cursor event (stopped there, then Pause's toggle). Returns whether the
// engine runs after such a restart; nothing when it stopped or refused.
inline std::optional<bool> cue_at_cursor(shell::ViewHost& host, EditorState& ed) {
  EngineState& s = host.engine_state();
  shell::Transport& t = host.view_transport();
  const shell::TransportPrefs prefs = host.view_transport_prefs();
  if (s.stopped == 0 && ed.follow) {
    host.show(t.stop(prefs, false));
    return std::nullopt;
  }
  if (s.stopped == 0 && !t.stop_now(prefs)) return std::nullopt;
  const std::int32_t at = static_cast<std::int32_t>(event_time(ed.edit_cursor)) + ed.time_origin;
  host.show(t.set_position(at, prefs));
  host.show(t.pause(prefs));
  ed.follow = s.stopped == 0;
  return s.stopped == 0;
}

}  // namespace qvx::editors
