#pragma once
// The event list as a view of the window's work area: over a track, the
// tempo chain (the tempo track editor) or the signature chain (the
// signature track editor), with the editor frame's button bar, clicks,
// keys and tick.

#include <memory>

#include "editors/dialogs/editor_dialogs.h"
#include "editors/frame.h"
#include "shell/work_view.h"

namespace qvx::editors {

// Enters the editor on the current track (or the chain) and returns its
// view; nullptr with the refusal in `refusal` when it may not open.
std::unique_ptr<shell::WorkView> open_event_list(shell::ViewHost& host, ChainKind kind, EditorMemory& memory,
                                                 EditorDialogs& dialogs, const Message** refusal);

}  // namespace qvx::editors
