// qvx play FILE: plays a song or MIDI file through the engine library on
// the named MIDI devices, as the program does: the program's pre-start
// values, INIT_FUNC_IN_DLL, the song model, the file loaded into the
// engine's own record, then the transport from the start position.
//
// Playback ends at the end of the material (see material_end), after
// --seconds, on SIGINT or SIGTERM, or when the engine stops by itself (a
// stop row, the end of the time line); every sounding note is released
// before the engine is cleaned up. Song files play with their own cycle
// setting (a cycle that plays never ends by itself); punch-in is off, since
// qvx play records nothing.
//
// With --in the input plays thru to the current track's port with its
// channel, transpose, velocity and compress (--no-thru: not). --ext-sync
// follows the input's MIDI clock: playback waits for the master's start or
// continue and moves with its clocks; a stop from the master stops it and
// waits again. --clock-out sends MIDI clock and the start, position and stop
// messages to the ports named; --click sounds the click during playback.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/play_plan.h"
#include "cli/song_io.h"
#include "engine/exports.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/positions.h"
#include "engine/program_messages.h"
#include "engine/program_start.h"
#include "engine/transport.h"
#include "files/song_file.h"
#include "model/time_base.h"
#include "platform/midi_api.h"

namespace qvx::cli {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// Signal handler: only sets the flag.
extern "C" void on_stop_signal(int) { g_stop_signal = 1; }

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

struct PlayOptions {
  std::string file;
  std::optional<std::string> port_name[kPorts];
  std::optional<std::string> in_name;
  std::optional<platform::MidiApi> api;
  double seconds = 0;  // 0: no limit
  bool song = false;
  bool thru = true;
  bool ext_sync = false;
  bool click = false;
  bool clock_out[kPorts] = {};
  PositionText from{false, kSongStart, 0, 0, 0};
};

// 0 when the arguments are good; otherwise the exit status.
int parse(const Args& args, PlayOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value =
        a == "--port" || a == "--in" || a == "--midi-api" || a == "--seconds" || a == "--from" || a == "--clock-out";
    std::string v;
    if (takes_value) {
      const auto value = option_value(args, i);
      if (!value) {
        return missing_value(a, a == "--port"       ? "A=NAME, B=NAME, C=NAME or D=NAME"
                                : a == "--in"       ? "a MIDI input's name"
                                : a == "--midi-api" ? "alsa or jack"
                                : a == "--seconds"  ? "a number of seconds"
                                : a == "--clock-out" ? "ports A to D, as in A or A,C"
                                                    : "ticks or bar:beat[:tick]");
      }
      v = *value;
    }
    if (a == "--port") {
      const std::size_t eq = v.find('=');
      const char letter = eq == 1 ? static_cast<char>(v[0] & ~0x20) : 0;
      if (letter < 'A' || letter > 'D' || eq + 1 >= v.size())
        return usage_error("--port takes A=NAME, B=NAME, C=NAME or D=NAME");
      o.port_name[letter - 'A'] = v.substr(eq + 1);
    } else if (a == "--in") {
      o.in_name = v;
    } else if (a == "--midi-api") {
      o.api = platform::parse_midi_api(v);
      if (!o.api) return usage_error("--midi-api takes alsa or jack");
    } else if (a == "--seconds") {
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(o.seconds > 0) || o.seconds > 1e6)
        return usage_error("--seconds takes a number of seconds above 0");
    } else if (a == "--song") {
      o.song = true;
    } else if (a == "--no-thru") {
      o.thru = false;
    } else if (a == "--ext-sync") {
      o.ext_sync = true;
    } else if (a == "--click") {
      o.click = true;
    } else if (a == "--clock-out") {
      for (std::size_t k = 0; k < v.size(); k += 2) {
        const char letter = static_cast<char>(v[k] & ~0x20);
        if (letter < 'A' || letter > 'D' || (k + 1 < v.size() && v[k + 1] != ','))
          return usage_error("--clock-out takes ports A to D, as in A or A,C");
        o.clock_out[letter - 'A'] = true;
      }
      if (v.empty() || v.back() == ',') return usage_error("--clock-out takes ports A to D, as in A or A,C");
    } else if (a == "--from") {
      const auto p = parse_position(v);
      if (!p) return usage_error("--from takes ticks (0-1044480) or bar:beat[:tick]");
      if (!p->musical && p->ticks > kEndOfTimeline) return usage_error(position_problem(PositionFault::past_end));
      o.from = *p;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("play: unexpected argument '" + a + "'");
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return usage_error("play takes one file");
    }
  }
  if (o.file.empty()) return usage_error("play takes a file");
  if (o.ext_sync && !o.in_name) return usage_error("--ext-sync follows the clock of the input: name it with --in");
  if (!o.thru && !o.in_name) return usage_error("--no-thru is about the input: name it with --in");
  return 0;
}

