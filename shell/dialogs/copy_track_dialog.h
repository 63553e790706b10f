#pragma once
// Copy Track / Part Copy / Extract: source and destination track, the
// processing locators and the copy mode. OK hands them to `run`; after a
// refusal the destination goes back to the current pattern and track and
// the dialog stays open, after a copy it closes.

#include <functional>

#include "processing/state.h"
#include "processing/track_copy.h"
#include "shell/dialogs/field_dialog.h"

class QComboBox;

namespace qvx::shell {

class CopyTrackDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(TrackRef src, TrackRef dst, CopyMode mode)>;
  CopyTrackDialog(QWidget* owner, const FieldEnv& env, PartRange& part, CopyMode& mode, Run run);

 protected:
  bool accept_values() override;

 private:
  CopyMode& mode_;
  Run run_;
  int src_pattern_, src_track_, dst_pattern_, dst_track_;
  QComboBox* combo_ = nullptr;
};

}  // namespace qvx::shell
