#pragma once
// Insert Measures and Delete Measures: from which bar, and how many bars,
// in every track of the current pattern and in the tempo and signature
// tracks.

#include <functional>

#include "processing/pattern_edits.h"
#include "shell/dialogs/field_dialog.h"

namespace qvx::shell {

class MeasuresDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const MeasuresArgs&)>;
  // `insert`: Insert Measures, else Delete Measures.
  MeasuresDialog(QWidget* owner, const FieldEnv& env, bool insert, MeasuresArgs& args, Run run);

 protected:
  bool accept_values() override;

 private:
  MeasuresArgs& kept_;
  MeasuresArgs a_;
  Run run_;
};

}  // namespace qvx::shell
