// The mixer moved while a real engine thread plays the song: fader drags
// over a group, pan, reverb, program and bank, solo and mute at random.
// Every last value reaches the port (the pending hand-over loses none), no
// value goes out that the mixer never set, and no note hangs after solo or
// mute; a mute or solo ends the notes of the channels it silences and no
// other. The sanitizer stage runs them under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/halt.h"
#include "engine/scheduler.h"
#include "engine/song_model.h"
#include "mixer/mixer_core.h"
#include "shell/transport.h"
#include "support/engine_harness.h"

namespace qvx::mixer {
namespace {

constexpr std::uint32_t S = kSongStart;

// A bar of notes on channels 0-3, looping.
std::vector<Event> bar_of_notes() {
  std::vector<Event> out;
  for (int k = 0; k < 16; ++k) {
    const auto t = S + static_cast<std::uint32_t>(k * 48);
    const auto ch = static_cast<std::uint8_t>(k % 4);
    out.push_back({{static_cast<std::uint8_t>(48 + k), 90, 0, 0, 0, static_cast<std::uint8_t>(0x90 | ch)}});
    set_event_time(&out.back(), t);
    out.push_back({{static_cast<std::uint8_t>(48 + k), 0, 0, 0, 0, static_cast<std::uint8_t>(0x80 | ch)}});
    set_event_time(&out.back(), t + 40);
  }
  return out;
}

TEST(MixerConcurrency, moves_while_the_song_plays_lose_nothing_and_leave_no_note_hanging) {
  test::EngineHarness h{{"Synth A"}, {"Keys"}, {1, 0, 0, 0}, 1, 4};
  h.start_stepping();
  h.s().wait_pump = nullptr;  // the engine thread serves every wait
  EngineState& s = h.s();
  reset_mixer(s);
  h.fill_track(0, 0, bar_of_notes());
  track_of(s, 0, 0).loop_end = S + 768 - 1;
  ProcessingState state;
  shell::Transport transport{s};
  shell::TransportPrefs prefs;
  transport.set_processing(&state, [](const Message&) { return true; });
  std::atomic<bool> done{false};
  std::thread engine = h.run_engine_thread(done);
  ASSERT_EQ(transport.play(prefs), nullptr);

  MixerSession m;
  MixerMemory& mem = s.mixer_memory[0];
  mem.group[0] = mem.group[1] = mem.group[2] = 1;
  // Every value the mixer set, per controller and channel.
  std::map<std::pair<int, int>, std::set<int>> set_values;
  auto note_set = [&](int cc, int c) { set_values[{cc, c}].insert(triple(mem, cc == 7     ? Control::fader
                                                                               : cc == 10 ? Control::pan
                                                                                          : Control::reverb)
                                                                           .shown[c]); };
  std::mt19937 rng(24);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 600; ++round) {
    switch (pick(0, 6)) {
      case 0: case 1: {
        const int c = pick(0, 5);
        const FaderDrag d = begin_fader_drag(s, m, c, pick(0, 3) == 0 ? Reach::single : Reach::group);
        for (int n = pick(1, 6); n > 0; --n) {
          (void)drag_faders(s, m, d, pick(0, 127));
          for (int k = 0; k < kChannels; ++k)
            if ((d.moving & (1u << k)) != 0) note_set(7, k);
        }
        break;
      }
      case 2: {
        const int c = pick(0, 15);
        set_value(s, m, c, Control::pan, pick(0, 127));
        note_set(10, c);
        break;
      }
      case 3: {
        const int c = pick(0, 15);
        set_value(s, m, c, Control::reverb, pick(0, 127));
        note_set(91, c);
        break;
      }
      case 4: set_value(s, m, pick(0, 15), pick(0, 1) != 0 ? Control::program : Control::bank, pick(0, 127)); break;
      case 5:
        if (toggle_solo(s, m, pick(0, 3), pick(0, 1) != 0) != 0) release_silenced(s);
        break;
      default:
        if (toggle_mute(s, m, pick(0, 3)) != 0) release_silenced(s);
        break;
    }
    (void)refresh(s, m, monotonic_ms());
    std::this_thread::yield();
  }
  // The last values go out within a few housekeeping passes.
  (void)refresh(s, m, monotonic_ms());
  for (int i = 0; i < 200000 && s.mixer_pending_port.load() != -1; ++i) std::this_thread::yield();
  EXPECT_EQ(s.mixer_pending_port.load(), -1);
  EXPECT_EQ(transport.stop(prefs, true), nullptr);
  done.store(true, std::memory_order_release);
  engine.join();