void report_match(const char* what, const std::string& name, const DeviceMatch& m) {
  if (m.candidates.empty()) {
    std::fprintf(stderr, "qvx: no MIDI %s is named '%s' (qvx devices lists them)\n", what, name.c_str());
    return;
  }
  std::fprintf(stderr, "qvx: '%s' matches several MIDI %ss:\n", name.c_str(), what);
  for (const std::string& c : m.candidates) std::fprintf(stderr, "  %s\n", c.c_str());
}

// Device choices for the named devices, looked up before the engine starts
// so that a wrong name ends qvx before anything plays. Choice -1: not named.
struct DeviceChoices {
  int out[kPorts] = {-1, -1, -1, -1};
  int in = -1;
  std::string out_name[kPorts];  // the devices' full names
  std::string in_name;
};

bool choose_devices(platform::MidiApi api, const PlayOptions& o, DeviceChoices& d) {
  bool named = o.in_name.has_value();
  for (const auto& n : o.port_name) named = named || n.has_value();
  if (!named) return true;
  const auto service = platform::make_midi_service(api);
  const auto outputs = service->output_devices();
  bool ok = true;
  for (int port = 0; port < kPorts; ++port) {
    if (!o.port_name[port]) continue;
    const DeviceMatch m = match_device(outputs, *o.port_name[port]);
    if (m.choice == 0) {
      report_match("output", *o.port_name[port], m);
      ok = false;
    }
    d.out[port] = m.choice;
    if (m.choice > 0) d.out_name[port] = outputs[static_cast<std::size_t>(m.choice - 1)].name;
  }
  if (o.in_name) {
    const auto inputs = service->input_devices();
    const DeviceMatch m = match_device(inputs, *o.in_name);
    if (m.choice == 0) {
      report_match("input", *o.in_name, m);
      ok = false;
    }
    d.in = m.choice;
    if (m.choice > 0) d.in_name = inputs[static_cast<std::size_t>(m.choice - 1)].name;
  }
  return ok;
}

// The capability table keeps the first 31 characters of a name.
bool same_device(const DeviceCaps& caps, const std::string& name) {
  return name.compare(0, sizeof caps.name - 1, caps.name) == 0;
}

void sleep_ms(int ms) {
  timespec ts{0, ms * 1'000'000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && g_stop_signal == 0) {
  }
}

bool cycle_repeats(const EngineState& s, std::int32_t position) {
  // The locators as the engine's cycle reads them.
  const std::int32_t left = to_timeline(s.left_locator), right = to_timeline(s.right_locator);
  return s.cycle_on != 0 && position <= right && (left > right || right >= left + 191);
}

// Thru, clock output and the click as the options ask; the song is loaded.
void set_up_sync(EngineState& s, const PlayOptions& o) {
  // MIDI thru plays with the current track's values.
  const TrackParams& t = track_of(s, s.current_pattern, s.current_track);
  s.thru_on = o.thru ? 1 : 0;
  s.thru_port = static_cast<std::int16_t>(t.port & 3);
  s.thru_channel = t.channel;
  s.thru_transpose = t.transpose;
  s.thru_velocity = t.velocity;
  s.thru_compress = t.compress;
  s.ext_sync = o.ext_sync ? 1 : 0;
  bool any = false;
  for (int port = 0; port < kPorts; ++port) {
    s.clock_out_port[port] = o.clock_out[port] ? 1 : 0;
    any = any || o.clock_out[port];
  }
  s.clock_out_on = any ? 1 : 0;
  if (o.click) {
    s.click_on = 1;
    s.click_always = 1;
  }
}

// The program's part of what the engine posts, and of the master's
// transport under external sync.
void serve_engine(EngineState& s) {
  EngineMessage m{};
  while (serve_engine_message(s, m))
    if (m.message == kMsgEngineError) std::fprintf(stderr, "qvx: Error %u!\n", m.wparam);
  s.ext_start_seen = 0;
  s.ext_continue_seen = 0;
  if (s.ext_stop_seen != 0) {
    s.ext_stop_seen = 0;
    (void)transport_stop(s);
  }
}

