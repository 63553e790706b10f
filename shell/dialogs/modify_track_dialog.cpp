/*
 * Builds the fields over a private copy of the caller's arguments, so the remembered choice stays
 * as it was until accept_values. Two fields depend on other controls: the controller number on the
 * target list and the end percentage on the "to" box. They show a dash and ignore clicks while
 * they do not apply, and a change of either control calls refresh_fields so that their text
 * follows. accept_values settles the end percentage, stores the copy and passes it to the run
 * callback.
 */
#include "shell/dialogs/modify_track_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace qvx::shell {

namespace {
constexpr int kModifyHelpContext = 53;
}  // namespace

ModifyTrackDialog::ModifyTrackDialog(QWidget* owner, const FieldEnv& env, PartRange& part, ModifyArgs& args, Run run)
    : FieldDialog(owner, env, tr("Modify Track"), kModifyHelpContext), kept_(args), a_(args), run_(std::move(run)) {
  setObjectName(QStringLiteral("DIALOG_MODIFY_TRK"));
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  auto* target = new QComboBox(this);
  target->setObjectName(QStringLiteral("combo_60"));
  for (const char* t : kModifyTargetText) target->addItem(QString::fromUtf8(t));
  // The index is the enum value, so kModifyTargetText must list the targets in the order of
  // ModifyTarget. It is set before the connection below, so that opening the dialog does not
  // trigger the handler.
  target->setCurrentIndex(static_cast<int>(a_.target));
  connect(target, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Qt reports index -1 when nothing is selected; max turns that into the first target.
    a_.target = static_cast<ModifyTarget>(std::max(i, 0));
    refresh_fields();
  });
  g->addWidget(target, 0, 0, 1, 2);
  // The controller number counts only when a controller is modified.
  g->addWidget(custom_field(
                   61,
                   [this] {
                     return a_.target == ModifyTarget::controller ? QString::number(a_.controller)
                                                                  : QStringLiteral(" - ");
                   },
                   [this](const Click& c, const ValueField&) {
                     if (a_.target == ModifyTarget::controller) a_.controller = step_value(a_.controller, c, 1, 0, 127);
                   },
                   4),
               0, 2);
  g->addWidget(new QLabel(tr("Scale from"), this), 1, 0);
  g->addWidget(numeric_field(62, &a_.percent, 0, kMaxModifyPercent), 1, 1);
  g->addWidget(new QLabel(QStringLiteral("%"), this), 1, 2);
  // The scale stays the same over the range unless it is to change.
  ramp_ = new QCheckBox(tr("to"), this);
  ramp_->setObjectName(QStringLiteral("check_67"));
  // No separate flag is stored for the ramp: 100 to 150 opens with the box ticked, 100 to 100 with
  // it clear.
  ramp_->setChecked(a_.percent_end != a_.percent);
  connect(ramp_, &QCheckBox::toggled, this, [this] { refresh_fields(); });
  g->addWidget(ramp_, 2, 0);
  g->addWidget(custom_field(
                   63, [this] { return ramp_->isChecked() ? QString::number(a_.percent_end) : QStringLiteral(" - "); },
                   [this](const Click& c, const ValueField&) {
                     if (ramp_->isChecked()) a_.percent_end = step_value(a_.percent_end, c, 1, 0, kMaxModifyPercent);
                   },
                   4),
               2, 1);
  g->addWidget(new QLabel(QStringLiteral("%"), this), 2, 2);
  g->addWidget(new QLabel(tr("Add"), this), 3, 0);
  g->addWidget(numeric_field(64, &a_.offset, -127, 127), 3, 1);
  g->addWidget(new QLabel(tr("Chan"), this), 4, 0);
  // Channels are held from 0 and shown from 1. Each end is the other's limit, so the range cannot
  // cross: with 3 and 9 held (4 and 10 shown), the low end may go from 0 to 9 and the high end
  // from 3 to 15.
  g->addWidget(custom_field(
                   65, [this] { return QString::number(a_.channel_low + 1); },
                   [this](const Click& c, const ValueField&) {
                     a_.channel_low = step_value(a_.channel_low, c, 1, 0, a_.channel_high);
                   },
                   4),
               4, 1);
  g->addWidget(custom_field(
                   66, [this] { return QString::number(a_.channel_high + 1); },
                   [this](const Click& c, const ValueField&) {
                     a_.channel_high = step_value(a_.channel_high, c, 1, a_.channel_low, 15);
                   },
                   4),
               4, 2);
  top->addLayout(g);
  top->addWidget(locators_group(part, &a_.part, tr("Part Modify")));
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

bool ModifyTrackDialog::accept_values() {
  // With the box clear, an end value left from before must not count: 80 with a hidden end of 120
  // becomes 80 to 80.
  if (!ramp_->isChecked()) a_.percent_end = a_.percent;
  kept_ = a_;
  const ProcResult r = run_(a_);
  // A refusal (the locators, say) leaves the dialog open to correct it.
  return r.status != ProcResult::Status::refused;
}

}  // namespace qvx::shell
