#pragma once
// "Define Mixer Control": which controller the faders send. The dialog
// collects the number; the caller stores it.

#include <QDialog>
#include <QTimer>
#include <string>

class QLabel;
class QPushButton;

namespace qvx::mixer {

// The field's text: the controller's name, or " Control -- " and the number.
std::string fader_control_text(int number);

class DefineControlDialog : public QDialog {
 public:
  DefineControlDialog(QWidget* parent, int number, int up_button);
  int number() const noexcept { return number_; }
  QLabel* field() const noexcept { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void step();
  int number_;
  int up_button_;  // the mouse button that increases
  int direction_ = 0;
  QLabel* field_ = nullptr;
  QTimer repeat_;
};

}  // namespace qvx::mixer
