#pragma once
// Quantize Settings: the method (Tight or Smart), the strength and the
// swing every quantize uses. Each choice takes effect at once; OK and
// Escape only close the dialog.

#include "processing/state.h"
#include "shell/dialogs/field_dialog.h"

class QRadioButton;

namespace qvx::shell {

class QuantizeSettingsDialog : public FieldDialog {
 public:
  QuantizeSettingsDialog(QWidget* owner, const FieldEnv& env, QuantizeSettings& settings);

 protected:
  bool accept_values() override { return true; }

 private:
  QuantizeSettings& q_;
};

}  // namespace qvx::shell
