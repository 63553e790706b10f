/*
 * Copies a settings record into widgets when built and reads them back into a new record in
 * values(). The constructor and values() mirror each other: every shift applied on the way in,
 * such as channels held from 0 but shown from 1, is undone on the way out. A setting added to one
 * must be added to the other, or it comes back with its default. The caller's record is never
 * changed here.
 */
#include "shell/dialogs/overall_settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "shell/dialogs/dialog_buttons.h"

namespace qvx::shell {

namespace {

QSpinBox* number(int lo, int hi, int value, const QString& none = {}) {
  auto* box = new QSpinBox;
  box->setRange(lo, hi);
  // The lowest value stands for "none" where the field has one.
  if (!none.isEmpty()) box->setSpecialValueText(none);
  // The range must be set first, since a spin box clips its value to the current range: with Qt's
  // default of 0 to 99, a value of 127 would become 99.
  box->setValue(value);
  return box;
}

}  // namespace

OverallSettingsDialog::OverallSettingsDialog(QWidget* parent, const OverallSettings& v, std::function<void()> help)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Overall Settings"));
  setModal(true);

  auto* input = new QGroupBox(QStringLiteral("MIDI Input Filter (not recorded, not passed thru)"));
  auto* grid = new QGridLayout(input);
  // The names, and the states below, are matched to the check boxes by position, so both lists
  // must follow the order of the Filter enum. A swap would show one filter's state under another's
  // name.
  const char* names[kFilters] = {"Notes", "Poly Pressure", "Channel Pressure", "Program Change", "Pitch Bend",
                                 "System Exclusive"};
  const bool on[kFilters] = {v.filter_notes,      v.filter_poly_pressure, v.filter_channel_pressure,
                             v.filter_program,    v.filter_pitch_bend,    v.filter_sysex};
  for (int f = 0; f < kFilters; ++f) {
    filters_[f] = new QCheckBox(QString::fromUtf8(names[f]));
    filters_[f]->setChecked(on[f]);
    // Three boxes to a row: Pitch Bend, index 4, lands in row 1, column 1. Six filters fill rows 0
    // and 1, which leaves row 2 for the controllers.
    grid->addWidget(filters_[f], f / 3, f % 3);
  }
  auto* controllers = new QHBoxLayout;
  controllers->addWidget(new QLabel(QStringLiteral("Controllers:")));
  for (int i = 0; i < 2; ++i) {
    // The range starts at -1, the stored value for no controller, which the box shows as "None".
    controllers_[i] = number(-1, 127, v.filter_controller[i], QStringLiteral("None"));
    controllers->addWidget(controllers_[i]);
  }
  controllers->addStretch(1);
  grid->addLayout(controllers, 2, 0, 1, 3);

  auto* remap = new QGroupBox(QStringLiteral("Controller Remap"));
  auto* remap_row = new QHBoxLayout(remap);
  remap_on_ = new QCheckBox(QStringLiteral("Turn controller"));
  remap_on_->setChecked(v.remap_on);
  remap_from_ = number(0, 127, v.remap_from);
  remap_to_ = number(0, 127, v.remap_to);
  remap_row->addWidget(remap_on_);
  remap_row->addWidget(remap_from_);
  remap_row->addWidget(new QLabel(QStringLiteral("into controller")));
  remap_row->addWidget(remap_to_);
  remap_row->addStretch(1);

  auto* thru = new QGroupBox(QStringLiteral("MIDI Thru"));
  auto* thru_form = new QFormLayout(thru);
  thru_off_ = new QComboBox;
  thru_off_->addItem(QStringLiteral("None (thru on every channel)"));
  for (int c = 1; c <= 16; ++c) thru_off_->addItem(QStringLiteral("Channel %1").arg(c));
  // The stored channel is -1 for none or counts from 0, while the list has "None" at index 0. So
  // -1 selects index 0 and channel 9 selects index 10, "Channel 10".
  thru_off_->setCurrentIndex(v.thru_off_channel + 1);
  thru_form->addRow(QStringLiteral("No thru while the track plays on:"), thru_off_);

