#pragma once
// Change Note Length: every note's length set, scaled, lengthened to a
// least or shortened to a most, over the whole track or the part between
// the locators.

#include <functional>

#include "processing/track_edits.h"
#include "shell/dialogs/field_dialog.h"

namespace qvx::shell {

class NoteLengthDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const NoteLengthArgs&)>;
  NoteLengthDialog(QWidget* owner, const FieldEnv& env, PartRange& part, NoteLengthArgs& args, Run run);

 protected:
  bool accept_values() override;

 private:
  NoteLengthArgs& kept_;
  NoteLengthArgs a_;
  Run run_;
  // The two kinds of value the modes take, each kept while the other is shown.
  std::int32_t ticks_;
  int percent_;
};

}  // namespace qvx::shell
