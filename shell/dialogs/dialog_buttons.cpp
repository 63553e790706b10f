/*
 * Creates a button box owned by the dialog, connects its buttons and returns pointers to them,
 * which stay valid as long as the dialog keeps the box.
 */
#include "shell/dialogs/dialog_buttons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace qvx::shell {

DialogButtons ok_cancel_help(QDialog& dialog, std::function<void()> help) {
  DialogButtons b;
  b.box = new QDialogButtonBox(&dialog);
  b.ok = b.box->addButton(QDialogButtonBox::Ok);
  b.cancel = b.box->addButton(QDialogButtonBox::Cancel);
  QPushButton* help_button = b.box->addButton(QDialogButtonBox::Help);
  QObject::connect(b.box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(b.box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // With an empty function the click does nothing.
  QObject::connect(help_button, &QPushButton::clicked, &dialog, [h = std::move(help)] {
    if (h) h();
  });
  return b;
}

}  // namespace qvx::shell
