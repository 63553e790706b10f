// qvx record OUT: records from the MIDI input into track 1 of the current
// pattern (the current track of a song loaded with --from, which plays
// along), with the count-in and the click, commits the recording as the
// program does when the transport stops, and saves the song to OUT (a song
// file; a MIDI file holds the recorded pattern).
//
// --cycle L R records a take each pass between the locators (at most 16,
// the 16th ends the recording) and merges the takes; --punch L R plays from
// a count-in before L and records between the locators only, ending at R;
// --overdub keeps what the track holds. Otherwise the recording ends after
// --seconds or on SIGINT or SIGTERM. Exit status 1 when the recording could
// not be stored, or only part of it (the system's message on stderr), and
// when nothing was recorded (then OUT is not written).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/play_plan.h"
#include "cli/session.h"
#include "cli/song_io.h"
#include "engine/exports.h"
#include "engine/halt.h"
#include "engine/transport.h"
#include "files/file_kind.h"
#include "files/song_devices.h"
#include "model/time_base.h"
#include "processing/record_commit.h"
#include "processing/record_start.h"

namespace qvx::cli {
namespace {

struct RecordOptions {
  std::string out;
  SessionOptions session;  // no --seconds: until a stop signal
  int tempo = 0;       // hundredths of BPM; 0: the song's
  int count_in = 1;
  std::optional<PositionText> cycle[2];
  std::optional<PositionText> punch[2];
  bool overdub = false;
  std::string from;
};

// 0 when the arguments are good; otherwise the exit status.
int parse(const Args& args, RecordOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cycle" || a == "--punch") {
      auto& range = a == "--cycle" ? o.cycle : o.punch;
      for (int k = 0; k < 2; ++k) {
        const auto v = option_value(args, i);
        if (!v) return missing_value(a, "the left and the right locator, as ticks or bar:beat[:tick]");
        range[k] = parse_position(*v);
        if (!range[k]) return usage_error(a + " takes two positions as ticks (0-1044480) or bar:beat[:tick]");
      }
      continue;
    }
    if (a == "--overdub") {
      o.overdub = true;
      continue;
    }
    if (a == "--verbose") {
      o.session.engine.verbose = true;
      continue;
    }
    const char* session_wants = session_option_wants(a);
    const char* wants = session_wants != nullptr ? session_wants
                        : a == "--tempo"         ? "beats per minute"
                        : a == "--count-in"      ? "0, 1 or 2 bars"
                        : a == "--from"          ? "a song or MIDI file to play along"
                                                 : nullptr;
    if (wants == nullptr) {
      if (!a.empty() && a[0] == '-') return usage_error("record: unexpected argument '" + a + "'");
      if (!o.out.empty()) return usage_error("record takes one output file");
      o.out = a;
      continue;
    }
    const auto value = option_value(args, i);
    if (!value) return missing_value(a, wants);
    const std::string& v = *value;
    char* end = nullptr;
    if (session_wants != nullptr) {
      if (const int rc = parse_session_option(a, v, o.session); rc != 0) return rc;
    } else if (a == "--tempo") {
      const double bpm = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(bpm >= kMinTempo / 100.0) || bpm > kMaxTempo / 100.0)
        return usage_error("--tempo takes beats per minute from 1 to 250");
      o.tempo = static_cast<int>(bpm * 100 + 0.5);
    } else if (a == "--count-in") {
      if (v != "0" && v != "1" && v != "2") return usage_error("--count-in takes 0, 1 or 2 bars");
      o.count_in = v[0] - '0';
    } else {
      o.from = v;
    }
  }
  if (o.out.empty()) return usage_error("record takes the file to save the recording in");
  const FileKind kind = file_kind_of(o.out);
  if (kind != FileKind::song && kind != FileKind::midi)
    return usage_error("record saves a song file (.sng) or a MIDI file (.mid)");
  if (o.cycle[0] && o.punch[0]) return usage_error("--cycle and --punch do not go together");
  return 0;
}

// The locators of --cycle or --punch under the song's signatures. False,
// with the problem printed, when one is outside its bar or the time line,
// or the left one is not before the right one.
bool set_locators(EngineState& s, const std::optional<PositionText> (&range)[2], const char* option) {
  std::int32_t at[2] = {};
  for (int k = 0; k < 2; ++k) {
    const ResolvedPosition p = resolve_position(s.signature_play, *range[k]);
    if (p.fault != PositionFault::none) {
      usage_error(std::string(option) + ": " + position_problem(p.fault));
      return false;
    }
    at[k] = p.position;
  }
  if (at[0] >= at[1]) {
    usage_error(std::string(option) + " takes a left locator before the right one");
    return false;
  }
  s.left_locator = at[0];
  s.right_locator = at[1];
  return true;
}

