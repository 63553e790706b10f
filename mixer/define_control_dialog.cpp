/*
 * Lets the user pick a controller number from 0 to 127 by pressing the mouse on a sunken label.
 * The event filter turns a press into a direction and calls step() at once; after a one-shot delay
 * the repeat timer calls the same step() until the release. number_ holds the choice, and the
 * label's text is built from it.
 */
#include "mixer/define_control_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/name_tables.h"

namespace qvx::mixer {

std::string fader_control_text(int number) {
  if (const char* n = controller_name(number)) return n;
  return " Control -- " + std::to_string(number);
}

DefineControlDialog::DefineControlDialog(QWidget* parent, int number, int up_button)
    : QDialog(parent), number_(std::clamp(number, 0, 127)), up_button_(up_button) {
  setWindowTitle(QStringLiteral("Define Mixer Control"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Fader Control"), this));
  field_ = new QLabel(this);
  field_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  field_->setMinimumWidth(field_->fontMetrics().horizontalAdvance(QStringLiteral(" Control -- 127 ")) + 8);
  field_->installEventFilter(this);
  field_->setToolTip(QStringLiteral("Click to step; hold to repeat"));
  row->addWidget(field_);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Help closes the dialog as well, with 2 as its result, apart from Rejected (0) and Accepted
  // (1).
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { done(2); });
  layout->addWidget(buttons);
  repeat_.setInterval(10);
  connect(&repeat_, &QTimer::timeout, this, [this] { step(); });
  field_->setText(QString::fromStdString(fader_control_text(number_)));
}

void DefineControlDialog::step() {
  // The ends hold instead of wrapping: a step up from 127 stays at 127.
  number_ = std::clamp(number_ + direction_, 0, 127);
  field_->setText(QString::fromStdString(fader_control_text(number_)));
}

bool DefineControlDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* e = static_cast<QMouseEvent*>(event);
    // The codes are those of up_button_: if it is 2, the right button counts up and the left one
    // down. Other buttons are swallowed without a step.
    const int code = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 0;
    if (code == 0) return true;
    direction_ = code == up_button_ ? 1 : -1;
    step();
    // The repeat waits a little before it runs, as a held button does.
    QTimer::singleShot(300, this, [this] {
      // A release sets direction_ to 0, so a button let go during the delay does not start the
      // repeat.
      if (direction_ != 0) repeat_.start();
    });
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    direction_ = 0;
    repeat_.stop();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace qvx::mixer
