/*
 * Lets a system-exclusive dump be edited as hex text and hands back bytes only once they parse.
 * Every change of the text is parsed to refresh the manufacturer line; OK parses once more and
 * stores the result before the box closes. The dialog works on its own copy of the caller's bytes,
 * so Cancel leaves the event as it was.
 */
#include "editors/dialogs/sysex_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editors/dialogs/editor_dialogs.h"
#include "editors/eventlist/sysex_text.h"

namespace qvx::editors {

SysexDialog::SysexDialog(QWidget* parent, const std::vector<std::uint8_t>& bytes) : QDialog(parent), bytes_(bytes) {
  setWindowTitle(QStringLiteral("System Exclusive"));
  auto* box = new QVBoxLayout(this);
  box->addWidget(new QLabel(QStringLiteral("The message in hex bytes, from F0 to F7:"), this));
  edit_ = new QPlainTextEdit(QString::fromStdString(sysex_text(bytes)), this);
  edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  edit_->setTabChangesFocus(true);
  box->addWidget(edit_);
  manufacturer_ = new QLabel(this);
  box->addWidget(manufacturer_);
  problem_ = new QLabel(this);
  problem_->setWordWrap(true);
  QPalette warn = problem_->palette();
  warn.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
  problem_->setPalette(warn);
  box->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &SysexDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  // Connected only after the first text is set and both labels exist, since text_changed writes to
  // them. The first fill therefore needs the direct call that follows.
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] { text_changed(); });
  text_changed();
  const QFontMetrics m(edit_->font());
  resize(m.horizontalAdvance(QLatin1Char('0')) * 52, m.height() * 14);
}

void SysexDialog::text_changed() {
  const SysexParse p = parse_sysex_text(edit_->toPlainText().toStdString());
  const std::string who = p.ok ? sysex_manufacturer(p.bytes) : std::string();
  manufacturer_->setText(QStringLiteral("Manufacturer: %1  (%2 bytes)")
                             .arg(who.empty() ? QStringLiteral("unknown") : QString::fromStdString(who))
                             .arg(p.ok ? static_cast<int>(p.bytes.size()) : 0));
  // Typing takes an earlier complaint away. A new one waits for OK, as a dump is normally
  // incomplete while it is being typed.
  problem_->clear();
}

void SysexDialog::accept() {
  const SysexParse p = parse_sysex_text(edit_->toPlainText().toStdString());
  if (!p.ok) {
    // Nothing broken is stored: the box says why and stays open.
    problem_->setText(QString::fromStdString(p.error));
    return;
  }
  // Stored before the base accept ends exec, because edit_sysex reads bytes() right after it.
  bytes_ = p.bytes;
  QDialog::accept();
}

std::optional<std::vector<std::uint8_t>> QtEditorDialogs::edit_sysex(QWidget* owner,
                                                                     const std::vector<std::uint8_t>& bytes) {
  SysexDialog d(owner, bytes);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.bytes();
}

}  // namespace qvx::editors
