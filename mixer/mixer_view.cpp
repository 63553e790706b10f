/*
 * Draws sixteen channel strips with a row of fields below them, and turns mouse and key input into
 * changes of the mixer memory of the port shown. layout() computes the geometry first, since
 * painting and hit testing both read it. press(), move() and release() carry the fader and pan
 * drags, while click() and double_click() serve the stepped fields. Changes go through the mixer's
 * core functions and the matching cell is then repainted. tick() runs the refresh and repaints
 * what it reports. The port and slot live in the caller's session, so they outlast the view.
 */
#include "mixer/mixer_view.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "engine/halt.h"
#include "mixer/define_control_dialog.h"
#include "mixer/mixer_layout.h"

namespace qvx::mixer {

// Kept in ascending program order, which drum_kit_name() relies on. The position in the table also
// fixes the menu ids 301 to 310, so adding a row means changing the loop and the id range as well.
const DrumKit kDrumKits[10] = {{0, "Standard"},   {8, "Room"},  {16, "Power"},     {24, "Electronic"},
                               {25, "Analog"},    {32, "Jazz"}, {40, "Brush"},     {48, "Orchestra"},
                               {56, "SFX"},       {127, "User"}};

// Finds the last kit that starts at or below the program: 30 passes 0, 8, 16, 24 and 25 and stops
// short of 32, so it reads "Analog". A program between two kits therefore gets the lower one's
// name.
const char* drum_kit_name(int program) noexcept {
  const char* name = kDrumKits[0].name;
  for (const DrumKit& k : kDrumKits)
    if (program >= k.program) name = k.name;
  return name;
}

// Undoes the numbering used by open_program_menu(): 101 to 228 are the programs 0 to 127, and 301
// to 310 are rows of the kit table. Id 127 gives program 26, id 303 gives row 2 and so program 16.
// Any other id gives -1, which command() takes as not its own.
int program_of_menu_item(int id) noexcept {
  if (id >= 101 && id <= 228) return id - 101;
  if (id >= 301 && id <= 310) return kDrumKits[id - 301].program;
  return -1;
}

namespace {

using shell::Rect;

// Eight consecutive programs per family: entry f names the programs f * 8 to f * 8 + 7, so entry 3
// covers 24 to 31.
constexpr const char* kFamilies[16] = {"Piano",      "Chromatic Percussion", "Organ",      "Guitar",
                                       "Bass",       "Strings",              "Ensemble",   "Brass",
                                       "Reed",       "Pipe",                 "Synth Lead", "Synth Pad",
                                       "Synth Effects", "Ethnic",            "Percussive", "Sound Effects"};

// Indexed by Part, so the order must follow that enum.
constexpr const char* kLabels[kParts] = {"", "Prg", "Bank", "Rev", "Chor", "Pan", "", "Grp", "Mute", "Solo"};

// QRect's four-number constructor takes a width and a height, not the right and bottom edges,
// hence the conversion.
QRect qr(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// A raised (or pushed) face in the palette's button colours: cheaper than
// the style's push buttons, which the refresh would draw by the dozen.
void bevel(QPainter& p, const QPalette& pal, const QRect& q, bool sunken, const QColor* face = nullptr) {
  // A given face replaces the palette's face colour, but the edges still come from the palette, so
  // a lit button keeps the same pushed look.
  p.fillRect(q, face != nullptr ? *face : pal.color(sunken ? QPalette::Midlight : QPalette::Button));
  const QColor hi = pal.color(sunken ? QPalette::Dark : QPalette::Light);
  const QColor lo = pal.color(sunken ? QPalette::Light : QPalette::Dark);
  p.setPen(hi);
  p.drawLine(q.topLeft(), q.topRight());
  p.drawLine(q.topLeft(), q.bottomLeft());
  // The second pair of lines is drawn over the first, so the corners they share, bottom left and
  // top right, take this colour.
  p.setPen(lo);
  p.drawLine(q.bottomLeft(), q.bottomRight());
  p.drawLine(q.topRight(), q.bottomRight());
}

// Parts without a value of their own (lamp, group, mute, solo) also end up at fader. Callers
// therefore check the part before they use the result, as click() and double_click() do.
Control control_of(Part p) noexcept {
  switch (p) {
    case Part::program: return Control::program;
    case Part::bank: return Control::bank;
    case Part::reverb: return Control::reverb;
    case Part::chorus: return Control::chorus;
    case Part::pan: return Control::pan;
    default: return Control::fader;
  }
}

// Keeps references to the host and the session, so both must outlive it. Besides the geometry it
// holds the state of a drag in progress and the cached pictures of texts and knob; the mixer's
// values themselves stay in the engine state.
class MixerView : public shell::WorkView {
 public:
  MixerView(shell::ViewHost& host, MixerSession& session) : host_(host), m_(session) {
    EngineState& s = host_.engine_state();
    // Opening the view has effects on the engine state at once, before any layout or painting.
    // leave() sets arrange_view back to 1, so a view that was created has to be left through it.
    s.mixer_row_index = s.song_row_index.load();
    s.arrange_view = 0;
  }

  void layout(shell::RegionTree& tree, int work) override {
    g_ = mixer_geometry(host_.view_units());
    texts_.clear();  // the fonts may have changed with the zoom
    // A null picture makes paint_pan() draw the knob again at the new size.
    knob_face_ = QPixmap();
    // Channel numbers run from 1 to 16, and one common width lets the lamps of all strips stand at
    // the same offset.
    number_width_ = QFontMetrics(host_.view_fonts().small).horizontalAdvance(QStringLiteral("16"));
    add_mixer_regions(tree, work, g_);
  }

  // The next three methods report no buttons to the host: Store, Recall and the others are drawn
  // in paint_fields() and answered in press().
  std::optional<Rect> button_rect(int) const override { return std::nullopt; }
  const char* button_text(int) const override { return nullptr; }
  bool button_checked(int) const override { return false; }

  bool command(int id) override {
    const int program = program_of_menu_item(id);
    // The channel is set just around the call from open_program_menu(). At other times it is -1,
    // and a command with a matching id is refused instead of changing a program on no channel.
    if (program < 0 || menu_channel_ < 0) return false;
    set_value(host_.engine_state(), m_, menu_channel_, Control::program, program);
    repaint_part(menu_channel_, Part::program);
    return true;
  }

  // --- painting ---------------------------------------------------------------

  void paint(QPainter& p, const QRect& dirty) override {
    const QPalette pal = host_.owner()->palette();
    const EngineState& s = host_.engine_state();
    // The mask keeps the index within the four ports, 0 to 3.
    const MixerMemory& mem = s.mixer_memory[m_.port & 3];
    p.save();
    // Antialiasing stays off for the straight edges. paint_pan() turns it on for its pointer and
    // must turn it off again before the next part is painted.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The background of every strip part that has none of its own, once.
    if (dirty.intersects(qr(g_.area))) p.fillRect(qr(g_.area).intersected(dirty), pal.color(QPalette::Window));
    p.setFont(host_.view_fonts().small);
    p.setPen(pal.color(QPalette::WindowText));
    const int V = g_.unit;
    for (int part = 0; part < kParts; ++part) {
      if (kLabels[part][0] == '\0') continue;
      // The labels take their rows from the first strip, since the parts lie at the same heights
      // in all of them. The height is limited to one unit, so the label of the taller pan cell
      // stands at its top.
      const Rect& cell = g_.strip[0][static_cast<std::size_t>(part)];
      const QRect r(g_.labels.left, cell.top, g_.labels.width(), std::min(cell.height(), V));
      if (r.intersects(dirty)) p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kLabels[part]));
    }
    for (int c = 0; c < kChannels; ++c)
      for (int part = 0; part < kParts; ++part) {
        const Rect& r = g_.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(part)];
        // A refresh often touches a few cells; the others are skipped here before any drawing work
        // is done for them.
        if (!qr(r).intersects(dirty)) continue;
        paint_part(p, pal, mem, c, static_cast<Part>(part));
      }
    paint_fields(p, pal, dirty);
    p.restore();
  }

