/*
 * Lets the user pick the MIDI input or one of four ports as the source of the next recording,
 * through five radio buttons of which one is checked at a time. The constructor turns the port
 * number it gets into a checked button, and port() turns the checked button back into a number.
 * The choice lives in the buttons alone, so a caller reads port() once the dialog has closed with
 * OK.
 */
#include "shell/dialogs/internal_recording_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/dialogs/dialog_buttons.h"

namespace qvx::shell {

InternalRecordingDialog::InternalRecordingDialog(QWidget* parent, int port, std::function<void()> help)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Internal Recording"));
  setModal(true);
  auto* box = new QGroupBox(QStringLiteral("Record from"));
  auto* column = new QVBoxLayout(box);
  auto* group = new QButtonGroup(this);
  choices_[0] = new QRadioButton(QStringLiteral("The MIDI input (internal recording off)"));
  for (int p = 1; p <= 4; ++p)
    choices_[p] = new QRadioButton(QStringLiteral("What Quorvel plays on port %1").arg(QChar('A' + p - 1)));
  // The index is at once the group id, the row and the port number: choices_[3] is port C.
  for (int p = 0; p <= 4; ++p) {
    group->addButton(choices_[p], p);
    column->addWidget(choices_[p]);
  }
  // An out-of-range port is clamped, so 7 checks port D and -1 checks "off"; a button is thus
  // checked from the start.
  choices_[std::clamp(port, 0, 4)]->setChecked(true);
  auto* note = new QLabel(QStringLiteral(
      "With a port chosen, the next recording takes everything the song sends to that port (its tracks with "
      "their transpose, velocity and delay, the mixer's moves) onto the current track, instead of the MIDI "
      "input. MIDI Thru is off meanwhile."));
  note->setWordWrap(true);

  const DialogButtons buttons = ok_cancel_help(*this, std::move(help));
  ok_ = buttons.ok;
  cancel_ = buttons.cancel;
  auto* top = new QVBoxLayout(this);
  top->addWidget(box);
  top->addWidget(note);
  top->addWidget(buttons.box);
  ok_->setDefault(true);
  setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

int InternalRecordingDialog::port() const {
  for (int p = 0; p <= 4; ++p)
    if (choices_[p]->isChecked()) return p;
  return 0;
}

}  // namespace qvx::shell