  const auto sent = h.sent();
  EXPECT_TRUE(test::no_hanging_notes(sent));
  std::map<std::pair<int, int>, int> last;
  int notes = 0;
  for (const auto& msg : sent) {
    if (msg.bytes.size() == 3 && (msg.bytes[0] & 0xF0) == 0x90 && msg.bytes[2] != 0) ++notes;
    if (msg.bytes.size() != 3 || (msg.bytes[0] & 0xF0) != 0xB0) continue;
    const int cc = msg.bytes[1], c = msg.bytes[0] & 0x0F;
    if (cc != 7 && cc != 10 && cc != 91) continue;
    last[{cc, c}] = msg.bytes[2];
    const auto& values = set_values[{cc, c}];
    EXPECT_TRUE(values.count(msg.bytes[2]) != 0) << "controller " << cc << " channel " << c << " value "
                                                 << int(msg.bytes[2]) << " was never set";
  }
  // The song played through the moves, and the moves went out.
  EXPECT_GT(notes, 16);
  EXPECT_GT(last.size(), 16u);
  for (int c = 0; c < kChannels; ++c) {
    const struct {
      int cc;
      Control kind;
    } kinds[] = {{7, Control::fader}, {10, Control::pan}, {91, Control::reverb}};
    for (const auto& k : kinds) {
      const std::pair<int, int> at{k.cc, c};
      if (set_values.count(at) == 0) continue;
      EXPECT_EQ(last[at], triple(mem, k.kind).shown[c]) << "controller " << k.cc << " channel " << c;
    }
  }
}

// A note on a device (0: port A, 1: port B), channel and note number.
struct Held {
  int device, channel, note;
};

// How often a note-off of this note went out among the first `count`
// messages (all when negative).
int note_offs(const std::vector<test::Sent>& sent, Held h, int count = -1) {
  int n = 0;
  const std::size_t end = count < 0 ? sent.size() : static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < end && i < sent.size(); ++i) {
    const auto& b = sent[i].bytes;
    if (b.size() != 3 || sent[i].device != h.device || (b[0] & 0x0F) != h.channel || b[1] != h.note) continue;
    if ((b[0] & 0xF0) == 0x80 || ((b[0] & 0xF0) == 0x90 && b[2] == 0)) ++n;
  }
  return n;
}

bool note_started(const std::vector<test::Sent>& sent, Held h) {
  for (const auto& m : sent)
    if (m.device == h.device && m.bytes.size() == 3 && m.bytes[0] == (0x90 | h.channel) && m.bytes[1] == h.note &&
        m.bytes[2] != 0)
      return true;
  return false;
}

