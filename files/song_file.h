#pragma once
// The song file (SNG): every pattern with its tracks, the arrangement, the
// tempo and signature tracks, locators, filters, click, quantize settings,
// the note pad and the settings blocks of other subsystems, little-endian,
// field by field in one pass. Later versions appended sections opened by a
// 4-byte marker; a reader stops at the first missing marker, so older files
// load with defaults for the rest.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "files/messages.h"

namespace qvx {

inline constexpr std::uint8_t kSongFileMagic[4] = {0x32, 0xB2, 0x0A, 0x20};
inline constexpr std::uint8_t kSongSection1[4] = {0x97, 0xDE, 0x0C, 0x30};
inline constexpr std::uint8_t kSongSection2[4] = {0x98, 0xDE, 0x0C, 0x30};
inline constexpr std::uint8_t kSongSection3[4] = {0x64, 0xD2, 0x0C, 0x40};
inline constexpr std::uint8_t kSongSection4[4] = {0x66, 0xD2, 0x0C, 0x50};
// Our own section after the last one: the names of the devices the ports and
// the input are bound to. Written only when a name is set, so that a song
// without names keeps the bytes it always had; readers of the format stop
// before it.
inline constexpr std::uint8_t kSongDeviceSection[4] = {'Q', 'V', 'D', 'N'};
// Our own section for the Note Pad's whole text (UTF-8, a 32-bit length,
// then the bytes), after the device section when there is one. The fixed
// note-pad field of the format holds the text's start for other readers.
inline constexpr std::uint8_t kSongNoteSection[4] = {'Q', 'V', 'N', 'P'};
inline constexpr std::size_t kMaxNoteTextBytes = 65536;

inline constexpr int kProgramSettingsBytes = 60;
inline constexpr int kNotePadBytes = 200;
inline constexpr int kMixerDefinitionBytes = 322;  // per port
inline constexpr int kEditorViewValues = 5;
inline constexpr int kGridValueFirst = 3;  // the two grid values of the editor view
inline constexpr int kDefaultGridValue = 8;

// Song-specific settings that travel in the song file but live outside
// EngineState. The blocks of other subsystems are kept as raw bytes: their
// owners interpret them, the song file only carries them unchanged.
struct SongSettings {
  std::uint16_t sub_beat_ticks = 48;  // the "16" column and step length
  std::uint8_t editor_snap = 0;
  std::uint16_t value_button_up = 0;    // the mouse button that increases values
  std::uint16_t value_button_down = 1;  // and the one that decreases them
  std::array<std::uint8_t, kProgramSettingsBytes> program_settings{};
  std::array<char, kNotePadBytes> note_pad{};
  std::uint16_t quantize_strength = 100;  // percent
  std::int16_t quantize_swing = 0;
  std::array<std::array<std::uint8_t, kMixerDefinitionBytes>, kPorts> mixer_definitions{};
  // Grid editor view value, Hide Groove, grid editor view value, two grid values.
  std::array<std::uint16_t, kEditorViewValues> editor_view{0, 0, 0, kDefaultGridValue, kDefaultGridValue};
  std::uint16_t grid_zoom_percent = 0;  // 0 = leave the zoom alone, else 1-100
  // The devices the ports A-D and the input were bound to ("" = none).
  std::array<std::string, kPorts> out_device_names{};
  std::string in_device_name;
  // The Note Pad's text ("" = none: the fixed field, if anything, is what
  // the song holds; see note_pad_text).
  std::string note_text;

  bool operator==(const SongSettings&) const = default;
};

// The Note Pad's text of a song: its whole text, or for a file without it
// what the fixed field holds up to its first zero byte.
std::string note_pad_text(const SongSettings& settings);
// Sets the Note Pad's text: the whole text (at most kMaxNoteTextBytes, cut
// at a character's start) and its start in the fixed field.
void set_note_pad_text(SongSettings& settings, const std::string& text);

// Writes the song through FileWriter, so the previous file is kept whatever
// fails. A file that cannot be created is refused with "Invalid file
// handle!!", a save that fails after that with "The file could not be
// saved!" (both error icon), the reason as detail.
FileResult save_song(const EngineState& s, const SongSettings& settings, const std::string& path);

// What save_song writes, in memory. `compare`: the bytes that tell whether
// two songs differ as the user sees them: the fields playback moves (the
// current row and its pattern, the song tempo while the tempo track sets
// it) are zeros.
enum class SongBytes { file, compare };
std::vector<std::uint8_t> song_file_bytes(const EngineState& s, const SongSettings& settings,
                                          SongBytes kind = SongBytes::file);

// Reads a song. The whole file is read and checked, and its fit in the pool
// decided, before anything of the current song is released: a refused file
// ("No QUORVEL file!", "Can't load!\nFile to big!") leaves the song as it
// was. On success the current song is cleared and replaced, and every cursor
// points at the song start. Program thread, nothing being captured.
FileResult load_song(EngineState& s, SongSettings& settings, const std::string& path);
// The same from bytes in memory (song_file_bytes).
FileResult load_song_bytes(EngineState& s, SongSettings& settings, const std::uint8_t* data, std::size_t size);

}  // namespace qvx
