#pragma once
// The grid's drawing: the bar grid with the signature track's bars and
// beats, the notes with their velocity lines, the controller lane and its
// header, the keyboard with its octave labels and key marker, the play
// cursor and what a drag in progress shows.

#include <QFont>
#include <QPalette>
#include <string>

#include "editors/grid/grid_mouse.h"

class QPainter;

namespace qvx::editors {

struct GridPaint {
  const GridGeometry* g = nullptr;
  const GridValues* v = nullptr;
  Event* first = nullptr;             // the edited chain
  const MetaChain* signature = nullptr;
  std::int32_t song_offset = 0;       // chain time + this = the time the signature is found at
  int snap_ticks = 48;
  const GridMouse* mouse = nullptr;   // the drag in progress
  std::string header;                 // the header line
  int play_row = -1;                  // the play cursor's pixel row, -1 none
  QFont font;
  QPalette palette;
};

void paint_grid(QPainter& p, const GridPaint& in);

}  // namespace qvx::editors