  auto* click = new QGroupBox(QStringLiteral("MIDI Click"));
  auto* click_form = new QFormLayout(click);
  click_port_ = new QComboBox;
  // The list index is the port number itself: port 0 reads "Port A", port 1 "Port B".
  for (int p = 0; p < kPorts; ++p) click_port_->addItem(QStringLiteral("Port %1").arg(QChar('A' + p)));
  click_port_->setCurrentIndex(v.click_port);
  click_channel_ = number(1, 16, v.click_channel + 1);
  click_note_ = number(0, 127, v.click_note);
  // The velocity starts at 1 because MIDI treats a note-on with velocity 0 as a note-off.
  click_velocity_ = number(1, 127, v.click_velocity);
  click_form->addRow(QStringLiteral("Port:"), click_port_);
  click_form->addRow(QStringLiteral("Channel:"), click_channel_);
  click_form->addRow(QStringLiteral("Note:"), click_note_);
  click_form->addRow(QStringLiteral("Velocity (first beat; the others 40 less):"), click_velocity_);

  auto* mouse = new QGroupBox(QStringLiteral("Value Fields"));
  auto* mouse_column = new QVBoxLayout(mouse);
  left_ = new QRadioButton(QStringLiteral("Left button increases, right button decreases"));
  right_ = new QRadioButton(QStringLiteral("Right button increases, left button decreases"));
  // The group keeps exactly one of the two buttons checked, which is why values() needs to ask
  // only the right one.
  auto* group = new QButtonGroup(this);
  group->addButton(left_);
  group->addButton(right_);
  (v.right_button_increases ? right_ : left_)->setChecked(true);
  mouse_column->addWidget(left_);
  mouse_column->addWidget(right_);

  const DialogButtons buttons = ok_cancel_help(*this, std::move(help));
  ok_ = buttons.ok;
  cancel_ = buttons.cancel;

  auto* right_column = new QVBoxLayout;
  right_column->addWidget(click);
  right_column->addWidget(mouse);
  right_column->addStretch(1);
  auto* left_column = new QVBoxLayout;
  left_column->addWidget(input);
  left_column->addWidget(remap);
  left_column->addWidget(thru);
  left_column->addStretch(1);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left_column);
  columns->addLayout(right_column);
  // Most widgets were made without a parent. Installing the layouts makes them children of the
  // dialog, which then deletes them.
  auto* top = new QVBoxLayout(this);
  top->addLayout(columns);
  top->addWidget(buttons.box);
  ok_->setDefault(true);
}

OverallSettings OverallSettingsDialog::values() const {
  OverallSettings v;
  v.filter_notes = filters_[kNotes]->isChecked();
  v.filter_poly_pressure = filters_[kPolyPressure]->isChecked();
  v.filter_channel_pressure = filters_[kChannelPressure]->isChecked();
  v.filter_program = filters_[kProgram]->isChecked();
  v.filter_pitch_bend = filters_[kPitchBend]->isChecked();
  v.filter_sysex = filters_[kSysex]->isChecked();
  for (int i = 0; i < 2; ++i) v.filter_controller[i] = controllers_[i]->value();
  v.remap_on = remap_on_->isChecked();
  v.remap_from = remap_from_->value();
  v.remap_to = remap_to_->value();
  // Undoes the shift of the constructor: index 0 becomes -1 for none, and index 10 becomes channel
  // 9.
  v.thru_off_channel = thru_off_->currentIndex() - 1;
  v.click_port = click_port_->currentIndex();
  v.click_channel = click_channel_->value() - 1;
  v.click_note = click_note_->value();
  v.click_velocity = click_velocity_->value();
  v.right_button_increases = right_->isChecked();
  return v;
}

}  // namespace qvx::shell
