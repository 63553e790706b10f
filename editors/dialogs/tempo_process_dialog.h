#pragma once
// The tempo track processing dialog: over a range of bars, scale every
// tempo by a percentage, add an offset in beats per minute, or ramp from
// one tempo to another with a tempo event on every quarter, eighth or
// sixteenth.

#include <QDialog>

#include "editors/eventlist/tempo_process.h"

class QComboBox;
class QDoubleSpinBox;
class QRadioButton;
class QSpinBox;

namespace qvx::editors {

class TempoProcessDialog : public QDialog {
 public:
  TempoProcessDialog(QWidget* parent, const MetaChain& signature, const TempoProcess& p);
  // The process as the fields now say.
  TempoProcess process() const;

  QRadioButton* scale_choice() const { return scale_; }
  QRadioButton* offset_choice() const { return offset_; }
  QRadioButton* ramp_choice() const { return ramp_; }
  QSpinBox* from_bar() const { return from_bar_; }
  QSpinBox* to_bar() const { return to_bar_; }
  QSpinBox* percent() const { return percent_; }
  QDoubleSpinBox* offset() const { return offset_bpm_; }
  QDoubleSpinBox* ramp_from() const { return ramp_from_; }
  QDoubleSpinBox* ramp_to() const { return ramp_to_; }

 private:
  const MetaChain& signature_;
  TempoProcess start_;
  QRadioButton *scale_, *offset_, *ramp_;
  QSpinBox *from_bar_, *to_bar_, *percent_;
  QDoubleSpinBox *offset_bpm_, *ramp_from_, *ramp_to_;
  QComboBox* ramp_step_;
};

}  // namespace qvx::editors
