#include "editors/grid/grid_painter.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "model/chain_edit.h"

namespace qvx::editors {

namespace {

const QColor kBarPen(0, 0, 0);
const QColor kSnapPen(192, 192, 192);
const QColor kBarNumber(255, 0, 0);
const QColor kOrange(255, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kUnselected(128, 128, 128);

std::int32_t time_of(const Event* e) noexcept { return static_cast<std::int32_t>(event_time(e)); }

// The minimum distance in pixel rows between two thin lines.
int min_gap(int tpp) noexcept { return tpp <= 11 ? 0 : tpp <= 31 ? 1 : 2; }

// The bar lines, the beats and the snap steps; the rows and numbers of the
// bars go to `numbers`, which are written over the notes afterwards.
void paint_bars(QPainter& p, const GridPaint& in, std::vector<std::pair<int, int>>& numbers) {
  const GridGeometry& g = *in.g;
  const GridValues& v = *in.v;
  const std::int32_t view_end = v.view_start + g.grid_height * v.ticks_per_pixel;
  const std::vector<BarLine> lines =
      bar_lines(*in.signature, in.song_offset, v.view_start, view_end, in.snap_ticks, v.hide_groove);
  const int l = g.left, r = g.note_right();
  int last_row = -1000;
  QPen dotted(kBarPen);
  dotted.setStyle(Qt::DotLine);
  for (const BarLine& b : lines) {
    const int y = row_of(g, v, b.time);
    if (y < g.grid_top || y >= g.grid_bottom()) continue;
    if (b.kind == GridLine::bar) {
      p.setPen(kBarPen);
      p.drawLine(l, y, r, y);
      last_row = y;
      numbers.push_back({y, b.bar});
      continue;
    }
    if (y - last_row <= min_gap(v.ticks_per_pixel)) continue;
    p.setPen(b.kind == GridLine::beat ? dotted : QPen(kSnapPen));
    p.drawLine(l, y, r, y);
    last_row = y;
  }
}

// Each bar's number just below its line at the left edge, over a plate of
// the grid's white as tight as its digits, so that a note in the first
// columns neither hides it nor runs through it.
void paint_bar_numbers(QPainter& p, const GridPaint& in, const std::vector<std::pair<int, int>>& numbers) {
  const GridGeometry& g = *in.g;
  p.setFont(in.font);
  const QFontMetrics fm(in.font);
  for (const auto& [y, bar] : numbers) {
    if (y + g.char_height / 2 >= g.grid_bottom()) continue;
    const QString text = QString::number(bar);
    const QRect ink = fm.tightBoundingRect(text);
    // The digits' top two pixels below the bar line.
    const QPoint at(g.left + 2 - ink.left(), y + 3 - ink.top());
    p.fillRect(ink.translated(at).adjusted(-1, -1, 1, 1), QColor(255, 255, 255));
    p.setPen(kBarNumber);
    p.drawText(at, text);
  }
}

void paint_notes(QPainter& p, const GridPaint& in) {
  const GridGeometry& g = *in.g;
  const GridValues& v = *in.v;
  const int tpp = v.ticks_per_pixel;
  const std::int32_t view_end = v.view_start + g.grid_height * tpp;
  const int rw = g.row_width;
  const int w = rw < 4 ? std::max(rw - 1, 1) : rw - 3;
  const int min_h = std::max(g.char_height / 8, 1);
  const int last_pitch = v.lowest_pitch + g.visible_pitches() - 1;
  Event* from = find_at_or_after(in.first, std::max<std::int32_t>(v.view_start - tpp * 768, 0));
  for (Event* e = from; e != nullptr && is_event_kind(event_kind(e)) && time_of(e) <= view_end; e = next_event(e)) {
    if (!is_note_start(e)) continue;
    const int pitch = event_data1(e);
    if (pitch < v.lowest_pitch || pitch > last_pitch) continue;
    const NoteStop ns = note_stop_of(e);
    const bool open = ns.open != 0 || event_kind(ns.stop) == EV_END;
    int top = row_of(g, v, time_of(e));
    int bottom = open ? g.grid_bottom() : row_of(g, v, time_of(ns.stop));
    if (bottom - top < min_h) bottom = top + min_h;
    if (bottom < g.grid_top || top >= g.grid_bottom()) continue;
    const int full = bottom - top;
    const int ct = std::max(top, g.grid_top), cb = std::min(bottom, g.grid_bottom());
    const int x = column_x(g, v, pitch) + 1;
    const bool selected = !open && note_mark(ns.stop, kMarkSelected);
    p.fillRect(QRect(x, ct, w, cb - ct), selected ? QColor(0, 0, 0) : kUnselected);
    if (rw > 4) {
      const int vel_end = top + event_data2(e) * full / 128;
      const int vb = std::min(vel_end, cb);
      if (vb > ct) {
        p.setPen(Qt::white);
        p.drawLine(x + w / 2, ct, x + w / 2, vb - 1);
      }
    }
  }
}

void paint_lane(QPainter& p, const GridPaint& in) {
  const GridGeometry& g = *in.g;
  const GridValues& v = *in.v;
  const int lane = v.lane_type;
  const int lw = g.lane_width();
  if (lw <= 4) return;
  const int tpp = v.ticks_per_pixel;
  const std::int32_t view_end = v.view_start + g.grid_height * tpp;
  const int h = std::max(g.char_height / 8, 1);
  const int right = g.right() - 1;
  // The middle value's line, where the wheel and the controllers rest.
  for (Event* e = find_at_or_after(in.first, v.view_start); e != nullptr && is_event_kind(event_kind(e)) &&
                                                             time_of(e) <= view_end;
       e = next_event(e)) {
    if (!in_lane(e, lane)) continue;
    const int value = lane_value(e, lane);
    int len = value * (lw - 3) / 128;
    if (lane == kLaneVelocity) len = std::max(len, 1);
    if (len <= 0) continue;
    QColor c;
    if (lane >= kLanePitchWheel) {
      c = value < 64 ? kOrange : value == 64 ? QColor(0, 0, 0) : kRed;
    } else {
      bool selected = false;
      if (lane == kLaneVelocity) {
        const NoteStop ns = note_stop_of(e);
        selected = ns.open == 0 && event_kind(ns.stop) != EV_END && note_mark(ns.stop, kMarkSelected);
      }
      c = selected ? QColor(0, 0, 0) : value == 127 ? kRed : kUnselected;
    }
    const int y = row_of(g, v, time_of(e));
    if (y < g.grid_top || y >= g.grid_bottom()) continue;
    p.fillRect(QRect(right - len + 1, y, len, std::min(h, g.grid_bottom() - y)), c);
  }
}

// The octave labels' font and where they go: in the white part of the
// keys below the black ones, clear of every outline by `gap` pixels. The C
// key alone when a label of a readable size fits it; at narrow columns the
// C and D keys together, and when even that strip is too low for a
// readable label it rises over the black keys' ends. Wherever a label
// crosses a line it lies on a plate of its key's colour.
struct OctaveLabels {
  QFont font;
  int gap = 1;
  bool plate = false;
};

OctaveLabels octave_labels(const QFont& base, int row_width, int keyboard_height) {
  static OctaveLabels cached;
  static QString cached_key;
  const QString key = base.key() + QStringLiteral("/%1/%2").arg(row_width).arg(keyboard_height);
  if (key == cached_key) return cached;
  OctaveLabels r;
  r.gap = std::max(1, keyboard_height / 16);
  const int strip = keyboard_height - (keyboard_height / 3) * 2 - 1 - 2 * r.gap;
  constexpr int kReadableCap = 5;
  // The largest size whose capitals and digits fit `width` x `height`.
  auto largest = [&](int width, int height) {
    QFont f = base;
    int px = std::max(QFontInfo(base).pixelSize(), 4);
    for (; px > 4; --px) {
      f.setPixelSize(px);
      const QFontMetricsF fm(f);
      if (fm.horizontalAdvance(QStringLiteral("C8")) <= width && fm.capHeight() <= height) break;
    }
    f.setPixelSize(px);
    return f;
  };
  auto cap = [](const QFont& f) { return QFontMetricsF(f).capHeight(); };
  const int c_width = 3 * row_width / 2 - 2 * r.gap - 1, cd_width = 7 * row_width / 2 - 2 * r.gap - 1;
  r.font = largest(c_width, strip);
  if (cap(r.font) < kReadableCap) {
    const QFont wide = largest(cd_width, std::max(strip, std::min(kReadableCap, keyboard_height - 2 * r.gap - 2)));
    if (cap(wide) > cap(r.font)) {
      r.font = wide;
      r.plate = true;
    }
  }
  cached = r;
  cached_key = key;
  return r;
}

void paint_keyboard(QPainter& p, const GridPaint& in) {
  const GridGeometry& g = *in.g;
  const GridValues& v = *in.v;
  const int rw = g.row_width;
  const int kt = g.keyboard_top, kh = g.keyboard_height;
  p.save();
  p.setClipRect(QRect(g.left, kt, g.note_area_width, kh));
  // White keys: an octave of 12 columns, C E F B one and a half wide, D G A two.
  static constexpr int kWhiteStart2[7] = {0, 3, 7, 10, 13, 17, 21};  // in half columns from C
  static constexpr int kWhiteWidth2[7] = {3, 4, 3, 3, 4, 4, 3};
  static constexpr int kWhitePitch[7] = {0, 2, 4, 5, 7, 9, 11};
  const int octave0 = v.lowest_pitch / 12;
  const int last = v.lowest_pitch + g.visible_pitches();
  const int marker = v.key_marker_column;
  const OctaveLabels labels = octave_labels(in.font, rw, kh);
  const QFontMetricsF label_metrics(labels.font);
  p.setFont(labels.font);
  for (int oct = octave0; oct * 12 <= last; ++oct) {
    const int cx = column_x(g, v, oct * 12);
    for (int k = 0; k < 7; ++k) {
      const QRect r(cx + kWhiteStart2[k] * rw / 2, kt, kWhiteWidth2[k] * rw / 2, kh - 1);
      const bool marked = marker != kNoKeyMarker && oct * 12 + kWhitePitch[k] == marker;
      p.fillRect(r, marked ? QColor(0, 0, 0) : QColor(255, 255, 255));
      p.setPen(QColor(0, 0, 0));
      p.drawRect(r);
    }
    for (int k : {1, 3, 6, 8, 10}) {
      const int pitch = oct * 12 + k;
      const bool marked = marker == pitch;
      p.fillRect(QRect(column_x(g, v, pitch), kt, rw, (kh / 3) * 2), marked ? QColor(255, 255, 255) : QColor(0, 0, 0));
      if (marked) {
        p.setPen(QColor(0, 0, 0));
        p.drawRect(QRect(column_x(g, v, pitch), kt, rw - 1, (kh / 3) * 2 - 1));
      }
    }
    // The octave's label on its C: C4 for 60, -1 for the lowest; its
    // digits stand on a baseline `gap` pixels above the bottom outline.
    if (oct * 12 >= v.lowest_pitch && oct * 12 < last) {
      const QString label = oct == 0 ? QStringLiteral("-1") : QStringLiteral("C%1").arg(oct - 1);
      const QPointF at(cx + 1 + labels.gap, kt + kh - 1 - labels.gap);
      if (labels.plate) {
        const bool marked = marker == oct * 12;
        // Down to the bottom outline, so that no stub of the line between C
        // and D stays under the digits.
        const qreal top = at.y() - label_metrics.capHeight() - 1;
        const QRectF ink(at.x() - 1, top, label_metrics.horizontalAdvance(label) + 1, kt + kh - 1 - top);
        p.fillRect(ink, marked ? QColor(0, 0, 0) : QColor(255, 255, 255));
      }
      p.setPen(kBarNumber);
      p.drawText(at, label);
    }
  }
  p.restore();
}

void paint_drag(QPainter& p, const GridPaint& in) {
  const GridMouse* m = in.mouse;
  if (m == nullptr) return;
  const GridGeometry& g = *in.g;
  const GridValues& v = *in.v;
  QPen pen(in.palette.color(QPalette::Highlight));
  pen.setWidth(std::max(1, g.char_width / 7));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (m->gesture()) {
    case GridGesture::move: {
      // Every selected note's outline at its new place.
      const std::int32_t view_end = v.view_start + g.grid_height * v.ticks_per_pixel;
      const std::int32_t from = std::max<std::int32_t>(v.view_start - m->shift() - v.ticks_per_pixel * 768, 0);
      for (Event* e = find_at_or_after(in.first, from);
           e != nullptr && is_event_kind(event_kind(e)) && time_of(e) + m->shift() <= view_end; e = next_event(e)) {
        if (!is_note_start(e)) continue;
        const NoteStop ns = note_stop_of(e);
        if (ns.open != 0 || event_kind(ns.stop) == EV_END || !note_mark(ns.stop, kMarkSelected)) continue;
        const int pitch = event_data1(e) + m->transpose();
        const int top = row_of(g, v, time_of(e) + m->shift()), bottom = row_of(g, v, time_of(ns.stop) + m->shift());
        p.drawRect(QRect(column_x(g, v, pitch), top, g.row_width - 1, std::max(bottom - top, 1)));
      }
      break;
    }
    case GridGesture::length: {
      const int top = row_of(g, v, m->note_time()), bottom = row_of(g, v, m->note_time() + m->length());
      p.drawRect(QRect(column_x(g, v, m->note_pitch()), top, g.row_width - 1, std::max(bottom - top, 1)));
      break;
    }
    case GridGesture::band: {
      const int y0 = row_of(g, v, m->band_time0());
      const QRect r = QRect(QPoint(m->x0(), y0), QPoint(m->x(), m->y())).normalized();
      p.fillRect(r, QColor(0, 0, 255, 40));
      p.drawRect(r);
      break;
    }
    case GridGesture::splitter: {
      const int x = std::clamp(m->x(), g.left + g.region_width / 2, g.right());
      p.drawLine(x, g.keyboard_top, x, g.grid_bottom());
      break;
    }
    default: break;
  }
}

}  // namespace

void paint_grid(QPainter& p, const GridPaint& in) {
  const GridGeometry& g = *in.g;
  const GridValues& v = *in.v;
  const QPalette& pal = in.palette;
  p.save();
  // The header line and the lane header.
  p.fillRect(QRect(g.left, g.top, g.region_width, g.char_height), pal.color(QPalette::Window));
  p.setFont(in.font);
  p.setPen(pal.color(QPalette::WindowText));
  p.drawText(QRect(g.left + 2, g.top, g.note_area_width - 4, g.char_height), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(in.header));
  const QRect lane_head(g.lane_left() + 1, g.keyboard_top, g.lane_width() - 1, g.keyboard_height);
  p.fillRect(lane_head, pal.color(QPalette::Button));
  p.setPen(pal.color(QPalette::ButtonText));
  p.drawText(lane_head.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(lane_name(v.lane_type)));
  paint_keyboard(p, in);
  // The grid.
  const QRect notes(g.left, g.grid_top, g.note_area_width, g.grid_height);
  const QRect lane(g.lane_left(), g.grid_top, g.lane_width(), g.grid_height);
  p.fillRect(notes, QColor(255, 255, 255));
  p.fillRect(lane, pal.color(QPalette::Base));
  p.setClipRect(notes.united(lane));
  std::vector<std::pair<int, int>> numbers;
  paint_bars(p, in, numbers);
  if (in.first != nullptr) paint_notes(p, in);
  paint_bar_numbers(p, in, numbers);
  if (in.first != nullptr) paint_lane(p, in);
  // The splitter between notes and lane, and the frame.
  p.setPen(pal.color(QPalette::WindowText));
  p.drawLine(g.lane_left(), g.keyboard_top, g.lane_left(), g.grid_bottom());
  if (in.play_row >= g.grid_top && in.play_row < g.grid_bottom()) {
    p.setPen(QPen(QColor(0, 0, 255), 1));
    p.drawLine(g.left, in.play_row, g.note_right(), in.play_row);
  }
  if (in.first != nullptr) paint_drag(p, in);
  p.setClipping(false);
  p.setPen(pal.color(QPalette::Mid));
  p.drawRect(QRect(g.left, g.keyboard_top, g.region_width - 1, g.grid_bottom() - g.keyboard_top - 1));
  p.restore();
}

}  // namespace qvx::editors
