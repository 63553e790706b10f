#pragma once
// An engine on the manual clock and the virtual MIDI backend, for
// deterministic engine tests: advance the clock, and the timer callback runs
// exactly as the platform would call it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/song_model.h"
#include "model/chain_edit.h"
#include "model/pool.h"
#include "platform/manual_timer.h"
#include "platform/virtual_midi.h"

namespace qvx::test {

// One message as a test compares it: the 2 ms step it went out in (see
// EngineHarness::start_stepping), the output device, and its bytes; and
// when it is to reach the device (kept apart: tests check it on its own).
struct Sent {
  int step;
  int device;
  std::vector<std::uint8_t> bytes;
  platform::DueTime due_us = 0;
  bool operator==(const Sent& o) const { return step == o.step && device == o.device && bytes == o.bytes; }
};
inline std::ostream& operator<<(std::ostream& os, const Sent& m) {
  os << "{step " << m.step << ", dev " << m.device << ",";
  for (std::uint8_t b : m.bytes) os << ' ' << std::hex << int(b) << std::dec;
  return os << "}";
}

// Every note on sent is followed by a note off of the same device, channel
// and note.
inline ::testing::AssertionResult no_hanging_notes(const std::vector<Sent>& sent) {
  std::set<std::tuple<int, int, int>> sounding;
  for (const Sent& m : sent) {
    const int kind = m.bytes[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) continue;
    const auto key = std::make_tuple(m.device, m.bytes[0] & 0x0F, int(m.bytes[1]));
    if (kind == 0x90 && m.bytes[2] != 0)
      sounding.insert(key);
    else
      sounding.erase(key);
  }
  if (sounding.empty()) return ::testing::AssertionSuccess();
  auto [d, c, n] = *sounding.begin();
  return ::testing::AssertionFailure() << sounding.size() << " notes left sounding, e.g. device " << d
                                       << " channel " << c << " note " << n;
}

struct EngineHarness {
  platform::ManualTimer clock;
  platform::VirtualMidi midi{clock};
  std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
  Engine engine;
  std::uint16_t init_result = 0xFFFF;
  std::uint32_t step_zero_ms = 0;

  // Devices named here are listed in this order; the choices given open them
  // (choice 1 = the first device).
  EngineHarness(std::vector<std::string> outputs = {"Synth A"}, std::vector<std::string> inputs = {"Keys"},
                std::vector<int> out_choices = {1, 0, 0, 0}, int in_choice = 1, int units = 1) {
    for (const auto& n : outputs) midi.add_output(n);
    for (const auto& n : inputs) midi.add_input(n);
    engine.s = state.get();
    engine.midi = &midi;
    engine.timer = &clock;
    state->pool.segments_requested = static_cast<std::int16_t>(units);
    state->timer_interval = 6;
    for (int p = 0; p < kPorts; ++p) state->out_device_choice[p] = static_cast<std::int16_t>(out_choices[static_cast<std::size_t>(p)]);
    state->in_device_choice = static_cast<std::int16_t>(in_choice);
  }
  ~EngineHarness() {
    auto& all = pumped();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    engine_cleanup(engine);
  }
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  std::uint16_t start() { return init_result = engine_init(engine); }
  EngineState& s() { return *state; }

  // Starts the engine with a 2 ms timer, so that every callback runs exactly
  // one step and a message's clock time names its step (step 1 is the first),
  // and sets up the song model as the program does. While the program side
  // waits for the engine (locate, requests), the clock moves on 1 ms a time.
  // Another timer interval runs several steps a callback (sent() then
  // names the step of the callback).
  void start_stepping(std::uint16_t interval = 2) {
    state->timer_interval = interval;
    if (start() != kInitOk) throw std::runtime_error("engine start failed");
    if (!start_song_model(s())) throw std::runtime_error("song model failed");
    s().tempo = 12000;
    s().mixer_cc_numbers[5] = 7;  // the program's fader controller
    step_zero_ms = clock.time_get_time();
    pumped().push_back(this);
    s().wait_pump = [](EngineState& st) {
      for (EngineHarness* h : pumped())
        if (h->state.get() == &st) h->clock.advance(1);
    };
  }
  // The time of step k (step 1 is the first) in microseconds.
  std::uint64_t step_us(int k) const { return (std::uint64_t{step_zero_ms} + 2u * static_cast<unsigned>(k - 1)) * 1000u; }
  // A thread that runs the timer callback as fast as it can, 2 ms of the
  // manual clock a call, until `done`; the caller joins it. Set `wait_pump`
  // to nullptr first, so that this thread serves every wait.
  std::thread run_engine_thread(const std::atomic<bool>& done) {
    return std::thread([this, &done] {
      while (!done.load(std::memory_order_acquire)) {
        clock.set_time(clock.time_get_time() + 2);
        TIMEFUNC(1, 0, reinterpret_cast<std::uintptr_t>(&engine), 0, 0);
        std::this_thread::yield();
      }
    });
  }
  // Runs n more 2 ms steps.
  void steps(int n) { clock.advance(static_cast<std::uint32_t>(2 * n)); }
  // Moves the clock on to a moment between milliseconds, firing the timer
  // on the way as a real one would.
  void run_until_us(std::uint64_t us) {
    while (clock.time_get_time_us() + 1000 <= us) clock.advance(1);
    if (us > clock.time_get_time_us()) clock.set_time_us(us);
  }
  // Steps run so far.
  int step_now() const { return static_cast<int>(engine.run.steps); }

  // Everything sent so far, by step.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const platform::SentMessage& m : midi.sent())
      out.push_back({static_cast<int>((m.time_ms - step_zero_ms) / 2), m.device, m.bytes, m.due_us});
    return out;
  }

  // A chain with these slots for a track (which must be empty), by the fill protocol.
  Event* fill_track(int pattern, int t, const std::vector<Event>& slots) {
    TrackParams& tp = s().track_params.load()[pattern].tracks[t];
    std::uint16_t blocks = 0;
    Event* first = write_new_chain(s().pool, slots.data(), slots.size(), blocks);
    if (first == nullptr) throw std::runtime_error("pool too small for the test chain");
    tp.first_event = first;
    tp.current_event = first;
    tp.block_count = blocks;
    end_track_rebuild(tp);
    return first;
  }

  // Gives the tempo chain or a signature chain that holds its own blocks
  // (not the played copy) new contents; the old chain goes back to the free
  // list. The cursor points at the first event.
  void replace_meta_chain(MetaChain& chain, const std::vector<Event>& slots) {
    PoolState& pool = s().pool;
    if (chain.first_event.load() != nullptr) {
      (void)release_chain(pool, chain.first_event);
      chain.block_count = 0;
    }
    std::uint16_t blocks = 0;
    Event* first = write_new_chain(pool, slots.data(), slots.size(), blocks);
    if (first == nullptr) throw std::runtime_error("pool too small for the test chain");
    chain.first_event = first;
    chain.current_event = first;
    chain.block_count = blocks;
  }

 private:
  // The harnesses whose clock moves while their program side waits.
  static std::vector<EngineHarness*>& pumped() {
    static std::vector<EngineHarness*> all;
    return all;
  }
};

}  // namespace qvx::test
