#pragma once
// The event list's rows without a window: which events the sixteen rows
// show, the 52-character text of a row, its colour, and the header.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "editors/frame.h"
#include "files/patch_names.h"

namespace qvx::editors {

inline constexpr int kListRows = 16;
inline constexpr int kRowChars = 52;
inline constexpr const char* kListHeader = "\tPosition\tEvent\tCha\t-1-\t-2-\tLength / Info";
// The header's tab stops in characters from the list's left edge (plus two).
inline constexpr std::array<int, 6> kHeaderStops{3, 15, 22, 28, 32, 37};

// The regions of the editor layout.
namespace eregion {
inline constexpr int kEditor = 1001, kRows = 1002, kPosition = 1003, kEvent = 1004, kChannel = 1005,
                     kData1 = 1006, kData2 = 1007, kInfo = 1008, kPrevious = 1009, kNext = 1010,
                     kGridZoom = 1011, kGridWidth = 1012, kStepPosition = 1013;
}  // namespace eregion

enum class RowColour : std::uint8_t { black, blue, red, magenta, green, purple, dark_red };
RowColour row_colour(const Event* e) noexcept;

struct RowFormat {
  const EngineState& s;
  const EditorState& ed;
  int sub_beat_ticks = 48;
  bool tick_display = false;           // the beat's ticks in place of sub-beat and tick
  const PatchNames* patches = nullptr;  // program names, when loaded
};

// " C4" style: a space, the pitch class and the octave digit; notes 0-11
// show the class and "-1".
std::string note_name(int note);
// The row of an event, 52 characters; blank for nullptr.
std::string row_text(const RowFormat& f, const Event* e);
// The position part (13 characters) of a chain time as the editor shows it.
std::string list_position_text(const RowFormat& f, std::int32_t time);
// A shown position typed back into a chain time; nothing for bad text.
std::optional<std::int32_t> typed_list_position(const RowFormat& f, const std::string& text);

// The events of the rows: the cursor event in row `cursor_row`, listed
// events above and below; nullptr where the chain has none.
struct ListRows {
  std::array<Event*, kListRows> events{};
};
ListRows list_rows(const EditorContext& c);
// The cursor row after the cursor moved by `moved` listed events (the list
// scrolls when it would leave the rows), and rows that show events above
// the chain's start are taken back.
void place_cursor_row(EditorContext& c, int moved);

}  // namespace qvx::editors
