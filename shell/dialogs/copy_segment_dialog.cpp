/*
 * Builds one form for two jobs, chosen by pattern_mode, and gathers its input in c_. The fields
 * write into c_ as they are clicked, while the Replace box is read on OK, which then saves the
 * paste settings and calls the caller's function. The locator fields edit the caller's part
 * directly, so those changes outlast a Cancel.
 */
#include "shell/dialogs/copy_segment_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "processing/segment_copy.h"

namespace qvx::shell {

namespace {
constexpr int kTrackSegmentHelpContext = 51;
constexpr int kPatternSegmentHelpContext = 52;
}  // namespace

CopySegmentDialog::CopySegmentDialog(QWidget* owner, const FieldEnv& env, bool pattern_mode, PartRange& part,
                                     DialogMemory& memory, Run run)
    : FieldDialog(owner, env, pattern_mode ? tr("Copy Pattern Segment") : tr("Copy Track Segment"),
                  pattern_mode ? kPatternSegmentHelpContext : kTrackSegmentHelpContext),
      memory_(memory),
      run_(std::move(run)) {
  setObjectName(QStringLiteral("DIALOG_COPY_SEGMENT"));
  const EngineState& s = *env.s;
  // Only the paste settings come from the memory; both ends start at the current pattern and
  // track.
  c_.src = c_.dst = {s.current_pattern, s.current_track};
  c_.target = memory.segment_target;
  c_.copies = memory.segment_copies;
  c_.replace = memory.segment_replace;

  auto* top = new QVBoxLayout(this);
  auto* tracks = new QGridLayout;
  tracks->addWidget(new QLabel(tr("Pattern"), this), 0, 1);
  tracks->addWidget(new QLabel(tr("Track"), this), 0, 2);
  tracks->addWidget(new QLabel(tr("Source"), this), 1, 0);
  tracks->addWidget(new QLabel(tr("Destination"), this), 2, 0);
  tracks->addWidget(numeric_field(250, &c_.src.pattern, 0, kParallelPattern, one_based), 1, 1);
  tracks->addWidget(numeric_field(256, &c_.dst.pattern, 0, kParallelPattern, one_based), 2, 1);
  if (pattern_mode) {
    const auto all = [] { return QStringLiteral("1-24 "); };
    // Fixed text with no step function, so there is no value to edit here. Both track numbers in
    // c_ stay at the current track in this mode.
    tracks->addWidget(custom_field(254, all, nullptr, 5), 1, 2);
    tracks->addWidget(custom_field(257, all, nullptr, 5), 2, 2);
  } else {
    tracks->addWidget(numeric_field(254, &c_.src.track, 0, kTracks - 1, one_based), 1, 2);
    tracks->addWidget(numeric_field(257, &c_.dst.track, 0, kTracks - 1, one_based), 2, 2);
  }
  top->addLayout(tracks);

  top->addWidget(locator_fields(part));

  auto* paste = new QGridLayout;
  paste->addWidget(new QLabel(tr("Target"), this), 0, 0);
  paste->addWidget(position_field(48, &c_.target), 0, 1);
  paste->addWidget(new QLabel(tr("Copies"), this), 1, 0);
  paste->addWidget(numeric_field(50, &c_.copies, 1, kMaxSegmentCopies), 1, 1);
  replace_ = new QCheckBox(tr("Replace"), this);
  replace_->setObjectName(QStringLiteral("check_54"));
  replace_->setChecked(c_.replace);
  paste->addWidget(replace_, 2, 0, 1, 2);
  top->addLayout(paste);

  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

// The settings go into the memory before run_ is called, so they are kept even when it refuses. A
// Cancel never gets here and leaves the remembered target, copies and Replace as they were.
bool CopySegmentDialog::accept_values() {
  c_.replace = replace_->isChecked();
  memory_.segment_target = c_.target;
  memory_.segment_copies = c_.copies;
  memory_.segment_replace = c_.replace;
  (void)run_(c_);
  return true;
}

}  // namespace qvx::shell
