#pragma once
// Modify Track: velocities, one controller, channel or polyphonic pressure
// scaled by a percentage (which may run from one value to another over the
// range, for a crescendo or a fade) and moved by an offset, on a range of
// channels, over the whole track or the part between the locators.

#include <functional>

#include "processing/track_edits.h"
#include "shell/dialogs/field_dialog.h"

class QCheckBox;

namespace qvx::shell {

class ModifyTrackDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const ModifyArgs&)>;
  // `args` is the remembered choice; OK keeps the new one there.
  ModifyTrackDialog(QWidget* owner, const FieldEnv& env, PartRange& part, ModifyArgs& args, Run run);

 protected:
  bool accept_values() override;

 private:
  ModifyArgs& kept_;
  ModifyArgs a_;
  Run run_;
  QCheckBox* ramp_ = nullptr;
};

}  // namespace qvx::shell
