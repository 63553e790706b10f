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
#include "cli/stop_signal.h"
#include "engine/exports.h"
#include "engine/halt.h"
#include "engine/positions.h"
#include "engine/program_start.h"
#include "engine/transport.h"
#include "files/song_file.h"
#include "model/time_base.h"
#include "platform/midi_api.h"
#include "platform/synth_midi.h"

namespace qvx::cli {
namespace {

struct PlayOptions {
  std::string file;
  std::optional<std::string> port_name[kPorts];
  std::optional<std::string> in_name;
  std::optional<platform::MidiApi> api;
  double seconds = 0;  // 0: no limit
  double latency_ms = 0;  // 0: the engine's default
  bool song = false;
  bool verbose = false;
  PositionText from{false, kSongStart, 0, 0, 0};
};

// 0 when the arguments are good; otherwise the exit status.
int parse(const Args& args, PlayOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value =
        a == "--port" || a == "--in" || a == "--midi-api" || a == "--seconds" || a == "--from" || a == "--latency";
    std::string v;
    if (takes_value) {
      const auto value = option_value(args, i);
      if (!value) {
        return missing_value(a, a == "--port"       ? "A=NAME, B=NAME, C=NAME or D=NAME"
                                : a == "--in"       ? "a MIDI input's name"
                                : a == "--midi-api" ? "alsa or jack"
                                : a == "--seconds"  ? "a number of seconds"
                                : a == "--latency"  ? "milliseconds"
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
    } else if (a == "--latency") {
      char* end = nullptr;
      o.latency_ms = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(o.latency_ms >= 1) || o.latency_ms > 1000)
        return usage_error("--latency takes milliseconds from 1 to 1000");
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--song") {
      o.song = true;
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

bool choose_devices(platform::MidiApi api, const std::string& soundfont, const PlayOptions& o, DeviceChoices& d) {
  bool named = o.in_name.has_value();
  for (const auto& n : o.port_name) named = named || n.has_value();
  if (!named) return true;
  const auto service = platform::make_midi_service(api, soundfont);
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
    if (m.choice <= 0) continue;
    const platform::DeviceInfo& device = outputs[static_cast<std::size_t>(m.choice - 1)];
    d.out_name[port] = device.name;
    // The built-in synth named outright must have a SoundFont and sound.
    const std::string unavailable = m.choice == platform::kSynthDevice + 1 && device.unavailable.empty()
                                        ? platform::synth_problem(soundfont)
                                        : device.unavailable;
    if (!unavailable.empty()) {
      std::fprintf(stderr, "qvx: %s is unavailable: %s\n", device.name.c_str(), unavailable.c_str());
      ok = false;
    }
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
bool caps_name_is(const DeviceCaps& caps, const std::string& name) {
  return name.compare(0, sizeof caps.name - 1, caps.name) == 0;
}

void sleep_ms(int ms) {
  timespec ts{0, ms * 1'000'000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && g_stop_signal == 0) {
  }
}

// Says once when a port's device went away or came back (the service binds
// it again by its name).
void report_devices(const EngineState& s, std::uint8_t& shown) {
  const std::uint8_t now = s.devices_missing;
  if (now == shown) return;
  for (int port = 0; port <= kPorts; ++port) {
    const auto bit = static_cast<std::uint8_t>(1u << port);
    if (((now ^ shown) & bit) == 0) continue;
    const bool input = port == kPorts;
    const char* name = input ? s.in_device_name : s.out_device_name[port];
    const char* state = (now & bit) != 0 ? "is missing" : "is back";
    if (input)
      std::fprintf(stderr, "qvx: MIDI input '%s' %s\n", name, state);
    else
      std::fprintf(stderr, "qvx: MIDI output '%s' on port %c %s\n", name, 'A' + port, state);
  }
  shown = now;
}

constexpr int kSynthRingOutMs = 1500;

bool cycle_repeats(const EngineState& s, std::int32_t position) {
  // The locators as the engine's cycle reads them.
  const std::int32_t left = to_timeline(s.left_locator), right = to_timeline(s.right_locator);
  return s.cycle_on != 0 && position <= right && (left > right || right >= left + 191);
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

  if (!transport_play(s, position)) {
    std::fputs("qvx: the engine did not pause; playback did not start\n", stderr);
    return false;
  }
  auto next_show = started;
  std::uint8_t missing_shown = 0;
  for (;;) {
    report_devices(s, missing_shown);
    if (g_stop_signal != 0 || s.stopped.load_acquire() != 0) break;
    if (s.song_position.load() > end) break;
    const auto now = std::chrono::steady_clock::now();
    if (o.seconds > 0 && now - started >= limit) break;
    if (show && now >= next_show) {
      next_show += std::chrono::milliseconds(100);
      const MusicalPosition m = position_to_musical(s.signature_play, s.song_position);
      std::printf("\r%5d.%d ", m.bar, m.beat);
      std::fflush(stdout);
    }
    sleep_ms(5);
  }
  const bool released = transport_stop(s);
  // The built-in synth falls silent when qvx ends, so at the end of the
  // material its last notes are given time to fade.
  const bool natural_end = g_stop_signal == 0 && !(o.seconds > 0 && std::chrono::steady_clock::now() - started >= limit);
  bool on_synth = false;
  for (int port = 0; port < kPorts; ++port)
    on_synth = on_synth || (s.out_device_choice[port] == platform::kSynthDevice + 1 && s.out_handle[port] != 0);
  for (int waited = 0; natural_end && on_synth && waited < kSynthRingOutMs && g_stop_signal == 0; waited += 10)
    sleep_ms(10);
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
  const std::string soundfont = synth_soundfont(global);
  if (!choose_devices(api, soundfont, o, d)) return 1;

  install_stop_handlers();
  EngineState& s = *GET_POINTER_TO_DLL_DATA();
  set_program_defaults(s);
  if (global.settings) apply_settings_to_engine(*global.settings, s);
  set_engine_midi_api(s, api);
  s.pool.segments_requested = static_cast<std::int16_t>(global.memory_units);
  // The ports are bound by name: the engine opens the device of that name
  // wherever the list shows it at the start, and again when it comes back.
  for (int port = 0; port < kPorts; ++port) {
    if (d.out[port] < 0) continue;
    s.out_device_choice[port] = static_cast<std::int16_t>(d.out[port]);
    std::snprintf(s.out_device_name[port], sizeof s.out_device_name[port], "%s", d.out_name[port].c_str());
  }
  if (d.in >= 0) {
    s.in_device_choice = static_cast<std::int16_t>(d.in);
    std::snprintf(s.in_device_name, sizeof s.in_device_name, "%s", d.in_name.c_str());
  }
  if (o.latency_ms > 0) s.output_latency_us = static_cast<std::uint32_t>(o.latency_ms * 1000.0 + 0.5);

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
    } else if (!caps_name_is(s.out_caps_table.load()[s.out_device_choice[port]], d.out_name[port])) {
      std::fprintf(stderr, "qvx: the MIDI outputs changed while qvx started; try again\n");
      rc = 1;
    }
  }
  if (rc == 0 && d.in > 0) {
    if (s.in_handle == 0) {
      std::fprintf(stderr, "qvx: MIDI input '%s' does not open\n", d.in_name.c_str());
      rc = 1;
    } else if (!caps_name_is(s.in_caps_table.load()[s.in_device_choice], d.in_name)) {
      std::fprintf(stderr, "qvx: the MIDI inputs changed while qvx started; try again\n");
      rc = 1;
    }
  }
  // Port A's default, the built-in synth, may be missing its SoundFont or
  // an audio device; say which before playing silently.
  if (rc == 0 && d.out[0] < 0 && s.out_handle[0] == 0) {
    std::string why = platform::synth_problem(soundfont);
    if (why.empty()) why = "its SoundFont " + soundfont + " does not load";
    std::fprintf(stderr, "qvx: %s does not open: %s\n", platform::kSynthName, why.c_str());
  }
  if (rc == 0 && o.verbose) {
    std::fprintf(stderr, "qvx: output latency %.3f ms%s\n", output_latency_us(s) / 1000.0,
                 api == platform::MidiApi::jack ? ", and the JACK output adds one period and 1 ms" : "");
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
