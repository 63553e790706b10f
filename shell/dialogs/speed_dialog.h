#pragma once
// User Defined Speed: the factor (0.200-4.000) by which the current track
// plays faster; each digit of the field steps by its own place.

#include "shell/dialogs/field_dialog.h"

namespace qvx::shell {

class SpeedDialog : public FieldDialog {
 public:
  // `thousandths` is the remembered factor; OK keeps the new one there.
  SpeedDialog(QWidget* owner, const FieldEnv& env, int& thousandths);

  // The step of a click x pixels into the field: 1000 on the units digit,
  // 100, 10 and 1 on the decimals.
  static int digit_step(const ValueField& f, int x);

 protected:
  bool accept_values() override;

 private:
  int& kept_;
  int value_;
};

}  // namespace qvx::shell
