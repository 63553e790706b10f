#pragma once
// The grid editor as a view of the window's work area over the current
// track: its button bar, the zoom and width fields, the step position, the
// mouse, the keys and the tick.

#include <memory>

#include "editors/frame.h"
#include "shell/work_view.h"

namespace qvx::editors {

// Enters the grid on the current track and returns its view; nullptr with
// the refusal in `refusal` when it may not open.
std::unique_ptr<shell::WorkView> open_grid(shell::ViewHost& host, EditorMemory& memory, const Message** refusal);

}  // namespace qvx::editors
