/*
 * The fields edit the private copy a_, bound to them by pointer, and accept_values stores that
 * copy in the caller's record and then runs the edit with it.
 */
#include "shell/dialogs/mirror_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "shell/dialogs/event_filter_dialog.h"

namespace qvx::shell {

namespace {
constexpr int kMirrorHelpContext = 57;
}  // namespace

MirrorDialog::MirrorDialog(QWidget* owner, const FieldEnv& env, PartRange& part, MirrorArgs& args, Run run)
    : FieldDialog(owner, env, tr("Mirror Pitches"), kMirrorHelpContext), kept_(args), a_(args), run_(std::move(run)) {
  setObjectName(QStringLiteral("DIALOG_MIRROR_TRACK"));
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  g->addWidget(new QLabel(tr("Mirror around"), this), 0, 0);
  g->addWidget(numeric_field(80, &a_.around, 0, 127, note_name), 0, 1);
  top->addLayout(g);
  top->addWidget(locators_group(part, &a_.part, tr("Part Mirror")));
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

bool MirrorDialog::accept_values() {
  // The choice is kept before the run, so a refused one is remembered too; false then holds the
  // dialog open.
  kept_ = a_;
  return run_(a_).status != ProcResult::Status::refused;
}

}  // namespace qvx::shell
