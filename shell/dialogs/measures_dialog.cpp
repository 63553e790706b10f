/*
 * Asks for a bar and a number of measures and passes them to the caller's insert or delete
 * operation. The fields change the working copy a_; OK copies it to the caller's arguments and
 * runs the operation, whose status decides whether the dialog closes.
 */
#include "shell/dialogs/measures_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "model/song_tables.h"

namespace qvx::shell {

namespace {
constexpr int kMeasuresHelpContext = 67;
// The bars of the time line at the shortest signature (1/16).
constexpr int kMaxBar = (kEndOfTimeline - kSongStart) / 48 + 1;
}  // namespace

// args is held by reference and written on OK, so it must outlive the dialog. Cancel leaves it
// untouched.
MeasuresDialog::MeasuresDialog(QWidget* owner, const FieldEnv& env, bool insert, MeasuresArgs& args, Run run)
    : FieldDialog(owner, env, insert ? tr("Insert Measures") : tr("Delete Measures"), kMeasuresHelpContext),
      kept_(args),
      a_(args),
      run_(std::move(run)) {
  setObjectName(QStringLiteral("DIALOG_DELETE_MEASURES"));
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  g->addWidget(new QLabel(insert ? tr("Insert at bar") : tr("Delete from bar"), this), 0, 0);
  g->addWidget(numeric_field(110, &a_.bar, 1, kMaxBar, {}, 5), 0, 1);
  g->addWidget(new QLabel(tr("Measures"), this), 1, 0);
  g->addWidget(numeric_field(111, &a_.count, 1, kMaxMeasures, {}, 5), 1, 1);
  top->addLayout(g);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

bool MeasuresDialog::accept_values() {
  // Stored before the run, so even a refused run leaves the entered values with the caller.
  kept_ = a_;
  return run_(a_).status != ProcResult::Status::refused;
}

}  // namespace qvx::shell
