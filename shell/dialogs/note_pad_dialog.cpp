/*
 * Shows a text in a plain editor with a running count of its size. Each edit signals update_count,
 * which measures the result of text(), so the count uses the same UTF-8 form that the caller
 * reads. Nothing is written back to the strings passed in.
 */
#include "shell/dialogs/note_pad_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "files/song_file.h"
#include "shell/dialogs/dialog_buttons.h"

namespace qvx::shell {

NotePadDialog::NotePadDialog(QWidget* parent, const std::string& song_name, const std::string& text,
                             std::function<void()> help)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Note Pad - %1").arg(QString::fromStdString(song_name)));
  setModal(true);
  // The size is passed along, so a zero byte inside the text does not end it early.
  editor_ = new QPlainTextEdit(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // Columns of chords and lyrics line up.
  editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Wrapping is for display only and adds no line breaks to what text() returns.
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  const QFontMetrics m(editor_->font());
  editor_->setMinimumSize(m.horizontalAdvance(QLatin1Char('x')) * 64, m.lineSpacing() * 16);
  count_ = new QLabel;
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { update_count(); });

  const DialogButtons buttons = ok_cancel_help(*this, std::move(help));
  ok_ = buttons.ok;
  cancel_ = buttons.cancel;
  auto* lower = new QHBoxLayout;
  lower->addWidget(count_, 1);
  lower->addWidget(buttons.box);
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(QStringLiteral("Kept with the song when it is saved:")));
  top->addWidget(editor_, 1);
  top->addLayout(lower);
  // The first text was set before textChanged was connected, so the label needs this call to start
  // filled.
  update_count();
  // Enter makes new lines in the text; OK is clicked.
  ok_->setAutoDefault(false);
}

std::string NotePadDialog::text() const {
  const QByteArray utf8 = editor_->toPlainText().toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

void NotePadDialog::update_count() {
  // The limit is in bytes, not characters: "é" counts as two.
  const std::size_t n = text().size();
  count_->setText(n > kMaxNoteTextBytes ? QStringLiteral("Too long: only the first %1 bytes are kept").arg(kMaxNoteTextBytes)
                                        : QStringLiteral("%1 of %2 bytes").arg(n).arg(kMaxNoteTextBytes));
}

}  // namespace qvx::shell
