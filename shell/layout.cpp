/*
 * Turns a font size and a zoom step into the pixel geometry of the main window. units_for gives
 * the column and row units; build_main_layout fills a RegionTree with rectangles in those units,
 * and searches and hit tests walk it by array index. button_bar places the push buttons outside
 * the tree. track_scroll_bar_rect reads the work area from a built tree and plane_extent combines
 * all three, so the tree comes first and they must share the same units.
 */
#include "shell/layout.h"

#include <algorithm>

namespace qvx::shell {

// Links the new record behind the parent's last child, so the order of calls is the paint order
// and the order in which hit tests try siblings. With parent -1 nothing is linked: searches start
// at index 0, so the root must be added first.
int RegionTree::add(int parent, int id, Rect rect, FrameStyle style, bool framed, int look) noexcept {
  if (count_ >= kCapacity) return -1;
  const int index = count_++;
  LayoutRegion& r = at(index);
  // clear() only resets the count, so the slot may still hold links and flags of the previous
  // layout.
  r = LayoutRegion{};
  r.id = id;
  r.rect = rect;
  r.frame_style = style;
  r.framed = framed;
  r.look = look;
  if (parent >= 0) append(parent, index);
  return index;
}

// Follows the links from the parent's own children field, so an empty list and the end of a long
// one are the same case: the slot holding -1 takes the index. The record must not be in another
// list, whose links would go on pointing at it.
void RegionTree::append(int parent, int index) noexcept {
  at(index).next = -1;
  std::int16_t* link = &at(parent).children;
  while (*link >= 0) link = &at(*link).next;
  *link = static_cast<std::int16_t>(index);
}

// Tries a region, then its subtree, then its next sibling; of duplicate ids the first in paint
// order wins. Hidden regions are found too.
const LayoutRegion* RegionTree::find_from(int i, int id) const noexcept {
  for (; i >= 0; i = at(i).next) {
    if (at(i).id == id) return &at(i);
    if (const LayoutRegion* r = find_from(at(i).children, id)) return r;
  }
  return nullptr;
}

const LayoutRegion* RegionTree::find(int id) const noexcept { return find_from(root(), id); }
LayoutRegion* RegionTree::find(int id) noexcept { return const_cast<LayoutRegion*>(find_from(root(), id)); }

// When the id is absent, out keeps its old value.
bool RegionTree::find_rect(int id, Rect& out) const noexcept {
  const LayoutRegion* r = find(id);
  if (r == nullptr) return false;
  out = r->rect;
  return true;
}

void RegionTree::set_hidden(int id, bool hidden) noexcept {
  if (LayoutRegion* r = find(id)) r->hidden = hidden;
}

// The first sibling containing the point settles the search, so overlapping siblings would mask
// each other. A child is reached only through its parent's rectangle; a part sticking out gets no
// hits.
int RegionTree::hit_from(int i, int x, int y) const noexcept {
  for (; i >= 0; i = at(i).next) {
    const LayoutRegion& r = at(i);
    if (!r.rect.contains(x, y)) continue;
    if (r.children >= 0) {
      const int deeper = hit_from(r.children, x, y);
      if (deeper != region::kNone) return deeper;
    }
    return r.id;
  }
  return region::kNone;
}

int RegionTree::hit_test(int x, int y) const noexcept { return hit_from(root(), x, y); }

// An out-of-range zoom moves to the nearest step. With W = 7 and H = 16, step 2 gives U = 8, V =
// 16, F = 7; step 0 gives 7 + 1 - 4 = 4, 16 - 8 = 8 and 7 - 4 = 3, exactly the lower limits.
Units units_for(int W, int H, int zoom) noexcept {
  zoom = std::clamp(zoom, 0, static_cast<int>(kZoomTable.size()) - 1);
  const ZoomStep& z = kZoomTable[static_cast<std::size_t>(zoom)];
  Units u;
  u.zoom = zoom;
  u.W = W;
  u.H = H;
  // A font far smaller than the one the table was made for would shrink the
  // smallest steps below what can hold a digit; the units keep that much.
  u.U = std::max(W + 1 + z.dx, 4);
  u.V = std::max(H + z.dy, 8);
  u.F = std::max(W + z.dx, 3);
  return u;
}

// Measures steps 7 down to 1 and takes the first that fits in both directions. Step 0 is returned
// unmeasured, even if it is too large as well. A stored value outside 0 to 7 counts as not chosen.
int choose_zoom_step(int stored, const Size& area, const std::function<Size(int)>& window_of) {
  if (stored >= 0 && stored < static_cast<int>(kZoomTable.size())) return stored;
  for (int step = static_cast<int>(kZoomTable.size()) - 1; step > 0; --step) {
    const Size w = window_of(step);
    if (w.width <= area.width && w.height <= area.height) return step;
  }
  return 0;
}

void build_main_layout(RegionTree& tree, const Units& u, bool show_clock) {
  const int U = u.U, V = u.V;
  auto X = [U](int n, int num = 0, int den = 1) { return at(n, num, den, U); };
  auto Y = [V](int n, int num = 0, int den = 1) { return at(n, num, den, V); };
  auto grown = [](Rect r) { return r.grown(1); };
  using F = FrameStyle;
  tree.clear();

  // Becomes index 0. Its oversized rectangle lets a point outside both panels still hit kRoot.
  const int root = tree.add(-1, region::kRoot, {0, 0, 32000, 32000}, F::none, false, 0);

  // Transport panel.
  const int panel = tree.add(root, region::kTransport, grown({X(3), Y(20, 1, 4), X(75), Y(27)}), F::line, true, 1);
  tree.add(panel, region::kPosition, grown({X(51), Y(21, 1, 4), X(64), Y(22, 1, 4)}), F::line, true, 1);
  tree.add(panel, region::kTempo, grown({X(66), Y(21, 1, 4), X(73), Y(22, 1, 4)}), F::line, true, 1);
  tree.add(panel, region::kPlay, {X(41), Y(22, 3, 4), X(45), Y(24, 3, 4)}, F::button, false, 2);
  tree.add(panel, region::kRecord, {X(45), Y(22, 3, 4), X(49), Y(24, 3, 4)}, F::button, false, 2);
  tree.add(panel, region::kStop, {X(37), Y(22, 3, 4), X(41), Y(24, 3, 4)}, F::button, false, 2);
  tree.add(panel, region::kRewind, {X(37), Y(20, 3, 4), X(41), Y(22, 3, 4)}, F::button, false, 2);
  tree.add(panel, region::kPause, {X(41), Y(20, 3, 4), X(45), Y(22, 3, 4)}, F::button, false, 2);
  tree.add(panel, region::kForward, {X(45), Y(20, 3, 4), X(49), Y(22, 3, 4)}, F::button, false, 2);
  tree.add(panel, region::kDropIn, {X(39), Y(25, 1, 8), X(47), Y(26, 5, 8)}, F::button, false, 2);
  tree.add(panel, region::kLeftLocator, grown({X(22), Y(21, 1, 4), X(35), Y(22, 1, 4)}), F::line, true, 1);
  tree.add(panel, region::kRightLocator, grown({X(22), Y(23, 1, 4), X(35), Y(24, 1, 4)}), F::line, true, 1);
  const int clock = tree.add(panel, region::kClock, grown({X(14), Y(21, 1, 4), X(21), Y(22, 1, 4)}), F::line, true, 1);
  tree.at(clock).hidden = !show_clock;
  tree.add(panel, region::kMidiThru, grown({X(66), Y(23, 1, 4), X(73), Y(24, 1, 4)}), F::line, true, 1);
  const int sig = tree.add(panel, region::kSignatureBox, grown({X(51), Y(23, 1, 4), X(64), Y(24, 1, 4)}), F::line, true, 1);
  // At the smallest U, 4, the numerator ends at 220 + 1 = 221 and the denominator begins at 222 -
  // 1 = 221; right edges are exclusive, so they touch without overlapping.
  tree.add(sig, region::kSignatureNumerator, grown({X(52, 1, 2), Y(23, 1, 4), X(55), Y(24, 1, 4)}), F::line, false, 1);
  tree.add(sig, region::kSignatureDenominator, grown({X(55, 1, 2), Y(23, 1, 4), X(58), Y(24, 1, 4)}), F::line, false, 1);
  tree.add(sig, region::kGroove, grown({X(60), Y(23, 1, 4), X(62, 1, 2), Y(24, 1, 4)}), F::line, false, 1);

  // Work area with the arrange layout.
  const int work = tree.add(root, region::kWorkArea, Rect{X(2), Y(2), X(76), Y(19)}.grown(V / 4 + 1), F::line, true, 1);
  const int arrange = tree.add(work, region::kArrangeList, grown({X(2), Y(2), X(25), Y(19)}), F::line, true, 1);
  const int rows = tree.add(arrange, region::kRowsBox, grown({X(2), Y(2), X(22), Y(18, 1, 2)}), F::line, true, 1);
  // The mode caption lies in the rows box's top line; it is the box's child
  // so that no two siblings overlap.
  tree.add(rows, region::kSongMode, grown({X(6), Y(2), X(19), Y(3) - 1}), F::button, false, 2);
  // Y(4) to Y(13) is nine row units, one for each of the kArrangementLines.
  tree.add(rows, region::kRowBar, {X(2), Y(4), X(7), Y(13)}, F::none, false, 0);
  tree.add(rows, region::kRowPattern, {X(7, 1, 4), Y(4), X(10), Y(13)}, F::none, false, 0);
  tree.add(rows, region::kRowName, {X(10), Y(4), X(22), Y(13)}, F::none, false, 0);
  tree.add(rows, region::kRowLength, grown({X(2), Y(14), X(15), Y(15)}), F::line, true, 1);
  tree.add(rows, region::kRowPickup, grown({X(2), Y(17), X(15), Y(18)}), F::line, true, 1);
  tree.add(rows, region::kRowTranspose, grown({X(17), Y(14), X(21), Y(15)}), F::line, true, 1);
  // The four small buttons grow by U/2, vertically by no more than keeps
  // the two pairs apart when the font is wide for its height.
  const int gx = U / 2, gy = std::min(U / 2, (Y(17, 1, 8) - Y(16, 5, 8)) / 2);
  // With U = 8 and V = 16 both growths are 4: the upper pair ends at 266 + 4 = 270, where the
  // lower begins at 274 - 4 = 270. With U = 16, gx is 8 but gy stays 4.
  auto button = [gx, gy](Rect r) { return Rect{r.left - gx, r.top - gy, r.right + gx, r.bottom + gy}; };
  tree.add(rows, region::kDeleteRow, button({X(19, 1, 4), Y(17, 1, 8), X(21, 1, 4), Y(18, 1, 8)}), F::button, false, 2);
  tree.add(rows, region::kInsertRow, button({X(16, 1, 4), Y(17, 1, 8), X(18, 1, 4), Y(18, 1, 8)}), F::button, false, 2);
  tree.add(rows, region::kNextRow, button({X(16, 1, 4), Y(15, 5, 8), X(18, 1, 4), Y(16, 5, 8)}), F::button, false, 2);
  tree.add(rows, region::kPrevRow, button({X(19, 1, 4), Y(15, 5, 8), X(21, 1, 4), Y(16, 5, 8)}), F::button, false, 2);
  // The row mute column starts below the "M" switch instead of sharing its
  // last pixel row.
  tree.add(arrange, region::kParallelMute, grown({X(23), Y(2), X(25), Y(3) - 1}), F::button, false, 2);
  tree.add(arrange, region::kRowMutes, {X(23) - 1, Y(3), X(25) + 1, Y(19) + 1}, F::line, true, 1);

  const int list = tree.add(work, region::kTrackList, grown({X(26), Y(2), X(76), Y(19)}), F::line, true, 1);
  tree.add(list, region::kTrackNumbers, {X(26), Y(3), X(29), Y(19)}, F::none, false, 0);
  tree.add(list, region::kMute, {X(29), Y(3), X(33), Y(19)}, F::none, false, 0);
  tree.add(list, region::kTranspose, {X(33, 1, 2), Y(3), X(37), Y(19)}, F::none, false, 0);
  tree.add(list, region::kTrackName, {X(37), Y(3), X(50), Y(19)}, F::none, false, 0);
  tree.add(list, region::kLoop, {X(50), Y(3), X(54), Y(19)}, F::none, false, 0);
  tree.add(list, region::kDelay, {X(54), Y(3), X(58), Y(19)}, F::none, false, 0);
  tree.add(list, region::kCompress, {X(59), Y(3), X(62), Y(19)}, F::none, false, 0);
  tree.add(list, region::kVelocity, {X(62), Y(3), X(66), Y(19)}, F::none, false, 0);
  tree.add(list, region::kQuantize, {X(66), Y(3), X(70), Y(19)}, F::none, false, 0);
  tree.add(list, region::kChannel, {X(70), Y(3), X(73), Y(19)}, F::none, false, 0);
  tree.add(list, region::kPort, {X(73), Y(3), X(76), Y(19)}, F::none, false, 0);
  // The name and number fields in the header line stop where the columns
  // below and the neighbour begin, so that no two of them share a pixel.
  tree.add(list, region::kPatternNumber, {X(49, 1, 2) - 1, Y(2) - 1, X(51, 1, 2) + 1, Y(3)}, F::line, false, 1);
  tree.add(list, region::kPatternName, {X(37) - 1, Y(2) - 1, X(49, 1, 2) - 1, Y(3)}, F::line, false, 1);
}

std::array<ButtonSpec, kButtonBarSize> button_bar(const Units& u, bool show_clock) noexcept {
  const int U = u.U, V = u.V;
  auto X = [U](int n, int num = 0, int den = 1) { return at(n, num, den, U); };
  auto Y = [V](int n, int num = 0, int den = 1) { return at(n, num, den, V); };
  // Created one pixel larger than the rectangle in both directions.
  auto r = [](int l, int t, int rr, int b) { return Rect{l, t, rr + 1, b + 1}; };
  // The clock field begins at X(14) - 1, so when it is shown Undo moves four columns left to clear
  // it.
  const int undo_left = show_clock ? X(4) : X(8);
  const int undo_right = show_clock ? X(13) : X(17);
  return {{
      {5208, "Undo", r(undo_left, Y(21, 1, 4) - 2, undo_right, Y(22, 1, 2) - 2)},
      {5209, "Mixer", r(X(8), Y(23, 1, 4) - 2, X(17), Y(24, 1, 2) - 2)},
      {5202, "Event", r(X(5), Y(25, 1, 4), X(12), Y(26, 1, 2))},
      {5201, "Grid", r(X(13), Y(25, 1, 4), X(20), Y(26, 1, 2))},
      {5206, "Cycle", r(X(21), Y(25, 1, 4), X(28), Y(26, 1, 2))},
      {5207, "Punch", r(X(29), Y(25, 1, 4), X(36), Y(26, 1, 2))},
      {5203, "Solo", r(X(50), Y(25, 1, 4), X(57), Y(26, 1, 2))},
      {5205, "Sign T", r(X(58), Y(25, 1, 4), X(65), Y(26, 1, 2))},
      {5204, "Tempo T", r(X(66), Y(25, 1, 4), X(74), Y(26, 1, 2))},
  }};
}

Rect track_scroll_bar_rect(const RegionTree& tree, const Units& u) noexcept {
  Rect work;
  // Without a work area the rectangle is empty and adds nothing to plane_extent.
  if (!tree.find_rect(region::kWorkArea, work)) return {};
  // Two row units, but 20 pixels once that exceeds 18: V = 9 gives 18, V = 10 gives 20.
  const int width = 2 * u.V > 18 ? 20 : 2 * u.V;
  const int left = work.right + 1;
  const int top = work.top - 1;
  return {left, top, left + width, top + work.height() + 2};
}

Size plane_extent(const RegionTree& tree, const Units& u, bool show_clock) noexcept {
  Size s;
  auto take = [&s](const Rect& r) {
    s.width = std::max(s.width, r.right);
    s.height = std::max(s.height, r.bottom);
  };
  // Hidden regions count too, so hiding one leaves the size alone. Depth 0 is skipped because the
  // root's 32000 pixels would swamp the rest.
  tree.walk([&](const LayoutRegion& r, int, int depth) {
    if (depth > 0) take(r.rect);
  }, false);
  for (const ButtonSpec& b : button_bar(u, show_clock)) take(b.rect);
  take(track_scroll_bar_rect(tree, u));
  // The margin the layout keeps on the left and top, kept on the right and bottom too.
  s.width += u.U;
  // With U = 8 and V = 16 the scroll bar's right edge, 634, and the transport panel's bottom, 433,
  // give 642 by 441.
  s.height += u.V / 2;
  return s;
}

}  // namespace qvx::shell
