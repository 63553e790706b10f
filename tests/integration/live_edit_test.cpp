// Live edits of the track list over a real JACK server: the window's own
// value changes (shell/track_list.h) while overlapping chords play on two
// recorder ports, and what the recorders got, paired note by note.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "engine/song_model.h"
#include "engine/transport.h"
#include "jack_engine.h"
#include "jack_support.h"
#include "model/chain_edit.h"
#include "shell/track_list.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using shell::TrackColumn;

// A three-note chord every 8 ticks, each note 30 ticks long, so that about
// four chords sound at any moment and one starts every 21 ms (120 BPM, 384
// ticks a second). A pitch comes back only after the chord before it ended.
constexpr int kChordEvery = 8;
constexpr int kLength = 30;
constexpr int kChords = 170;

std::vector<Event> chords() {
  struct Timed {
    std::uint32_t time;
    bool start;
    std::uint8_t note;
  };
  std::vector<Timed> ev;
  for (int k = 0; k < kChords; ++k) {
    const auto t = static_cast<std::uint32_t>(kSongStart + k * kChordEvery);
    for (const int step : {0, 12, 24}) {
      const auto note = static_cast<std::uint8_t>(48 + k % 4 + step);
      ev.push_back({t, true, note});
      ev.push_back({t + kLength, false, note});
    }
  }
  // Stops before starts at the same tick.
  std::stable_sort(ev.begin(), ev.end(), [](const Timed& a, const Timed& b) {
    return a.time != b.time ? a.time < b.time : (!a.start && b.start);
  });
  std::vector<Event> out;
  for (const Timed& e : ev) out.push_back(e.start ? test::note_on(e.time, e.note, 90) : test::note_off(e.time, e.note));
  return out;
}

struct Heard {
  std::uint64_t frame;
  int port;
  std::vector<unsigned char> bytes;
};

struct Pairing {
  int note_ons = 0;
  int unmatched_offs = 0;  // a note-off with no note-on of its port, channel and note sounding
  int hanging = 0;         // a note-on that never got its note-off
  std::vector<std::pair<std::uint64_t, std::uint64_t>> notes;  // (on, off) frames
};

// Every note-on is paired with the first note-off of the same port, channel
// and note after it.
Pairing pair_notes(const std::vector<Heard>& heard) {
  Pairing p;
  std::map<std::tuple<int, int, int>, std::deque<std::uint64_t>> sounding;
  for (const Heard& h : heard) {
    if (h.bytes.size() != 3) continue;
    const int kind = h.bytes[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) continue;
    auto& q = sounding[{h.port, h.bytes[0] & 0x0F, h.bytes[1]}];
    if (kind == 0x90 && h.bytes[2] != 0) {
      ++p.note_ons;
      q.push_back(h.frame);
    } else if (q.empty()) {
      ++p.unmatched_offs;
      std::printf("unmatched note-off: port %d, %02x %d at frame %llu\n", h.port, h.bytes[0], h.bytes[1],
                  static_cast<unsigned long long>(h.frame));
    } else {
      p.notes.emplace_back(q.front(), h.frame);
      q.pop_front();
    }
  }
  for (const auto& [key, q] : sounding) p.hanging += static_cast<int>(q.size());
  return p;
}

