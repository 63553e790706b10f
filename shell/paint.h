#pragma once
// Painting the main window: the region tree's frames, captions and
// symbols, the value fields, the transport displays, the arrangement list
// and the track list rows. Painting reads the model and the tree and
// changes nothing. Colours come from the system palette; sizes from the
// units, so the window scales with the zoom step and stays crisp at any
// device pixel ratio.

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPalette>
#include <QRect>
#include <string>

#include "engine/engine_state.h"
#include "shell/layout.h"
#include "shell/track_list.h"

class QPainter;

namespace qvx::shell {

// The fonts of a zoom step, from the system font.
struct Fonts {
  QFont small;       // captions, headers, the row mute numbers
  QFont normal;      // value fields and lists
  QFont bold_fixed;  // positions and the tempo
  QFont menu;        // the menu bar and the window's menus: the system font to the row unit
};
Fonts make_fonts(const Units& u, const QFont& system);

// Pictures of the texts painted, so that a repaint blits them instead of
// laying out and rasterising every glyph again (the window's texts repeat:
// digits, "NO", port letters, names). Cleared when the fonts or the palette
// change; bounded.
class TextCache {
 public:
  enum FontId { kSmall = 0, kNormal = 1, kFixed = 2 };
  // Draws `text` aligned in `r` as QPainter::drawText would; from the cache
  // when the painter paints pixels (on a recording device, directly).
  void draw(QPainter& p, const QRect& r, int flags, const QString& text, const QFont& font, FontId id,
            const QColor& colour);
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    QPixmap picture;
    int width = 0, height = 0;  // logical size, one pixel of margin each side
  };
  static constexpr std::size_t kMaxEntries = 4096;
  QHash<QString, Entry> entries_;
};

struct PaintInput {
  const EngineState& s;
  const RegionTree& tree;
  const Units& u;
  const Fonts& fonts;
  const QPalette& palette;
  int track_scroll = 0;            // first visible track row, 0-8
  bool simple_bar_display = false;
  int grid_step = 48;              // the song's grid step in ticks
  int held_region = region::kNone; // a field shown highlighted while its button is held
  int pressed_region = region::kNone;  // a button shown pressed while its key is down
  TextCache* text_cache = nullptr;  // null: every text laid out anew
  std::int32_t shown_position = kSongStart;  // the position field's value
  const std::array<Meter, kTracks>* meters = nullptr;  // the track activity meters
  const Meter* input_meter = nullptr;                  // the MIDI input meter
  int drag_track = -1;  // a track dragged: its row's frame follows the pointer
  Rect drag_frame{};
  int external_tempo = 0;  // under external sync: the measured tempo shown (0: none yet)
  std::uint8_t missing_ports = 0;  // bit p: port p's chosen device is not there ("A!" in the track list)
  bool missing_input = false;      // the input's chosen device is not there ("IN!" in the MIDI Thru field)
};

// The rectangles of a track's activity meter (visible row `line`) and of
// the MIDI input meter.
Rect track_meter_rect(const Rect& mute_column, const Units& u, int line) noexcept;
Rect input_meter_rect(const Rect& thru_field) noexcept;
// The tempo the tempo field shows: the tempo track's at the position when
// it is on, the song tempo otherwise.
int shown_tempo(const EngineState& s) noexcept;

// Paints every region that intersects `dirty`, in the window's order.
void paint_plane(QPainter& p, const PaintInput& in, const QRect& dirty);

// Texts of the displays, shared with the tests.
std::string position_text(const EngineState& s, std::int32_t position, int grid_step, bool simple_bar_display);
std::string duration_text(const EngineState& s, std::int32_t start, std::int32_t length, int grid_step);
std::string tempo_text(int tempo);
std::string clock_text(const EngineState& s, std::int32_t position);
// The cell texts of a track list row (t is 0-23 of pattern p).
struct TrackRowTexts {
  std::string number, mute, transpose, name, loop, delay, compress, velocity, quantize, channel, port;
};
TrackRowTexts track_row_texts(const EngineState& s, int pattern, int track);

}  // namespace qvx::shell
