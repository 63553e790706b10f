/*
 * Turns clicks and typed text into field values; the only state kept between calls is the
 * stepper's last single-button direction, which a both-buttons click reuses.
 */
#include "shell/value_rules.h"

#include <algorithm>

namespace qvx::shell {

int ValueStepper::apply(int value, const Click& click, int step, int lo, int hi, std::optional<int> neutral,
                        int up_code) {
  // Returns before the direction is touched, so a later both-buttons click still goes the way of
  // the last plain step.
  if (click.ctrl && neutral) return std::clamp(*neutral, lo, hi);
  int delta = 0;
  if (click.code == kBothButtons) {
    delta = 10 * step * last_direction_;
  } else if (click.code == kLeftButton || click.code == kRightButton) {
    last_direction_ = click.code == up_code ? 1 : -1;
    delta = step * last_direction_;
  }
  const long v = static_cast<long>(value) + delta;
  return static_cast<int>(std::clamp<long>(v, lo, hi));
}

std::int32_t position_step(int x, const Rect& field, int U, bool simple_bar_display, std::int32_t grid_step,
                           int numerator, int denominator) noexcept {
  const int from_right = field.right - x;
  // The zones are tested from the right edge inwards, so the first match wins: with U = 2 and the
  // full display, distances 6, 12, 18 and 19 give tick, grid step, beat and bar.
  if (from_right <= (simple_bar_display ? 6 : 3) * U) return 1;
  if (!simple_bar_display && from_right <= 6 * U) return grid_step;
  const std::int32_t beat = beat_ticks(std::max(denominator, 1));
  if (from_right <= 9 * U) return beat;
  return std::max(numerator, 1) * beat;
}

std::optional<int> value_box_number(const std::string& text) noexcept {
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  // Refuses both empty text and a lone "-".
  if (i >= text.size()) return std::nullopt;
  long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
    // Far beyond any field's range; kept from overflowing.
    if (v > 999999999L) return std::nullopt;
  }
  return static_cast<int>(text[0] == '-' ? -v : v);
}

}  // namespace qvx::shell