  // --- the mouse ----------------------------------------------------------------

  bool press(int button, int x, int y, Qt::KeyboardModifiers mods) override {
    // A true result means the press was dealt with here. The stepped fields (bank, reverb, chorus,
    // port, snapshot, and program when no patch names are shown) give false, and their values
    // change in click().
    const int id = hit(x, y);
    int c = 0;
    Part part{};
    EngineState& s = host_.engine_state();
    // Control alone resets. Control with Shift is kept apart because on a fader it means moving
    // all of them.
    const bool reset = (mods & Qt::ControlModifier) != 0 && (mods & Qt::ShiftModifier) == 0;
    if (strip_of(id, c, part)) {
      switch (part) {
        case Part::fader: {
          if (button != shell::kLeftButton) return true;
          const Reach reach = (mods & Qt::ControlModifier) != 0 && (mods & Qt::ShiftModifier) != 0 ? Reach::all
                              : (mods & Qt::ShiftModifier) != 0                                     ? Reach::single
                                                                                                    : Reach::group;
          drag_ = begin_fader_drag(s, m_, c, reach);
          // The reset is a drag that ends at once: with the default reach the group's other faders
          // move along and keep their distance. Without offsets or clamping, a grabbed fader at 80
          // and a partner at 60 become 100 and 80. Clearing the grabbed channel keeps later moves
          // from continuing it.
          if (reset) {
            repaint_faders(drag_faders(s, m_, drag_, 100));
            drag_.grabbed = -1;
          } else {
            dragging_ = Part::fader;
            // The fader jumps to the pointer on the press itself, without waiting for the first
            // move.
            repaint_faders(drag_faders(s, m_, drag_, fader_value_at(g_.fader_bottom(c), g_.unit, y)));
          }
          return true;
        }
        case Part::pan:
          if (button != shell::kLeftButton) return true;
          if (reset) {
            set_value(s, m_, c, Control::pan, 64);
          } else {
            // The channel must be set before follow_pan(), which uses it as an index.
            pan_channel_ = c;
            dragging_ = Part::pan;
            follow_pan(x, y);
          }
          repaint_part(c, Part::pan);
          return true;
        case Part::group:
          toggle_group(s, m_, c);
          repaint_part(c, Part::group);
          return true;
        case Part::solo:
          // The result holds the channels that just fell silent; notes are released when there are
          // some, so lifting a solo that silences nobody skips the wait.
          if (toggle_solo(s, m_, c, (mods & Qt::ShiftModifier) != 0) != 0) release_silenced(s);
          // A solo without Shift clears the others, so the solo buttons of all strips may have
          // changed, unlike mute, which changes just its own.
          repaint_parts(0xFFFF, Part::solo);
          return true;
        case Part::mute:
          if (toggle_mute(s, m_, c) != 0) release_silenced(s);
          repaint_part(c, Part::mute);
          return true;
        case Part::program:
          // With patch names shown the program is picked from a menu, with whichever button was
          // pressed; otherwise it steps like the bank.
          if (host_.show_patch_names(m_.port & 3, c)) {
            open_program_menu(c, x, y);
            return true;
          }
          return false;
        default:
          return false;
      }
    }
    Field f{};
    if (!field_of(id, f) || button != shell::kLeftButton) return false;
    switch (f) {
      case Field::store: store_slot(); return true;
      case Field::recall: recall_slot(); return true;
      case Field::define: define_control(); return true;
      case Field::help: host_.open_help("mixer.html#c69"); return true;
      case Field::ok: host_.close_view(); return true;
      default: return false;
    }
  }

