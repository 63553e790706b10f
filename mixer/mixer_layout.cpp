#include "mixer/mixer_layout.h"

namespace qvx::mixer {

bool strip_of(int region, int& channel, Part& part) noexcept {
  const int i = region - mregion::kFirstStrip;
  if (i < 0 || i >= 16 * kChannels || i % 16 >= kParts) return false;
  channel = i / 16;
  part = static_cast<Part>(i % 16);
  return true;
}

bool field_of(int region, Field& field) noexcept {
  const int i = region - mregion::kFirstField;
  if (i < 0 || i >= kFields) return false;
  field = static_cast<Field>(i);
  return true;
}

MixerGeometry mixer_geometry(const shell::Units& u) noexcept {
  const int U = u.U, V = u.V;
  auto X = [U](int n, int num = 0, int den = 1) { return shell::at(n, num, den, U); };
  auto Y = [V](int n, int num = 0, int den = 1) { return shell::at(n, num, den, V); };
  MixerGeometry g;
  g.unit = V;
  // Down to just above the transport panel's frame.
  g.area = {X(0, 1, 2), Y(0, 1, 4), X(77, 1, 2), Y(19, 3, 4)};
  const int left = X(1);
  const int label_w = X(4);
  // 16 strips share what the label column leaves, each at least 4 units.
  const int strip_w = (g.area.right - U / 2 - left - label_w) / kChannels;
  const int top = Y(0, 1, 4);
  // Heights of the parts in quarters of V: lamp, program, bank, reverb and
  // chorus one V each, pan 1.75V, the fader 7.75V (its scale of 127 steps of
  // 3V/64 above half a V, and its value below), group, mute and solo 1V.
  constexpr int kQuarters[kParts] = {4, 4, 4, 4, 4, 7, 31, 4, 4, 4};
  g.labels = {left, top, left + label_w, top + 70 * V / 4};
  for (int c = 0; c < kChannels; ++c) {
    const int l = left + label_w + c * strip_w + 1;
    const int r = l + strip_w - 2;
    int quarters = 0;
    for (int p = 0; p < kParts; ++p) {
      const int y = top + quarters * V / 4;
      quarters += kQuarters[p];
      g.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)] = {l, y + 1, r, top + quarters * V / 4 - 1};
    }
  }
  const int fy = g.labels.bottom + V / 4;
  const int fb = fy + V + V / 4;
  g.field_label[0] = {left, fy, left + X(3), fb};
  g.field[static_cast<int>(Field::port)] = {left + X(3), fy, left + X(5), fb};
  g.field_label[1] = {left + X(5, 1, 2), fy, left + X(13, 1, 2), fb};
  g.field[static_cast<int>(Field::snapshot)] = {left + X(13, 1, 2), fy, left + X(15, 1, 2), fb};
  int bx = left + X(17);
  for (Field f : {Field::store, Field::recall, Field::define, Field::ok, Field::help}) {
    g.field[static_cast<int>(f)] = {bx, fy, bx + X(8), fb};
    bx += X(9);
  }
  return g;
}

void add_mixer_regions(shell::RegionTree& tree, int work, const MixerGeometry& g) noexcept {
  using FS = shell::FrameStyle;
  shell::LayoutRegion& w = tree.at(work);
  w.rect = g.area;
  w.framed = false;
  const int mixer = tree.add(work, mregion::kMixer, g.area, FS::none, false, 0);
  tree.add(mixer, mregion::kLabels, g.labels, FS::none, false, 0);
  for (int c = 0; c < kChannels; ++c)
    for (int p = 0; p < kParts; ++p)
      tree.add(mixer, strip_region(c, static_cast<Part>(p)), g.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)],
               FS::none, false, 0);
  for (int f = 0; f < kFields; ++f)
    tree.add(mixer, field_region(static_cast<Field>(f)), g.field[static_cast<std::size_t>(f)], FS::none, false, 0);
}

}  // namespace qvx::mixer
