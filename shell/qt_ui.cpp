// The window services over Qt's message boxes and file dialogs, and the
// three small dialogs of our own (name editor, value-entry box, about box).

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "shell/ui.h"

namespace qvx::shell {

namespace {

// The switch has no default, so a compiler can warn when an Answer is added without a button; the
// return after it covers values outside the enum.
QMessageBox::StandardButton standard(Answer a) {
  switch (a) {
    case Answer::ok: return QMessageBox::Ok;
    case Answer::cancel: return QMessageBox::Cancel;
    case Answer::yes: return QMessageBox::Yes;
    case Answer::no: return QMessageBox::No;
    case Answer::retry: return QMessageBox::Retry;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButtons buttons_of(Buttons b) {
  switch (b) {
    case Buttons::ok: return QMessageBox::Ok;
    case Buttons::ok_cancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::yes_no: return QMessageBox::Yes | QMessageBox::No;
    case Buttons::yes_no_cancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::retry_cancel: return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon icon_of(Icon i) {
  switch (i) {
    case Icon::error: return QMessageBox::Critical;
    case Icon::warning: return QMessageBox::Warning;
    case Icon::question: return QMessageBox::Question;
    case Icon::information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// Where a dialog placed over a cell of the owner lands on the screen.
QPoint to_screen(QWidget* owner, QPoint p) { return owner != nullptr ? owner->mapToGlobal(p) : p; }

}  // namespace

Answer QtUi::message(QWidget* owner, const std::string& text, Icon icon, Buttons buttons, Answer default_button) {
  QMessageBox box(icon_of(icon), kCaption, QString::fromStdString(text), buttons_of(buttons), owner);
  // Enter picks this button. Qt ignores the call when the box has no such button, so
  // default_button should be one that `buttons` contains.
  box.setDefaultButton(standard(default_button));
  // Cancel has no case here: it leaves through the default branch, and the return below turns it
  // into Answer::cancel. No box with a Cancel button is yes_no, so the two cannot be confused.
  switch (box.exec()) {
    case QMessageBox::Ok: return Answer::ok;
    case QMessageBox::Yes: return Answer::yes;
    case QMessageBox::No: return Answer::no;
    case QMessageBox::Retry: return Answer::retry;
    default: break;
  }
  // Closed without a button: the safe answer of the box.
  return buttons == Buttons::yes_no ? Answer::no : Answer::cancel;
}

namespace {

// `proposed` also selects the mode: null asks for an existing file to open, a name asks where to
// save and is filled in. Returns nullopt when the user cancels.
std::optional<std::string> run_file_dialog(QWidget* owner, const FileDialogSpec& what, const std::string& directory,
                                           const std::string* proposed) {
  QFileDialog dialog(owner, QString::fromUtf8(what.title), QString::fromStdString(directory));
  // Qt's own dialog: its name filters match extensions without regard to case.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // One string carries all the filters: "A (*.a);;B (*.b)" becomes two entries in the dialog's
  // list.
  dialog.setNameFilters(QString::fromUtf8(what.filters).split(QStringLiteral(";;")));
  // Qt appends this to a typed name that has no suffix: with "abc", the name "tune" comes back as
  // "tune.abc".
  dialog.setDefaultSuffix(QString::fromUtf8(what.extension));
  if (proposed != nullptr) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type a name that does not exist yet, which a save needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(QString::fromStdString(*proposed));
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  // Both file modes select a single file, so the first entry is the whole result.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

// One line of text over a cell, Enter for OK, Escape for Cancel.
class LineDialog : public QDialog {
 public:
  // Serves two looks: a normal dialog with OK and Cancel buttons, or, when `frameless`, a bare
  // edit line that covers a field. Escape rejects both through QDialog itself.
  LineDialog(QWidget* owner, const QString& text, int max_chars, bool frameless) : QDialog(owner) {
    setWindowTitle(kCaption);
    // A popup closes on a click outside it, which counts as Cancel. The flags are set before the
    // dialog is shown, because changing them hides a visible window.
    if (frameless) setWindowFlags(Qt::Popup);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(frameless ? QMargins() : layout->contentsMargins());
    edit_ = new QLineEdit(this);
    // The limit comes before the text, so a longer initial text is cut to it: with 8, a text of 10
    // characters keeps its first 8.
    edit_->setMaxLength(max_chars);
    edit_->setText(text);
    // With everything selected, the first key typed replaces the old text.
    edit_->selectAll();
    layout->addWidget(edit_);
    if (!frameless) {
      auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
      connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
      connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
      layout->addWidget(buttons);
    } else {
      // There is no OK button here for Enter to press, so the edit line's own signal accepts the
      // dialog.
      connect(edit_, &QLineEdit::returnPressed, this, &QDialog::accept);
    }
    edit_->setFocus();
  }
  QString text() const { return edit_->text(); }
  QLineEdit* edit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

}  // namespace

std::optional<std::string> QtUi::open_file(QWidget* owner, const FileDialogSpec& what, const std::string& directory) {
  return run_file_dialog(owner, what, directory, nullptr);
}

std::optional<std::string> QtUi::save_file(QWidget* owner, const FileDialogSpec& what, const std::string& directory,
                                           const std::string& proposed) {
  return run_file_dialog(owner, what, directory, &proposed);
}

// Accepting an emptied line returns an empty string; only Cancel returns nullopt, so callers can
// tell the two apart.
std::optional<std::string> QtUi::edit_name(QWidget* owner, const QRect& cell, const std::string& text,
                                           int max_chars) {
  LineDialog dialog(owner, QString::fromStdString(text), max_chars, false);
  // The size must be settled before the move below, which uses the dialog's height.
  dialog.adjustSize();
  // Left edge on the cell's left edge, centred on the cell's row.
  const QPoint p = to_screen(owner, QPoint(cell.left(), cell.center().y()));
  // With the row's centre at y 200 and a dialog 80 high, the top goes to 160.
  dialog.move(p.x(), p.y() - dialog.height() / 2);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.text().left(max_chars).toStdString();
}

std::optional<std::string> QtUi::value_box(QWidget* owner, const QRect& field, const std::string& initial,
                                           int max_chars) {
  LineDialog dialog(owner, QString::fromStdString(initial), max_chars, true);
  // The edit line takes the owner's font so that its text matches the window it covers.
  if (owner != nullptr) dialog.edit()->setFont(owner->font());
  // Covers the field exactly in width and two pixels more in height: a field of 60 by 18 gets a
  // box of 60 by 20.
  dialog.setGeometry(QRect(to_screen(owner, field.topLeft()), QSize(field.width(), field.height() + 2)));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.text().left(max_chars).toStdString();
}

// Answers at once with the default button, so a run without a user never waits on a box. Line
// breaks become spaces to keep each logged message on one line.
Answer UnattendedUi::message(QWidget*, const std::string& text, Icon, Buttons, Answer default_button) {
  if (log_) {
    std::string one_line = text;
    for (char& c : one_line)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "quorvelx: message: %s\n", one_line.c_str());
  }
  return default_button;
}

void QtUi::about(QWidget* owner, long free_events, bool first_of_run) {
  QDialog box(owner);
  box.setWindowTitle(QStringLiteral("About Quorvel"));
  auto* layout = new QVBoxLayout(&box);
  auto* title = new QLabel(QStringLiteral("<b>Quorvel</b>"), &box);
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  title->setFont(big);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  // QVX_VERSION must be a string literal, since it is joined to the text at compile time.
  auto* text = new QLabel(QStringLiteral("A pattern-based MIDI sequencer for Linux\nversion " QVX_VERSION), &box);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  auto* free = new QLabel(QStringLiteral("Free events: %1").arg(free_events), &box);
  free->setAlignment(Qt::AlignCenter);
  layout->addWidget(free);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setFocus();
  // The box closes itself after five seconds on the first showing. It is the timer's context
  // object, so closing it earlier cancels the timer.
  if (first_of_run) QTimer::singleShot(5000, &box, &QDialog::accept);
  box.adjustSize();
  if (owner != nullptr) {
    const QRect o = owner->frameGeometry();
    QPoint c = o.center() - QPoint(box.width() / 2, box.height() / 2);
    // Keeps the top edge on the screen: an owner centred at y 100 and a box 300 high would give
    // -50, which becomes 0.
    c.setY(std::max(c.y(), 0));
    box.move(c);
  }
  box.exec();
}

}  // namespace qvx::shell
