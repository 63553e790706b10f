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
//
// --jack-transport follow plays by the JACK transport: it starts, stops and
// locates playback, and its frames, through the song's own tempo track, say
// when each tick is due.
// --jack-transport lead makes qvx the JACK transport's timebase master: the
// transport starts, locates and stops with the playback, and publishes the
// song's bars, beats, signature and tempo; playback runs on the transport's
// frames. Another client's stop ends playback; its locate moves playback
// there; when another client takes the timebase qvx says so and plays on.
//
// A song file that names the devices of its ports and input plays on them:
// after the load each moves to the device of its name where that device is
// here (a port the song names nothing for, or one named with --port or
// --in, stays where the start put it; a device not here is said once).

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/play_plan.h"
#include "cli/session.h"
#include "cli/song_io.h"
#include "engine/exports.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/positions.h"
#include "engine/sync_source.h"
#include "engine/transport.h"
#include "engine/transport_lead.h"
#include "files/song_file.h"
#include "model/time_base.h"
#include "platform/midi_api.h"
#include "platform/synth_midi.h"

namespace qvx::cli {
namespace {

struct PlayOptions {
  std::string file;
  SessionOptions session;
  bool song = false;
  bool thru = true;
  bool ext_sync = false;
  bool follow = false;  // the JACK transport's
  bool click = false;
  bool clock_out[kPorts] = {};
  PositionText from{false, kSongStart, 0, 0, 0};
  bool jack_lead = false;
};

// 0 when the arguments are good; otherwise the exit status.
int parse(const Args& args, PlayOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const char* session_wants = session_option_wants(a);
    const char* wants = session_wants != nullptr ? session_wants
                        : a == "--clock-out"     ? "ports A to D, as in A or A,C"
                        : a == "--from"          ? "ticks or bar:beat[:tick]"
                        : a == "--jack-transport" ? "follow or lead"
                                                 : nullptr;
    std::string v;
    if (wants != nullptr) {
      const auto value = option_value(args, i);
      if (!value) return missing_value(a, wants);
      v = *value;
    }
    if (session_wants != nullptr) {
      if (const int rc = parse_session_option(a, v, o.session); rc != 0) return rc;
    } else if (a == "--verbose") {
      o.session.engine.verbose = true;
    } else if (a == "--song") {
      o.song = true;
    } else if (a == "--no-thru") {
      o.thru = false;
    } else if (a == "--ext-sync") {
      o.ext_sync = true;
    } else if (a == "--jack-transport") {
      if (v == "follow")
        o.follow = true;
      else if (v == "lead")
        o.jack_lead = true;
      else
        return usage_error("--jack-transport takes follow or lead");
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
  if (o.ext_sync && o.jack_lead) return usage_error("--ext-sync and --jack-transport lead exclude each other");
  if (o.ext_sync && !o.session.devices.in) return usage_error("--ext-sync follows the clock of the input: name it with --in");
  if (o.follow && o.ext_sync) return usage_error("--ext-sync and --jack-transport are two masters: choose one");
  if (o.follow && o.jack_lead) return usage_error("--jack-transport: follow or lead, not both");
  if (o.follow) {
    if (o.session.api && *o.session.api != platform::MidiApi::jack)
      return usage_error("--jack-transport follows JACK's transport: it needs --midi-api jack");
    o.session.api = platform::MidiApi::jack;
  }
  if (!o.thru && !o.session.devices.in) return usage_error("--no-thru is about the input: name it with --in");
  return 0;
}

// The built-in synth falls silent when qvx ends, so at the end of the
// material its last notes are given time to fade.
constexpr int kSynthRingOutMs = 1500;

bool cycle_repeats(const EngineState& s, std::int32_t position) {
  // The locators as the engine's cycle reads them.
  const std::int32_t left = to_timeline(s.left_locator), right = to_timeline(s.right_locator);
  return s.cycle_on != 0 && position <= right && (left > right || right >= left + 191);
}

// Thru, clock output and the click as the options ask; the song is loaded.
void set_up_sync(EngineState& s, const PlayOptions& o) {
  thru_from_current_track(s, o.thru);
  set_sync_source(s, o.follow      ? SyncSource::jack_follow
                     : o.jack_lead ? SyncSource::jack_lead
                     : o.ext_sync  ? SyncSource::midi_clock
                                   : SyncSource::internal);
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

// Plays until the end; the engine is started and the song loaded. False
// when the engine did not confirm that it released every note.
bool play(EngineState& s, const PlayOptions& o, std::int32_t position) {
  s.song_mode = o.song ? 1 : 0;
  s.auto_punch = 0;
  const std::int32_t end = cycle_repeats(s, position) ? kEndless : material_end(s, position);
  const bool show = isatty(STDOUT_FILENO) != 0;
  const auto started = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(o.session.seconds);

  set_up_sync(s, o);
  std::unique_ptr<TransportLead> lead;
  if (o.jack_lead) {
    std::string why;
    lead = TransportLead::open(s, "Quorvel Transport", why);
    if (lead == nullptr) {
      std::fprintf(stderr, "qvx: cannot lead the JACK transport: %s\n", why.c_str());
      return false;
    }
  }
  if (o.follow) {
    // The transport starts, stops and locates playback; the engine asks
    // for each locate, which serve_engine does.
    if (s.transport_link == nullptr) {
      std::fputs("qvx: --jack-transport: no JACK transport to follow (is the JACK server running?)\n", stderr);
      return false;
    }
    s.song_end_reached = 0;
    s.position_overflow = 0;
  } else if (lead != nullptr) {
    if (!lead->play(position)) {
      std::fputs("qvx: the engine did not pause; playback did not start\n", stderr);
      return false;
    }
  } else if (o.ext_sync) {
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
  std::uint8_t missing_shown = 0;
  for (;;) {
    report_devices(s, missing_shown);
    (void)serve_engine(s);
    if (stop_requested()) break;
    bool stopped_by_other = false;
    if (lead != nullptr) {
      switch (lead->poll()) {
        case TransportLead::Change::lost:
          std::fprintf(stderr, "qvx: %s\n", TransportLead::kLostText);
          break;
        case TransportLead::Change::stopped_by_other:
          std::fputs("qvx: another JACK client stopped the transport\n", stderr);
          stopped_by_other = true;
          break;
        case TransportLead::Change::located_by_other:
        case TransportLead::Change::none:
          break;
      }
    }
    if (stopped_by_other) break;
    // Waiting for the master or the transport is no end; the engine
    // stopping by itself is.
    if (o.follow) {
      if (s.position_overflow != 0) break;
    } else if (o.ext_sync ? s.song_end_reached != 0 || s.position_overflow != 0
                          : s.stopped.load_acquire() != 0 && (lead == nullptr || !lead->waiting())) {
      break;
    }
    if (!o.follow && s.song_position.load() > end) break;
    const auto now = std::chrono::steady_clock::now();
    if (o.session.seconds > 0 && now - started >= limit) break;
    if (show && now >= next_show) {
      next_show += std::chrono::milliseconds(100);
      const MusicalPosition m = position_to_musical(s.signature_play, s.song_position);
      std::printf("\r%5d.%d ", m.bar, m.beat);
      std::fflush(stdout);
    }
    // A locate the master asked for holds its start until it is done.
    sleep_ms(o.ext_sync || o.follow ? 1 : 5);
  }
  // Keys still held on the input leave no note sounding behind either.
  const bool stopped = lead != nullptr ? lead->stop() : transport_stop(s);
  const bool released = stopped && (o.session.devices.in ? request_and_wait(s, s.req_release_thru) : true);
  const bool natural_end =
      !stop_requested() && !(o.session.seconds > 0 && std::chrono::steady_clock::now() - started >= limit);
  bool on_synth = false;
  for (int port = 0; port < kPorts; ++port)
    on_synth = on_synth || (s.out_device_choice[port] == platform::kSynthDevice + 1 && s.out_handle[port] != 0);
  for (int waited = 0; natural_end && on_synth && waited < kSynthRingOutMs && !stop_requested(); waited += 10)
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
  EngineState* engine = nullptr;
  if (const int rc = start_engine(global, o.session, engine); rc != 0) return rc;
  EngineState& s = *engine;
  int rc = 0;
  SongSettings settings;
  if (rc == 0) rc = load_into_engine(s, settings, o.file);
  if (rc == 0) bind_devices_of_song(s, settings, o.session.devices);
  ResolvedPosition position;
  if (rc == 0) {
    position = resolve_position(s.signature_play, o.from);
    if (position.fault != PositionFault::none) rc = usage_error(position_problem(position.fault));
  }
  if (rc == 0 && !stop_requested() && !play(s, o, position.position)) rc = 1;
  CLEANUP_FUNC_IN_DLL();
  report_dropped_messages(s);
  return rc;
}

}  // namespace qvx::cli
