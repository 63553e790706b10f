#pragma once
// Mirror Pitches: every note reflected around a chosen note, over the whole
// track or the part between the locators.

#include <functional>

#include "processing/track_edits.h"
#include "shell/dialogs/field_dialog.h"

namespace qvx::shell {

class MirrorDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const MirrorArgs&)>;
  MirrorDialog(QWidget* owner, const FieldEnv& env, PartRange& part, MirrorArgs& args, Run run);

 protected:
  bool accept_values() override;

 private:
  MirrorArgs& kept_;
  MirrorArgs a_;
  Run run_;
};

}  // namespace qvx::shell
