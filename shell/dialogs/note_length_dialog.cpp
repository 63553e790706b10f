/*
 * Edits a copy of the arguments whose single value means ticks or a percentage, depending on the
 * mode. The dialog holds both numbers apart, and one field shows and steps whichever the mode list
 * selects. accept_values folds the selected number back into the value, then stores and runs the
 * arguments.
 */
#include "shell/dialogs/note_length_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/paint.h"

namespace qvx::shell {

namespace {
constexpr int kNoteLengthHelpContext = 61;
}  // namespace

// The number that args does not carry gets a default. Percent mode with 150 starts with 150
// percent, if the maximum allows it, and 96 ticks; another mode with value 0 starts with 1 tick
// and 100 percent.
NoteLengthDialog::NoteLengthDialog(QWidget* owner, const FieldEnv& env, PartRange& part, NoteLengthArgs& args,
                                   Run run)
    : FieldDialog(owner, env, tr("Change Note Length"), kNoteLengthHelpContext),
      kept_(args),
      a_(args),
      run_(std::move(run)),
      ticks_(args.mode == LengthChange::percent ? 96 : std::max(args.value, 1)),
      percent_(args.mode == LengthChange::percent ? std::clamp(args.value, 1, kMaxLengthPercent) : 100) {
  setObjectName(QStringLiteral("DIALOG_CHANGE_NOTE_LEN"));
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  auto* mode = new QComboBox(this);
  mode->setObjectName(QStringLiteral("combo_90"));
  for (const char* t : kLengthChangeText) mode->addItem(QString::fromUtf8(t));
  mode->setCurrentIndex(static_cast<int>(a_.mode));
  connect(mode, &QComboBox::currentIndexChanged, this, [this](int i) {
    // An index of -1, meaning no selection, is taken as the first mode.
    a_.mode = static_cast<LengthChange>(std::max(i, 0));
    refresh_fields();
  });
  g->addWidget(mode, 0, 0);
  // A length in bars, beats, grid steps and ticks, or a percentage.
  g->addWidget(custom_field(
                   91,
                   [this] {
                     if (a_.mode == LengthChange::percent) return QStringLiteral("%1 %").arg(percent_);
                     return QString::fromStdString(duration_text(*this->env().s, kSongStart, ticks_,
                                                                 this->env().grid_step));
                   },
                   [this](const Click& c, const ValueField& f) {
                     if (a_.mode == LengthChange::percent)
                       percent_ = step_value(percent_, c, 1, 1, kMaxLengthPercent);
                     else
                       ticks_ = step_position(&f, c, ticks_, 1, kEndOfTimeline, kSongStart);
                   },
                   13),
               0, 1);
  top->addLayout(g);
  top->addWidget(locators_group(part, &a_.part, tr("Part Length")));
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

bool NoteLengthDialog::accept_values() {
  // Only the number for the current mode is passed on; the other is lost when the dialog goes.
  a_.value = a_.mode == LengthChange::percent ? percent_ : ticks_;
  kept_ = a_;
  return run_(a_).status != ProcResult::Status::refused;
}

}  // namespace qvx::shell
