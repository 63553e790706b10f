/*
 * Collects the event memory size and the timer interval for the next start. The constructor shows
 * the pending values (next) in the controls and the running ones (now) in a note, values() reads
 * the controls back, and accept() may ask for confirmation before it lets the dialog close.
 * Nothing is applied here: the caller takes values() after OK.
 */
#include "shell/dialogs/memory_setup_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/dialogs/dialog_buttons.h"

namespace qvx::shell {

namespace {

// Units times 10 and ".000": 10 units are "100.000" events.
QString units_text(int units) { return QStringLiteral("%1.000").arg(units * 10); }

}  // namespace

MemorySetupDialog::MemorySetupDialog(QWidget* parent, int max_units, MemorySetupValues now, MemorySetupValues next,
                                     std::function<bool()> really_many, std::function<void()> help)
    : QDialog(parent), next_(next), really_many_(std::move(really_many)) {
  setWindowTitle(QStringLiteral("Memory Setup"));
  setModal(true);
  // Clamped first, so the list gets at least one entry and the clamp of next.units below has a
  // valid range: 0 becomes 1, 80 becomes 50.
  max_units = std::clamp(max_units, 1, kMaxMemoryUnits);
  units_ = new QComboBox;
  for (int u = 1; u <= max_units; ++u) units_->addItem(units_text(u) + QStringLiteral(" events"));
  // Row 0 is 1 unit, so 10 units sit in row 9; values() adds the 1 back.
  units_->setCurrentIndex(std::clamp(next.units, 1, max_units) - 1);
  timer_ = new QSpinBox;
  timer_->setRange(kMinTimerMs, kMaxTimerMs);
  timer_->setSuffix(QStringLiteral(" ms"));
  timer_->setValue(std::clamp(next.timer_ms, kMinTimerMs, kMaxTimerMs));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Event memory:"), units_);
  form->addRow(QStringLiteral("Timer interval:"), timer_);
  auto* note = new QLabel(
      QStringLiteral("Both take effect at the next start of Quorvel.\nNow: %1 events, a timer every %2 ms.")
          .arg(units_text(now.units))
          .arg(now.timer_ms));
  note->setWordWrap(true);
  auto* hint = new QLabel(QStringLiteral("A shorter timer interval lets notes out sooner after they fall due; "
                                         "a longer one costs the machine less."));
  hint->setWordWrap(true);

  const DialogButtons buttons = ok_cancel_help(*this, std::move(help));
  ok_ = buttons.ok;
  cancel_ = buttons.cancel;

  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addWidget(hint);
  top->addWidget(note);
  top->addWidget(buttons.box);
  ok_->setDefault(true);
  // The notes read as sentences, not as a column of words.
  setMinimumWidth(fontMetrics().averageCharWidth() * 56);
}

MemorySetupValues MemorySetupDialog::values() const { return {units_->currentIndex() + 1, timer_->value()}; }

void MemorySetupDialog::accept() {
  const MemorySetupValues v = values();
  // Asks only for a large size that differs from the pending one. With 10 units pending, choosing
  // 12 asks; with 12 already pending, leaving it at 12 does not. A "no" returns before
  // QDialog::accept(), which keeps the dialog open with its values. Without a callback the size is
  // taken unasked.
  if (v.units > kManyMemoryUnits && v.units != next_.units && really_many_ && !really_many_()) return;
  QDialog::accept();
}

}  // namespace qvx::shell
