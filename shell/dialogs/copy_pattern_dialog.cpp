/*
 * Collects two pattern numbers and passes them to the caller's function on OK. The fields write
 * straight into src_ and dst_, which are zero-based and shown one higher, so a stored 0 reads as
 * 1.
 */
#include "shell/dialogs/copy_pattern_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvx::shell {

namespace {
constexpr int kCopyPatternHelpContext = 49;
}  // namespace

// Source and destination both start at the current pattern.
CopyPatternDialog::CopyPatternDialog(QWidget* owner, const FieldEnv& env, Run run)
    : FieldDialog(owner, env, tr("Copy Pattern"), kCopyPatternHelpContext),
      run_(std::move(run)),
      src_(env.s->current_pattern),
      dst_(env.s->current_pattern) {
  setObjectName(QStringLiteral("DIALOG_COPY_PAT"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Source pattern"), this), 0, 0);
  grid->addWidget(numeric_field(300, &src_, 0, kParallelPattern, one_based), 0, 1);
  grid->addWidget(new QLabel(tr("Destination pattern"), this), 1, 0);
  grid->addWidget(numeric_field(301, &dst_, 0, kParallelPattern, one_based), 1, 1);
  top->addLayout(grid);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

}  // namespace qvx::shell
