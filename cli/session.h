#pragma once
// What qvx play and qvx record share: the stop signals, the engine library
// started on the named MIDI devices as the program starts it, MIDI thru with
// the current track's values, and the program's part of what the engine
// posts. Program thread.

#include <optional>
#include <string>

#include "cli/command.h"
#include "engine/engine_state.h"
#include "files/song_file.h"
#include "platform/midi_api.h"

namespace qvx::cli {

// Whether SIGINT or SIGTERM came since the session started.
bool stop_requested() noexcept;
// Sleeps, cut short by a stop signal.
void sleep_ms(int ms);

struct DeviceNames {
  std::optional<std::string> out[kPorts];
  std::optional<std::string> in;
};
// A "--port" value: A=NAME to D=NAME. 0, or the usage-error status.
int parse_port_option(const std::string& value, DeviceNames& names);

struct EngineOptions {
  double latency_ms = 0;  // the output latency; 0: the engine's default
  bool verbose = false;   // say the latency in force
};

// The options qvx play and qvx record share.
struct SessionOptions {
  DeviceNames devices;
  std::optional<platform::MidiApi> api;
  double seconds = 0;  // 0: no limit
  EngineOptions engine;
};
// What one of them that takes a value wants ("--port": "A=NAME, ..."),
// nullptr for any other argument.
const char* session_option_wants(const std::string& option);
// One of them with its value: 0, or the usage-error status.
int parse_session_option(const std::string& option, const std::string& value, SessionOptions& o);

// Takes the stop signals, looks the named devices up on the MIDI system the
// options (or the global ones) name (a wrong name ends qvx before anything
// starts), starts the engine library on them with the program's defaults,
// binding each by its name, checks that each named device opened, and sets
// up a new song. 0 with `s` the library's record (the caller ends with
// CLEANUP_FUNC_IN_DLL); otherwise the exit status, the problem printed and
// the library cleaned up.
int start_engine(const GlobalOptions& global, const SessionOptions& options, EngineState*& s);

// Says once when a port's device went away or came back (the service binds
// it again by its name). `shown`: what was said last.
void report_devices(const EngineState& s, std::uint8_t& shown);

// After the cleanup: says how many MIDI messages were dropped, when any were.
void report_dropped_messages(const EngineState& s);

// Loads the file into the engine's record once the engine holds still.
// The exit status.
int load_into_engine(EngineState& s, SongSettings& settings, const std::string& path);

// After a song's load: binds the ports and the input the song names
// devices for to them where they are here, except those the command line
// named (`given` wins); says on stderr what is not here.
void bind_devices_of_song(EngineState& s, const SongSettings& settings, const DeviceNames& given);

// MIDI thru (on or off) with the current track's port, channel, transpose,
// velocity and compress.
void thru_from_current_track(EngineState& s, bool on) noexcept;

// The program's part of what the engine posted (engine errors are printed
// as "qvx: Error N!") and of a master's transport: a master's stop stops
// the transport. Returns how many engine errors came.
int serve_engine(EngineState& s);

}  // namespace qvx::cli
