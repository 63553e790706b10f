#pragma once
// The event list as a view of the window's work area: over a track, the
// tempo chain (the tempo track editor) or the signature chain (the
// signature track editor), with the editor frame's button bar, clicks,
// keys and tick.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <memory>

#include "editors/dialogs/editor_dialogs.h"
#include "editors/eventlist/list_rows.h"
#include "editors/frame.h"
#include "shell/work_view.h"

namespace qvx::editors {

// Enters the editor on the current track (or the chain) and returns its
// view; nullptr with the refusal in `refusal` when it may not open.
std::unique_ptr<shell::WorkView> open_event_list(shell::ViewHost& host, ChainKind kind, EditorMemory& memory,
                                                 EditorDialogs& dialogs, const Message** refusal);

// The ink of a row of that colour over the palette's list background,
// deep on a light one, light on a dark one.
QColor row_ink(RowColour c, const QPalette& pal);

// The list's font: the largest fixed-pitch font whose characters fit a
// cell `width` x `height`, spaced so that each advances exactly `width`.
// The rows draw each field as a run of its own from the field's cell; an
// advance rounded down to the cell would carry a run into the next field
// (and split a word that spans fields, as "Signature" or a text's words).
QFont list_font(int height, int width);

}  // namespace qvx::editors