// Notes 60 on channel 1 and 64 on channel 2 of port A, held by one track
// that keeps its events' channels, and 67 on channel 1 of port B from a
// second track, sound while the engine thread plays. The presses on port A
// silence its channel 1: that note ends at once, once; the others sound on
// until the stop ends them.
TEST(MixerConcurrency, mute_and_solo_end_only_the_notes_of_the_channels_they_silence) {
  using Press = std::uint16_t (*)(EngineState&, MixerSession&);
  const struct Case {
    const char* name;
    Press before_play;  // may be null
    Press press;        // returns the channels it silenced
  } cases[] = {
      {"mute", nullptr, [](EngineState& s, MixerSession& m) { return toggle_mute(s, m, 0); }},
      {"exclusive solo", nullptr, [](EngineState& s, MixerSession& m) { return toggle_solo(s, m, 1, false); }},
      {"one of two solos off",
       [](EngineState& s, MixerSession& m) {
         (void)toggle_solo(s, m, 0, false);
         return toggle_solo(s, m, 1, true);
       },
       [](EngineState& s, MixerSession& m) { return toggle_solo(s, m, 0, false); }},
  };
  constexpr std::int32_t kHeld = 8 * 768;  // eight bars
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::EngineHarness h{{"Synth A", "Synth B"}, {"Keys"}, {1, 2, 0, 0}, 1, 4};
    h.start_stepping();
    h.s().wait_pump = nullptr;
    EngineState& s = h.s();
    reset_mixer(s);
    std::vector<Event> notes;
    for (const auto& [status, note, vel, at] :
         {std::tuple{0x90, 60, 90, 0}, std::tuple{0x91, 64, 90, 0}, std::tuple{0x80, 60, 0, kHeld},
          std::tuple{0x81, 64, 0, kHeld}}) {
      notes.push_back({{static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(vel), 0, 0, 0,
                        static_cast<std::uint8_t>(status)}});
      set_event_time(&notes.back(), S + static_cast<std::uint32_t>(at));
    }
    h.fill_track(0, 0, notes);
    track_of(s, 0, 0).channel = kKeepChannel;
    Event on{{67, 90, 0, 0, 0, 0x90}}, off{{67, 0, 0, 0, 0, 0x80}};
    set_event_time(&on, S);
    set_event_time(&off, S + static_cast<std::uint32_t>(kHeld));
    h.fill_track(0, 1, {on, off});
    track_of(s, 0, 1).port = 1;
    track_of(s, 0, 1).channel = 0;  // the silenced channel, on the other port
    const Held silenced{0, 0, 60};
    const Held others[] = {{0, 1, 64}, {1, 0, 67}};
    MixerSession m;
    if (k.before_play != nullptr) k.before_play(s, m);
    ProcessingState state;
    shell::Transport transport{s};
    shell::TransportPrefs prefs;
    transport.set_processing(&state, [](const Message&) { return true; });
    // The engine at about eight times real time: the song is still inside
    // the held notes when the press comes.
    std::atomic<bool> done{false};
    std::thread engine([&] {
      while (!done.load(std::memory_order_acquire)) {
        h.clock.set_time(h.clock.time_get_time() + 2);
        TIMEFUNC(1, 0, reinterpret_cast<std::uintptr_t>(&h.engine), 0, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
    });
    ASSERT_EQ(transport.play(prefs), nullptr);
    // Both notes sound before the press.
    auto all_started = [&] {
      const auto sent = h.sent();
      return note_started(sent, silenced) && note_started(sent, others[0]) && note_started(sent, others[1]);
    };
    for (int i = 0; i < 20000 && !all_started(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(all_started());

    const std::uint16_t fell_silent = k.press(s, m);
    EXPECT_EQ(fell_silent & 3u, 1u) << "channel 1 falls silent, channel 2 does not";
    if (fell_silent != 0) release_silenced(s);
    const auto released = h.sent();
    const std::int32_t at_press = s.song_position.load();
    EXPECT_LT(at_press, S + kHeld) << "the song passed the notes' ends before the press";
    EXPECT_EQ(note_offs(released, silenced), 1) << "the silenced channel's note ends at the press";
    for (const Held& o : others) EXPECT_EQ(note_offs(released, o), 0) << "note " << o.note << " sounds on";
    // A quarter note on, nothing more has ended.
    for (int i = 0; i < 20000 && s.song_position.load() < at_press + 192; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto later = h.sent();
    EXPECT_GE(s.song_position.load(), at_press + 192);
    EXPECT_EQ(note_offs(later, silenced), 1);
    for (const Held& o : others) EXPECT_EQ(note_offs(later, o), 0) << "note " << o.note;

    EXPECT_EQ(transport.stop(prefs, true), nullptr);
    done.store(true, std::memory_order_release);
    engine.join();
    const auto sent = h.sent();
    EXPECT_TRUE(test::no_hanging_notes(sent));
    EXPECT_EQ(note_offs(sent, silenced), 1);
    for (const Held& o : others) {
      EXPECT_EQ(note_offs(sent, o), 1) << "the stop ends note " << o.note;
      EXPECT_EQ(note_offs(sent, o, static_cast<int>(later.size())), 0) << "note " << o.note;
    }
  }
}

}  // namespace
}  // namespace qvx::mixer
