/*
 * Keeps the control values of the mixer ports and moves them between the user's gestures,
 * snapshots and the engine. Each control has a triple of arrays: a change made here writes shown,
 * sent and pending together and has the port posted through hand_over(), while refresh() copies a
 * sent value that differs back to shown and reports it. A hand-over that fails sets kinds_changed,
 * and the next refresh() tries again. A fader drag needs begin_fader_drag() first, whose FaderDrag
 * then serves every drag_faders() call of that drag.
 */
#include "mixer/mixer_core.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/halt.h"

namespace qvx::mixer {

namespace {

// The position in this table is also the index into Snapshot::value and Refresh::values, while
// default_snapshot() indexes by the enum's own value, so the two orders must agree.
constexpr Control kAll[kControls] = {Control::fader, Control::pan,     Control::reverb,
                                     Control::chorus, Control::program, Control::bank};

MixerMemory& memory(EngineState& s, const MixerSession& m) noexcept { return s.mixer_memory[m.port & 3]; }

std::int16_t clamp16(int v, int lo, int hi) noexcept { return static_cast<std::int16_t>(std::clamp(v, lo, hi)); }

// The port goes to the engine; a port of another still waiting is waited
// for (bounded), and if that fails the values stay pending for the next try.
void hand_over(EngineState& s, int port, MixerSession* m) noexcept {
  if (!post_mixer_port(s, port) && m != nullptr) m->kinds_changed = true;
}

}  // namespace

Snapshot default_snapshot() noexcept {
  Snapshot s;
  s.value[static_cast<int>(Control::fader)].fill(100);
  s.value[static_cast<int>(Control::pan)].fill(64);
  return s;
}

// Each number takes two bytes, low byte first: 16383 becomes FF 3F, and an offset of -1 becomes FF
// FF. decode_snapshot() reads in the same order, so the two must change together.
SnapshotBytes encode_snapshot(const Snapshot& s) noexcept {
  SnapshotBytes b{};
  std::size_t at = 0;
  auto put = [&](std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    b[at++] = static_cast<std::uint8_t>(u & 0xFF);
    b[at++] = static_cast<std::uint8_t>(u >> 8);
  };
  for (const auto& row : s.value)
    for (std::int16_t v : row) put(v);
  for (const auto* row : {&s.group, &s.offset, &s.solo, &s.mute})
    for (std::int16_t v : *row) put(v);
  put(s.solo_active);
  return b;
}

// Bytes that are all zero give the defaults, not faders and pans at 0. Otherwise values are
// clamped to their control's range and flags reduced to 0 or 1, so damaged bytes cannot bring in a
// value out of range.
Snapshot decode_snapshot(const SnapshotBytes& b) noexcept {
  if (std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; })) return default_snapshot();
  Snapshot s;
  std::size_t at = 0;
  auto get = [&]() {
    const auto u = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
    at += 2;
    return static_cast<std::int16_t>(u);
  };
  for (int c = 0; c < kControls; ++c)
    for (std::int16_t& v : s.value[static_cast<std::size_t>(c)])
      v = clamp16(get(), 0, max_value(kAll[c]));
  for (std::int16_t& v : s.group) v = get() != 0 ? 1 : 0;
  for (std::int16_t& v : s.offset) v = clamp16(get(), -127, 127);
  for (std::int16_t& v : s.solo) v = get() != 0 ? 1 : 0;
  for (std::int16_t& v : s.mute) v = get() != 0 ? 1 : 0;
  s.solo_active = get() != 0 ? 1 : 0;
  return s;
}

MixerMemory::Triple& triple(MixerMemory& m, Control c) noexcept {
  switch (c) {
    case Control::fader: return m.fader;
    case Control::pan: return m.pan;
    case Control::reverb: return m.reverb;
    case Control::chorus: return m.chorus;
    case Control::program: return m.program;
    case Control::bank: break;
  }
  return m.bank;
}

const MixerMemory::Triple& triple(const MixerMemory& m, Control c) noexcept {
  // The cast only shares the switch above; the result is const again, so nothing is written
  // through it.
  return triple(const_cast<MixerMemory&>(m), c);
}

