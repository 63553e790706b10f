/*
 * Starts from the amount, direction and part choice in the shared dialog memory and edits them
 * without touching that memory. accept_values writes them back and then runs the push, so the next
 * dialog opens with them even after a refusal.
 */
#include "shell/dialogs/push_track_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvx::shell {

namespace {
constexpr int kPushHelpContext = 50;
}  // namespace

PushTrackDialog::PushTrackDialog(QWidget* owner, const FieldEnv& env, PartRange& part, DialogMemory& memory, Run run)
    : FieldDialog(owner, env, tr("Push Track"), kPushHelpContext),
      memory_(memory),
      run_(std::move(run)),
      amount_(memory.push_amount),
      part_(memory.push_part) {
  setObjectName(QStringLiteral("DIALOG_PUSH_TRACK"));
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  direction_ = new QComboBox(this);
  direction_->setObjectName(QStringLiteral("combo_70"));
  direction_->addItem(tr("Later by"));
  direction_->addItem(tr("Earlier by"));
  // Index 1 means earlier here and in accept_values, so the two items must stay in this order.
  direction_->setCurrentIndex(memory.push_earlier ? 1 : 0);
  g->addWidget(direction_, 0, 0);
  // Bars and beats of the signature at the pattern start.
  g->addWidget(duration_field(71, &amount_, kSongStart), 0, 1);
  top->addLayout(g);
  top->addWidget(locators_group(part, &part_, tr("Part Push")));
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  add_buttons(row, true);
}

bool PushTrackDialog::accept_values() {
  memory_.push_amount = amount_;
  memory_.push_earlier = direction_->currentIndex() == 1;
  memory_.push_part = part_;
  PushArgs a;
  // Amount and direction are remembered apart and joined into one signed number here: 240 with
  // "Earlier by" gives -240.
  a.ticks = memory_.push_earlier ? -amount_ : amount_;
  a.part = part_;
  return run_(a).status != ProcResult::Status::refused;
}

}  // namespace qvx::shell
