/*
 * Edits a speed factor as a whole number of thousandths, which avoids rounding. A click is turned
 * by digit_step into the step of the digit under it, and accept_values hands the result to the
 * caller's variable.
 */
#include "shell/dialogs/speed_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "processing/change_speed.h"

namespace qvx::shell {

namespace {
constexpr int kSpeedHelpContext = 31;
constexpr int kSpeedField = 100;
}  // namespace

SpeedDialog::SpeedDialog(QWidget* owner, const FieldEnv& env, int& thousandths)
    : FieldDialog(owner, env, tr("User Defined Speed"), kSpeedHelpContext),
      kept_(thousandths),
      value_(std::clamp(thousandths, kMinSpeedThousandths, kMaxSpeedThousandths)) {
  setObjectName(QStringLiteral("DIALOG_CHANGE_SPEED_ON_TRACK"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Speed Change"), this), 0, 0);
  // The decimals are padded to three digits: 1050 reads "1.050", where without padding it would be
  // "1.50".
  ValueField* f = custom_field(
      kSpeedField, [this] { return QStringLiteral("%1.%2").arg(value_ / 1000).arg(value_ % 1000, 3, 10, QLatin1Char('0')); },
      [this](const Click& c, const ValueField& field) {
        value_ = step_value(value_, c, digit_step(field, c.x), kMinSpeedThousandths, kMaxSpeedThousandths);
      },
      6);
  grid->addWidget(f, 0, 1);
  top->addLayout(grid);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

// With characters 8 pixels wide, a click 20 pixels left of the text's end gives 20 / 8 = 2, a step
// of 100. Clicks past the end count as the last digit; the point and everything left of it step by
// 1000.
int SpeedDialog::digit_step(const ValueField& f, int x) {
  // The text is right-aligned: its last three characters are the decimals.
  const int from_right = std::max(0, f.text_right() - x) / f.char_width();
  switch (from_right) {
    case 0: return 1;
    case 1: return 10;
    case 2: return 100;
    default: return 1000;
  }
}

bool SpeedDialog::accept_values() {
  kept_ = value_;
  return true;
}

}  // namespace qvx::shell
