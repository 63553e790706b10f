/*
 * Turns the engine's and the settings' MIDI device state into values a dialog can edit, and puts
 * the edited values back. Devices are known by name throughout, and an empty name stands for no
 * device. A chosen device that is absent moves into PendingDevices, either from apply_setup or at
 * the start from pending_from_settings; bind_pending is then called repeatedly and takes out each
 * name that gets bound or fails to open. Results for the ports and the input come back from the
 * binder as bits, one for each port and one for the input.
 */
#include "shell/midi_setup.h"

#include <algorithm>
#include <cstring>

#include "platform/midi_api.h"

namespace qvx::shell {

namespace {

// An empty name on either side never matches, so a port without a device does not count as bound
// to a blank choice.
bool is_bound_to(const char* bound, const std::string& name) {
  return !name.empty() && bound[0] != '\0' && (name == bound || platform::same_device(bound, name));
}

// Looks at names only: a device that is present but unavailable still counts as listed, and so is
// not treated as missing.
bool listed(const std::vector<platform::DeviceInfo>& devices, const std::string& name) {
  return std::any_of(devices.begin(), devices.end(), [&](const platform::DeviceInfo& d) {
    return d.name == name || platform::same_device(d.name, name);
  });
}

// Entry 0 must stay "No device", because entry_of relies on it. With one device "Synth" and the
// names "Old", "Old" and "", the list is "No device", "Synth" and "Old (missing)". A missing entry
// remains choosable, so that it can be kept as the choice and waited for.
std::vector<SetupDevice> one_list(const std::vector<platform::DeviceInfo>& devices,
                                  const std::vector<std::string>& named) {
  std::vector<SetupDevice> list;
  list.push_back({"", kNoDevice, true, false});
  for (const platform::DeviceInfo& d : devices) {
    SetupDevice e{d.name, d.name, d.unavailable.empty(), false};
    if (!d.unavailable.empty()) e.label += " (unavailable: " + d.unavailable + ")";
    list.push_back(std::move(e));
  }
  for (const std::string& name : named) {
    if (name.empty() || listed(devices, name)) continue;
    // Two ports may name the same absent device; it gets one entry.
    if (std::any_of(list.begin(), list.end(), [&](const SetupDevice& e) { return e.name == name; })) continue;
    list.push_back({name, name + " (missing)", true, true});
  }
  return list;
}

// A key that is not there reads as "", the same as a port saved without a device.
std::string settings_name(const Settings& st, std::string_view key) {
  const std::string* v = settings_extension(st, key);
  return v != nullptr ? *v : std::string();
}

}  // namespace

bool PendingDevices::any() const noexcept {
  return !in.empty() || std::any_of(out.begin(), out.end(), [](const std::string& n) { return !n.empty(); });
}

// Only a positive delay needs its sign added: 3 gives "+3 Ticks", 0 gives "0 Ticks", and to_string
// writes the minus itself.
std::string sync_delay_text(int delay) {
  return (delay > 0 ? "+" : "") + std::to_string(delay) + " Ticks";
}
// A sixteenth note is 6 MIDI clocks, at 24 to the quarter, so an offset of 3 reads "18 MIDI
// Clocks".
std::string spp_offset_text(int offset) { return std::to_string(6 * offset) + " MIDI Clocks"; }
std::string midi_channel_text(int channel) { return "MIDI Channel " + std::to_string(channel); }

SetupLists setup_lists(const std::vector<platform::DeviceInfo>& outputs, const std::vector<platform::DeviceInfo>& inputs,
                       const std::vector<std::string>& named_outputs, const std::vector<std::string>& named_inputs) {
  return {one_list(outputs, named_outputs), one_list(inputs, named_inputs)};
}

// Exact names are tried over the whole list before looser matches, so a similar device higher up
// cannot take the place of the right one. The second pass skips entry 0, which an empty name has
// already found in the first.
int entry_of(const std::vector<SetupDevice>& list, const std::string& name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].name == name) return static_cast<int>(i);
  for (std::size_t i = 1; i < list.size(); ++i)
    if (!name.empty() && platform::same_device(list[i].name, name)) return static_cast<int>(i);
  return -1;
}

