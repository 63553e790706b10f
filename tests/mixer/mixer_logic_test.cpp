// The mixer's rules over an engine state without a window or an engine:
// fader drags over groups and offsets, the pan knob's scale, solo and mute,
// the snapshot slots as the song keeps them, and the refresh.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "engine/engine.h"
#include "mixer/mixer_core.h"
#include "mixer/mixer_layout.h"

namespace qvx::mixer {
namespace {

struct Fixture {
  std::unique_ptr<EngineState> owned = std::make_unique<EngineState>();
  EngineState& s = *owned;
  MixerSession m;
  Fixture() {
    for (int i = 0; i < 16; ++i) s.bit16[i] = static_cast<std::uint16_t>(1u << i);
    reset_mixer(s);
  }
  MixerMemory& mem() { return s.mixer_memory[m.port]; }
};

TEST(Mixer, reset_gives_the_starting_values) {
  Fixture f;
  f.s.mixer_memory[2].reverb.sent[5] = 40;
  f.s.mixer_memory[2].group[5] = 1;
  reset_mixer(f.s);
  for (const MixerMemory& m : f.s.mixer_memory)
    for (int c = 0; c < kChannels; ++c) {
      EXPECT_EQ(m.fader.shown[c], 100);
      EXPECT_EQ(m.pan.sent[c], 64);
      EXPECT_EQ(m.reverb.sent[c], 0);
      EXPECT_EQ(m.bank.pending[c], -1);
      EXPECT_EQ(m.group[c], 0);
    }
  EXPECT_EQ(f.s.mixer_pending_port, -1);
}

// Drags with groups: start values, grouped channels, reach, the pointer's
// values in turn, and what the faders and offsets then hold.
TEST(Mixer, fader_drags_keep_the_distances_and_the_excess) {
  struct Case {
    const char* name;
    std::vector<int> start;    // shown values of channels 0..n-1
    std::vector<int> grouped;  // group flags
    int grabbed;
    Reach reach;
    std::vector<int> pointer;  // v in turn
    std::vector<int> faders;   // after the drag
    std::vector<int> offsets;
  };
  const Case cases[] = {
      {"grouped at 100 and 120 up by 20", {100, 120}, {1, 1}, 0, Reach::group, {110, 120}, {120, 127}, {0, 13}},
      {"ungrouped moves alone", {100, 120}, {0, 1}, 0, Reach::group, {50}, {50, 120}, {0, 0}},
      {"single channel leaves its group", {100, 120, 90}, {1, 1, 1}, 1, Reach::single, {30}, {100, 30, 90}, {0, 0, 0}},
      {"all channels without a group", {100, 120, 90}, {0, 0, 0}, 2, Reach::all, {80}, {90, 110, 80}, {0, 0, 0}},
      {"down past zero keeps the shortfall", {10, 40}, {1, 1}, 1, Reach::group, {20}, {0, 20}, {-10, 0}},
  };
  for (const Case& k : cases) {
    Fixture f;
    for (std::size_t c = 0; c < k.start.size(); ++c) {
      f.mem().fader.shown[c] = static_cast<std::int16_t>(k.start[c]);
      f.mem().group[c] = static_cast<std::int16_t>(k.grouped[c]);
    }
    f.mem().fader_seen = 1;
    const FaderDrag d = begin_fader_drag(f.s, f.m, k.grabbed, k.reach);
    EXPECT_EQ(f.mem().fader_seen, 0) << k.name;
    for (int v : k.pointer) (void)drag_faders(f.s, f.m, d, v);
    for (std::size_t c = 0; c < k.faders.size(); ++c) {
      EXPECT_EQ(f.mem().fader.shown[c], k.faders[c]) << k.name << " channel " << c;
      EXPECT_EQ(f.mem().group_offset[c], k.offsets[c]) << k.name << " channel " << c;
    }
    // The channels after the listed ones (at 100) move only with all of them.
    const int rest = 100 + k.pointer.back() - k.start[static_cast<std::size_t>(k.grabbed)];
    for (int c = static_cast<int>(k.start.size()); c < kChannels; ++c)
      EXPECT_EQ(f.mem().fader.pending[c], k.reach == Reach::all ? rest : -1) << k.name;
    EXPECT_EQ(f.mem().fader.pending[k.grabbed], f.mem().fader.shown[k.grabbed]) << k.name;
    EXPECT_EQ(f.mem().fader.sent[k.grabbed], f.mem().fader.shown[k.grabbed]) << k.name;
  }
}

TEST(Mixer, dragging_back_restores_the_value_kept_in_the_offset) {
  Fixture f;
  f.mem().fader.shown[0] = 100;
  f.mem().fader.shown[1] = 120;
  f.mem().group[0] = f.mem().group[1] = 1;
  FaderDrag d = begin_fader_drag(f.s, f.m, 0, Reach::group);
  (void)drag_faders(f.s, f.m, d, 120);
  EXPECT_EQ(f.mem().fader.shown[1], 127);
  d = begin_fader_drag(f.s, f.m, 0, Reach::group);
  (void)drag_faders(f.s, f.m, d, 100);
  EXPECT_EQ(f.mem().fader.shown[1], 120);
  EXPECT_EQ(f.mem().group_offset[1], 0);
  // An offset out of range is clamped when a drag starts.
  f.mem().group_offset[1] = 300;
  (void)begin_fader_drag(f.s, f.m, 0, Reach::group);
  EXPECT_EQ(f.mem().group_offset[1], 127);
}

TEST(Mixer, the_pointer_gives_fader_and_pan_values_on_their_scales) {
  // Three units of 16 pixels per 64 steps above the bottom less half a unit.
  EXPECT_EQ(fader_value_at(200, 16, 192), 0);
  EXPECT_EQ(fader_value_at(200, 16, 192 - 48), 64);
  EXPECT_EQ(fader_value_at(200, 16, 0), 127);
  EXPECT_EQ(fader_value_at(200, 16, 300), 0);
  struct Pan {
    int dx, dy, value;
  } const pans[] = {{0, -10, 64}, {0, 0, 64},  {10, 0, 102}, {-10, 0, 26},
                    {1, 10, 127}, {-1, 10, 0}, {-10, 10, 6}, {10, 10, 121}};
  for (const Pan& p : pans) EXPECT_EQ(pan_value_at(p.dx, p.dy), p.value) << p.dx << "," << p.dy;
  // The pointer drawn for each value reads back as that value, the centre
  // straight up and the ends at the scale's ends.
  for (int v = 0; v <= 127; ++v) {
    const double a = pan_angle(v) * std::numbers::pi / 180.0;
    const int dx = static_cast<int>(std::lround(1000.0 * std::sin(a)));
    const int dy = static_cast<int>(std::lround(-1000.0 * std::cos(a)));
    EXPECT_EQ(pan_value_at(dx, dy), v) << "value " << v;
  }
  EXPECT_EQ(pan_angle(64), 0.0);
  EXPECT_EQ(pan_angle(0), -150.0);
  EXPECT_EQ(pan_angle(127), 150.0);
}

TEST(Mixer, solo_and_mute_name_exactly_the_channels_they_silence) {
  Fixture f;
  constexpr std::uint16_t kAll = 0xFFFF;
  auto bit = [](int c) { return static_cast<std::uint16_t>(1u << c); };
  // One press after another on the same port: what falls silent, and the
  // flags after it.
  struct Press {
    bool solo;  // else mute
    int channel;
    bool add;
    std::uint16_t silenced;  // newly silent channels
    std::uint16_t solos;     // soloed channels after the press
    std::uint16_t mutes;
  } const presses[] = {
      {true, 3, false, static_cast<std::uint16_t>(kAll & ~bit(3)), bit(3), 0},  // first solo: all but 3
      {true, 5, false, bit(3), bit(5), 0},                                       // exclusive: 3 goes off
      {true, 7, true, 0, static_cast<std::uint16_t>(bit(5) | bit(7)), 0},        // added: 7 sounds again
      {true, 5, false, bit(5), bit(7), 0},                                       // off: 5 falls silent, 7 stays
      {false, 9, false, 0, bit(7), bit(9)},                                      // 9 was silent already
      {true, 7, false, 0, 0, bit(9)},                                            // last solo off: all but 9 sound
      {false, 2, false, bit(2), 0, static_cast<std::uint16_t>(bit(2) | bit(9))},
      {false, 2, false, 0, 0, bit(9)},
      {true, 9, false, static_cast<std::uint16_t>(kAll & ~bit(9)), bit(9), bit(9)},  // a muted solo stays silent
  };
  int step = 0;
  for (const Press& p : presses) {
    const std::uint16_t got = p.solo ? toggle_solo(f.s, f.m, p.channel, p.add) : toggle_mute(f.s, f.m, p.channel);
    EXPECT_EQ(got, p.silenced) << "press " << step;
    std::uint16_t solos = 0, mutes = 0;
    for (int c = 0; c < kChannels; ++c) {
      if (f.mem().solo[c] != 0) solos = static_cast<std::uint16_t>(solos | bit(c));
      if (f.mem().mute[c] != 0) mutes = static_cast<std::uint16_t>(mutes | bit(c));
    }
    EXPECT_EQ(solos, p.solos) << "press " << step;
    EXPECT_EQ(mutes, p.mutes) << "press " << step;
    EXPECT_EQ(f.mem().solo_active, p.solos != 0 ? 1 : 0) << "press " << step;
    ++step;
  }
  EXPECT_EQ(silenced_channels(f.mem()), kAll);
  // Another port's flags are its own.
  EXPECT_EQ(silenced_channels(f.s.mixer_memory[1]), 0);
}

TEST(Mixer, snapshots_round_trip_through_their_bytes_and_recall_everything) {
  Fixture f;
  f.m.port = 1;
  set_value(f.s, f.m, 0, Control::fader, 55);
  set_value(f.s, f.m, 15, Control::bank, 16383);
  set_value(f.s, f.m, 4, Control::program, 127);
  set_value(f.s, f.m, 9, Control::chorus, 1);
  f.mem().group[2] = 1;
  f.mem().group_offset[2] = -9;
  f.mem().mute[8] = 1;
  (void)toggle_solo(f.s, f.m, 6, false);
  const Snapshot stored = store(f.s, 1);
  const SnapshotBytes bytes = encode_snapshot(stored);
  EXPECT_EQ(decode_snapshot(bytes), stored);
  // A slot never stored (zeros) reads as the starting values.
  EXPECT_EQ(decode_snapshot(SnapshotBytes{}), default_snapshot());

  reset_mixer(f.s);
  recall(f.s, f.m, decode_snapshot(bytes));
  EXPECT_EQ(store(f.s, 1), stored);
  for (int c = 0; c < kChannels; ++c) {
    EXPECT_EQ(f.mem().bank.pending[c], stored.value[5][static_cast<std::size_t>(c)]);
    EXPECT_EQ(f.mem().pan.sent[c], stored.value[1][static_cast<std::size_t>(c)]);
  }
  EXPECT_EQ(f.s.mixer_pending_port, 1);
  EXPECT_EQ(f.s.mixer_memory[0].fader.pending[0], -1);  // other ports untouched
}

TEST(Mixer, refresh_hands_over_the_kinds_lights_lamps_and_shows_what_was_sent) {
  Fixture f;
  set_value(f.s, f.m, 2, Control::reverb, 70);
  EXPECT_EQ(f.s.mixer_pending_port, -1);  // reverb waits for the refresh
  Refresh r = refresh(f.s, f.m, 1000);
  EXPECT_EQ(f.s.mixer_pending_port, 0);
  EXPECT_FALSE(r.any());
  f.s.mixer_pending_port = -1;

  f.s.note_seen[0].note_out[4] = 1;
  r = refresh(f.s, f.m, 1000);
  EXPECT_EQ(r.lamps, 1u << 4);
  EXPECT_EQ(f.s.note_seen[0].lamp[4], 1);
  EXPECT_FALSE(refresh(f.s, f.m, 1249).any());
  EXPECT_EQ(refresh(f.s, f.m, 1250).lamps, 1u << 4);
  EXPECT_EQ(f.s.note_seen[0].lamp[4], 0);

  // What the engine sent on another port is not this one's.
  f.s.mixer_memory[0].pan.sent[3] = 30;
  f.s.mixer_changed_mask = 2;
  EXPECT_FALSE(refresh(f.s, f.m, 1300).any());
  EXPECT_EQ(f.s.mixer_changed_mask, 0);
  f.s.mixer_changed_mask = 1;
  r = refresh(f.s, f.m, 1300);
  EXPECT_EQ(r.values[static_cast<int>(Control::pan)], 1u << 3);
  EXPECT_EQ(f.mem().pan.shown[3], 30);
}

TEST(Mixer, every_strip_part_and_field_is_hit_where_it_is_drawn_at_every_zoom_step) {
  for (int zoom = 0; zoom < 8; ++zoom) {
    SCOPED_TRACE(zoom);
    shell::RegionTree tree;
    const int root = tree.add(-1, 1, {0, 0, 2000, 2000}, shell::FrameStyle::none, false, 0);
    const int work = tree.add(root, 13, {10, 10, 600, 300}, shell::FrameStyle::line, true, 1);
    const MixerGeometry g = mixer_geometry(shell::units_for(7, 16, zoom));
    add_mixer_regions(tree, work, g);
    for (int c = 0; c < kChannels; ++c)
      for (int p = 0; p < kParts; ++p) {
        const shell::Rect& r = g.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)];
        ASSERT_GT(r.width(), 0);
        int channel = -1;
        Part part{};
        ASSERT_TRUE(strip_of(tree.hit_test((r.left + r.right) / 2, (r.top + r.bottom) / 2), channel, part));
        EXPECT_EQ(channel, c);
        EXPECT_EQ(static_cast<int>(part), p);
      }
    for (int f = 0; f < kFields; ++f) {
      const shell::Rect& r = g.field[static_cast<std::size_t>(f)];
      Field field{};
      ASSERT_TRUE(field_of(tree.hit_test((r.left + r.right) / 2, (r.top + r.bottom) / 2), field));
      EXPECT_EQ(static_cast<int>(field), f);
    }
    // The fader's whole scale lies inside its part.
    const shell::Rect& fader = g.strip[0][static_cast<int>(Part::fader)];
    EXPECT_EQ(fader_value_at(g.fader_bottom(0), g.unit, fader.top), 127);
    EXPECT_LT(g.field[0].bottom, g.area.bottom);
  }
}

}  // namespace
}  // namespace qvx::mixer