// Records until the end the options give; the engine started and the song
// loaded. The exit status.
int record(EngineState& s, SongSettings& settings, const RecordOptions& o) {
  // The commit quantizes with the song's strength and swing, the method
  // Tight, as qvx process does.
  ProcessingState state;
  state.quantize =
      quantize_settings_from_song(QuantizeMethod::tight, settings.quantize_strength, settings.quantize_swing);
  ProcessContext ctx{s, state, [](const Message&) { return true; }};
  s.song_mode = 0;
  s.internal_record_port = 0;
  thru_from_current_track(s, true);
  s.cycle_on = 0;
  s.auto_punch = 0;
  if (o.tempo != 0) {
    s.tempo_track_on = 0;
    s.tempo = static_cast<std::int16_t>(o.tempo);
    s.tick_increment = tick_increment_for(o.tempo);
  }
  const bool punch = o.punch[0].has_value();
  if (o.cycle[0]) {
    if (!set_locators(s, o.cycle, "--cycle")) return 2;
    s.cycle_on = 1;
  }
  if (punch) {
    if (!set_locators(s, o.punch, "--punch")) return 2;
    s.auto_punch = 1;
    // The punch switches the capture on before the left locator; playback
    // starts a count-in before it.
    const Event* sig = signature_at(s.signature_play, s.left_locator);
    const std::int32_t bar = bar_ticks(signature_numerator(sig), signature_denominator(sig));
    const std::int32_t start = std::max<std::int32_t>(s.left_locator - std::max(o.count_in, 1) * bar, 0);
    if (!transport_play(s, start)) {
      print_message("the engine did not pause; recording did not start");
      return 1;
    }
    s.click_now = 1;
  } else {
    RecordStartOptions start;
    start.replace = !o.overdub;
    start.count_in_bars = o.count_in;
    const ProcResult r = start_recording(ctx, start);
    if (!r.ok()) {
      if (r.message != nullptr) print_problem(o.out, r.message->text);
      return 1;
    }
    if (r.warning != nullptr) print_problem(o.out, r.warning->text);
  }

  const auto started = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(o.session.seconds);
  std::uint8_t missing_shown = 0;
  for (;;) {
    report_devices(s, missing_shown);
    (void)serve_engine(s);
    if (stop_requested()) break;
    // The engine stops by itself at the 16th take, the end of the time
    // line or a full pool (the program stops the transport then too).
    if (s.stopped.load_acquire() != 0 || s.capture_ok == 0) break;
    if (punch && s.punch_state == 2) break;
    if (o.session.seconds > 0 && std::chrono::steady_clock::now() - started >= limit) break;
    sleep_ms(5);
  }
  const int pattern = s.record_pattern;
  const int track = s.current_track;
  bool released = transport_stop(s);
  released = request_and_wait(s, s.req_release_thru) && released;
  if (!released) std::fputs("qvx: the engine did not confirm the release of every note\n", stderr);
  const CommitReport c = commit_recording(ctx, pattern, track);
  int rc = released ? 0 : 1;
  if (c.result.message != nullptr) print_problem(o.out, c.result.message->text);
  if (c.result.warning != nullptr && c.result.warning != &msg::kTakesKept) print_problem(o.out, c.result.warning->text);
  if (const std::string kept = kept_takes_text(c); !kept.empty()) print_problem(o.out, kept);
  // A recording lost, cut short by the pool, or a take dropped, is a loss.
  if (!c.result.ok() || c.result.warning == &msg::kNoMemoryLeft || c.takes_lost > 0) rc = 1;
  if (!c.result.ok() && !c.stored) return 1;
  if (!c.stored) {
    print_problem(o.out, "nothing was recorded; the file was not written");
    return 1;
  }
  if (c.sysex_bytes > 0) print_problem("", sysex_recorded_text(c.sysex_bytes, c.sysex_chunks));
  // The song remembers the devices it was recorded on.
  take_song_device_names(s, settings);
  const int saved = save_song_file(s, settings, o.out, pattern);
  return saved != 0 ? saved : rc;
}

}  // namespace

int run_record(const GlobalOptions& global, const Args& args) {
  RecordOptions o;
  if (const int rc = parse(args, o); rc != 0) return rc;
  if (!o.from.empty())
    if (const int rc = check_readable(o.from); rc != 0) return rc;
  EngineState* engine = nullptr;
  if (const int rc = start_engine(global, o.session, engine); rc != 0) return rc;
  EngineState& s = *engine;
  int rc = 0;
  SongSettings settings;
  if (!o.from.empty()) rc = load_into_engine(s, settings, o.from);
  if (rc == 0 && !o.from.empty()) bind_devices_of_song(s, settings, o.session.devices);
  if (rc == 0 && !stop_requested()) rc = record(s, settings, o);
  CLEANUP_FUNC_IN_DLL();
  return rc;
}

}  // namespace qvx::cli
