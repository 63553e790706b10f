// Song file reader: any input is refused or loaded; a loaded song keeps the
// ledger, saves, loads and saves again to the same bytes, and then plays:
// located, chased and run for a few hundred engine steps in pattern and song
// mode with cycle on and off, on the manual clock, so that whatever values
// the file carries reach the engine's arithmetic.

#include <cstdlib>

#include "engine/chase.h"
#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/program_start.h"
#include "engine/transport.h"
#include "files/song_file.h"
#include "fuzz_compare.h"
#include "fuzz_support.h"
#include "platform/manual_timer.h"
#include "platform/virtual_midi.h"

namespace {

using namespace qvx;

// One engine for the whole run, on the virtual MIDI backend (two output
// devices) and the manual clock with a 2 ms timer: every timer call is one step.
struct FuzzEngine {
  platform::ManualTimer clock;
  platform::VirtualMidi midi{clock, 1 << 14, 1 << 16};
  EngineState state;
  Engine engine;

  FuzzEngine() {
    midi.add_output("A");
    midi.add_output("B");
    engine.s = &state;
    engine.midi = &midi;
    engine.timer = &clock;
    state.pool.segments_requested = 1;
    state.timer_interval = 2;
    state.out_device_choice[0] = 1;
    state.out_device_choice[1] = 2;
    if (engine_init(engine) != kInitOk || !program_engine_start(state)) std::abort();
    state.mixer_cc_numbers[5] = 7;
    // While the program side waits for the engine, the clock moves on.
    state.wait_pump = [](EngineState&) { instance().clock.advance(1); };
  }

  static FuzzEngine& instance() {
    static auto* e = new FuzzEngine();  // never destroyed: the run ends with the process
    return *e;
  }
};

constexpr int kStepsPerRun = 300;

// Plays from `position` for kStepsPerRun steps and stops. The transport can
// never leave the time line, whatever the song holds.
void play_from(FuzzEngine& fe, std::int32_t position) {
  EngineState& s = fe.state;
  // The engine is pumped while the program waits: it always pauses.
  if (!transport_play(s, position) || !chase_fill(s, position)) std::abort();
  fe.clock.advance(2 * kStepsPerRun);
  if (s.song_position < 0 || s.song_position > kEndOfTimeline + 1) std::abort();
  (void)transport_stop(s);
  fe.midi.clear_sent();
}

void play_song(FuzzEngine& fe) {
  EngineState& s = fe.state;
  const ArrangementRow* arr = s.arrangement;
  const int row = s.song_row_index;
  // Just before the first switch point of the current row: the next row's
  // pickup and the switch arithmetic run within the steps.
  const std::int64_t switch_point =
      std::int64_t{arr[row].end} - (row + 1 < kSongRows ? arr[row + 1].pickup.load() : 0) - 4;
  const auto near_switch = static_cast<std::int32_t>(switch_point);
  const auto before_right = static_cast<std::int32_t>(std::int64_t{s.right_locator} - 4);
  struct Run {
    std::uint8_t song_mode, cycle_on;
    std::int32_t position;
  } const runs[] = {
      {1, 0, near_switch},
      {1, 1, before_right},
      {0, 1, before_right},
      {1, 1, s.left_locator},
  };
  for (const Run& r : runs) {
    s.song_mode = r.song_mode;
    s.cycle_on = r.cycle_on;
    play_from(fe, r.position);
  }
  s.song_mode = 0;
  s.cycle_on = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input("song_in");
  static fuzz::MemoryFile first("song_a");
  static fuzz::MemoryFile second("song_b");
  FuzzEngine& fe = FuzzEngine::instance();
  EngineState& s = fe.state;
  SongSettings settings;
  const FileResult r = load_song(s, settings, input.write(data, size));
  fuzz::require_ledger(s);
  if (!r.ok()) return 0;

  if (!save_song(s, settings, first.write(nullptr, 0)).ok()) std::abort();
  SongSettings again;
  if (!load_song(s, again, first.path()).ok()) std::abort();
  fuzz::require_ledger(s);
  if (!save_song(s, again, second.write(nullptr, 0)).ok()) std::abort();
  if (fuzz::contents(first.path()) != fuzz::contents(second.path())) std::abort();

  play_song(fe);
  fuzz::require_ledger(s);
  return 0;
}
