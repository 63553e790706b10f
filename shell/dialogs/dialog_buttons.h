#pragma once
// The OK, Cancel and Help buttons under the settings dialogs, in the
// desktop's order and look.

#include <functional>

class QDialog;
class QDialogButtonBox;
class QPushButton;

namespace qvx::shell {

struct DialogButtons {
  QDialogButtonBox* box = nullptr;  // for the dialog's layout
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
};

// OK calls the dialog's accept() (its own, where it checks first), Cancel
// rejects, Help calls `help` when there is one.
DialogButtons ok_cancel_help(QDialog& dialog, std::function<void()> help);

}  // namespace qvx::shell
