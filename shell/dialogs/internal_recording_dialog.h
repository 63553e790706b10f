#pragma once
// Internal Recording: which port's output the next recording takes as its
// input (the song recorded as it plays), or off. It only collects the value.

#include <QDialog>
#include <functional>

class QRadioButton;
class QPushButton;

namespace qvx::shell {

class InternalRecordingDialog : public QDialog {
 public:
  // `port`: 0 = off, 1-4 = ports A-D (`internal_record_port`).
  InternalRecordingDialog(QWidget* parent, int port, std::function<void()> help = {});
  int port() const;
  QRadioButton* choice(int port) const { return choices_[port]; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  QRadioButton* choices_[5] = {};
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qvx::shell
