/*
 * Shows an event's text, read as Latin-1 bytes, in a one-line field and returns it in the same
 * encoding on OK; on Cancel edit_text returns nothing.
 */
#include "editors/dialogs/text_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "editors/dialogs/editor_dialogs.h"

namespace qvx::editors {

// Long enough for a verse line; the event list shows the first 27 characters.
constexpr int kMaxTextLength = 255;

TextDialog::TextDialog(QWidget* parent, bool lyric, const std::string& text) : QDialog(parent) {
  setWindowTitle(lyric ? QStringLiteral("Lyric") : QStringLiteral("Text"));
  auto* box = new QVBoxLayout(this);
  box->addWidget(new QLabel(lyric ? QStringLiteral("Lyric of the event:") : QStringLiteral("Text of the event:"), this));
  field_ = new QLineEdit(QString::fromLatin1(text.c_str()), this);
  // Text already over the limit is cut here, so OK returns it shortened even without an edit.
  // Selecting comes afterwards because the cut drops any selection.
  field_->setMaxLength(kMaxTextLength);
  field_->selectAll();
  box->addWidget(field_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  resize(fontMetrics().averageCharWidth() * 50, sizeHint().height());
}

// Gives one byte per character; characters outside Latin-1 do not survive the conversion.
std::string TextDialog::text() const { return field_->text().toLatin1().toStdString(); }

std::optional<std::string> QtEditorDialogs::edit_text(QWidget* owner, bool lyric, const std::string& text) {
  TextDialog d(owner, lyric, text);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.text();
}

}  // namespace qvx::editors
