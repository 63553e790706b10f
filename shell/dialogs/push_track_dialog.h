#pragma once
// Push Track: the track's events (or those between the locators) moved
// later or earlier by a duration.

#include <functional>

#include "processing/track_edits.h"
#include "shell/dialogs/dialog_memory.h"
#include "shell/dialogs/field_dialog.h"

class QComboBox;

namespace qvx::shell {

class PushTrackDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const PushArgs&)>;
  PushTrackDialog(QWidget* owner, const FieldEnv& env, PartRange& part, DialogMemory& memory, Run run);

 protected:
  bool accept_values() override;

 private:
  DialogMemory& memory_;
  Run run_;
  std::int32_t amount_;
  bool part_;
  QComboBox* direction_ = nullptr;
};

}  // namespace qvx::shell