int max_value(Control c) noexcept { return c == Control::bank ? 16383 : 127; }

// With sent equal to shown, refresh() finds no difference to report. The -1 in pending lies
// outside every control's range, so it cannot be taken for a value.
void reset_mixer(EngineState& s) noexcept {
  for (MixerMemory& m : s.mixer_memory) {
    for (int c = 0; c < kChannels; ++c) {
      for (Control k : kAll) {
        MixerMemory::Triple& t = triple(m, k);
        const std::int16_t v = k == Control::fader ? 100 : k == Control::pan ? 64 : 0;
        t.sent[c] = v;
        t.shown[c] = v;
        t.pending[c] = -1;
      }
      m.group[c] = 0;
      m.group_offset[c] = 0;
      m.solo[c] = 0;
      m.mute[c] = 0;
    }
    m.solo_active = 0;
    m.fader_seen = 0;
  }
  s.mixer_pending_port = -1;
}

// Shown is written along with sent, so refresh() does not report the user's own change back. Fader
// and pan are posted at once; the other kinds wait for the next refresh(), which posts several
// changes together.
void set_value(EngineState& s, MixerSession& m, int channel, Control c, int value) noexcept {
  MixerMemory::Triple& t = triple(memory(s, m), c);
  const std::int16_t v = clamp16(value, 0, max_value(c));
  t.shown[channel] = v;
  t.sent[channel] = v;
  t.pending[channel] = v;
  if (c == Control::fader || c == Control::pan)
    hand_over(s, m.port & 3, &m);
  else
    m.kinds_changed = true;
}

// Three units of travel make 64 steps, counted upwards from half a unit above the bottom. With
// track_bottom 200 and unit 6, y = 197 gives 0, y = 179 gives 64, and y = 161 gives 128, clamped
// to 127.
int fader_value_at(int track_bottom, int unit, int y) noexcept {
  if (unit <= 0) return 0;
  const int v = ((track_bottom - unit / 2 - y) * 64) / (3 * unit);
  return std::clamp(v, 0, 127);
}

// The two halves of the scale: 0-64 left of the top, 64-127 right of it,
// so that the centre value points straight up.
int pan_value_at(int dx, int dy) noexcept {
  if (dx == 0 && dy == 0) return 64;
  // Degrees clockwise from straight up, -180..180.
  const double a = std::clamp(std::atan2(static_cast<double>(dx), static_cast<double>(-dy)) * 180.0 / std::numbers::pi,
                              -150.0, 150.0);
  // The left half spreads 64 steps over 150 degrees, the right half 63: -75 degrees gives 32.
  // Angles in the gap at the bottom were clamped to the nearer end, and straight down counts as
  // 180 degrees, so it gives 127.
  const double v = a <= 0 ? 64.0 * (a + 150.0) / 150.0 : 64.0 + 63.0 * a / 150.0;
  return std::clamp(static_cast<int>(std::lround(v)), 0, 127);
}

// The inverse of pan_value_at(), with the same two halves: 32 gives -75 degrees, 127 gives 150.
double pan_angle(int value) noexcept {
  const int v = std::clamp(value, 0, 127);
  return v <= 64 ? -150.0 + 150.0 * v / 64.0 : 150.0 * (v - 64) / 63.0;
}

FaderDrag begin_fader_drag(EngineState& s, const MixerSession& m, int channel, Reach reach) noexcept {
  MixerMemory& mem = memory(s, m);
  FaderDrag d;
  d.grabbed = channel;
  d.grabbed_start = mem.fader.shown[channel];
  const bool grouped = mem.group[channel] != 0;
  for (int c = 0; c < kChannels; ++c) {
    // A drag can leave an offset beyond 127 either way; it is cut back here, to the range
    // decode_snapshot() allows.
    mem.group_offset[c] = clamp16(mem.group_offset[c], -127, 127);
    // The base is where the fader would stand if the scale had no ends: shown at 127 with an
    // offset of 13 counts as 140.
    d.base[static_cast<std::size_t>(c)] = mem.fader.shown[c] + mem.group_offset[c];
    // Reach::group from a channel outside the group moves that channel alone.
    const bool moves = reach == Reach::all || c == channel || (reach == Reach::group && grouped && mem.group[c] != 0);
    if (moves) d.moving = static_cast<std::uint16_t>(d.moving | (1u << c));
  }
  mem.fader_seen = 0;
  return d;
}

