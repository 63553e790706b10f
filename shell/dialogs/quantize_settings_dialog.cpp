/*
 * Edits the caller's quantize settings in place through the reference q_, with no private copy to
 * store or drop. The radio buttons write the method from their signals, and the two number fields
 * hold pointers to the strength and the swing. The settings object must therefore outlive the
 * dialog.
 */
#include "shell/dialogs/quantize_settings_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qvx::shell {

namespace {
constexpr int kQuantizeHelpContext = 12;
constexpr int kStrengthField = 510;
constexpr int kSwingField = 511;
}  // namespace

QuantizeSettingsDialog::QuantizeSettingsDialog(QWidget* owner, const FieldEnv& env, QuantizeSettings& settings)
    : FieldDialog(owner, env, tr("Quantize Settings"), kQuantizeHelpContext), q_(settings) {
  setObjectName(QStringLiteral("DIALOG_QUANT_SET"));
  auto* top = new QVBoxLayout(this);

  auto* group = new QGroupBox(tr("Quantize method"), this);
  group->setObjectName(QStringLiteral("group_304"));
  auto* g = new QVBoxLayout(group);
  // Both buttons have the group box as parent, and Qt lets only one radio button under the same
  // parent be checked.
  auto* tight = new QRadioButton(tr("Tight Quantize"), group);
  auto* smart = new QRadioButton(tr("Smart Quantize"), group);
  tight->setObjectName(QStringLiteral("radio_512"));
  smart->setObjectName(QStringLiteral("radio_513"));
  g->addWidget(tight);
  g->addWidget(smart);
  (q_.method == QuantizeMethod::smart ? smart : tight)->setChecked(true);
  // Switching signals both buttons, one going off and one coming on; only the one coming on sets
  // the method, so the order of the signals does not matter.
  connect(tight, &QRadioButton::toggled, this, [this](bool on) {
    if (on) q_.method = QuantizeMethod::tight;
  });
  connect(smart, &QRadioButton::toggled, this, [this](bool on) {
    if (on) q_.method = QuantizeMethod::smart;
  });
  top->addWidget(group);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Quantize Strength"), this), 0, 0);
  grid->addWidget(numeric_field(kStrengthField, &q_.strength, kMinStrength, kMaxStrength), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("%"), this), 0, 2);
  // Only the text is multiplied: a stored 5 reads as 50, while the range stays in stored units.
  grid->addWidget(new QLabel(tr("Swing Factor"), this), 1, 0);
  // Swing is kept in tens of percent and shown in percent.
  grid->addWidget(numeric_field(kSwingField, &q_.swing, kMinSwing, kMaxSwing,
                                [](int v) { return QString::number(v * 10); }),
                  1, 1);
  grid->addWidget(new QLabel(QStringLiteral("%"), this), 1, 2);
  top->addLayout(grid);

  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, false);
}

}  // namespace qvx::shell
