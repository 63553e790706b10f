#pragma once
// The grid's mouse without a window: which gesture a press starts (by the
// buttons, Shift, Ctrl and Alt, and what lies under it), what the drag
// shows while it runs, and what the release does to which notes. The view
// feeds it presses, moves, releases and ticks with a millisecond clock and
// paints what it reports. Program thread.

#include <cstdint>
#include <optional>
#include <string>

#include "editors/grid/grid_model.h"

namespace qvx::editors {

struct GridMods {
  bool shift = false, ctrl = false, alt = false;
};

enum class GridGesture : std::uint8_t {
  none, pending_move, move, pending_length, length, pending_band, band, erase, splitter, lane, keyboard
};

// What the view needs for one call.
struct GridEnv {
  EditorContext& c;
  GridValues& v;
  const GridGeometry& g;
  int snap_ticks;
};

// What a call did: a message to show, a change to the chain, a note to
// hear, whether the grid must be laid out again.
struct GridOutcome {
  const Message* message = nullptr;
  bool changed = false;
  bool repaint = false;
  bool relayout = false;
  std::optional<Event> preview;
};

class GridMouse {
 public:
  static constexpr std::uint32_t kDragDelayMs = 200;
  // After the eraser lets go the grid rests this long: presses that arrive
  // meanwhile (a hand still moving from the stroke) are dropped, so a
  // stray click does not draw or select right after erasing.
  static constexpr std::uint32_t kErasePauseMs = 75;

  GridOutcome press(GridEnv e, int button, GridMods mods, int x, int y, std::uint32_t now);
  GridOutcome move(GridEnv e, int x, int y, std::uint32_t now);
  GridOutcome release(GridEnv e, int button, int x, int y, GridMods mods, std::uint32_t now);
  // Starts a pending drag once its delay passed, and scrolls while a drag
  // holds the mouse outside the grid.
  GridOutcome tick(GridEnv e, std::uint32_t now);

  GridGesture gesture() const noexcept { return gesture_; }
  // Whether the eraser's pause still runs at `now`.
  bool paused(std::uint32_t now) const noexcept;
  bool active() const noexcept { return gesture_ != GridGesture::none; }
  // The drag's state for the painter.
  std::int32_t shift() const noexcept { return shift_; }
  int transpose() const noexcept { return transpose_; }
  std::int32_t length() const noexcept { return length_; }
  int note_pitch() const noexcept { return pitch0_; }
  std::int32_t note_time() const noexcept { return time0_; }
  int x0() const noexcept { return x0_; }
  int y0() const noexcept { return y0_; }
  std::int32_t band_time0() const noexcept { return band_t0_; }
  int x() const noexcept { return x_; }
  int y() const noexcept { return y_; }
  bool copying() const noexcept { return mods_.alt; }
  LaneTool tool() const noexcept { return tool_; }
  // The header line's feedback ("" when none).
  std::string header(const EngineState& s, const EditorState& ed) const;

 private:
  void start_drag(GridEnv& e);
  void follow(GridEnv& e);
  GridOutcome erase_at(GridEnv& e, int x, int y);
  GridOutcome lane_at(GridEnv& e, int x, int y);

  GridGesture gesture_ = GridGesture::none;
  bool pause_ = false;
  std::uint32_t pause_end_ = 0;
  GridMods mods_;
  int button_ = 0;
  bool both_ = false;      // the other button went down too: both axes free
  int axis_ = 0;           // 0 undecided, 1 pitch, 2 time
  bool just_drawn_ = false;
  std::uint32_t since_ = 0;
  std::uint32_t next_scroll_ = 0;
  int x0_ = 0, y0_ = 0, x_ = 0, y_ = 0;
  std::int32_t view0_ = 0;
  int lowest0_ = 0;
  int press_pitch_ = 0;  // the column pressed, as the view stood then
  int pitch0_ = 0;
  std::int32_t time0_ = 0;   // the note's start
  std::int32_t band_t0_ = 0;
  std::int32_t shift_ = 0;
  int transpose_ = 0;
  std::int32_t length_ = 0;
  int last_row_ = -1;
  int last_preview_pitch_ = -1;
  LaneTool tool_ = LaneTool::magnifier;
};

}  // namespace qvx::editors
