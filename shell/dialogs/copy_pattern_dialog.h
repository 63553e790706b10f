#pragma once
// Copy Pattern: every track of the source pattern into the empty
// destination pattern. OK hands the two to `run`; the dialog closes after
// the copy and stays open after a refusal.

#include <functional>

#include "processing/state.h"
#include "shell/dialogs/field_dialog.h"

namespace qvx::shell {

class CopyPatternDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(int src_pattern, int dst_pattern)>;
  CopyPatternDialog(QWidget* owner, const FieldEnv& env, Run run);

 protected:
  bool accept_values() override { return run_(src_, dst_).ok(); }

 private:
  Run run_;
  int src_, dst_;
};

}  // namespace qvx::shell
