/*
 * Brings the engine up on the devices the command line names and carries out the program's side of
 * a running session. Options are parsed into SessionOptions first; start_engine then resolves the
 * names, fills the engine's record, initializes the library and checks what really opened. Only
 * after it returns 0 does the caller have a record to pass to the loading, thru and reporting
 * functions. serve_engine and report_devices each handle what has gathered since their last call,
 * so they are meant to be called repeatedly. Problems go to stderr, and failures come back as exit
 * statuses or counts.
 */
#include "cli/session.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/play_plan.h"
#include "cli/song_io.h"
#include "cli/stop_signal.h"
#include "engine/exports.h"
#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "engine/program_messages.h"
#include "engine/program_start.h"
#include "engine/sync_source.h"
#include "engine/transport.h"
#include "files/song_devices.h"
#include "platform/synth.h"
#include "platform/synth_midi.h"

namespace qvx::cli {
namespace {

// Expects a match whose choice is 0: an empty candidate list then means nothing fitted, a filled
// one that the name was ambiguous.
void report_match(const char* what, const std::string& name, const DeviceMatch& m) {
  if (m.candidates.empty()) {
    std::fprintf(stderr, "qvx: no MIDI %s is named '%s' (qvx devices lists them)\n", what, name.c_str());
    return;
  }
  std::fprintf(stderr, "qvx: '%s' matches several MIDI %ss:\n", name.c_str(), what);
  for (const std::string& c : m.candidates) std::fprintf(stderr, "  %s\n", c.c_str());
}

// Device choices for the named devices. Choice -1: not named.
struct DeviceChoices {
  int out[kPorts] = {-1, -1, -1, -1};
  int in = -1;
  std::string out_name[kPorts];  // the devices' full names
  std::string in_name;
};

// Goes through all named ports and the input before returning, so one run reports every wrong
// name. Entries of `d` for ports that were not named stay -1, which start_engine reads as "leave
// the present choice alone".
bool choose_devices(platform::MidiApi api, const std::string& soundfont, const DeviceNames& names,
                    DeviceChoices& d) {
  bool named = names.in.has_value();
  for (const auto& n : names.out) named = named || n.has_value();
  // With no name given, no MIDI service is created just to list devices.
  if (!named) return true;
  const auto service = platform::make_midi_service(api, soundfont);
  const auto outputs = service->output_devices();
  bool ok = true;
  for (int port = 0; port < kPorts; ++port) {
    if (!names.out[port]) continue;
    const DeviceMatch m = match_device(outputs, *names.out[port]);
    if (m.choice == 0) {
      report_match("output", *names.out[port], m);
      ok = false;
    }
    d.out[port] = m.choice;
    if (m.choice <= 0) continue;
    // Choices count from 1 because 0 means no device, so the list index is one less.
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
  if (names.in) {
    const auto inputs = service->input_devices();
    const DeviceMatch m = match_device(inputs, *names.in);
    if (m.choice == 0) {
      report_match("input", *names.in, m);
      ok = false;
    }
    d.in = m.choice;
    if (m.choice > 0) d.in_name = inputs[static_cast<std::size_t>(m.choice - 1)].name;
  }
  return ok;
}

// The capability table keeps the first 31 characters of a name.
bool caps_name_is(const DeviceCaps& caps, const std::string& name) {
  // Compares at most the first 31 characters of `name` with the whole table entry. A 40-character
  // name thus matches its cut form, while "Synth" does not match an entry "Synth 2".
  return name.compare(0, sizeof caps.name - 1, caps.name) == 0;
}

}  // namespace

bool stop_requested() noexcept { return g_stop_signal != 0; }

void sleep_ms(int ms) {
  // The whole time goes into tv_nsec, which must stay below 1,000,000,000, so `ms` has to lie
  // between 0 and 999.
  timespec ts{0, ms * 1'000'000L};
  // nanosleep writes the time left back into `ts`, so after an unrelated signal only the rest is
  // slept. A stop signal ends the loop at once.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && g_stop_signal == 0) {
  }
}

int parse_port_option(const std::string& v, DeviceNames& names) {
  const std::size_t eq = v.find('=');
  // The "=" must be the second character. Clearing bit 0x20 turns a lower-case letter into its
  // capital, 'b' (0x62) into 'B' (0x42). Without an "=" the letter becomes 0 and is refused before
  // eq + 1 is looked at, which would wrap to 0 for npos.
  const char letter = eq == 1 ? static_cast<char>(v[0] & ~0x20) : 0;
  if (letter < 'A' || letter > 'D' || eq + 1 >= v.size())
    return usage_error("--port takes A=NAME, B=NAME, C=NAME or D=NAME");
  // Only the first "=" separates, so a device name may contain more of them. A port given twice
  // keeps the later name.
  names.out[letter - 'A'] = v.substr(eq + 1);
  return 0;
}

const char* session_option_wants(const std::string& a) {
  if (a == "--port") return "A=NAME, B=NAME, C=NAME or D=NAME";
  if (a == "--in") return "a MIDI input's name";
  if (a == "--midi-api") return "alsa or jack";
  if (a == "--seconds") return "a number of seconds";
  if (a == "--latency") return "milliseconds";
  return nullptr;
}

// An option that is none of these leaves `o` unchanged and still returns 0, so the caller must
// have recognized it first, for example through session_option_wants.
int parse_session_option(const std::string& a, const std::string& v, SessionOptions& o) {
  char* end = nullptr;
  if (a == "--port") return parse_port_option(v, o.devices);
  if (a == "--in") {
    o.devices.in = v;
  } else if (a == "--midi-api") {
    o.api = platform::parse_midi_api(v);
    if (!o.api) return usage_error("--midi-api takes alsa or jack");
  } else if (a == "--seconds") {
    o.seconds = std::strtod(v.c_str(), &end);
    // Written as !(x > 0) so that "nan", which strtod accepts, is refused too; "inf" fails the
    // upper limit.
    if (end == v.c_str() || *end != '\0' || !(o.seconds > 0) || o.seconds > 1e6)
      return usage_error("--seconds takes a number of seconds above 0");
  } else if (a == "--latency") {
    o.engine.latency_ms = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || *end != '\0' || !(o.engine.latency_ms >= 1) || o.engine.latency_ms > 1000)
      return usage_error("--latency takes milliseconds from 1 to 1000");
  }
  return 0;
}