std::uint16_t drag_faders(EngineState& s, MixerSession& m, const FaderDrag& d, int v) noexcept {
  MixerMemory& mem = memory(s, m);
  std::uint16_t changed = 0;
  for (int c = 0; c < kChannels; ++c) {
    if ((d.moving & (1u << c)) == 0) continue;
    // Reckoned from the start of the drag, not from the last call, so limits hit on the way do not
    // add up. Grabbed at 80 and dragged to 100, a second fader at 120 wants 140: it shows 127 and
    // keeps 13 as its offset. Back at 80, it wants 120 again and the offset is 0.
    const int want = v + d.base[static_cast<std::size_t>(c)] - d.grabbed_start;
    const int value = std::clamp(want, 0, 127);
    // Stored before the test below, because the offset still grows while the shown value rests at
    // an end.
    mem.group_offset[c] = static_cast<std::int16_t>(want - value);
    if (mem.fader.shown[c] == value) continue;
    mem.fader.shown[c] = static_cast<std::int16_t>(value);
    mem.fader.sent[c] = static_cast<std::int16_t>(value);
    mem.fader.pending[c] = static_cast<std::int16_t>(value);
    changed = static_cast<std::uint16_t>(changed | (1u << c));
  }
  if (changed != 0) hand_over(s, m.port & 3, &m);
  return changed;
}

// A drag under way is not affected, as its moving channels were fixed in begin_fader_drag().
void toggle_group(EngineState& s, const MixerSession& m, int channel) noexcept {
  MixerMemory& mem = memory(s, m);
  mem.group[channel] = mem.group[channel] != 0 ? 0 : 1;
}

// Mute wins over solo: a channel with both is silent.
std::uint16_t silenced_channels(const MixerMemory& m) noexcept {
  std::uint16_t silent = 0;
  for (int c = 0; c < kChannels; ++c)
    if (m.mute[c] != 0 || (m.solo_active != 0 && m.solo[c] == 0)) silent = static_cast<std::uint16_t>(silent | (1u << c));
  return silent;
}

// Switching a solo on without add ends the others; switching one off leaves them alone. The result
// holds only channels that this call silenced, so one that was already muted is not in it.
std::uint16_t toggle_solo(EngineState& s, const MixerSession& m, int channel, bool add) noexcept {
  MixerMemory& mem = memory(s, m);
  const std::uint16_t before = silenced_channels(mem);
  const bool on = mem.solo[channel] == 0;
  if (on && !add)
    for (int c = 0; c < kChannels; ++c) mem.solo[c] = 0;
  mem.solo[channel] = on ? 1 : 0;
  bool any = false;
  for (int c = 0; c < kChannels; ++c) any = any || mem.solo[c] != 0;
  // When the last solo ends, this goes to 0; otherwise every channel would stay silent.
  mem.solo_active = any ? 1 : 0;
  return static_cast<std::uint16_t>(silenced_channels(mem) & ~before);
}

std::uint16_t toggle_mute(EngineState& s, const MixerSession& m, int channel) noexcept {
  MixerMemory& mem = memory(s, m);
  const std::uint16_t before = silenced_channels(mem);
  mem.mute[channel] = mem.mute[channel] == 0 ? 1 : 0;
  // Empty when unmuting, and also when a solo elsewhere had already silenced the channel.
  return static_cast<std::uint16_t>(silenced_channels(mem) & ~before);
}

void release_silenced(EngineState& s) noexcept { (void)request_and_wait(s, s.req_release_changed); }

void release_sounding(EngineState& s) noexcept { (void)request_and_wait(s, s.req_release_all); }

