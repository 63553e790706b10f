#pragma once
// Delete Events, Keep Events and Transform Events: one dialog with the
// condition (kind, channels, two data ranges, note length), the part mode
// and the processing locators, and for Transform the result. OK and DO IT
// hand the choices to `run`; OK closes, DO IT leaves the dialog open for
// another run. The condition, result and part mode are remembered.

#include <functional>

#include "processing/event_filter.h"
#include "processing/state.h"
#include "shell/dialogs/dialog_memory.h"
#include "shell/dialogs/field_dialog.h"
#include "shell/track_function_calls.h"

class QComboBox;
class QGroupBox;

namespace qvx::shell {

// A note number as the data fields show it: " C-1" ... "  G9".
QString note_name(int note);

class EventFilterDialog : public FieldDialog {
 public:
  using Run = std::function<ProcResult(const FilterCondition&, const TransformResult&, bool part)>;
  // `length_from`: where the note length's bars are counted from.
  EventFilterDialog(QWidget* owner, const FieldEnv& env, FilterDialogKind kind, PartRange& part, DialogMemory& memory,
                    std::int32_t length_from, Run run);

 protected:
  bool accept_values() override;

 private:
  void take_combos();
  ProcResult run_once();
  bool kind_has_data1() const;
  bool kind_has_data2() const;
  bool note_kind() const;

  DialogMemory& memory_;
  Run run_;
  FilterCondition& c_;
  TransformResult& r_;
  QComboBox* kind_combo_ = nullptr;
  QComboBox* length_combo_ = nullptr;
  QComboBox* part_combo_ = nullptr;
  QComboBox* result_kind_ = nullptr;
  QComboBox* op1_ = nullptr;
  QComboBox* op2_ = nullptr;
};

}  // namespace qvx::shell