// Plays until the end; the engine is started and the song loaded. False
// when the engine did not confirm that it released every note.
bool play(EngineState& s, const PlayOptions& o, std::int32_t position) {
  s.song_mode = o.song ? 1 : 0;
  s.auto_punch = 0;
  const std::int32_t end = cycle_repeats(s, position) ? kEndless : material_end(s, position);
  const bool show = isatty(STDOUT_FILENO) != 0;
  const auto started = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(o.seconds);

  set_up_sync(s, o);
  if (o.ext_sync) {
    // The master's start or continue starts playback, at its first clock.
    if (!locate(s, position)) {
      std::fputs("qvx: the engine did not pause; playback did not start\n", stderr);
      return false;
    }
    s.song_end_reached = 0;
    s.position_overflow = 0;
  } else if (!transport_play(s, position)) {
    std::fputs("qvx: the engine did not pause; playback did not start\n", stderr);
    return false;
  }
  auto next_show = started;
  for (;;) {
    serve_engine(s);
    if (g_stop_signal != 0) break;
    // Waiting for the master is no end; the engine stopping by itself is.
    if (o.ext_sync ? s.song_end_reached != 0 || s.position_overflow != 0 : s.stopped.load_acquire() != 0) break;
    if (s.song_position.load() > end) break;
    const auto now = std::chrono::steady_clock::now();
    if (o.seconds > 0 && now - started >= limit) break;
    if (show && now >= next_show) {
      next_show += std::chrono::milliseconds(100);
      const MusicalPosition m = position_to_musical(s.signature_play, s.song_position);
      std::printf("\r%5d.%d ", m.bar, m.beat);
      std::fflush(stdout);
    }
    // A locate the master asked for holds its start until it is done.
    sleep_ms(o.ext_sync ? 1 : 5);
  }
  // Keys still held on the input leave no note sounding behind either.
  const bool released = transport_stop(s) && (o.in_name ? request_and_wait(s, s.req_release_thru) : true);
  if (show) std::puts("");
  if (!released) std::fputs("qvx: the engine did not confirm the release of every note\n", stderr);
  return released;
}

}  // namespace

int run_play(const GlobalOptions& global, const Args& args) {
  PlayOptions o;
  if (const int rc = parse(args, o); rc != 0) return rc;
  if (const int rc = check_readable(o.file); rc != 0) return rc;
  const platform::MidiApi api = o.api.value_or(global.midi_api.value_or(platform::default_midi_api()));

  DeviceChoices d;
  if (!choose_devices(api, o, d)) return 1;

  install_stop_handlers();
  EngineState& s = *GET_POINTER_TO_DLL_DATA();
  set_program_defaults(s);
  set_engine_midi_api(s, api);
  s.pool.segments_requested = static_cast<std::int16_t>(global.memory_units);
  for (int port = 0; port < kPorts; ++port)
    if (d.out[port] >= 0) s.out_device_choice[port] = static_cast<std::int16_t>(d.out[port]);
  if (d.in >= 0) s.in_device_choice = static_cast<std::int16_t>(d.in);

  const std::uint16_t started = INIT_FUNC_IN_DLL();
  if (started != 0) {
    print_message(engine_start_error(started).c_str());
    CLEANUP_FUNC_IN_DLL();
    return 1;
  }
  int rc = 0;
  // A named device that would not open is as wrong as one that is not there;
  // so is a list that changed since the names were looked up (the choice
  // would open another device).
  for (int port = 0; port < kPorts && rc == 0; ++port) {
    if (d.out[port] <= 0) continue;
    if (s.out_handle[port] == 0) {
      std::fprintf(stderr, "qvx: MIDI output '%s' does not open\n", d.out_name[port].c_str());
      rc = 1;
    } else if (!same_device(s.out_caps_table.load()[d.out[port]], d.out_name[port])) {
      std::fprintf(stderr, "qvx: the MIDI outputs changed while qvx started; try again\n");
      rc = 1;
    }
  }
  if (rc == 0 && d.in > 0) {
    if (s.in_handle == 0) {
      std::fprintf(stderr, "qvx: MIDI input '%s' does not open\n", d.in_name.c_str());
      rc = 1;
    } else if (!same_device(s.in_caps_table.load()[d.in], d.in_name)) {
      std::fprintf(stderr, "qvx: the MIDI inputs changed while qvx started; try again\n");
      rc = 1;
    }
  }
  if (rc == 0) {
    bool any_output = false;
    for (int port = 0; port < kPorts; ++port) any_output = any_output || s.out_handle[port] != 0;
    if (!any_output) std::fputs("qvx: no MIDI output on any port (--port A=NAME names one); playing silently\n", stderr);
  }
  if (rc == 0 && !program_engine_start(s)) {
    print_message("the event pool cannot hold the tempo and signature tracks");
    rc = 1;
  }
  SongSettings settings;
  if (rc == 0) {
    // The file replaces what the engine plays: it must hold still first.
    if (halt_engine(s).paused) {
      rc = load_song_file(s, settings, o.file);
    } else {
      std::fputs("qvx: the engine did not pause; nothing was loaded\n", stderr);
      rc = 1;
    }
  }
  ResolvedPosition position;
  if (rc == 0) {
    position = resolve_position(s.signature_play, o.from);
    if (position.fault != PositionFault::none) rc = usage_error(position_problem(position.fault));
  }
  if (rc == 0 && g_stop_signal == 0 && !play(s, o, position.position)) rc = 1;
  CLEANUP_FUNC_IN_DLL();
  return rc;
}

}  // namespace qvx::cli
