/*
 * Turns a TempoProcess into form fields and back. The process counts in ticks and hundredths of a
 * beat per minute, the form in whole bars and decimal BPM, so the constructor converts one way and
 * process() the other, using the signature chain to map ticks to bars. process_tempo runs the box
 * and overwrites the caller's process only on OK.
 */
#include "editors/dialogs/tempo_process_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "editors/dialogs/editor_dialogs.h"
#include "shell/transport.h"

namespace qvx::editors {

namespace {

int bar_at(const MetaChain& sig, std::int32_t t) { return position_to_musical(sig, std::max(t, kSongStart)).bar; }

// Gives the bare bar number to the transport's position parser; a bar that does not parse falls
// back to the song start.
std::int32_t start_of_bar(const MetaChain& sig, int bar) {
  return shell::parse_position(sig, std::to_string(std::max(bar, 1)), 48, false).value_or(kSongStart);
}

}  // namespace

// The signature chain is kept by reference and read again in process(), so it must outlive the
// dialog. The process is copied.
TempoProcessDialog::TempoProcessDialog(QWidget* parent, const MetaChain& signature, const TempoProcess& p)
    : QDialog(parent), signature_(signature), start_(p) {
  setWindowTitle(QStringLiteral("Process Tempo Track"));
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  from_bar_ = new QSpinBox(this);
  from_bar_->setRange(1, 9999);
  from_bar_->setValue(bar_at(signature, p.from));
  to_bar_ = new QSpinBox(this);
  to_bar_->setRange(1, 9999);
  // p.to is the first tick after the range, so the tick before it lies in the last bar covered: a
  // range from the start of bar 5 to the start of bar 9 shows as 5 and 8.
  to_bar_->setValue(std::max(bar_at(signature, p.to - 1), from_bar_->value()));
  form->addRow(QStringLiteral("From bar:"), from_bar_);
  form->addRow(QStringLiteral("To the end of bar:"), to_bar_);
  box->addLayout(form);

  // The three radio buttons share this dialog as parent, which is what makes Qt keep them
  // exclusive.
  scale_ = new QRadioButton(QStringLiteral("&Scale the tempos by"), this);
  percent_ = new QSpinBox(this);
  percent_->setRange(10, 1000);
  percent_->setSuffix(QStringLiteral(" %"));
  percent_->setValue(p.percent);
  offset_ = new QRadioButton(QStringLiteral("&Add to the tempos"), this);
  offset_bpm_ = new QDoubleSpinBox(this);
  offset_bpm_->setRange(-249.0, 249.0);
  offset_bpm_->setDecimals(2);
  offset_bpm_->setSuffix(QStringLiteral(" BPM"));
  offset_bpm_->setValue(p.offset / 100.0);
  ramp_ = new QRadioButton(QStringLiteral("&Ramp from"), this);
  ramp_from_ = new QDoubleSpinBox(this);
  ramp_to_ = new QDoubleSpinBox(this);
  for (QDoubleSpinBox* b : {ramp_from_, ramp_to_}) {
    b->setRange(kMinTempo / 100.0, kMaxTempo / 100.0);
    b->setDecimals(2);
    b->setSuffix(QStringLiteral(" BPM"));
  }
  ramp_from_->setValue(p.ramp_from / 100.0);
  ramp_to_->setValue(p.ramp_to / 100.0);
  ramp_step_ = new QComboBox(this);
  ramp_step_->addItem(QStringLiteral("every quarter"), kTicksPerQuarter);
  ramp_step_->addItem(QStringLiteral("every eighth"), kTicksPerQuarter / 2);
  ramp_step_->addItem(QStringLiteral("every sixteenth"), kTicksPerQuarter / 4);
  // findData returns -1 for a step that is not in the list; the choice then falls to quarters.
  ramp_step_->setCurrentIndex(std::max(0, ramp_step_->findData(p.ramp_step)));
  auto* grid = new QFormLayout;
  grid->addRow(scale_, percent_);
  grid->addRow(offset_, offset_bpm_);
  auto* ramp_line = new QHBoxLayout;
  ramp_line->addWidget(ramp_from_);
  ramp_line->addWidget(new QLabel(QStringLiteral("to"), this));
  ramp_line->addWidget(ramp_to_);
  ramp_line->addWidget(ramp_step_);
  grid->addRow(ramp_, ramp_line);
  box->addLayout(grid);
  (p.mode == TempoProcessMode::scale ? scale_ : p.mode == TempoProcessMode::offset ? offset_ : ramp_)->setChecked(true);
  box->addWidget(new QLabel(QStringLiteral("Tempos stay within 1.00 and 250.00 BPM. A ramp replaces the tempo\n"
                                           "changes inside the range; the tempo after it stays."),
                            this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
}

TempoProcess TempoProcessDialog::process() const {
  TempoProcess p = start_;
  p.mode = scale_->isChecked() ? TempoProcessMode::scale : offset_->isChecked() ? TempoProcessMode::offset : TempoProcessMode::ramp;
  p.from = start_of_bar(signature_, from_bar_->value());
  // An end bar below the first is raised to it, then the start of the bar after it becomes the
  // exclusive end: 5 and 8 end at the start of bar 9, 6 and 3 cover bar 6 alone.
  p.to = start_of_bar(signature_, std::max(to_bar_->value(), from_bar_->value()) + 1);
  p.percent = percent_->value();
  // The cast cuts toward zero, so the half is added away from zero: -1.25 BPM becomes -125.5 and
  // then -125.
  p.offset = static_cast<int>(offset_bpm_->value() * 100.0 + (offset_bpm_->value() < 0 ? -0.5 : 0.5));
  p.ramp_from = static_cast<int>(ramp_from_->value() * 100.0 + 0.5);
  p.ramp_to = static_cast<int>(ramp_to_->value() * 100.0 + 0.5);
  p.ramp_step = ramp_step_->currentData().toInt();
  return p;
}

bool QtEditorDialogs::process_tempo(QWidget* owner, const MetaChain& signature, TempoProcess& p) {
  TempoProcessDialog d(owner, signature, p);
  if (d.exec() != QDialog::Accepted) return false;
  p = d.process();
  return true;
}

}  // namespace qvx::editors
