#pragma once
// The settings file QUORVELX.SET: devices, timer, memory size, window
// position, preferences, recent files and file-dialog directories, one
// binary record, little-endian, read once at start-up and written once at
// exit. After the record's closing signature comes an extension area of
// named entries (our own additions); a reader that stops at the closing
// signature never sees it, and entries this program does not know are kept
// and written back byte for byte.
//
// Plain C++ with no window code, so that qvx reads the same file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_state.h"

namespace qvx {

inline constexpr std::uint8_t kSettingsSignature[4] = {0x12, 0x42, 0xCE, 0x03};
// Opens the extension area after the closing signature.
inline constexpr std::uint8_t kSettingsExtensionMagic[4] = {'Q', 'V', 'X', 'S'};
inline constexpr int kRecentFiles = 8;
inline constexpr int kFileDirectories = 4;  // song load, MIDI load, song save, MIDI save
inline constexpr int kSettingsReservedBytes = 188;
// Longest string the reader accepts; a longer one means the file is damaged.
inline constexpr std::size_t kSettingsMaxString = 4096;
inline constexpr std::size_t kSettingsMaxExtensionKey = 63;
inline constexpr std::size_t kSettingsMaxExtensionValue = 65536;
inline constexpr std::size_t kSettingsMaxFileBytes = 1 << 20;

enum FileDirectory { kDirSongLoad = 0, kDirMidiLoad = 1, kDirSongSave = 2, kDirMidiSave = 3 };

// One entry of the extension area: a key (1-63 printable ASCII characters,
// by convention "area.name", e.g. "midi.out.A") and its value bytes.
struct SettingsExtension {
  std::string key;
  std::string value;
  bool operator==(const SettingsExtension&) const = default;
};

struct Settings {
  std::array<std::int16_t, kPorts> out_device_choice{0, 0, 0, 0};
  std::int16_t in_device_choice = 0;
  std::int16_t segments_requested = 10;  // event memory in pool units
  // Per port A-D and MIDI channel 1-16: 1 = the channel is selected for the
  // port in the MIDI setup; every channel but 10.
  std::array<std::array<std::int16_t, kChannels>, kPorts> channel_selected = default_channel_selection();
  std::int16_t timer_interval = 6;  // ms
  // The window's frame on the screen; width or height 0 = the screen's size.
  std::int16_t window_x = 0;
  std::int16_t window_y = 0;
  std::int16_t window_width = 0;
  std::int16_t window_height = 0;
  std::uint8_t simple_bar_display = 0;
  std::uint8_t click_always = 0;
  std::uint8_t click_on = 1;
  std::uint8_t clock_out_on = 0;
  std::uint8_t actual_position = 0;
  std::uint8_t two_bar_count_in = 0;
  std::uint8_t chase_events = 0;
  std::uint8_t reset_on_stop = 0;
  std::uint8_t volume_controller = 7;  // the mixer's fader controller
  // Full paths, newest first; "" = an unused slot.
  std::array<std::string, kRecentFiles> recent_files{};
  std::int16_t zoom_step = -1;  // 0-7, -1 = not chosen yet
  std::uint8_t show_real_time_clock = 0;
  std::uint8_t allow_double_clicks = 1;
  std::uint8_t remember_file_paths = 1;
  std::array<std::uint8_t, kPorts> clock_out_port{0, 0, 0, 0};
  std::int8_t clock_out_shift = 0;
  std::int16_t spp_offset = 1;
  // Last folders of the file dialogs; "" = not chosen yet (the dialog starts
  // in the current directory).
  std::array<std::string, kFileDirectories> directories{};
  std::vector<SettingsExtension> extensions;

  bool operator==(const Settings&) const = default;

  static std::array<std::array<std::int16_t, kChannels>, kPorts> default_channel_selection() {
    std::array<std::array<std::int16_t, kChannels>, kPorts> a{};
    for (auto& port : a) {
      port.fill(1);
      port[9] = 0;
    }
    return a;
  }
};

// What reading found.
enum class SettingsRead {
  ok,               // every field read
  missing,          // no file, or it cannot be read: the defaults stand
  not_settings,     // wrong signature or empty: the defaults stand
  damaged,          // ours but cut short or malformed: the defaults stand
  extension_dropped // the record read, its extension area malformed and dropped
};

struct SettingsReadResult {
  SettingsRead status = SettingsRead::missing;
  std::string detail;  // for a damaged file: where and why, for the log
};

// Decodes a whole file's bytes. Anything short of a complete record leaves
// `out` untouched; values outside their range are replaced by the default
// of that field (an SPP offset below 1 becomes 1).
[[nodiscard]] SettingsReadResult decode_settings(const std::uint8_t* data, std::size_t size, Settings& out);
[[nodiscard]] SettingsReadResult read_settings_file(const std::string& path, Settings& out);

// The bytes of the file: the record in its fixed order, then the extension
// area when there are entries.
std::vector<std::uint8_t> encode_settings(const Settings& settings);

struct SettingsWriteResult {
  bool ok = false;
  std::string error;  // what went wrong, naming the file
};
// Writes the file safely: a temporary file beside it, flushed to disk, then
// renamed over it, so that a crash leaves the old file or the new one. The
// folder is created when missing.
[[nodiscard]] SettingsWriteResult write_settings_file(const std::string& path, const Settings& settings);

// Where the program keeps its settings: $QUORVEL_SETTINGS when set, else
// $XDG_CONFIG_HOME/quorvel/QUORVELX.SET (~/.config when unset).
std::string default_settings_path();
// The folder of the settings path (DEFAULT.SNG and patches/ are looked for there).
std::string settings_folder(const std::string& settings_path);

// Extension entries by key.
const std::string* settings_extension(const Settings& settings, std::string_view key) noexcept;
// Replaces the first entry of the key (dropping later ones) or appends one.
// False when the key or value cannot be stored (empty, too long, not
// printable ASCII).
bool set_settings_extension(Settings& settings, std::string_view key, std::string value);

// The extension entry naming the built-in synth's SoundFont (.sf2/.sf3).
inline constexpr std::string_view kSettingsSoundFontKey = "synth.soundfont";
// The extension entry of the sync source ("internal", "midi-clock",
// "jack-follow", "jack-lead"; engine/sync_source.h).
inline constexpr std::string_view kSettingsSyncSourceKey = "sync.source";
// The extension entries of the devices chosen for port p (0-3) and for the
// input; an entry holding "" means the port was chosen without a device.
const char* settings_out_device_key(int port) noexcept;
inline constexpr std::string_view kSettingsInDeviceKey = "midi.in";

// The engine's fields that the settings carry: copied in before the engine
// starts, taken back before the file is written (the device names right
// after the start, below). Port A without a device
// gets the built-in synth; `soundfont` points into `settings`, which must
// live until the engine started. The extension area keeps the device each
// port and the input is bound to ("midi.out.A" to "midi.out.D",
// "midi.in": the full device name) and the output latency
// ("midi.latency_us": decimal microseconds); a name is kept while its
// device is away.
void apply_settings_to_engine(const Settings& settings, EngineState& s) noexcept;
void take_settings_from_engine(const EngineState& s, Settings& settings);
// The devices the engine's start bound each port and the input to, by their
// full names, taken right after the start: a song that moves a port later
// does not move it in the settings, whose devices stand at the next start.
void take_device_names_from_engine(const EngineState& s, Settings& settings);

}  // namespace qvx
