/*
 * Paints the main window's plane from engine state and layout, and makes the fonts and text
 * strings it shows. paint_plane builds a short-lived Painter that clears the dirty rectangle,
 * walks the layout tree and, for each region near that rectangle, draws the frame and then the
 * contents. Contents come from formatting functions such as position_text and track_row_texts,
 * which read the engine state without changing it. Text normally goes through TextCache, which
 * keeps rendered strings as pictures under a font id, so the painter's current font and the
 * recorded id have to change together.
 */
#include "shell/paint.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "model/song_tables.h"
#include "model/time_base.h"
#include "shell/arrangement.h"
#include "shell/transport.h"

namespace qvx::shell {

namespace {

// The largest pixel size at which the font's line height fits `height`
// and, when given, its widest digit fits `digit_width`.
QFont fitted(QFont f, int height, int digit_width = 0) {
  // Tries sizes from `height` downwards, so the first fit is the largest. 4 pixels is the floor:
  // the loop never tests it, so a font that fits nowhere comes back at 4 even if it is still too
  // tall or too wide.
  int px = std::max(height, 4);
  for (; px > 4; --px) {
    f.setPixelSize(px);
    const QFontMetrics m(f);
    if (m.height() <= height && (digit_width == 0 || m.horizontalAdvance(QLatin1Char('0')) <= digit_width)) break;
  }
  // Needed when the loop runs out: `px` is then 4, while the font still holds the last size tried,
  // 5.
  f.setPixelSize(px);
  return f;
}

// std::string text is read as UTF-8, literals as Latin-1. The second overload also spares literals
// a temporary std::string.
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromLatin1(s); }

// `f` must hold exactly one conversion, and it must be for a long, such as %ld; smaller integers
// are widened by the call. Text beyond 31 characters is cut off by snprintf.
std::string fmt(const char* f, long v) {
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// The palette's roles under the names the layout uses.
struct Colours {
  QColor window, window_text, base, text, face, face_text, grey, white, black, highlight, highlight_text;
  explicit Colours(const QPalette& p)
      : window(p.color(QPalette::Window)),
        window_text(p.color(QPalette::WindowText)),
        base(p.color(QPalette::Base)),
        text(p.color(QPalette::Text)),
        face(p.color(QPalette::Button)),
        face_text(p.color(QPalette::ButtonText)),
        grey(p.color(QPalette::Mid)),
        white(p.color(QPalette::Light)),
        black(p.color(QPalette::Shadow)),
        highlight(p.color(QPalette::Highlight)),
        highlight_text(p.color(QPalette::HighlightedText)) {}
};

// Signal colours of the song-mode caption, the parallel mute and the drop
// switch, chosen to stay readable on the light and the dark palettes.
const QColor kLitYellow(0xF2, 0xC9, 0x1F);
const QColor kLitRed(0xC8, 0x1E, 0x1E);
const QColor kLampGreen(0x00, 0x80, 0x40);
// The meters: dark green for messages other than notes, orange for notes,
// red for the loudest.
const QColor kMeterColours[3] = {QColor(0x00, 0x80, 0x40), QColor(0xFF, 0x80, 0x00), QColor(0xFF, 0x00, 0x00)};

// Draws one paint request and is then thrown away. It keeps references to the QPainter and the
// PaintInput, so both have to outlive it, while the palette's colours are copied once at
// construction.
class Painter {
 public:
  Painter(QPainter& p, const PaintInput& in) : p_(p), in_(in), c_(in.palette), U(in.u.U), V(in.u.V) {}

  void paint(const QRect& dirty) {
    p_.fillRect(dirty, c_.window);
    in_.tree.walk([&](const LayoutRegion& r, int, int) {
      const QRect q = qrect(r.rect);
      // A region is widened by U and V before the test because its caption lies outside its own
      // rectangle, above it and up to U to each side. Without the margin, clearing a strip that
      // holds only a caption would erase it and not draw it again. The root region skips the test.
      if (r.id != region::kRoot && !q.adjusted(-U, -V, U, V).intersects(dirty)) return;
      // The frame goes first: button frames fill their whole rectangle and would cover a label or
      // symbol drawn earlier.
      frame(r);
      contents(r);
    });
    // Last, so that no region paints over the dotted frame.
    drag_frame();
  }

 private:
  // Rect's right and bottom lie one past the last pixel, while QRect::right() and bottom() name
  // the last pixel itself. Going through width and height keeps the two conventions apart.
  static QRect qrect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

  bool find(int id, Rect& out) const { return in_.tree.find_rect(id, out); }

  // The one place that sets a field's font. draw_text hands both p_.font() and font_id_ to the
  // cache, which files pictures under the id alone; a font set directly on p_ would be stored
  // under the wrong id and then reused for other text.
  void use_font(TextCache::FontId id) {
    font_id_ = id;
    p_.setFont(id == TextCache::kSmall ? in_.fonts.small : id == TextCache::kNormal ? in_.fonts.normal : in_.fonts.bold_fixed);
  }
  void draw_text(const QRect& r, int flags, const QString& t) {
    // Callers rely on empty text drawing nothing, as for the blank labels of the simple bar
    // display. It also keeps empty strings out of the cache.
    if (t.isEmpty()) return;
    if (in_.text_cache == nullptr) {
      p_.drawText(r, flags, t);
      return;
    }
    in_.text_cache->draw(p_, r, flags, t, p_.font(), font_id_, p_.pen().color());
  }

  // A name drawn in the current font, or in a smaller size of it when it
  // is wider than `r` (ten wide letters are wider than a name field), so
  // that it neither runs over its neighbours nor loses letters.
  void draw_name(const QRect& r, int flags, const QString& t) {
    QFont f = p_.font();
    if (QFontMetrics(f).horizontalAdvance(t) <= r.width()) {
      draw_text(r, flags, t);
      return;
    }
    // Steps down one pixel at a time from the field's own size, so the font must have been given a
    // pixel size, as fitted() does. At 4 pixels it stops even if the name is still too wide; the
    // clip below then cuts it at the edges of `r`.
    for (int px = f.pixelSize() - 1; px >= 4; --px) {
      f.setPixelSize(px);
      if (QFontMetrics(f).horizontalAdvance(t) <= r.width()) break;
    }
    // Rare: drawn directly rather than kept in the cache under the field's font.
    p_.save();
    // This bypasses use_font on purpose: save and restore bring back the field's font, so font_id_
    // still matches p_.font() afterwards.
    p_.setFont(f);
    p_.setClipRect(r, Qt::IntersectClip);
    p_.drawText(r, flags, t);
    p_.restore();
  }

  // The end coordinate is exclusive in both helpers: hline(10, 14, ...) covers pixels 10 to 13.
  // fillRect is used so that the current pen and its width play no part.
  void hline(int x0, int x1, int y, const QColor& c) { p_.fillRect(QRect(x0, y, x1 - x0, 1), c); }
  void vline(int x, int y0, int y1, const QColor& c) { p_.fillRect(QRect(x, y0, 1, y1 - y0), c); }

  // Draws the border of a region, and for buttons and lamps the surface too. A line frame does not
  // fill its inside; value(), spaced() and the list painters do that later, staying one pixel
  // inside.
  void frame(const LayoutRegion& r) {
    const Rect& a = r.rect;
    switch (r.frame_style) {
      case FrameStyle::line:
        if (r.framed) {
          // A non-zero look gives a sunken edge, grey at the top left and white at the bottom
          // right. Otherwise the four sides are black.
          const QColor tl = r.look != 0 ? c_.grey : c_.black;
          const QColor br = r.look != 0 ? c_.white : c_.black;
          hline(a.left, a.right, a.top, tl);
          vline(a.left, a.top, a.bottom, tl);
          hline(a.left, a.right, a.bottom - 1, br);
          vline(a.right - 1, a.top, a.bottom, br);
        }
        break;
      case FrameStyle::button: {
        const bool pressed = button_state(r.id);
        QColor face = c_.face;
        // A pressed transport button sits visibly lower than the others.
        if (pressed && transport_button(r.id)) face = c_.face.darker(118);
        // These two override the pressed shade. The drop switch has a signal colour in both
        // states, the song mode button only while song mode is on.
        if (r.id == region::kSongMode && in_.s.song_mode != 0) face = kLitYellow;
        if (r.id == region::kDropIn) face = in_.s.record_armed != 0 ? kLitRed : kLitYellow.lighter(130);
        p_.fillRect(qrect(a), face);
        p_.setPen(c_.black);
        // One less in width and height because drawRect with a one-pixel pen covers one pixel more
        // than the rectangle's size. The full size would spill over the right and bottom edges.
        p_.drawRect(QRect(a.left, a.top, a.width() - 1, a.height() - 1));
        // Swapping the light and the dark edge is what makes a button look pushed in.
        const QColor tl = pressed ? c_.grey : c_.white, br = pressed ? c_.white : c_.grey;
        hline(a.left + 1, a.right - 1, a.top + 1, tl);
        vline(a.left + 1, a.top + 1, a.bottom - 1, tl);
        hline(a.left + 1, a.right - 1, a.bottom - 2, br);
        vline(a.right - 2, a.top + 1, a.bottom - 1, br);
        break;
      }
      case FrameStyle::lamp:
        p_.save();
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setPen(Qt::NoPen);
        p_.setBrush(r.look == 1 ? kLampGreen : c_.face);
        p_.drawEllipse(qrect(a));
        p_.restore();
        break;
      case FrameStyle::none:
        break;
    }
  }

  static bool transport_button(int id) {
    return id == region::kPlay || id == region::kStop || id == region::kPause || id == region::kRecord ||
           id == region::kForward || id == region::kRewind;
  }

  // Decides whether a button is shown pressed, from the engine's state rather than from the last
  // click, so it also follows changes made elsewhere. Rewind and forward are the exception: they
  // have no state here and follow the mouse. While the engine is stopped, Stop and Pause both
  // appear pressed.
  bool button_state(int id) const {
    const EngineState& s = in_.s;
    const bool running = s.stopped.load() == 0;
    switch (id) {
      case region::kPlay: return running;
      case region::kStop: return !running;
      case region::kPause: return !running;
      case region::kForward:
      case region::kRewind: return in_.held_region == id || in_.pressed_region == id;
      case region::kRecord:
      case region::kDropIn: return s.record_armed != 0;
      case region::kSongMode: return s.song_mode != 0;
      case region::kParallelMute: return s.arrangement.load()[kParallelRow].muted_tracks != 0;
      default: return false;
    }
  }

  // Caption centred in the strip just above a region.
  void caption(const Rect& r, const char* text) {
    // Selects the small font and the window text colour and leaves them set. A caller that draws
    // further text has to choose its own font and pen afterwards, as value() and spaced() do.
    use_font(TextCache::kSmall);
    p_.setPen(c_.window_text);
    const int h = QFontMetrics(in_.fonts.small).height();
    draw_text(QRect(r.left - U, r.top - h, r.width() + 2 * U, h), Qt::AlignHCenter | Qt::AlignBottom, qs(text));
  }

  // A value field: filled one pixel inside its frame, the text right-aligned
  // two pixels inside the right edge and centred on one row.
  void value(const Rect& r, const std::string& text, bool highlighted = false, Qt::Alignment align = Qt::AlignRight) {
    // The fill erases the old text and also shows the held state, so value() has to come before
    // anything laid over the field, such as the input meter or the signature's slash.
    const QRect inner = qrect(r).adjusted(1, 1, -1, -1);
    p_.fillRect(inner, highlighted ? c_.highlight : c_.base);
    use_font(TextCache::kNormal);
    p_.setPen(highlighted ? c_.highlight_text : c_.text);
    // Centred on the field, which is one row unit high inside its frame.
    const QRect line(r.left + 2, r.top, r.width() - 4, r.height());
    draw_text(line, align | Qt::AlignVCenter, qs(text));
  }

  // Fixed-pitch text with one character per column unit, right-aligned.
  void spaced(const Rect& r, const std::string& text, bool highlighted) {
    const QRect inner = qrect(r).adjusted(1, 1, -1, -1);
    p_.fillRect(inner, highlighted ? c_.highlight : c_.base);
    use_font(TextCache::kFixed);
    p_.setPen(highlighted ? c_.highlight_text : c_.text);
    const int top = r.top + (r.height() - V) / 2;
    // Columns are counted from the right edge: 13 characters with U = 8 start 2 + 13 * 8 = 106
    // pixels to the left of it. Nothing clips the text, so a string too long for the field runs
    // out on the left.
    int x = r.right - 2 - static_cast<int>(text.size()) * U;
    for (char ch : text) {
      // Each character is drawn on its own, which keeps columns fixed whatever the glyph widths
      // are. It also lets the cache serve a running counter from a handful of single-digit
      // pictures instead of a new one for each position.
      draw_text(QRect(x, top, U, V), Qt::AlignCenter, QString(QLatin1Char(ch)));
      x += U;
    }
  }

  void button_text(const Rect& r, const char* text, const QColor& colour, bool small = false) {
    use_font(small ? TextCache::kSmall : TextCache::kNormal);
    p_.setPen(colour);
    draw_text(qrect(r), Qt::AlignCenter, qs(text));
  }

  void symbol(const Rect& r, int id) {
    // The symbol takes the middle of the button: 30% is cut from each side and 28% from top and
    // bottom, leaving 40% of the width and 44% of the height.
    const QRectF box = QRectF(qrect(r)).adjusted(r.width() * 0.3, r.height() * 0.28, -r.width() * 0.3,
                                                  -r.height() * 0.28);
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    p_.setPen(Qt::NoPen);
    p_.setBrush(c_.face_text);
    const qreal x0 = box.left(), x1 = box.right(), y0 = box.top(), y1 = box.bottom(), ym = box.center().y();
    // The triangle spans from `a` to `b` with its tip at `b` when `right` is set and at `a`
    // otherwise. `a` must be the smaller x in both cases.
    auto triangle = [&](qreal a, qreal b, bool right) {
      QPainterPath t;
      if (right) {
        t.moveTo(a, y0);
        t.lineTo(b, ym);
        t.lineTo(a, y1);
      } else {
        t.moveTo(b, y0);
        t.lineTo(a, ym);
        t.lineTo(b, y1);
      }
      t.closeSubpath();
      p_.drawPath(t);
    };
    const qreal xm = box.center().x();
    switch (id) {
      case region::kPlay:
        // Lit while playing.
        if (in_.s.stopped.load() == 0) p_.setBrush(kLampGreen);
        triangle(x0, x1, true);
        break;
      case region::kStop: p_.drawRect(box); break;
      case region::kRecord:
        p_.setBrush(kLitRed);
        p_.drawEllipse(box);
        break;
      case region::kPause:
        p_.drawRect(QRectF(x0, y0, box.width() * 0.36, box.height()));
        p_.drawRect(QRectF(x1 - box.width() * 0.36, y0, box.width() * 0.36, box.height()));
        break;
      case region::kForward:
        triangle(x0, xm, true);
        triangle(xm, x1, true);
        break;
      case region::kRewind:
        triangle(x0, xm, false);
        triangle(xm, x1, false);
        break;
      case region::kNextRow:
      case region::kPrevRow: {
        QPainterPath t;
        const bool down = id == region::kNextRow;
        t.moveTo(x0, down ? y0 : y1);
        t.lineTo(x1, down ? y0 : y1);
        t.lineTo(xm, down ? y1 : y0);
        t.closeSubpath();
        p_.drawPath(t);
        break;
      }
      default: break;
    }
    p_.restore();
  }

  // Fills a region according to its id; an id without a case gets only its frame. `held` inverts
  // the field the mouse is holding, in those cases that pass it on.
  void contents(const LayoutRegion& r) {
    const EngineState& s = in_.s;
    const Rect& a = r.rect;
    const ArrangementRow* arr = s.arrangement.load();
    // A row index into `arr`. The row fields below show this row, the same one that
    // arrangement_column puts on its second line.
    const int row = current_row(s);
    const bool held = in_.held_region == r.id;
    switch (r.id) {
      case region::kPosition:
        position_header(a);
        spaced(a, position_text(s, in_.shown_position, in_.grid_step, in_.simple_bar_display), held);
        break;
      case region::kLeftLocator:
        caption(a, "Left Locator");
        spaced(a, position_text(s, s.left_locator, in_.grid_step, in_.simple_bar_display), held);
        break;
      case region::kRightLocator:
        caption(a, "Right Locator");
        spaced(a, position_text(s, s.right_locator, in_.grid_step, in_.simple_bar_display), held);
        break;
      case region::kClock:
        caption(a, "Time");
        spaced(a, clock_text(s, s.song_position), false);
        break;
      case region::kTempo:
        caption(a, tempo_caption(s).c_str());
        // An external tempo is shown only while external sync is on and a tempo above 0 is known;
        // until then the song's own tempo stays visible.
        spaced(a, tempo_text(s.ext_sync != 0 && in_.external_tempo > 0 ? in_.external_tempo : shown_tempo(s)), held);
        break;
      // One field shows several states, and the first that applies wins: internal recording, a
      // missing input, then thru on or off. The internal port counts from 1 because 0 means none,
      // so 2 gives 'A' + 2 - 1, "INT B", and values above 4 show as D.
      case region::kMidiThru:
        caption(a, "MIDI Thru");
        // Internal recording takes a port's output in place of the input.
        if (s.internal_record_port != 0)
          value(a, std::string("INT ") + static_cast<char>('A' + std::min<int>(s.internal_record_port, 4) - 1));
        else if (s.thru_on != 0 && in_.missing_input)
          value(a, "IN!");
        else
          value(a, s.thru_on != 0 ? "" : "OFF");
        // Drawn over the field value() has just filled. An activity of 255 suppresses the meter,
        // and the bar is cut to the meter's width so that it cannot cross the frame.
        if (s.thru_on != 0 && s.in_activity != 255 && in_.input_meter != nullptr) {
          const Meter& m = *in_.input_meter;
          const Rect r = input_meter_rect(a);
          const int w = std::min(static_cast<int>(m.length), r.width());
          p_.fillRect(QRect(r.left, r.top, w, r.height()), kMeterColours[static_cast<int>(m.colour)]);
        }
        break;
      case region::kSignatureBox:
        caption(a, "Signature  Groove");
        p_.fillRect(qrect(a).adjusted(1, 1, -1, -1), c_.base);
        break;
      case region::kSignatureNumerator:
      case region::kSignatureDenominator: {
        const Event* sig = signature_at(s.signature_play, s.song_position);
        const int v = r.id == region::kSignatureNumerator ? signature_numerator(sig) : signature_denominator(sig);
        value(a, fmt(" %ld", v), held);
        // The slash between the two fields, drawn after the second one's fill.
        Rect num;
        if (r.id == region::kSignatureDenominator && find(region::kSignatureNumerator, num)) {
          p_.setPen(c_.text);
          // The slash is centred on the gap: with the numerator ending at 40 and the denominator
          // starting at 48, `mid` is 44 and the text box reaches U to either side.
          const int mid = (num.right + a.left) / 2;
          draw_text(QRect(mid - U, a.top, 2 * U, a.height()), Qt::AlignCenter, qs("/"));
        }
        break;
      }
      case region::kGroove:
        // The grid step is shown as a fraction of a whole note, so a smaller step gives a larger
        // number. The lower limit of 1 guards against dividing by zero.
        value(a, fmt(" %ld", kTicksPerWhole / std::max(in_.grid_step, 1)), held);
        break;
      case region::kPlay:
      case region::kStop:
      case region::kRecord:
      case region::kPause:
      case region::kForward:
      case region::kRewind:
      case region::kNextRow:
      case region::kPrevRow:
        symbol(a, r.id);
        break;
      case region::kDropIn:
        if (s.record_armed != 0)
          button_text(a, "Drop Out", QColor(Qt::white));
        else
          button_text(a, "Drop In", QColor(0x30, 0x26, 0x00));
        break;
      case region::kSongMode:
        if (s.song_mode != 0)
          button_text(a, "SONG MODE", QColor(0x30, 0x26, 0x00));
        else
          button_text(a, "PATTERN MODE", c_.face_text);
        break;
      case region::kParallelMute:
        button_text(a, "M", arr[kParallelRow].muted_tracks != 0 ? kLitRed : c_.face_text);
        break;
      case region::kDeleteRow: button_text(a, "Del", c_.face_text, true); break;
      case region::kInsertRow: button_text(a, "Ins", c_.face_text, true); break;
      case region::kRowsBox: arrangement_header(a); break;
      case region::kRowBar:
      case region::kRowPattern:
      case region::kRowName: arrangement_column(r.id, a); break;
      case region::kRowLength:
        caption(a, "Position Length");
        spaced(a, duration_text(s, row_start(arr, row), row_length(s, row), in_.grid_step), held);
        break;
      case region::kRowPickup:
        caption(a, "Pre Start");
        // The pickup lies before the row, so its length is split into bars and beats by the
        // signature in force where the pickup begins, not the one at the row's start.
        spaced(a, duration_text(s, row_start(arr, row) - arr[row].pickup, arr[row].pickup, in_.grid_step), held);
        break;
      case region::kRowTranspose:
        caption(a, "Trsp");
        value(a, fmt(" %ld", arr[row].transpose), held);
        break;
      case region::kRowMutes: row_mutes(a); break;
      case region::kTrackList: track_list_header(a); break;
      // Patterns, tracks and channels count from 0 inside the engine and from 1 on screen.
      case region::kPatternNumber: value(a, fmt(" %ld", s.current_pattern + 1), held); break;
      case region::kPatternName:
        p_.fillRect(qrect(a).adjusted(1, 1, -1, -1), c_.face);
        use_font(TextCache::kNormal);
        p_.setPen(c_.face_text);
        draw_name(qrect(a).adjusted(2, 0, -2, 0), Qt::AlignCenter,
                  qs(trimmed_name(pattern_of(const_cast<EngineState&>(s), s.current_pattern).name)));
        break;
      // This region draws the rows of every track column, and the meters after them because each
      // row's fill would wipe them out. A repaint must therefore reach the track numbers even when
      // only a value in another column has changed.
      case region::kTrackNumbers:
        track_rows(a);
        track_meters();
        break;
      default: break;
    }
  }

  // Lays the activity bars over the mute column. A muted track gets none, so the bar and the mute
  // star never share a cell. A track with activity 255 is left out as well.
  void track_meters() {
    const EngineState& s = in_.s;
    Rect mute;
    if (in_.meters == nullptr || !find(region::kMute, mute)) return;
    for (int line = 0; line < kVisibleTrackRows; ++line) {
      const int t = in_.track_scroll + line;
      if (t >= kTracks) break;
      const Meter& m = (*in_.meters)[static_cast<std::size_t>(t)];
      const TrackParams& tp = track_of(const_cast<EngineState&>(s), s.current_pattern, t);
      if (m.length <= 0 || tp.mute != 0 || s.track_activity[t] == 255) continue;
      const Rect r = track_meter_rect(mute, in_.u, line);
      p_.fillRect(QRect(r.left, r.top, std::min<int>(m.length, r.width()), r.height()),
                  kMeterColours[static_cast<int>(m.colour)]);
    }
  }

  // The dragged track's row follows the pointer as a dotted frame.
  void drag_frame() {
    // A negative track means that nothing is being dragged.
    if (in_.drag_track < 0) return;
    p_.save();
    p_.setPen(QPen(c_.highlight, 1, Qt::DotLine));
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(qrect(in_.drag_frame).adjusted(0, 0, -1, -1));
    p_.restore();
  }

  void position_header(const Rect& a) {
    use_font(TextCache::kSmall);
    p_.setPen(c_.window_text);
    const int h = QFontMetrics(in_.fonts.small).height();
    const Event* sig = signature_at(in_.s.signature_play, in_.s.song_position);
    const std::string beat = fmt("%ld", signature_denominator(sig));
    const std::string steps = fmt("%ld", kTicksPerWhole / std::max(in_.grid_step, 1));
    struct Label {
      int x;
      std::string text;
    };
    const Label normal[] = {{U, "Bar"}, {at(4, 1, 2, U), beat}, {at(7, 1, 2, U), steps}, {10 * U, "Tck"}};
    const Label simple[] = {{2 * U, "Bar"}, {at(5, 1, 2, U), ""}, {at(8, 1, 2, U), ""}, {10 * U, "Tck"}};
    // Each label starts at a fixed offset from the field's left edge and its bottom touches the
    // field's top. The offsets have to be kept in step with the columns that position_text
    // produces for the same display mode.
    for (const Label& l : in_.simple_bar_display ? simple : normal)
      draw_text(QRect(a.left + l.x, a.top - h, 4 * U, h), Qt::AlignLeft | Qt::AlignBottom, qs(l.text));
  }

  void arrangement_header(const Rect& box) {
    p_.fillRect(QRect(box.left + 1, box.top + V, box.width() - 2, 1), c_.grey);
    use_font(TextCache::kSmall);
    p_.setPen(c_.window_text);
    // Only the top of this rectangle is used. The labels' x values count from the plane's left
    // edge, not from the box, so moving the box sideways means changing them too.
    const QRect line(0, box.top + V + 1, 0, V);
    const struct {
      int x;
      const char* text;
    } labels[] = {{2 * U, "Bar"}, {6 * U, "Pat"}, {12 * U, "Name"}};
    for (const auto& l : labels)
      draw_text(QRect(l.x + 1, line.top(), 6 * U, V), Qt::AlignLeft | Qt::AlignVCenter, qs(l.text));
  }

  void arrangement_column(int id, const Rect& col) {
    const EngineState& s = in_.s;
    const ArrangementRow* arr = s.arrangement.load();
    const int cur = current_row(s);
    for (int i = 0; i < kArrangementLines; ++i) {
      // The current row sits on the second line, with the row before it above. At row 0 the first
      // line would be row -1: it is filled and left blank, as are lines past the end of the song.
      const int row = cur + i - 1;
      const Rect line{col.left, col.top + i * V, col.right, col.top + (i + 1) * V};
      const bool inverted = i == 1 && id == region::kRowBar;
      p_.fillRect(qrect(line), inverted ? c_.highlight : c_.base);
      if (row < 0 || row >= kSongRows) continue;
      use_font(TextCache::kNormal);
      p_.setPen(inverted ? c_.highlight_text : c_.text);
      const QRect text_rect = qrect(line).adjusted(2, 0, -2, 0);
      if (id == region::kRowBar) {
        const MusicalPosition m = position_to_musical(s.signature_play, row_start(arr, row), in_.grid_step);
        draw_text(text_rect, Qt::AlignRight | Qt::AlignVCenter, qs(fmt(" %ld", m.bar)));
      } else if (id == region::kRowPattern) {
        draw_text(text_rect, Qt::AlignRight | Qt::AlignVCenter, qs(fmt(" %ld", arr[row].pattern + 1)));
      } else {
        draw_name(text_rect, Qt::AlignCenter, qs(trimmed_name(arr[row].name)));
      }
    }
  }

  void row_mutes(const Rect& col) {
    const EngineState& s = in_.s;
    // Bit t stands for track t: a mask of 5 (binary 101) marks tracks 1 and 3 as muted.
    const std::uint32_t mask = s.arrangement.load()[current_row(s)].muted_tracks;
    const Rect inner{col.left + 1, col.top + 1, col.right - 1, col.bottom - 1};
    p_.fillRect(qrect(inner), c_.base);
    use_font(TextCache::kSmall);
    for (int line = 0; line < kVisibleTrackRows; ++line) {
      const int t = in_.track_scroll + line;
      // The cell's height is counted from the top of the plane, starting at 3 * V, and not from
      // `col`. A layout that moves the track rows has to change this as well.
      const QRect cell(inner.left, 3 * V + line * V, inner.width(), V);
      const bool muted = (mask >> t) & 1u;
      if (muted) p_.fillRect(cell, c_.highlight);
      p_.setPen(muted ? c_.highlight_text : c_.text);
      // Two-digit numbers sit 3U/8 right of the centre, but never further
      // than keeps them inside the column (at the large steps the small
      // font's two digits fill it nearly whole).
      const QString number = qs(fmt("%ld", t + 1));
      const int room = (cell.width() - QFontMetrics(in_.fonts.small).horizontalAdvance(number)) / 2;
      // With U = 8 the wanted shift is 3 pixels; if the number leaves only 2 free on each side,
      // the shift is 2. A number wider than the cell gives a negative `room`, which becomes 0.
      const int shift = t + 1 >= 10 ? std::clamp(room, 0, 3 * U / 8) : 0;
      draw_text(cell.adjusted(shift, 0, shift, 0), Qt::AlignCenter, number);
    }
  }

  void track_list_header(const Rect& list) {
    const EngineState& s = in_.s;
    const int p = s.current_pattern;
    // The corner cell is inverted when a track with data is scrolled away.
    bool hidden_data = false;
    for (int t = 0; t < kTracks; ++t) {
      const bool visible = t >= in_.track_scroll && t < in_.track_scroll + kVisibleTrackRows;
      if (!visible && track_of(const_cast<EngineState&>(s), p, t).has_data.load() != 0) hidden_data = true;
    }
    const QRect corner(list.left + 1, list.top + 1, at(3, 1, 2, U), V);
    p_.fillRect(corner, hidden_data ? c_.highlight : c_.face);
    use_font(TextCache::kSmall);
    const int h = QFontMetrics(in_.fonts.small).height();
    const int y = list.top + 1 + (V - h) / 2;
    // Offsets and labels are parallel arrays and the loop's 9 is their length, so the three change
    // together. The name and port columns have no heading.
    const int stops[] = {U, 4 * U, 8 * U, at(26, 1, 2, U), at(30, 1, 2, U), at(33, 1, 2, U), 38 * U,
                         at(41, 1, 2, U), 46 * U};
    const char* labels[] = {"Trk", "Mute", "Trsp", "Loop", "Del", "Comp", "Vel", "Qua", "Cha"};
    for (int i = 0; i < 9; ++i) {
      p_.setPen(i == 0 && hidden_data ? c_.highlight_text : c_.window_text);
      draw_text(QRect(list.left + 1 + stops[i], y, 5 * U, h), Qt::AlignLeft | Qt::AlignVCenter, qs(labels[i]));
    }
    hline(list.left + 1, std::min(list.left + 1 + 50 * U, list.right - 1), list.top + 1 + V, c_.grey);
  }

  // Draws the visible lines of the track list, taking the row heights from the number column and
  // the cell positions from each column's own region.
  void track_rows(const Rect& numbers) {
    const EngineState& s = in_.s;
    const int p = s.current_pattern;
    Rect list;
    if (!find(region::kTrackList, list)) return;
    struct Col {
      int id;
      std::string TrackRowTexts::*text;
      bool centred;
    };
    // Each entry ties a region to the text member drawn in it, so a new column needs an entry here
    // and a string in TrackRowTexts. Centred columns also go through draw_name, which shrinks text
    // that is too wide.
    const Col cols[] = {
        {region::kTrackNumbers, &TrackRowTexts::number, false}, {region::kMute, &TrackRowTexts::mute, false},
        {region::kTranspose, &TrackRowTexts::transpose, false}, {region::kTrackName, &TrackRowTexts::name, true},
        {region::kLoop, &TrackRowTexts::loop, false},           {region::kDelay, &TrackRowTexts::delay, false},
        {region::kCompress, &TrackRowTexts::compress, false},   {region::kVelocity, &TrackRowTexts::velocity, false},
        {region::kQuantize, &TrackRowTexts::quantize, false},   {region::kChannel, &TrackRowTexts::channel, false},
        {region::kPort, &TrackRowTexts::port, false},
    };
    use_font(TextCache::kNormal);
    Rect cells[std::size(cols)];
    for (std::size_t i = 0; i < std::size(cols); ++i) find(cols[i].id, cells[i]);
    for (int line = 0; line < kVisibleTrackRows; ++line) {
      const int t = in_.track_scroll + line;
      const int top = numbers.top + line * V;
      const QRect row(list.left + 1, top, list.width() - 2, V);
      const bool current = t == s.current_track;
      // The whole line is filled before the end-of-tracks test, so lines below the last track are
      // cleared too.
      p_.fillRect(row, current ? c_.highlight : c_.base);
      if (t >= kTracks) continue;
      TrackRowTexts texts = track_row_texts(s, p, t);
      const int port = std::min<int>(track_of(const_cast<EngineState&>(s), p, t).port, kPorts - 1);
      // The mark replaces the leading space that track_row_texts puts before the letter: " B"
      // becomes "B!", still two characters.
      if ((in_.missing_ports & (1u << port)) != 0) texts.port = texts.port.substr(1) + "!";
      p_.setPen(current ? c_.highlight_text : c_.text);
      for (std::size_t i = 0; i < std::size(cols); ++i) {
        const Col& c = cols[i];
        const Rect& cell = cells[i];
        const QRect box(cell.left + 1, top, cell.width() - 3, V);
        const int flags = (c.centred ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter;
        if (c.centred)
          draw_name(box, flags, qs(texts.*(c.text)));
        else
          draw_text(box, flags, qs(texts.*(c.text)));
      }
    }
  }

  QPainter& p_;
  const PaintInput& in_;
  Colours c_;
  const int U, V;
  TextCache::FontId font_id_ = TextCache::kNormal;
};

}  // namespace

// Draws one line of text from a stored picture, rendering it on first use. `flags` chooses the
// position inside `r`; the picture is not clipped to `r`.
void TextCache::draw(QPainter& p, const QRect& r, int flags, const QString& text, const QFont& font, FontId id,
                     const QColor& colour) {
  const QPaintEngine* engine = p.paintEngine();
  // Pictures are used only on the raster engine. Any other target, or a painter without an engine,
  // gets the text drawn directly.
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
    p.drawText(r, flags, text);
    return;
  }
  const qreal ratio = p.device()->devicePixelRatioF();
  // The key names the font only by its id, so an id has to mean the same font for as long as the
  // entries live; new fonts call for an empty cache. The device ratio is included because a
  // picture made for one screen density would look wrong on another.
  const QString key = QStringLiteral("%1\x1f%2\x1f%3\x1f%4").arg(text).arg(int(id)).arg(colour.rgba()).arg(ratio);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    // A full cache is emptied completely instead of dropping single entries. Strings still on
    // screen are simply rendered again the next time they are drawn.
    if (static_cast<std::size_t>(entries_.size()) >= kMaxEntries) entries_.clear();
    const QFontMetrics m(font);
    Entry e;
    // One spare pixel on each side gives glyphs that reach slightly past their advance width some
    // room. The text starts at x = 1, and the placement below takes this margin off again.
    e.width = m.horizontalAdvance(text) + 2;
    e.height = m.height();
    // The pixmap is sized in device pixels and then told its ratio, so the drawing code below can
    // go on using logical coordinates.
    QPixmap picture(QSize(e.width, e.height) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter q(&picture);
    q.setFont(font);
    q.setPen(colour);
    q.drawText(QRect(1, 0, e.width - 2, e.height), Qt::AlignLeft | Qt::AlignVCenter, text);
    // Painting must have ended before the pixmap is copied into the entry.
    q.end();
    e.picture = picture;
    it = entries_.insert(key, e);
  }
  const Entry& e = *it;
  // Places the text, not the picture, against the edges of `r`. For a rectangle with left 10 and
  // width 40 and a text 20 wide, the picture is 22 wide: right-aligned it goes to x = 29 and the
  // text fills 30 to 49, centred it goes to 19 and the text fills 20 to 39.
  int x = r.left() - 1;
  if ((flags & Qt::AlignRight) != 0)
    x = r.right() + 1 - (e.width - 1);
  else if ((flags & Qt::AlignHCenter) != 0)
    x = r.left() + (r.width() - (e.width - 2)) / 2 - 1;
  int y = r.top();
  if ((flags & Qt::AlignBottom) != 0)
    y = r.bottom() + 1 - e.height;
  else if ((flags & Qt::AlignVCenter) != 0)
    y = r.top() + (r.height() - e.height) / 2;
  p.drawPixmap(QPoint(x, y), e.picture);
}

// Derives the window's fonts from the units, so they have to be made again when the units change.
// The weights of the normal and fixed fonts are set before fitting because a bolder digit is
// wider; both must fit a digit into U, which spaced() relies on. The small and menu fonts are
// limited by height alone.
Fonts make_fonts(const Units& u, const QFont& system) {
  Fonts f;
  QFont sans = system;
  sans.setStyleHint(QFont::SansSerif);
  f.small = fitted(sans, 3 * u.V / 4);
  f.small.setWeight(QFont::Normal);
  QFont normal = sans;
  normal.setWeight(u.V == 20 ? QFont::Normal : QFont::DemiBold);
  f.normal = fitted(normal, u.V, u.U);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setWeight(QFont::Bold);
  f.bold_fixed = fitted(fixed, u.V, u.U);
  // The menus keep the system font's family and weight, so that they read
  // as the desktop's own, and grow and shrink with the rest of the window.
  f.menu = fitted(system, u.V);
  return f;
}

void paint_plane(QPainter& p, const PaintInput& in, const QRect& dirty) { Painter(p, in).paint(dirty); }

// The bar keeps clear of the line's edges. With V = 16 it starts 2 + 1 = 3 pixels below the top of
// the line and is 16 - 1 - 4 = 11 high, leaving 2 pixels before the next line.
Rect track_meter_rect(const Rect& mute, const Units& u, int line) noexcept {
  const int top = mute.top + u.V / 8 + u.V / 16 + line * u.V;
  return {mute.left + u.U, top, mute.left + 4 * u.U, top + u.V - u.V / 16 - u.V / 4};
}

Rect input_meter_rect(const Rect& f) noexcept { return {f.left + 2, f.top + 3, f.right - 2, f.bottom - 3}; }

// The tempo track counts only when it is switched on and has a first event; otherwise the fixed
// song tempo applies. External sync is left to the caller.
int shown_tempo(const EngineState& s) noexcept {
  if (s.tempo_track_on != 0 && s.tempo_play.first_event.load() != nullptr)
    return tempo_value(tempo_at(s.tempo_play, s.song_position));
  return s.tempo;
}

// Both layouts come to 13 characters (4+3+3+3 and 4+3+6) as long as the numbers fit their widths,
// so the columns stay in place under the headings. The simple form joins the last two columns into
// one tick count that starts at 1.
std::string position_text(const EngineState& s, std::int32_t position, int grid_step, bool simple_bar_display) {
  const MusicalPosition m = position_to_musical(s.signature_play, position, std::max(grid_step, 1));
  char b[32];
  if (simple_bar_display)
    std::snprintf(b, sizeof b, "%4d%3d%6d", m.bar, m.beat, m.tick_in_beat + 1);
  else
    std::snprintf(b, sizeof b, "%4d%3d%3d%3d", m.bar, m.beat, m.sub_beat, m.tick);
  return b;
}

std::string duration_text(const EngineState& s, std::int32_t start, std::int32_t length, int grid_step) {
  // The whole length is split by the signature at `start`; a change of signature further on is not
  // taken into account. Negative lengths count as 0.
  const Event* sig = signature_at(s.signature_play, start);
  const Duration d = split_duration(std::max(length, 0), signature_numerator(sig), signature_denominator(sig));
  const int g = std::max(grid_step, 1);
  char b[32];
  // The ticks left after the beats are shown as whole grid steps and a remainder: 100 ticks on a
  // grid of 48 give 2 and 4. These are amounts, so they count from 0, unlike the bar numbers of a
  // position.
  std::snprintf(b, sizeof b, "%4d%3d%3d%3d", d.bars, d.beats, d.ticks / g, d.ticks % g);
  return b;
}

// Tempo is held in hundredths: 12005 gives "120.05". The %02d keeps the zero, without which it
// would read as 120.5.
std::string tempo_text(int tempo) {
  char b[16];
  std::snprintf(b, sizeof b, "%3d.%02d", tempo / 100, tempo % 100);
  return b;
}

// Turns a song position into minutes and seconds by adding up the time of each stretch of constant
// tempo before it. The result is normally six characters wide, as is the fixed text returned at or
// before the song's start.
std::string clock_text(const EngineState& s, std::int32_t position) {
  if (position <= kSongStart) return "  0:00";
  // Milliseconds of each stretch at its tempo: ticks x 750 / (tempo x 192 / 8000).
  auto ms_for = [](std::int64_t ticks, int tempo) {
    // For a tempo of 120.00, held as 12000, `per` is 288, so 192 ticks last 192 * 750 / 288 = 500
    // ms. The minimum of 1 avoids a division by zero at tempos below 42 hundredths. The 64-bit
    // type keeps the products from overflowing.
    const std::int64_t per = std::max<std::int64_t>(static_cast<std::int64_t>(tempo) * 192 / 8000, 1);
    return ticks * 750 / per;
  };
  std::int64_t ms = 0;
  if (s.tempo_track_on != 0 && s.tempo_play.first_event.load() != nullptr) {
    std::int32_t from = kSongStart;
    int tempo = tempo_value(tempo_at(s.tempo_play, kSongStart));
    // Starts after the event already in force at the song's start and stops at the first entry
    // that is not an event. The walk relies on events being in time order.
    for (const Event* e = next_event(tempo_at(s.tempo_play, kSongStart)); is_event_kind(event_kind(e));
         e = next_event(e)) {
      const auto t = static_cast<std::int32_t>(event_time(e));
      if (t >= position) break;
      // The stretch up to an event is counted at the old tempo, and only then does the new one
      // take over. With 192 ticks at 120.00 and 192 at 60.00 the sum is 500 + 1000 ms, shown as
      // 0:01. An event no later than `from` adds no time but still sets the tempo.
      if (t > from) {
        ms += ms_for(t - from, tempo);
        from = t;
      }
      tempo = tempo_value(e);
    }
    // The last stretch, from the latest tempo change to the position itself, which no event
    // closes.
    ms += ms_for(position - from, tempo);
  } else {
    ms = ms_for(position - kSongStart, s.tempo);
  }
  const std::int64_t seconds = ms / 1000;
  // From 1000 minutes on the display stays at its highest value, since a fourth digit would widen
  // the field.
  if (seconds / 60 >= 1000) return "999:59";
  char b[16];
  std::snprintf(b, sizeof b, "%3d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  return b;
}

// Formats the cells of one track line without drawing anything. The const_cast is there because
// track_of takes a mutable state; the parameters are only read.
TrackRowTexts track_row_texts(const EngineState& s, int pattern, int track) {
  const TrackParams& tp = track_of(const_cast<EngineState&>(s), pattern, track);
  TrackRowTexts r;
  // In song mode the parallel pattern's tracks are numbered from 25, so its first track does not
  // appear as a second track 1.
  const bool parallel_numbers = pattern == kParallelPattern && s.song_mode != 0;
  r.number = fmt(" %ld", track + (parallel_numbers ? 25 : 1));
  r.mute = tp.mute != 0 ? "*  " : "   ";
  r.transpose = fmt(" %ld", tp.transpose);
  r.name = trimmed_name(tp.name);
  if (tp.loop_end == kNoLoop) {
    r.loop = "  0";
  } else {
    // Beats of the signature at the pattern's start.
    const std::int32_t beat = loop_beat_ticks(s);
    // The loop's length is measured from the tick before the song's start. With a beat of 192
    // ticks, a span of 384 shows "2 " and one of 400 shows "2!", the mark telling that the loop
    // does not end on a whole beat.
    const std::int32_t span = tp.loop_end - (kSongStart - 1);
    r.loop = fmt("%ld", span / beat) + (span % beat == 0 ? " " : "!");
  }
  r.delay = fmt(" %ld", tp.delay);
  r.compress = fmt(" %ld", tp.compress);
  r.velocity = fmt(" %ld", tp.velocity);
  r.quantize = tp.quantize == 0 ? "NO" : fmt(" %ld", tp.quantize);
  // The leading space is required: track_rows cuts off the first character when it marks a missing
  // port. Ports above 3 show as D.
  r.port = std::string(" ") + static_cast<char>('A' + std::min<int>(tp.port, 3));
  // Values from kKeepChannel upwards are not channel numbers and show as dashes.
  r.channel = tp.channel >= kKeepChannel ? "--" : fmt(" %ld", tp.channel + 1);
  return r;
}

}  // namespace qvx::shell