int start_engine(const GlobalOptions& global, const SessionOptions& session, EngineState*& out) {
  // The session's own --midi-api wins over the global one, and the platform's default comes last.
  const platform::MidiApi api = session.api.value_or(global.midi_api.value_or(platform::default_midi_api()));
  const DeviceNames& names = session.devices;
  const EngineOptions& options = session.engine;
  // Installed before the device lookup and the library's start, so a stop signal that comes during
  // either is already noted.
  install_stop_handlers();
  DeviceChoices d;
  const std::string soundfont = synth_soundfont(global);
  if (!choose_devices(api, soundfont, names, d)) return 1;
  EngineState& s = *GET_POINTER_TO_DLL_DATA();
  // Defaults first, then the settings file, then the command line's values: each layer overwrites
  // the one before, so the order decides who wins.
  set_program_defaults(s);
  if (global.settings) apply_settings_to_engine(*global.settings, s);
  // The window's sync source is not qvx's: a command follows a master only
  // when its own options say so (qvx play --ext-sync, --jack-transport).
  set_sync_source(s, SyncSource::internal);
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
  // Milliseconds become microseconds; adding 0.5 before the cast rounds to the nearest, so 5.3 ms
  // gives 5300 even if the product comes out slightly lower. An option of 0 leaves the record's
  // value in place.
  if (options.latency_ms > 0) s.output_latency_us = static_cast<std::uint32_t>(options.latency_ms * 1000.0 + 0.5);
  // A tick goes out up to one timer interval and one 2 ms step after it fell
  // due; a latency below that makes what the timer sends late and uneven.
  const std::uint32_t smallest = (static_cast<std::uint32_t>(s.timer_interval != 0 ? s.timer_interval.load()
                                                                                     : kDefaultTimerInterval) +
                                  2u) * 1000u;
  // With a timer interval of 5 the smallest is (5 + 2) * 1000 = 7000 us, so a latency of 3 ms is
  // raised to 7. A value of 0 is not raised. The check also covers a latency that was in the
  // record without --latency.
  if (s.output_latency_us != 0 && s.output_latency_us < smallest) {
    std::fprintf(stderr, "qvx: an output latency of %.3f ms is less than the timer can keep; using %.3f ms\n",
                 s.output_latency_us / 1000.0, smallest / 1000.0);
    s.output_latency_us = smallest;
  }

  const std::uint16_t started = INIT_FUNC_IN_DLL();
  if (started != 0) {
    print_message(engine_start_error(started).c_str());
    // The cleanup is called even though the start failed, as on the other error paths after this
    // point.
    CLEANUP_FUNC_IN_DLL();
    return 1;
  }
  int rc = 0;
  // A named device that would not open is as wrong as one that is not there;
  // so is a list that changed since the names were looked up (the choice
  // would open another device).
  for (int port = 0; port < kPorts && rc == 0; ++port) {
    // Only ports named on the command line are checked here; another port that stays closed does
    // not fail the start.
    if (d.out[port] <= 0) continue;
    if (s.out_handle[port] == 0) {
      const char* why = s.out_refused[port].reason;
      std::fprintf(stderr, "qvx: MIDI output '%s' does not open%s%s\n", d.out_name[port].c_str(),
                   *why != '\0' ? ": " : "", why);
      rc = 1;
    } else if (!caps_name_is(s.out_caps_table.load()[s.out_device_choice[port]], d.out_name[port])) {
      // The choice was an index into the list seen by choose_devices. If the library's own table
      // shows another name there, the list has shifted in between.
      std::fprintf(stderr, "qvx: the MIDI outputs changed while qvx started; try again\n");
      rc = 1;
    }
  }
  if (rc == 0 && d.in > 0) {
    if (s.in_handle == 0) {
      const char* why = s.in_refused.reason;
      std::fprintf(stderr, "qvx: MIDI input '%s' does not open%s%s\n", d.in_name.c_str(), *why != '\0' ? ": " : "",
                   why);
      rc = 1;
    } else if (!caps_name_is(s.in_caps_table.load()[s.in_device_choice], d.in_name)) {
      std::fprintf(stderr, "qvx: the MIDI inputs changed while qvx started; try again\n");
      rc = 1;
    }
  }
  // Port A's default, the built-in synth, may be missing its SoundFont or
  // an audio device; say which before playing silently.
  if (rc == 0 && d.out[0] < 0 && s.out_handle[0] == 0) {
    // The reason the engine recorded comes first. Without one, the synth is asked for its problem,
    // and if it knows none the SoundFont is named. `rc` stays 0, so the session goes on without
    // sound on port A.
    const EngineState::DeviceRefusal& refused = s.out_refused[0];
    if (refused.reason[0] != '\0') {
      std::fprintf(stderr, "qvx: %s does not open: %s\n", refused.name, refused.reason);
    } else {
      std::string why = platform::synth_problem(soundfont);
      if (why.empty()) why = "its SoundFont " + soundfont + " does not load";
      std::fprintf(stderr, "qvx: %s does not open: %s\n", platform::kSynthName, why.c_str());
    }
  }
  if (rc == 0 && options.verbose) {
    std::fprintf(stderr, "qvx: output latency %.3f ms%s\n", output_latency_us(s) / 1000.0,
                 api == platform::MidiApi::jack ? ", and the JACK output adds one period and 1 ms" : "");
  }
  if (rc == 0) {
    bool any_output = false;
    for (int port = 0; port < kPorts; ++port) any_output = any_output || s.out_handle[port] != 0;
    if (!any_output) std::fputs("qvx: no MIDI output on any port (--port A=NAME names one); playing silently\n", stderr);
  }
  // Sets up the song only once the device checks have passed.
  if (rc == 0 && !program_engine_start(s)) {
    print_message("the event pool cannot hold the tempo and signature tracks");
    rc = 1;
  }
  if (rc != 0) {
    CLEANUP_FUNC_IN_DLL();
    return rc;
  }
  out = &s;
  return 0;
}

