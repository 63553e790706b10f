#pragma once
// Copy Track Segment and Copy Pattern Segment: the part between the
// processing locators of one track (or of every track of a pattern) pasted
// `copies` times from a target position, mixed in or replacing. OK hands
// the choices to `run` and closes the dialog whatever it answered.

#include <functional>

#include "processing/state.h"
#include "processing/track_copy.h"
#include "shell/dialogs/dialog_memory.h"
#include "shell/dialogs/field_dialog.h"
#include "shell/track_function_calls.h"

class QCheckBox;

namespace qvx::shell {

class CopySegmentDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const SegmentChoice&)>;
  // `pattern_mode`: every track of the patterns (the track fields show "1-24 ").
  CopySegmentDialog(QWidget* owner, const FieldEnv& env, bool pattern_mode, PartRange& part, DialogMemory& memory,
                    Run run);

 protected:
  bool accept_values() override;

 private:
  DialogMemory& memory_;
  Run run_;
  SegmentChoice c_;
  QCheckBox* replace_ = nullptr;
};

}  // namespace qvx::shell
