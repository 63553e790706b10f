#pragma once
// The MIDI setup's logic without a window: the device lists as the dialog
// shows them, the values it opens with, and what its OK does in order (the
// clock and patch-name settings, then every port and the input moved
// through the engine's binder). Also the devices a musician chose that are
// not here yet, which bind when they appear. Program thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/sync_source.h"
#include "files/settings_file.h"

namespace qvx::shell {

// One entry of a device list; entry 0 is "No device".
struct SetupDevice {
  std::string name;   // the device's full name; "" for "No device"
  std::string label;  // what the list shows
  bool choosable = true;  // false: listed, but it cannot open now (the reason is in the label)
  bool missing = false;   // named by the settings or the song, not here now
};
struct SetupLists {
  std::vector<SetupDevice> outputs, inputs;
};

// The devices chosen for the ports and the input that are not here now;
// "" where nothing waits. Each binds when its device appears.
struct PendingDevices {
  std::array<std::string, kPorts> out{};
  std::string in;
  bool any() const noexcept;
};

// What the dialog shows and collects.
struct MidiSetupValues {
  std::array<std::string, kPorts> out{};  // device names, "" = "No device"
  std::string in;
  std::array<bool, kPorts> clock_out{};
  int sync_out_delay = 0;  // ticks, -7..+7
  int spp_offset = 1;      // sixteenths, 1..8 (6 to 48 MIDI clocks)
  // Where the song's time comes from; the window applies it through its
  // transport (Transport::set_sync_source), not apply_setup.
  SyncSource sync_source = SyncSource::internal;
  std::array<std::array<bool, kChannels>, kPorts> show_patch_names{};
  bool operator==(const MidiSetupValues&) const = default;
};

inline constexpr int kSyncOutDelayMin = -7;
inline constexpr int kSyncOutDelayMax = 7;
inline constexpr int kSppOffsetMax = 8;
inline constexpr const char* kNoDevice = "No device";

// The list texts: "-7 Ticks" ... "+7 Ticks", "6 MIDI Clocks" ... "48 MIDI
// Clocks", "MIDI Channel 1" ... "MIDI Channel 16".
std::string sync_delay_text(int delay);
std::string spp_offset_text(int offset);
std::string midi_channel_text(int channel);

// The lists: "No device", the devices in the MIDI system's order (the
// built-in synth first) with why one cannot open, then every name of
// `named` that is not listed, marked missing.
SetupLists setup_lists(const std::vector<platform::DeviceInfo>& outputs, const std::vector<platform::DeviceInfo>& inputs,
                       const std::vector<std::string>& named_outputs, const std::vector<std::string>& named_inputs);
// The entry of `name` in a list ("" = entry 0); -1 when it is not there.
int entry_of(const std::vector<SetupDevice>& list, const std::string& name);

// What the dialog opens with: each port on the device it is bound to, or
// the one that waits for it; the other fields from the engine and the
// settings.
MidiSetupValues current_setup(const EngineState& s, const Settings& st, const PendingDevices& pending);

struct SetupOutcome {
  bool paused = true;  // false: the engine did not hold still, the devices stayed
  std::vector<std::string> messages;  // to show, in order
};
// OK: the settings fields, the clock ports, then every port and the input
// through the engine's binder. A chosen device that is not here waits in
// `pending`; one that does not open leaves its port without a device, with
// "Can't open the requested device for port A!" (and why, where the MIDI
// system says). The settings keep the names for the next start ("" for a
// port chosen without a device).
SetupOutcome apply_setup(EngineState& s, Settings& st, PendingDevices& pending, const MidiSetupValues& v);

// At the window's start: each device the settings name that the start did
// not bind and that is not listed now waits for its device.
PendingDevices pending_from_settings(EngineState& s, const Settings& st);

// Binds what waits and has appeared now (a light call: a list of the
// devices, nothing opened unless one waiting is there). Bits of what
// bound; a device that appeared but does not open stops waiting and is
// said in `messages`.
std::uint8_t bind_pending(EngineState& s, PendingDevices& pending, std::vector<std::string>& messages);

// The ports (bits 0-3) and the input (kInputMissingBit) whose chosen device
// is not there now: waiting for it, or gone since it was bound.
std::uint8_t chosen_missing(const EngineState& s, const PendingDevices& pending) noexcept;

}  // namespace qvx::shell