// Takes the shown values, which can lag behind sent until refresh() has copied them.
Snapshot store(const EngineState& s, int port) noexcept {
  const MixerMemory& mem = s.mixer_memory[port & 3];
  Snapshot snap;
  for (int k = 0; k < kControls; ++k)
    for (int c = 0; c < kChannels; ++c)
      snap.value[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] = triple(mem, kAll[k]).shown[c];
  for (int c = 0; c < kChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    snap.group[i] = mem.group[c];
    snap.offset[i] = mem.group_offset[c];
    snap.solo[i] = mem.solo[c];
    snap.mute[i] = mem.mute[c];
  }
  snap.solo_active = mem.solo_active;
  return snap;
}

// Every value becomes pending, even an unchanged one. Nothing is clamped here, so the snapshot
// must already be within range, as decode_snapshot() leaves it.
void recall(EngineState& s, MixerSession& m, const Snapshot& snap) noexcept {
  MixerMemory& mem = memory(s, m);
  for (int k = 0; k < kControls; ++k) {
    MixerMemory::Triple& t = triple(mem, kAll[k]);
    for (int c = 0; c < kChannels; ++c) {
      const std::int16_t v = snap.value[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
      t.shown[c] = v;
      t.sent[c] = v;
      t.pending[c] = v;
    }
  }
  for (int c = 0; c < kChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    mem.group[c] = snap.group[i];
    mem.group_offset[c] = snap.offset[i];
    mem.solo[c] = snap.solo[i];
    mem.mute[c] = snap.mute[i];
  }
  mem.solo_active = snap.solo_active;
  release_sounding(s);
  // Cleared before the hand-over, which sets it again on failure; the other way round, the retry
  // would be lost.
  m.kinds_changed = false;
  hand_over(s, m.port & 3, &m);
}

bool Refresh::any() const noexcept {
  if (lamps != 0) return true;
  for (std::uint16_t v : values)
    if (v != 0) return true;
  return false;
}

Refresh refresh(EngineState& s, MixerSession& m, std::uint32_t now_ms) noexcept {
  Refresh r;
  const int port = m.port & 3;
  if (m.kinds_changed) {
    m.kinds_changed = false;
    hand_over(s, port, &m);
  }
  NoteSeen& seen = s.note_seen[port];
  for (int c = 0; c < kChannels; ++c) {
    if (seen.note_out[c] == 1) {
      seen.note_out[c] = 0;
      // A further note only moves the end of the 250 ms and reports no change. The signed
      // difference used for the end also holds when the clock wraps: at 4294967290 the end is 244,
      // and the difference stays negative until then.
      seen.lamp_off_time[c] = now_ms + 250;
      if (seen.lamp[c] == 0) r.lamps = static_cast<std::uint16_t>(r.lamps | (1u << c));
      seen.lamp[c] = 1;
    } else if (seen.lamp[c] != 0 && static_cast<std::int32_t>(now_ms - seen.lamp_off_time[c]) >= 0) {
      seen.lamp[c] = 0;
      r.lamps = static_cast<std::uint16_t>(r.lamps | (1u << c));
    }
  }
  if (s.mixer_changed_mask.load() != 0) {
    // Taken and cleared in one step before the values are read, so a bit set during the copying
    // stays for the next call.
    const std::uint16_t mask = s.mixer_changed_mask.exchange(0);
    if ((mask & s.bit16[port]) != 0) {
      MixerMemory& mem = s.mixer_memory[port];
      for (int k = 0; k < kControls; ++k) {
        MixerMemory::Triple& t = triple(mem, kAll[k]);
        for (int c = 0; c < kChannels; ++c) {
          // Read once, so that the comparison and the shown value use the same number.
          const std::int16_t sent = t.sent[c];
          if (t.shown[c] == sent) continue;
          t.shown[c] = sent;
          r.values[static_cast<std::size_t>(k)] |= static_cast<std::uint16_t>(1u << c);
        }
      }
    }
  }
  return r;
}

}  // namespace qvx::mixer
