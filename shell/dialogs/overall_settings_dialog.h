/*
 * Declares a dialog that takes its settings by const reference and gives the edited ones back only
 * through values(), so storing and applying them is the caller's task. The accessors return the
 * live widgets: a change made through them shows up in the next values(). The widgets belong to
 * the dialog, and the pointers must not outlive it.
 */
#pragma once
// Overall Settings: what the MIDI input drops, the controller remap, the
// channel without MIDI thru, the click's sound, and which mouse button
// raises values. It only collects the values (shell/overall_settings.h).

#include <QDialog>
#include <functional>

#include "shell/overall_settings.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace qvx::shell {

class OverallSettingsDialog : public QDialog {
 public:
  OverallSettingsDialog(QWidget* parent, const OverallSettings& v, std::function<void()> help = {});
  OverallSettings values() const;

  // kFilters is the count, not a filter; it sizes the array and ends the constructor's loop, so
  // new filters go before it.
  enum Filter { kNotes, kPolyPressure, kChannelPressure, kProgram, kPitchBend, kSysex, kFilters };
  QCheckBox* filter(Filter f) const { return filters_[f]; }
  // The index must be 0 or 1; it is not checked.
  QSpinBox* filter_controller(int i) const { return controllers_[i]; }
  QCheckBox* remap_on() const { return remap_on_; }
  QSpinBox* remap_from() const { return remap_from_; }
  QSpinBox* remap_to() const { return remap_to_; }
  QComboBox* thru_off() const { return thru_off_; }
  QComboBox* click_port() const { return click_port_; }
  QSpinBox* click_channel() const { return click_channel_; }
  QSpinBox* click_note() const { return click_note_; }
  QSpinBox* click_velocity() const { return click_velocity_; }
  QRadioButton* right_increases() const { return right_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  QCheckBox* filters_[kFilters] = {};
  QSpinBox* controllers_[2] = {};
  QCheckBox* remap_on_ = nullptr;
  QSpinBox* remap_from_ = nullptr;
  QSpinBox* remap_to_ = nullptr;
  QComboBox* thru_off_ = nullptr;
  QComboBox* click_port_ = nullptr;
  QSpinBox* click_channel_ = nullptr;
  QSpinBox* click_note_ = nullptr;
  QSpinBox* click_velocity_ = nullptr;
  QRadioButton* left_ = nullptr;
  QRadioButton* right_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qvx::shell
