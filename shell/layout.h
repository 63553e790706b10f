#pragma once
// The region tree in which the main window (and, in its work area, the
// editors and the mixer) is laid out, painted and hit-tested, in two units
// derived from the system font and the zoom step. Building the tree is a
// pure function of the units and the view: tests check geometry and hit
// tests without painting. No window code here.

#include <array>
#include <functional>
#include <cstdint>

namespace qvx::shell {

// Pixel rectangle; right and bottom are exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const noexcept { return right - left; }
  int height() const noexcept { return bottom - top; }
  bool contains(int x, int y) const noexcept { return left <= x && x < right && top <= y && y < bottom; }
  bool contains(const Rect& r) const noexcept {
    return left <= r.left && top <= r.top && r.right <= right && r.bottom <= bottom;
  }
  bool overlaps(const Rect& r) const noexcept {
    return left < r.right && r.left < right && top < r.bottom && r.top < bottom;
  }
  Rect grown(int d) const noexcept { return {left - d, top - d, right + d, bottom + d}; }
  bool operator==(const Rect&) const = default;
};

// RegionIds of the main window (editor and mixer layouts use their own).
namespace region {
inline constexpr int kNone = -1;
inline constexpr int kRoot = 1, kTransport = 2, kPosition = 3, kLeftLocator = 4, kRightLocator = 5, kClock = 6,
                     kRowTranspose = 7, kSignatureBox = 8, kSignatureNumerator = 9, kSignatureDenominator = 10,
                     kGroove = 11, kTempo = 12, kWorkArea = 13, kArrangeList = 14, kSongMode = 15, kRowsBox = 16,
                     kRowPattern = 17, kRowBar = 18, kRowLength = 19, kRowPickup = 20, kNextRow = 21, kPrevRow = 22,
                     kDeleteRow = 23, kInsertRow = 24, kRowName = 25, kRowMutes = 26, kParallelMute = 27,
                     kTrackList = 28, kPatternName = 29, kPatternNumber = 30, kTrackNumbers = 31, kQuantize = 32,
                     kTranspose = 33, kPort = 34, kMute = 35, kTrackName = 36, kLoop = 37, kDelay = 38,
                     kCompress = 39, kChannel = 40, kVelocity = 41, kMidiThru = 43, kPlay = 44, kStop = 45,
                     kRecord = 46, kForward = 47, kRewind = 48, kPause = 49, kDropIn = 50;
}  // namespace region

enum class FrameStyle : std::int16_t { line = 0, lamp = 1, button = 2, none = 3 };

struct LayoutRegion {
  std::int16_t next = -1;      // next sibling (index in the tree), -1 none
  std::int16_t children = -1;  // first child, -1 none
  FrameStyle frame_style = FrameStyle::line;
  bool hidden = false;  // not drawn; still answers hit tests
  int id = region::kNone;
  Rect rect;
  bool framed = false;  // the line frame is drawn
  int look = 0;         // 0 black frame; 1 value field (3D); 2 bitmap button (3D)
  int state = 0;        // on/off of buttons and switch fields
};

// The records of one layout, reused from the start at every rebuild.
class RegionTree {
 public:
  static constexpr int kCapacity = 256;

  void clear() noexcept { count_ = 0; }
  int size() const noexcept { return count_; }
  LayoutRegion& at(int index) noexcept { return records_[static_cast<std::size_t>(index)]; }
  const LayoutRegion& at(int index) const noexcept { return records_[static_cast<std::size_t>(index)]; }

  // A new record appended to `list` (the first child of `parent`, or the
  // root list when parent is -1). Returns its index, -1 when full.
  int add(int parent, int id, Rect rect, FrameStyle style, bool framed, int look) noexcept;
  // Appends an existing record (and its subtree) as the last child of `parent`.
  void append(int parent, int index) noexcept;
  // Drops every child of `parent` from its list (the records stay).
  void detach_children(int parent) noexcept { at(parent).children = -1; }

  int root() const noexcept { return count_ > 0 ? 0 : -1; }
  // Depth-first search from the root; nullptr when no region has the id.
  LayoutRegion* find(int id) noexcept;
  const LayoutRegion* find(int id) const noexcept;
  bool find_rect(int id, Rect& out) const noexcept;
  void set_hidden(int id, bool hidden) noexcept;
  // The deepest region containing the point; region::kNone when none.
  int hit_test(int x, int y) const noexcept;

