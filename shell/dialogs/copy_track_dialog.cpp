/*
 * Lets the user pick a source track, a destination track, a part and a copy mode, then passes them
 * to the caller's function on OK. Patterns and tracks are held in members, zero-based, and start
 * at the current ones. The part and the mode are references to the caller's values, so what is set
 * there outlives the dialog.
 */
#include "shell/dialogs/copy_track_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvx::shell {

namespace {
constexpr int kCopyTrackHelpContext = 48;
}  // namespace

CopyTrackDialog::CopyTrackDialog(QWidget* owner, const FieldEnv& env, PartRange& part, CopyMode& mode, Run run)
    : FieldDialog(owner, env, tr("Copy Track / Part Copy / Extract"), kCopyTrackHelpContext),
      mode_(mode),
      run_(std::move(run)),
      src_pattern_(env.s->current_pattern),
      src_track_(env.s->current_track),
      dst_pattern_(env.s->current_pattern),
      dst_track_(env.s->current_track) {
  setObjectName(QStringLiteral("DIALOG_COPY_TRK"));
  auto* top = new QVBoxLayout(this);
  auto* tracks = new QGridLayout;
  tracks->addWidget(new QLabel(tr("Pattern"), this), 0, 1);
  tracks->addWidget(new QLabel(tr("Track"), this), 0, 2);
  tracks->addWidget(new QLabel(tr("Source"), this), 1, 0);
  tracks->addWidget(numeric_field(250, &src_pattern_, 0, kParallelPattern, one_based), 1, 1);
  tracks->addWidget(numeric_field(254, &src_track_, 0, kTracks - 1, one_based), 1, 2);
  tracks->addWidget(new QLabel(tr("Destination"), this), 2, 0);
  tracks->addWidget(numeric_field(256, &dst_pattern_, 0, kParallelPattern, one_based), 2, 1);
  tracks->addWidget(numeric_field(257, &dst_track_, 0, kTracks - 1, one_based), 2, 2);
  top->addLayout(tracks);

  top->addWidget(locator_fields(part));

  auto* m = new QHBoxLayout;
  m->addWidget(new QLabel(tr("Mode"), this));
  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("combo_48"));
  for (const char* t : kCopyModeText) combo_->addItem(QString::fromUtf8(t));
  // The combo index is the numeric value of CopyMode, here and in accept_values, so kCopyModeText
  // has to keep the order of the enum.
  combo_->setCurrentIndex(static_cast<int>(mode_));
  m->addWidget(combo_);
  top->addLayout(m);

  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

// The mode is stored before the copy is tried, so it is kept after a failure too. Any result that
// is not ok leaves the dialog open, but only a refusal resets the destination.
bool CopyTrackDialog::accept_values() {
  mode_ = static_cast<CopyMode>(combo_->currentIndex());
  const ProcResult r = run_({src_pattern_, src_track_}, {dst_pattern_, dst_track_}, mode_);
  if (r.ok()) return true;
  if (r.status == ProcResult::Status::refused) {
    dst_pattern_ = env().s->current_pattern;
    dst_track_ = env().s->current_track;
    // The fields read the members when they paint, so the new destination shows only after a
    // repaint.
    refresh_fields();
  }
  return false;
}

}  // namespace qvx::shell
