#pragma once
// The step position field as the grid and the event list draw it: the
// caption at its left, the position right-aligned, so that the parts of the
// position sit where a click steps them.

#include <QPainter>
#include <QPalette>

#include "editors/eventlist/list_rows.h"
#include "shell/layout.h"

namespace qvx::editors {

void paint_step_field(QPainter& p, const shell::Rect& r, const RowFormat& f, const QPalette& pal, int char_width);

}  // namespace qvx::editors