  // Visits every region depth-first in paint order (a region, then its
  // children, then its next sibling), skipping hidden ones and their subtrees
  // when `skip_hidden`.
  template <class F>
  void walk(F&& f, bool skip_hidden = true) const {
    walk_from(root(), f, skip_hidden, 0);
  }

 private:
  template <class F>
  void walk_from(int i, F& f, bool skip_hidden, int depth) const {
    for (; i >= 0; i = at(i).next) {
      const LayoutRegion& r = at(i);
      if (skip_hidden && r.hidden) continue;
      f(r, i, depth);
      walk_from(r.children, f, skip_hidden, depth + 1);
    }
  }
  const LayoutRegion* find_from(int i, int id) const noexcept;
  int hit_from(int i, int x, int y) const noexcept;

  std::array<LayoutRegion, kCapacity> records_{};
  int count_ = 0;
};

// --- units and zoom -------------------------------------------------------------

struct ZoomStep {
  int menu_id;
  const char* menu_text;
  int dx, dy;
  int nominal_width, nominal_height;
};
inline constexpr std::array<ZoomStep, 8> kZoomTable{{
    {3228, "&1  325*265", -4, -8, 325, 265},
    {3229, "&2  480*375", -2, -4, 480, 375},
    {3230, "&3  640*480", 0, 0, 640, 480},
    {3231, "&4  800*600", 2, 4, 800, 600},
    {3232, "&5  1024*768", 5, 10, 1024, 768},
    {3233, "&6  1152*864", 6, 13, 1152, 864},
    {3234, "&7  1280*1024", 8, 18, 1280, 1024},
    {3235, "&8  1600*1200", 12, 24, 1600, 1200},
}};
static_assert(kZoomTable.size() == 8);
inline constexpr int kDefaultZoomStep = 2;

// The column unit U, the row unit V, and the font width F of a zoom step,
// from the system font's average character width W and its height plus
// external leading H.
struct Units {
  int zoom = kDefaultZoomStep;
  int W = 7, H = 16;
  int U = 8, V = 16, F = 7;
};
Units units_for(int W, int H, int zoom) noexcept;

// x, y in fractions of a unit: n + num/den units, rounded as integer
// arithmetic on the unit.
constexpr int at(int n, int num, int den, int unit) noexcept { return n * unit + num * unit / den; }

struct Size {
  int width = 0, height = 0;
};

// A stored zoom step, or for -1 (not chosen) the largest step whose window
// (`window_of(step)`) fits the screen's available area, else step 0.
int choose_zoom_step(int stored, const Size& area, const std::function<Size(int)>& window_of);

// --- the main window ------------------------------------------------------------

// Builds the main window's tree: the root, the transport panel and the work
// area with the arrange layout (arrangement list and track list).
// `show_clock`: the real-time clock field is shown.
void build_main_layout(RegionTree& tree, const Units& u, bool show_clock);

// The button bar: nine push buttons over the plane.
struct ButtonSpec {
  int id;
  const char* text;
  Rect rect;  // the widget's geometry (the table's rectangle, one pixel larger)
};
inline constexpr int kButtonBarSize = 9;
std::array<ButtonSpec, kButtonBarSize> button_bar(const Units& u, bool show_clock) noexcept;

// The track list's scroll bar beside the work area.
Rect track_scroll_bar_rect(const RegionTree& tree, const Units& u) noexcept;

// The plane's top row unit holds nothing in the arrange and editor views:
// it is there for the mixer, whose work area grows by 2V on every side.
// Outside the mixer the window shows the plane from below that row, so no
// empty band stands between the menu bar and the work area.
inline int mixer_only_top(const Units& u) noexcept { return u.V; }

// The size the plane needs to show every region, button and the scroll bar.
Size plane_extent(const RegionTree& tree, const Units& u, bool show_clock) noexcept;

// Rows of the track list and of the arrangement list.
inline constexpr int kVisibleTrackRows = 16;
inline constexpr int kArrangementLines = 9;
inline constexpr int kMaxTrackScroll = 8;

}  // namespace qvx::shell
