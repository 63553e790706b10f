#pragma once
// The rules by which a click changes a value field: one mouse button steps
// up and the other down, both together step ten in the direction of the
// last single-button step, Ctrl sets a field's neutral value; and, for
// position fields, the step chosen by where in the field the click lands.
// Shared by every value field of the window (arrangement list, transport
// fields, track list columns).

#include <optional>
#include <string>

#include "model/time_base.h"
#include "shell/layout.h"

namespace qvx::shell {

// Button codes of a click: 1 left, 2 right, 3 both.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kBothButtons = 3;

struct Click {
  int code = kLeftButton;
  bool ctrl = false;
  bool shift = false;
  int x = 0, y = 0;  // in plane coordinates
};

class ValueStepper {
 public:
  // The new value of a field: `step` per click (ten steps for both
  // buttons), clamped to lo..hi; Ctrl gives `neutral` when the field has one.
  // `up_code`: the button that increases (the song's choice, left by default).
  int apply(int value, const Click& click, int step, int lo, int hi, std::optional<int> neutral = std::nullopt,
            int up_code = kLeftButton);
  int last_direction() const noexcept { return last_direction_; }

 private:
  int last_direction_ = 1;
};

// The step of a position field for a click at x: within the last 3U of the
// field (6U with the simple bar display) one tick; without the simple bar
// display within the last 6U one grid step; within the last 9U one beat;
// further left one bar of the signature in force.
std::int32_t position_step(int x, const Rect& field, int U, bool simple_bar_display, std::int32_t grid_step,
                           int numerator, int denominator) noexcept;

// The value-entry box's number: an optional "-" and then digits only, at
// least one; nothing for any other text (the field keeps its value).
std::optional<int> value_box_number(const std::string& text) noexcept;

}  // namespace qvx::shell