  void move(int x, int y) override {
    EngineState& s = host_.engine_state();
    // The grabbed channel decides, not the strip under the pointer: the pointer may wander
    // sideways or past the ends of the track, where the value is clamped to 0 or 127.
    if (dragging_ == Part::fader && drag_.grabbed >= 0)
      repaint_faders(drag_faders(s, m_, drag_, fader_value_at(g_.fader_bottom(drag_.grabbed), g_.unit, y)));
    else if (dragging_ == Part::pan && pan_channel_ >= 0)
      follow_pan(x, y);
  }

  void release(int button, int, int) override {
    if (button == shell::kLeftButton) {
      // Lamp stands for no drag, as a lamp cannot be dragged. The two channels go back to -1 as
      // well, which move() checks along with it.
      dragging_ = Part::lamp;
      drag_.grabbed = -1;
      pan_channel_ = -1;
    }
  }

  bool owns_region(int id) const override {
    int c = 0;
    Part part{};
    Field f{};
    return strip_of(id, c, part) || field_of(id, f) || id == mregion::kMixer || id == mregion::kLabels;
  }

  void click(int id, const shell::Click& k) override {
    int c = 0;
    Part part{};
    EngineState& s = host_.engine_state();
    const int up = host_.increasing_button();
    if (strip_of(id, c, part)) {
      // Fader, pan and the buttons were already handled by press(), and control_of() would turn a
      // lamp or a button into the fader.
      if (part != Part::reverb && part != Part::chorus && part != Part::program && part != Part::bank) return;
      const Control kind = control_of(part);
      const int cur = shown(c, kind);
      std::optional<int> neutral;
      if (kind == Control::reverb || kind == Control::chorus) neutral = 64;
      // The bank is a 14-bit value up to 16383. A step of 128 moves its upper seven bits and
      // leaves the lower seven: 130 becomes 258, both with 2 in the lower half.
      const int step = kind == Control::bank && k.shift ? 128 : 1;
      const int v = stepper_.apply(cur, k, step, 0, max_value(kind), neutral, up);
      // At the end of the range the stepper may return the old value; nothing is then marked as
      // changed for the engine.
      if (v != cur) set_value(s, m_, c, kind, v);
      repaint_part(c, part);
      return;
    }
    Field f{};
    if (!field_of(id, f)) return;
    if (f == Field::port) {
      // Another port means other values in all strips, so the repaint is not limited to the field.
      // The slot below changes just its own number, because nothing is recalled until Recall is
      // pressed.
      m_.port = stepper_.apply(m_.port, k, 1, 0, 3, std::nullopt, up);
      host_.repaint_area({});
    } else if (f == Field::snapshot) {
      m_.slot = stepper_.apply(m_.slot, k, 1, 0, kSnapshots - 1, std::nullopt, up);
      host_.repaint_area(g_.field[static_cast<int>(Field::snapshot)]);
    }
  }