void report_devices(const EngineState& s, std::uint8_t& shown) {
  // Read once, so that the comparison, the messages and the new `shown` agree even if the mask
  // changes meanwhile.
  const std::uint8_t now = s.devices_missing;
  if (now == shown) return;
  for (int port = 0; port <= kPorts; ++port) {
    const auto bit = static_cast<std::uint8_t>(1u << port);
    // The XOR leaves the bits that changed. Bits below kPorts are the outputs and bit kPorts is
    // the input: going from binary 00010 to 00001 prints that port A is missing and port B is
    // back.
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

void report_dropped_messages(const EngineState& s) {
  const std::uint64_t n = s.messages_dropped;
  if (n == 0) return;
  std::fprintf(stderr, "qvx: %llu MIDI message%s dropped (a device was missing or could not keep up)\n",
               static_cast<unsigned long long>(n), n == 1 ? " was" : "s were");
}

// If the engine does not pause, the file is not touched and the song in the record stays. This
// function does not resume the transport after a load.
int load_into_engine(EngineState& s, SongSettings& settings, const std::string& path) {
  // The file replaces what the engine plays: it must hold still first.
  if (!halt_engine(s).paused) {
    std::fputs("qvx: the engine did not pause; nothing was loaded\n", stderr);
    return 1;
  }
  return load_song_file(s, settings, path);
}

void bind_devices_of_song(EngineState& s, const SongSettings& settings, const DeviceNames& given) {
  // One bit for each device that the command line named and the song must not rebind: --port A and
  // --port C give 1 + 4 = 5, with kInputMissingBit added for --in.
  std::uint8_t keep = given.in ? kInputMissingBit : 0;
  for (int port = 0; port < kPorts; ++port)
    if (given.out[port]) keep = static_cast<std::uint8_t>(keep | (1u << port));
  for (const std::string& line : bind_song_devices(s, settings, keep).lines)
    std::fprintf(stderr, "qvx: %s\n", line.c_str());
}

// Takes the track's values as they stand at the call, so a change of the current track needs
// another call. The & 3 keeps the port within 0 to 3 whatever the track holds.
void thru_from_current_track(EngineState& s, bool on) noexcept {
  const TrackParams& t = track_of(s, s.current_pattern, s.current_track);
  s.thru_on = on ? 1 : 0;
  s.thru_port = static_cast<std::int16_t>(t.port & 3);
  s.thru_channel = t.channel;
  s.thru_transpose = t.transpose;
  s.thru_velocity = t.velocity;
  s.thru_compress = t.compress;
}

int serve_engine(EngineState& s) {
  int errors = 0;
  EngineMessage m{};
  // Empties the queue in one call. Messages other than engine errors need no further step here
  // once serve_engine_message has taken them.
  while (serve_engine_message(s, m)) {
    if (m.message != kMsgEngineError) continue;
    std::string text = engine_error_text(m);
    for (char& c : text)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "qvx: %s\n", text.c_str());
    ++errors;
  }
  // A master's start and continue are only acknowledged. The stop flag is cleared before
  // transport_stop runs, so a stop that arrives during that call stays set for the next round.
  s.ext_start_seen = 0;
  s.ext_continue_seen = 0;
  if (s.ext_stop_seen != 0) {
    s.ext_stop_seen = 0;
    (void)transport_stop(s);
  }
  return errors;
}

}  // namespace qvx::cli