// The window changes transpose, channel, port, mute and velocity of the
// playing track while its chords sound. Every note-on has exactly one
// note-off on its port, channel and note; a note that started after a
// change plays its whole length unless the next change comes first.
TEST(LiveEdit, a_change_mid_chord_ends_exactly_the_notes_that_sound_and_cuts_nothing_after_it) {
  QVX_NEED_JACK();
  test::Recorder rec_a("qvx-live-a");
  test::Recorder rec_b("qvx-live-b");
  test::JackEngine je;
  EngineState& s = *je.state;
  const int a = test::index_of(je.midi.output_devices(), rec_a.port_name());
  const int b = test::index_of(je.midi.output_devices(), rec_b.port_name());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  s.out_device_choice[0] = static_cast<std::int16_t>(a + 1);
  s.out_device_choice[1] = static_cast<std::int16_t>(b + 1);
  ASSERT_EQ(engine_init(je.e), kInitOk);
  ASSERT_NE(s.out_handle[0], 0);
  ASSERT_NE(s.out_handle[1], 0);
  ASSERT_TRUE(start_song_model(s));
  s.tempo = 12000;
  s.thru_on = 0;
  s.click_on = 0;
  const std::vector<Event> slots = chords();
  TrackParams& tp = s.track_params.load()[0].tracks[0];
  std::uint16_t blocks = 0;
  Event* first = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
  ASSERT_NE(first, nullptr);
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
  tp.channel = 0;
  tp.port = 0;
  end_track_rebuild(tp);

  const struct Change {
    TrackColumn column;
    int value;
  } changes[] = {{TrackColumn::transpose, 5}, {TrackColumn::channel, 3}, {TrackColumn::port, 1},
                 {TrackColumn::mute, 1},      {TrackColumn::mute, 0},    {TrackColumn::velocity, 20},
                 {TrackColumn::transpose, 0}, {TrackColumn::channel, 0}, {TrackColumn::port, 0}};
  // Both recorders hear the engine before the first chord goes out.
  for (int port = 0; port < 2; ++port) {
    s.send_port = static_cast<std::uint8_t>(port);
    s.send_message[0] = 0xB0;
    s.send_message[1] = 121;
    s.send_message[2] = 0;
    ASSERT_TRUE(request_and_wait(s, s.send_request));
    ASSERT_EQ((port == 0 ? rec_a : rec_b).wait_for(1).size(), 1u);
  }
  std::vector<std::int32_t> at;  // the position as each change began
  ASSERT_TRUE(transport_play(s, kSongStart));
  std::this_thread::sleep_for(250ms);
  for (const Change& c : changes) {
    at.push_back(s.song_position);
    ASSERT_TRUE(shell::set_column(s, 0, 0, c.column, c.value));
    std::this_thread::sleep_for(200ms);
  }
  at.push_back(s.song_position);
  ASSERT_LT(at.back(), kSongStart + kChords * kChordEvery) << "the chords outlast the changes";
  ASSERT_TRUE(transport_stop(s));
  std::this_thread::sleep_for(150ms);

  std::vector<Heard> heard;
  for (int port = 0; port < 2; ++port) {
    test::Recorder& r = port == 0 ? rec_a : rec_b;
    const auto m = r.messages();
    const auto f = r.frames();
    for (std::size_t i = 0; i < m.size(); ++i) heard.push_back({f[i], port, m[i]});
  }
  std::stable_sort(heard.begin(), heard.end(), [](const Heard& x, const Heard& y) { return x.frame < y.frame; });
  const Pairing p = pair_notes(heard);
  ASSERT_GT(p.note_ons, 0);

  // Where each note began and how long it sounded, in ticks from the
  // first chord's frame.
  const double frames_per_tick = rec_a.rate() / 384.0;
  const std::uint64_t f0 = p.notes.empty() ? 0 : std::min_element(p.notes.begin(), p.notes.end())->first;
  int cut = 0;
  int judged = 0;
  for (const auto& [on, off] : p.notes) {
    const double start = kSongStart + static_cast<double>(on - f0) / frames_per_tick;
    const double length = static_cast<double>(off - on) / frames_per_tick;
    // The change in force when it began, and the next one.
    std::size_t i = 0;
    while (i + 1 < at.size() && at[i + 1] <= start) ++i;
    const bool after_change = i + 1 < at.size() && start > at[i] + 3;
    if (!after_change || start + kLength >= at[i + 1]) continue;
    ++judged;
    if (length < kLength - 0.5) {
      ++cut;
      std::printf("cut: a note at tick %.1f sounded %.1f ticks (change at %d)\n", start, length, at[i]);
    }
  }
  std::printf("%d note-ons, %d unmatched note-offs, %d left sounding, %d of %d notes after a change cut\n",
              p.note_ons, p.unmatched_offs, p.hanging, cut, judged);
  EXPECT_EQ(p.unmatched_offs, 0);
  EXPECT_EQ(p.hanging, 0);
  EXPECT_GT(judged, 100);
  if (rec_a.xruns() + rec_b.xruns() == 0)
    EXPECT_EQ(cut, 0);
  else
    std::printf("the server lost cycles: lengths not judged\n");
}

}  // namespace
}  // namespace qvx