// A bound device takes precedence over a waiting one. Stored numbers are brought into the dialog's
// range, so an spp_offset of 0 opens as 1.
MidiSetupValues current_setup(const EngineState& s, const Settings& st, const PendingDevices& pending) {
  MidiSetupValues v;
  for (int p = 0; p < kPorts; ++p) {
    const auto i = static_cast<std::size_t>(p);
    v.out[i] = s.out_device_name[p][0] != '\0' ? std::string(s.out_device_name[p]) : pending.out[i];
    v.clock_out[i] = s.clock_out_port[p] != 0;
    for (int c = 0; c < kChannels; ++c)
      v.show_patch_names[i][static_cast<std::size_t>(c)] = st.channel_selected[i][static_cast<std::size_t>(c)] != 0;
  }
  v.in = s.in_device_name[0] != '\0' ? std::string(s.in_device_name) : pending.in;
  v.sync_out_delay = std::clamp<int>(st.clock_out_shift, kSyncOutDelayMin, kSyncOutDelayMax);
  v.spp_offset = std::clamp<int>(st.spp_offset, 1, kSppOffsetMax);
  v.sync_source = sync_source(s);
  return v;
}

// Leaves v.sync_source alone, since the window applies it. Without a binder, the device names are
// still written to the settings.
SetupOutcome apply_setup(EngineState& s, Settings& st, PendingDevices& pending, const MidiSetupValues& v) {
  SetupOutcome out;
  // 1. What the clock output and the patch names follow.
  st.clock_out_shift = static_cast<std::int8_t>(std::clamp(v.sync_out_delay, kSyncOutDelayMin, kSyncOutDelayMax));
  st.spp_offset = static_cast<std::int16_t>(std::clamp(v.spp_offset, 1, kSppOffsetMax));
  for (int p = 0; p < kPorts; ++p) {
    const auto i = static_cast<std::size_t>(p);
    s.clock_out_port[p] = v.clock_out[i] ? 1 : 0;
    st.clock_out_port[i] = v.clock_out[i] ? 1 : 0;
    for (int c = 0; c < kChannels; ++c)
      st.channel_selected[i][static_cast<std::size_t>(c)] = v.show_patch_names[i][static_cast<std::size_t>(c)] ? 1 : 0;
  }
  // 2. and 3. The ports, then the input.
  DeviceBinding b;
  if (DeviceBinder* binder = s.device_binder; binder != nullptr) {
    WantedDevices chosen;
    // These pointers refer to the strings inside `v`, which outlives the call to the binder.
    for (int p = 0; p < kPorts; ++p) chosen.out[p] = v.out[static_cast<std::size_t>(p)].c_str();
    chosen.in = v.in.c_str();
    b = binder->set_devices(chosen);
    // Returning here keeps the device names in the settings and in `pending` as they were, but the
    // clock and patch-name values above have already been stored.
    if (!b.paused) {
      out.paused = false;
      out.messages.push_back("The engine did not pause: the MIDI devices were not changed.");
      return out;
    }
  }
  for (int p = 0; p < kPorts; ++p) {
    const auto i = static_cast<std::size_t>(p);
    const auto bit = static_cast<std::uint8_t>(1u << p);
    // An absent device is both waited for and kept in the settings. Any other result empties the
    // slot, which also drops an earlier device still waiting for this port.
    pending.out[i] = (b.not_here & bit) != 0 ? v.out[i] : std::string();
    std::string kept = v.out[i];
    // A device that is there but does not open is erased from the settings, so the next start does
    // not ask for it. Port 2 has bit 4 and is named "C" in the message.
    if ((b.not_opened & bit) != 0) {
      kept.clear();
      std::string text = std::string("Can't open the requested device for port ") + static_cast<char>('A' + p) + "!";
      if (s.out_refused[p].reason[0] != '\0')
        text += std::string("\n") + s.out_refused[p].name + ": " + s.out_refused[p].reason;
      out.messages.push_back(text);
    }
    (void)set_settings_extension(st, settings_out_device_key(p), kept);
    // Taken from the engine after the binding, so the settings follow what the binder left there.
    st.out_device_choice[i] = s.out_device_choice[p];
  }
  // An input that does not open is not reported; it shows "No device".
  pending.in = (b.not_here & kInputMissingBit) != 0 ? v.in : std::string();
  (void)set_settings_extension(st, kSettingsInDeviceKey, (b.not_opened & kInputMissingBit) != 0 ? std::string() : v.in);
  st.in_device_choice = s.in_device_choice;
  return out;
}