  bool double_click_region(int id) const override {
    int c = 0;
    Part part{};
    if (strip_of(id, c, part))
      return part == Part::reverb || part == Part::chorus || part == Part::program || part == Part::bank;
    Field f{};
    return field_of(id, f) && (f == Field::port || f == Field::snapshot);
  }

  void double_click(int id, const shell::Click&) override {
    int c = 0;
    Part part{};
    EngineState& s = host_.engine_state();
    if (strip_of(id, c, part)) {
      if (!double_click_region(id)) return;
      const Control kind = control_of(part);
      const Rect& r = g_.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(part)];
      // Five characters are enough for the bank's 16383, three for the 127 of the others.
      const auto text = host_.view_ui().value_box(host_.owner(), qr(r), std::to_string(shown(c, kind)),
                                                  kind == Control::bank ? 5 : 3);
      // Repainted before the result is looked at, so the cell is drawn again even when the entry
      // was cancelled or is not a number.
      host_.repaint_area(r);
      if (!text) return;
      const std::optional<int> v = shell::value_box_number(*text);
      if (!v) return;
      // Typed numbers are limited instead of refused: 200 for the reverb becomes 127.
      set_value(s, m_, c, kind, std::clamp(*v, 0, max_value(kind)));
      repaint_part(c, part);
      return;
    }
    Field f{};
    if (!field_of(id, f)) return;
    const Rect& r = g_.field[static_cast<std::size_t>(f)];
    if (f == Field::port) {
      const std::string now(1, static_cast<char>('A' + (m_.port & 3)));
      const auto text = host_.view_ui().value_box(host_.owner(), qr(r), now, 1);
      const std::optional<char> letter = text ? shell::value_box_letter(*text) : std::nullopt;
      if (letter) {
        // Either case is accepted: "c" becomes C and so port 2, while a letter beyond D leaves the
        // port as it was. The cast to unsigned char is needed because toupper is undefined for
        // negative char values.
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(*letter)));
        if (up >= 'A' && up <= 'D') m_.port = up - 'A';
      }
      host_.repaint_area({});
    } else if (f == Field::snapshot) {
      const auto text = host_.view_ui().value_box(host_.owner(), qr(r), std::to_string(m_.slot + 1), 1);
      const std::optional<int> v = text ? shell::value_box_number(*text) : std::nullopt;
      // Slots are shown as 1 to 4 and kept as 0 to 3. A number outside that range is ignored, not
      // clamped.
      if (v && *v >= 1 && *v <= kSnapshots) m_.slot = *v - 1;
      host_.repaint_area(r);
    }
  }

  bool key(int key, Qt::KeyboardModifiers, bool repeat) override {
    // Auto-repeat is ignored, so a key held down since before the mixer opened does not close it.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !repeat) {
      host_.close_view();
      return true;
    }
    return false;
  }

  void tick(int) override {
    // This call does more than ask for changes: program, bank, reverb and chorus values set since
    // the last tick go to the engine here, so it must run even when nothing needs redrawing.
    const Refresh r = refresh(host_.engine_state(), m_, monotonic_ms());
    if (!r.any()) return;
    // One rectangle over every changed control: a region of dozens of small
    // rectangles would clip each fill of the repaint span by span (and the
    // raster engine hands long span lists to its thread pool), costing more
    // than the few unchanged cells the rectangle takes along.
    Dirty dirty;
    for (int c = 0; c < kChannels; ++c) {
      const std::uint16_t bit = static_cast<std::uint16_t>(1u << c);
      if ((r.lamps & bit) != 0) dirty.add(part_rect(c, Part::lamp));
      for (int k = 0; k < kControls; ++k)
        if ((r.values[static_cast<std::size_t>(k)] & bit) != 0) dirty.add(part_rect(c, part_of(static_cast<Control>(k))));
    }
    if (dirty.any) host_.repaint_area(dirty.r);
  }

  void leave() override {
    EngineState& s = host_.engine_state();
    // Set before the record state is refreshed, so that the refresh already finds the mixer gone.
    s.arrange_view = 1;
    if (s.record_armed != 0 || s.capture_on_clock != 0) host_.refresh_record_state();
  }

 private:
  // The inverse of control_of() for the six controls. Each one is named and there is no default,
  // so a compiler can warn when a control is added.
  static Part part_of(Control k) noexcept {
    switch (k) {
      case Control::pan: return Part::pan;
      case Control::reverb: return Part::reverb;
      case Control::chorus: return Part::chorus;
      case Control::program: return Part::program;
      case Control::bank: return Part::bank;
      case Control::fader: break;
    }
    return Part::fader;
  }

  // Returns ids in the same numbering as the region tree, which strip_of() and field_of() take
  // apart: channel 3, pan is 2100 + 48 + 5 = 2153. Points in the gaps between cells give kNone.
  int hit(int x, int y) const {
    for (int c = 0; c < kChannels; ++c)
      for (int part = 0; part < kParts; ++part)
        if (g_.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(part)].contains(x, y))
          return strip_region(c, static_cast<Part>(part));
    for (int f = 0; f < kFields; ++f)
      if (g_.field[static_cast<std::size_t>(f)].contains(x, y)) return field_region(static_cast<Field>(f));
    return shell::region::kNone;
  }

  int shown(int c, Control k) const {
    return triple(host_.engine_state().mixer_memory[m_.port & 3], k).shown[c];
  }

  // The bounding rectangle of the controls to repaint.
  struct Dirty {
    Rect r{};
    bool any = false;
    void add(const Rect& q) noexcept {
      // The first rectangle replaces the empty one. Joining it with the zeros would stretch the
      // area to the window's origin.
      r = any ? Rect{std::min(r.left, q.left), std::min(r.top, q.top), std::max(r.right, q.right),
                     std::max(r.bottom, q.bottom)}
              : q;
      any = true;
    }
  };

  const Rect& part_rect(int c, Part p) const {
    return g_.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)];
  }

  void repaint_part(int c, Part p) { host_.repaint_area(part_rect(c, p)); }

  // One part of the channels in `mask`, as one rectangle.
  void repaint_parts(std::uint16_t mask, Part p) {
    Dirty dirty;
    for (int c = 0; c < kChannels; ++c)
      if ((mask & (1u << c)) != 0) dirty.add(part_rect(c, p));
    // An empty mask repaints nothing. For the mask 0x0005 the rectangle runs from strip 0 to strip
    // 2 and takes strip 1 along.
    if (dirty.any) host_.repaint_area(dirty.r);
  }

  void repaint_faders(std::uint16_t mask) { repaint_parts(mask, Part::fader); }

  void follow_pan(int x, int y) {
    const Rect& r = g_.strip[static_cast<std::size_t>(pan_channel_)][static_cast<int>(Part::pan)];
    // Offsets are measured from the middle of the pan cell, where the knob is drawn; a pointer
    // straight above it gives 64.
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    const int v = pan_value_at(x - cx, y - cy);
    // Many pointer moves land on the same value, and each set_value() for pan would hand the port
    // to the engine again.
    if (v == shown(pan_channel_, Control::pan)) return;
    set_value(host_.engine_state(), m_, pan_channel_, Control::pan, v);
    repaint_part(pan_channel_, Part::pan);
  }

  void open_program_menu(int c, int x, int y) {
    const int port = m_.port & 3;
    const EngineState& s = host_.engine_state();
    const PatchNames* names = host_.patch_names();
    QMenu menu(host_.owner());
    auto add = [&](QMenu* into, int id, const QString& text) {
      QAction* a = into->addAction(text);
      a->setData(id);
    };
    auto name = [&](int program) {
      const char* n = names != nullptr ? program_name(*names, port, program) : nullptr;
      // Falls back to the number when there is no name for the program, so a menu entry is never
      // blank for want of one.
      return n != nullptr ? QString::fromLatin1(n) : QString::number(program);
    };
    // A channel marked here gets the ten drum kits. Otherwise a General MIDI port with names gets
    // the sixteen families, and any other port gets eight plain ranges such as 32-47. All three
    // number their entries for program_of_menu_item().
    if (s.no_transpose[port][c] != 0) {
      for (int i = 0; i < 10; ++i) add(&menu, 301 + i, QString::fromLatin1(kDrumKits[i].name));
    } else if (names != nullptr && !names->ports[static_cast<std::size_t>(port)].text.empty() && port_is_gm(*names, port)) {
      for (int f = 0; f < 16; ++f) {
        QMenu* sub = menu.addMenu(QString::fromLatin1(kFamilies[f]));
        for (int i = 0; i < 8; ++i) add(sub, 101 + f * 8 + i, name(f * 8 + i));
      }
    } else {
      for (int b = 0; b < 8; ++b) {
        QMenu* sub = menu.addMenu(QStringLiteral("%1-%2").arg(b * 16).arg(b * 16 + 15));
        for (int i = 0; i < 16; ++i) add(sub, 101 + b * 16 + i, QStringLiteral("%1 %2").arg(b * 16 + i).arg(name(b * 16 + i)));
      }
    }
    // The menu is opened from press(), while the button may still be down, so the release is
    // awaited before the menu starts its own event loop.
    host_.wait_for_release();
    QAction* chosen = menu.exec(host_.owner()->mapToGlobal(QPoint(x, y)));
    // Null when the menu was closed without a choice; the program then stays as it is.
    if (chosen == nullptr) return;
    menu_channel_ = c;
    command(chosen->data().toInt());
    menu_channel_ = -1;
  }

  void store_slot() {
    SongSettings* song = host_.view_song_settings();
    if (song == nullptr) return;
    // Takes the values of the port now shown. The slot does not record which port that was, so it
    // can be recalled into another one.
    song->mixer_definitions[static_cast<std::size_t>(m_.slot & 3)] = encode_snapshot(store(host_.engine_state(), m_.port));
  }

  void recall_slot() {
    SongSettings* song = host_.view_song_settings();
    if (song == nullptr) return;
    recall(host_.engine_state(), m_, decode_snapshot(song->mixer_definitions[static_cast<std::size_t>(m_.slot & 3)]));
    // A recall replaces values, flags and offsets on all channels, hence the whole mixer is
    // repainted.
    host_.repaint_area(g_.area);
  }

  void define_control() {
    EngineState& s = host_.engine_state();
    host_.wait_for_release();
    DefineControlDialog dialog(host_.owner(), s.mixer_cc_numbers[5], host_.increasing_button());
    const int r = dialog.exec();
    // QDialog itself uses 0 and 1 for rejected and accepted; 2 is this dialog's request for help.
    // It opens the help page and leaves the number unchanged.
    if (r == 2) {
      host_.open_help("mixer.html#c70");
      return;
    }
    if (r == QDialog::Accepted) s.mixer_cc_numbers[5] = static_cast<std::uint8_t>(dialog.number());
    host_.repaint_area({});
  }

  QString value_text(const MixerMemory& mem, int c, Part part) const {
    const int port = m_.port & 3;
    if (part == Part::program) {
      const int v = mem.program.shown[c];
      // Tries the drum kit name first, then the patch name, and falls back to the number when
      // names are off or none is found.
      if (host_.show_patch_names(port, c)) {
        if (host_.engine_state().no_transpose[port][c] != 0) return QString::fromLatin1(drum_kit_name(v));
        const PatchNames* names = host_.patch_names();
        if (names != nullptr && !names->ports[static_cast<std::size_t>(port)].text.empty())
          if (const char* n = program_name(*names, port, v)) return QString::fromLatin1(n);
      }
      return QString::number(v);
    }
    return QString::number(triple(mem, control_of(part)).shown[c]);
  }

  void paint_part(QPainter& p, const QPalette& pal, const MixerMemory& mem, int c, Part part) {
    const Rect& r = g_.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(part)];
    const QRect q = qr(r);
    const EngineState& s = host_.engine_state();
    const int port = m_.port & 3;
    p.setPen(pal.color(QPalette::WindowText));
    switch (part) {
      case Part::lamp: {
        // Lamp and number as one group centred in the cell, sized for the
        // widest number: the lamps line up from strip to strip, and a
        // two-digit number keeps a quarter unit (at least 3 pixels where there
        // is room) clear of its lamp even where the strips are narrow.
        const int d = std::max(4, q.height() / 2);
        // The outer limit is the room left beside lamp and number, but at least 1, since
        // std::clamp needs its upper bound not below the lower. With unit 16, a lamp of 7 and a
        // number of 12, a cell 30 wide leaves 9 and keeps the wanted gap of 4; one 22 wide leaves
        // 1.
        const int gap = std::clamp(std::max(3, g_.unit / 4), 1, std::max(1, q.width() - d - number_width_ - 2));
        // Never negative, so in a very narrow cell the lamp stays inside and the number gives way.
        const int x = q.left() + std::max(0, (q.width() - d - gap - number_width_) / 2);
        const QRect lamp(x, q.center().y() - d / 2, d, d);
        const bool on = s.note_seen[port].lamp[c] != 0;
        p.fillRect(lamp, on ? QColor(255, 0, 0) : pal.color(QPalette::Mid));
        // A one-pixel outline from drawRect reaches one pixel beyond the given width and height,
        // so the rectangle is shrunk to stay within the lamp.
        p.drawRect(lamp.adjusted(0, 0, -1, -1));
        const QRect number(lamp.right() + 1 + gap, q.top(), q.right() - lamp.right() - gap, q.height());
        small_text(p, number, QString::number(c + 1), pal.color(QPalette::WindowText), Qt::AlignLeft | Qt::AlignVCenter);
        break;
      }
      case Part::program: case Part::bank: case Part::reverb: case Part::chorus: {
        p.fillRect(q, pal.color(QPalette::Base));
        p.setPen(pal.color(QPalette::Mid));
        p.drawRect(q.adjusted(0, 0, -1, -1));
        p.setPen(pal.color(QPalette::Text));
        p.setFont(host_.view_fonts().small);
        const QString text = value_text(mem, c, part);
        // The text is shortened to the same width it is drawn in, two pixels in from each side.
        small_text(p, q.adjusted(2, 0, -2, 0), p.fontMetrics().elidedText(text, Qt::ElideRight, q.width() - 4),
                   pal.color(QPalette::Text));
        break;
      }
      case Part::pan: paint_pan(p, pal, q, mem.pan.shown[c]); break;
      case Part::fader: paint_fader(p, pal, r, c, mem.fader.shown[c]); break;
      case Part::group: case Part::mute: case Part::solo: {
        const bool on = (part == Part::group ? mem.group[c] : part == Part::mute ? mem.mute[c] : mem.solo[c]) != 0;
        // Lit: mute orange, solo yellow, group dark green.
        const QColor lit = part == Part::mute ? QColor(255, 128, 0) : part == Part::solo ? QColor(255, 255, 0)
                                                                                         : QColor(0, 128, 64);
        bevel(p, pal, q, on, on ? &lit : nullptr);
        small_text(p, q, QString::fromLatin1(part == Part::group ? "G" : part == Part::mute ? "M" : "S"),
                   on ? (part == Part::group ? QColor(255, 255, 255) : QColor(0, 0, 0)) : pal.color(QPalette::ButtonText));
        break;
      }
    }
  }

  // The strips' texts come from a cache of their pictures: the refresh
  // redraws dozens of them every tick.
  void small_text(QPainter& p, const QRect& r, const QString& text, const QColor& colour,
                  int flags = Qt::AlignCenter) {
    texts_.draw(p, r, flags, text, host_.view_fonts().small, shell::TextCache::kSmall, colour);
  }

  void paint_pan(QPainter& p, const QPalette& pal, const QRect& q, int v) {
    const int d = std::min(q.width(), q.height()) - 4;
    const QRectF knob(q.center().x() - d / 2, q.center().y() - d / 2, d, d);
    // The cell with its face is one opaque picture, drawn once per size and
    // pixel ratio and then copied: only the pointer is drawn each time.
    const qreal ratio = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    // The picture is shared by all strips, whose pan cells have the same size, and is drawn
    // relative to the cell's corner so that it fits at any position. The palette's key is compared
    // too, so a change of colours is picked up without a new layout.
    if (knob_face_.isNull() || knob_cell_ != q.size() || knob_ratio_ != ratio || knob_palette_ != pal.cacheKey()) {
      knob_cell_ = q.size();
      knob_ratio_ = ratio;
      knob_palette_ = pal.cacheKey();
      // Sized in device pixels: at a ratio of 1.5 a cell of 40 by 28 needs 60 by 42. Setting the
      // ratio afterwards lets the drawing below keep using the cell's own units.
      knob_face_ = QPixmap(q.size() * ratio);
      knob_face_.setDevicePixelRatio(ratio);
      knob_face_.fill(pal.color(QPalette::Window));
      QPainter f(&knob_face_);
      f.setRenderHint(QPainter::Antialiasing, true);
      f.setPen(QPen(pal.color(QPalette::Mid), 1));
      f.setBrush(pal.color(QPalette::Button));
      f.drawEllipse(knob.translated(-q.topLeft()));
    }
    p.drawPixmap(q.topLeft(), knob_face_);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The scale: 300 degrees from lower left through the top to lower right.
    const double angle = pan_angle(v) * std::numbers::pi / 180.0;
    const QPointF centre = knob.center();
    // The angle counts clockwise from straight up and y grows downwards, so sine gives x and the
    // cosine is subtracted. Value 0 stands at -150 degrees: the tip lies d/4 to the left and about
    // 0.43 d below the centre.
    const QPointF tip(centre.x() + std::sin(angle) * d / 2.0, centre.y() - std::cos(angle) * d / 2.0);
    p.setPen(QPen(pal.color(QPalette::ButtonText), std::max(1.0, d / 10.0), Qt::SolidLine, Qt::FlatCap));
    p.drawLine(centre, tip);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);
  }

  void paint_fader(QPainter& p, const QPalette& pal, const Rect& r, int c, int v) {
    const QRect q = qr(r);
    const int unit = g_.unit;
    // Must match fader_value_at(), which also puts 0 half a unit above the track's bottom;
    // otherwise the cap would not stand under the pointer.
    const int bottom = g_.fader_bottom(c) - unit / 2;  // the value 0
    const int top = bottom - 127 * 3 * unit / 64;      // the value 127
    const int cx = q.center().x();
    // The slot, and marks at 0, 64, 100 and 127.
    p.fillRect(QRect(cx - 2, top, 4, bottom - top + 1), pal.color(QPalette::Dark));
    p.setPen(pal.color(QPalette::Mid));
    for (int mark : {0, 64, 100, 127}) {
      // Multiplied first and divided last: with a unit of 16 the mark 100 lies 4800 / 64 = 75
      // pixels up, whereas 3 * 16 / 64 on its own would be 0.
      const int y = bottom - mark * 3 * unit / 64;
      p.drawLine(q.left() + 2, y, cx - 5, y);
      p.drawLine(cx + 5, y, q.right() - 2, y);
    }
    // The cap over the value, and the value above the fader area's top.
    const int y = bottom - v * 3 * unit / 64;
    const int cap_h = std::max(6, unit / 2);
    // A sixth of the width stays free on each side: a cell 30 wide gets a cap of 20. It is centred
    // on y, so the line across its middle marks the exact value.
    const QRect cap(q.left() + q.width() / 6, y - cap_h / 2, q.width() - 2 * (q.width() / 6), cap_h);
    bevel(p, pal, cap, false);
    p.setPen(pal.color(QPalette::ButtonText));
    p.drawLine(cap.left() + 2, y, cap.right() - 2, y);
    p.setFont(host_.view_fonts().small);
    const int number_top = g_.fader_bottom(c);
    small_text(p, QRect(q.left(), number_top, q.width(), q.bottom() - number_top), QString::number(v),
               pal.color(QPalette::WindowText));
  }

  void paint_fields(QPainter& p, const QPalette& pal, const QRect& dirty) {
    p.setFont(host_.view_fonts().small);
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(qr(g_.field_label[0]), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Port "));
    p.drawText(qr(g_.field_label[1]), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Snapshot "));
    for (Field f : {Field::port, Field::snapshot}) {
      const QRect q = qr(g_.field[static_cast<std::size_t>(f)]);
      if (!q.intersects(dirty)) continue;
      p.fillRect(q, pal.color(QPalette::Base));
      p.setPen(pal.color(QPalette::Mid));
      p.drawRect(q.adjusted(0, 0, -1, -1));
      p.setPen(pal.color(QPalette::Text));
      p.setFont(host_.view_fonts().normal);
      // The port is kept as 0 to 3 and shown as A to D, the slot as 0 to 3 and shown as 1 to 4;
      // double_click() reads them back the same way.
      const QString text = f == Field::port ? QString(QChar('A' + (m_.port & 3))) : QString::number(m_.slot + 1);
      p.drawText(q, Qt::AlignCenter, text);
    }
    constexpr struct {
      Field f;
      const char* text;
    } kButtons[] = {{Field::store, "Store"}, {Field::recall, "Recall"}, {Field::define, "Define..."},
                    {Field::ok, "OK"},       {Field::help, "Help"}};
    p.setFont(host_.view_fonts().normal);
    for (const auto& b : kButtons) {
      const QRect q = qr(g_.field[static_cast<std::size_t>(b.f)]);
      if (!q.intersects(dirty)) continue;
      QStyleOptionButton o;
      // Fills the option from the owner widget, including that widget's own rectangle and state,
      // so the button's rectangle, text and raised look have to be set after it.
      o.initFrom(host_.owner());
      o.rect = q;
      o.text = QString::fromLatin1(b.text);
      o.state |= QStyle::State_Raised | QStyle::State_Enabled;
      o.fontMetrics = p.fontMetrics();
      host_.owner()->style()->drawControl(QStyle::CE_PushButton, &o, &p, host_.owner());
    }
  }

  shell::ViewHost& host_;
  // Shared with the caller: port and slot changed here are still there when the mixer is opened
  // again.
  MixerSession& m_;
  MixerGeometry g_;
  shell::ValueStepper stepper_;
  FaderDrag drag_;
  Part dragging_ = Part::lamp;  // fader or pan while one is dragged
  // Valid while a pan drag runs, otherwise -1.
  int pan_channel_ = -1;
  int menu_channel_ = -1;
  shell::TextCache texts_;
  QPixmap knob_face_;
  // Size, pixel ratio and palette key the knob picture was drawn for; a difference in one of them
  // makes paint_pan() draw it again.
  QSize knob_cell_;
  qreal knob_ratio_ = 0;
  qint64 knob_palette_ = 0;
  int number_width_ = 0;  // the widest channel number in the small font
};

}  // namespace

// The view keeps both references, so host and session must live at least as long as the returned
// object, which the caller owns.
std::unique_ptr<shell::WorkView> open_mixer(shell::ViewHost& host, MixerSession& session) {
  return std::make_unique<MixerView>(host, session);
}

}  // namespace qvx::mixer