// A name waits only if it is neither bound nor listed. One that is listed but unbound is left
// alone, as it is not absent.
PendingDevices pending_from_settings(EngineState& s, const Settings& st) {
  PendingDevices pending;
  DeviceBinder* binder = s.device_binder;
  if (binder == nullptr) return pending;
  std::vector<platform::DeviceInfo> outputs, inputs;
  binder->list_devices(outputs, inputs);
  for (int p = 0; p < kPorts; ++p) {
    const std::string name = settings_name(st, settings_out_device_key(p));
    if (!name.empty() && !is_bound_to(s.out_device_name[p], name) && !listed(outputs, name))
      pending.out[static_cast<std::size_t>(p)] = name;
  }
  const std::string in = settings_name(st, kSettingsInDeviceKey);
  if (!in.empty() && !is_bound_to(s.in_device_name, in) && !listed(inputs, in)) pending.in = in;
  return pending;
}

// Without a binder or a waiting name it returns before any device call, which keeps repeated calls
// cheap. A name that neither bound nor failed stays for the next call.
std::uint8_t bind_pending(EngineState& s, PendingDevices& pending, std::vector<std::string>& messages) {
  DeviceBinder* binder = s.device_binder;
  if (binder == nullptr || !pending.any()) return 0;
  WantedDevices wanted;
  for (int p = 0; p < kPorts; ++p) wanted.out[p] = pending.out[static_cast<std::size_t>(p)].c_str();
  wanted.in = pending.in.c_str();
  const DeviceBinding b = binder->bind_by_name(wanted);
  if (!b.paused) return 0;  // asked again at the next round
  // The extra round, p == kPorts, is the input: its bit follows those of the ports and has to
  // agree with kInputMissingBit. `name` is a reference, so clearing it ends the wait in `pending`.
  for (int p = 0; p <= kPorts; ++p) {
    const auto bit = static_cast<std::uint8_t>(1u << p);
    std::string& name = p == kPorts ? pending.in : pending.out[static_cast<std::size_t>(p)];
    if (name.empty()) continue;
    const char* bound = p == kPorts ? s.in_device_name : s.out_device_name[p];
    // A device already bound by another route also ends the wait, even without its rebound bit.
    if ((b.rebound & bit) != 0 || is_bound_to(bound, name)) {
      name.clear();
    } else if ((b.not_opened & bit) != 0) {
      messages.push_back(p == kPorts ? "MIDI input '" + name + "' appeared but does not open."
                                     : "MIDI output '" + name + "' appeared but does not open for port " +
                                           static_cast<char>('A' + p) + ".");
      name.clear();
    }
  }
  return b.rebound;
}

// Joins the engine's own missing bits with those of the waiting names: 1 from the engine and a
// name waiting for port 2 give 1 | 4 = 5.
std::uint8_t chosen_missing(const EngineState& s, const PendingDevices& pending) noexcept {
  std::uint8_t bits = s.devices_missing;
  for (int p = 0; p < kPorts; ++p)
    if (!pending.out[static_cast<std::size_t>(p)].empty()) bits = static_cast<std::uint8_t>(bits | (1u << p));
  if (!pending.in.empty()) bits |= kInputMissingBit;
  return bits;
}

}  // namespace qvx::shell
