/*
 * Builds the form for deleting, keeping or transforming events and runs the caller's function on
 * OK or DO IT. The condition and the result are references into the dialog memory, so a step in a
 * field or a change of kind is remembered at once, even if the dialog is then cancelled. The part
 * mode, length mode and operator combos are copied there by take_combos just before a run. The
 * field texts are worked out at paint time from the chosen kind, so a change of kind needs a
 * repaint.
 */
#include "shell/dialogs/event_filter_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace qvx::shell {

namespace {

// These three arrays are indexed by the numeric value of FilterDialogKind and must keep its order.
constexpr int kHelpContexts[3] = {54, 55, 56};
constexpr const char* kCaptions[3] = {"Delete Events", "Keep Events", "Transform Events"};
constexpr const char* kPartText[3] = {"Part Delete", "Part Keep", "Part Transform"};
// The order here is the item order of both operator combos; op_index turns a stored character back
// into its index.
constexpr char kOps[3] = {'+', '-', '%'};
constexpr int kDoIt = 2510;

bool is_note_kind(int kind) { return kind >= kKindNoteOff && kind <= kKindPolyPressure; }

// A character other than - or % selects the first item, +.
int op_index(char op) { return op == '-' ? 1 : op == '%' ? 2 : 0; }

}  // namespace

// The text is four characters wide for the whole range, so names line up. Note 60 gives class 0
// and octave 60 / 12 - 1 = 4, shown as two spaces and C4; notes below 12 use the extra column for
// the minus sign of octave -1.
QString note_name(int note) {
  static constexpr const char* kClasses[12] = {" C", "C#", " D", "D#", " E", " F", "F#", " G", "G#", " A", "A#", " B"};
  const int n = std::clamp(note, 0, 127);
  const QString pc = QString::fromLatin1(kClasses[n % 12]);
  if (n < 12) return pc + QStringLiteral("-1");
  return QStringLiteral(" ") + pc + QString::number(n / 12 - 1);
}

EventFilterDialog::EventFilterDialog(QWidget* owner, const FieldEnv& env, FilterDialogKind kind, PartRange& part,
                                     DialogMemory& memory, std::int32_t length_from, Run run)
    : FieldDialog(owner, env, tr(kCaptions[static_cast<int>(kind)]), kHelpContexts[static_cast<int>(kind)]),
      memory_(memory),
      run_(std::move(run)),
      c_(memory.condition),
      r_(memory.result) {
  setObjectName(QStringLiteral("DIALOG_DELETE"));
  const bool transform = kind == FilterDialogKind::transform_events;
  // Transform offers the channel message kinds only; Delete and Keep of
  // note offs alone would find nothing (stops go with their starts).
  if (transform && (c_.kind == kKindAllEvents || c_.kind == kKindText || c_.kind == kKindSysex)) c_.kind = kKindNote;
  // The condition is shared by the three dialogs, so the remembered kind may be one this dialog
  // does not list. It has to be replaced before the combo is filled, since the index is worked out
  // from it.
  if (!transform && c_.kind == kKindNoteOff) c_.kind = kKindNote;

  auto* top = new QVBoxLayout(this);
  auto* condition = new QGroupBox(tr("Condition"), this);
  auto* g = new QGridLayout(condition);
  kind_combo_ = new QComboBox(condition);
  kind_combo_->setObjectName(QStringLiteral("combo_2500"));
  const int first_kind = transform ? kKindAllChannelEvents : kKindAllEvents;
  const int last_kind = transform ? kKindPitchWheel : kKindSysex;
  for (int k = first_kind; k <= last_kind; ++k) kind_combo_->addItem(QString::fromUtf8(kFilterKindText[k]));
  kind_combo_->setCurrentIndex(c_.kind - first_kind);
  // Connected only after the combo is filled and set: Qt selects the first item added to an empty
  // combo and signals it, which would overwrite the remembered kind. An index of -1, Qt's value
  // for no selection, counts as 0.
  connect(kind_combo_, &QComboBox::currentIndexChanged, this, [this, first_kind](int i) {
    c_.kind = first_kind + std::max(i, 0);
    refresh_fields();
  });
  g->addWidget(kind_combo_, 0, 0, 1, 3);

  const auto dash = [](const char* t) { return QString::fromLatin1(t); };
  // Channels are stored as 0 to 15 and shown as 1 to 16. Text and sysex events have no channel, so
  // they show a dash and channel_step ignores the click.
  auto channel = [this, dash](int* v) {
    return [this, v, dash] {
      if (c_.kind == kKindText || c_.kind == kKindSysex) return dash(" - ");
      return QString::number(*v + 1);
    };
  };
  // Each end of the range has the other as its limit, so stepping keeps low at or below high. With
  // a high of 3 stored, low can go from 0 to 3.
  auto channel_step = [this](int* v, bool low) {
    return [this, v, low](const Click& c, const ValueField&) {
      if (c_.kind == kKindText || c_.kind == kKindSysex) return;
      *v = low ? step_value(*v, c, 1, 0, c_.channel_high) : step_value(*v, c, 1, c_.channel_low, 15);
    };
  };
  // The tests run in this order: a dash if the kind lacks the value, a note name for the first
  // value of note kinds, then Off for a second value of 0 on notes, as a MIDI note-on with
  // velocity 0 ends the note.
  auto data_text = [this, dash](int* v, bool second) {
    return [this, v, second, dash] {
      if (second ? !kind_has_data2() : !kind_has_data1()) return dash("  - ");
      if (!second && note_kind()) return note_name(*v);
      if (second && c_.kind == kKindNote && *v == 0) return QStringLiteral("Off");
      return QString::number(*v);
    };
  };
  // A click on a dashed field changes nothing, so the numbers are still there when a kind that
  // uses them is chosen again.
  auto data_step = [this](int* v, int* other, bool low, bool second) {
    return [this, v, other, low, second](const Click& c, const ValueField&) {
      if (second ? !kind_has_data2() : !kind_has_data1()) return;
      *v = low ? step_value(*v, c, 1, 0, *other) : step_value(*v, c, 1, *other, 127);
    };
  };
  g->addWidget(new QLabel(tr("Chan"), condition), 1, 0);
  g->addWidget(custom_field(2501, channel(&c_.channel_low), channel_step(&c_.channel_low, true), 4), 1, 1);
  g->addWidget(custom_field(2502, channel(&c_.channel_high), channel_step(&c_.channel_high, false), 4), 1, 2);
  g->addWidget(new QLabel(QStringLiteral("-1-"), condition), 2, 0);
  g->addWidget(custom_field(2503, data_text(&c_.data1_low, false),
                            data_step(&c_.data1_low, &c_.data1_high, true, false), 4),
               2, 1);
  g->addWidget(custom_field(2504, data_text(&c_.data1_high, false),
                            data_step(&c_.data1_high, &c_.data1_low, false, false), 4),
               2, 2);
  g->addWidget(new QLabel(QStringLiteral("-2-"), condition), 3, 0);
  g->addWidget(custom_field(2505, data_text(&c_.data2_low, true),
                            data_step(&c_.data2_low, &c_.data2_high, true, true), 4),
               3, 1);
  g->addWidget(custom_field(2506, data_text(&c_.data2_high, true),
                            data_step(&c_.data2_high, &c_.data2_low, false, true), 4),
               3, 2);
  top->addWidget(condition);

  // Delete and Keep get the length box, Transform the result box. The combos of the box that is
  // not built stay null, which take_combos tests for.
  if (!transform) {
    auto* length = new QGroupBox(tr("Note Length"), this);
    auto* l = new QHBoxLayout(length);
    length_combo_ = new QComboBox(length);
    length_combo_->setObjectName(QStringLiteral("combo_2531"));
    for (const char* t : kLengthModeText) length_combo_->addItem(QString::fromUtf8(t));
    length_combo_->setCurrentIndex(static_cast<int>(c_.length_mode));
    l->addWidget(length_combo_);
    l->addWidget(duration_field(2530, &c_.length, length_from));
    top->addWidget(length);
  } else {
    auto* result = new QGroupBox(tr("Result"), this);
    result->setObjectName(QStringLiteral("group_2519"));
    auto* rg = new QGridLayout(result);
    result_kind_ = new QComboBox(result);
    result_kind_->setObjectName(QStringLiteral("combo_2520"));
    for (int k = kKindAllChannelEvents; k <= kKindPitchWheel; ++k)
      result_kind_->addItem(QString::fromUtf8(kFilterKindText[k]));
    // Item 0 stands for kind 1, so kind 3 selects item 2 and the handler adds the 1 back. The
    // clamp only keeps the index inside the list and does not change the stored kind.
    result_kind_->setCurrentIndex(std::clamp(r_.kind, 1, 8) - 1);
    connect(result_kind_, &QComboBox::currentIndexChanged, this, [this](int i) {
      r_.kind = std::max(i, 0) + 1;
      refresh_fields();
    });
    rg->addWidget(result_kind_, 0, 0, 1, 3);
    rg->addWidget(new QLabel(tr("Chan"), result), 1, 0);
    // The range starts one below the first channel: -1 shows as CHA, 0 as 1 and 15 as 16.
    rg->addWidget(numeric_field(2521, &r_.channel, -1, 15,
                                [](int v) { return v == -1 ? QStringLiteral("CHA") : QString::number(v + 1); }),
                  1, 1);
    const auto result_note = [this] { return is_note_kind(r_.kind); };
    rg->addWidget(new QLabel(QStringLiteral("-1-"), result), 2, 0);
    // Negative numbers name a source value instead of a fixed one: -1 is the row's own value and
    // -2 the other row's. That is why the texts for -1 and -2 are the other way round in the field
    // below.
    rg->addWidget(numeric_field(2522, &r_.data1, -2, 127,
                                [result_note](int v) {
                                  if (v == -1) return QStringLiteral("-1-");
                                  if (v == -2) return QStringLiteral("-2-");
                                  return result_note() ? note_name(v) : QString::number(v);
                                }),
                  2, 1);
    rg->addWidget(new QLabel(QStringLiteral("-2-"), result), 3, 0);
    rg->addWidget(numeric_field(2523, &r_.data2, -2, 127,
                                [this](int v) {
                                  if (v == -1) return QStringLiteral("-2-");
                                  if (v == -2) return QStringLiteral("-1-");
                                  if (v == 0 && r_.kind == kKindNote) return QStringLiteral("Off");
                                  return QString::number(v);
                                }),
                  3, 1);
    // An amount of -1 leaves the field blank; 0 is shown as a number.
    const auto amount = [](int v) { return v == -1 ? QString() : QString::number(v); };
    op1_ = new QComboBox(result);
    op2_ = new QComboBox(result);
    op1_->setObjectName(QStringLiteral("combo_2525"));
    op2_->setObjectName(QStringLiteral("combo_2527"));
    for (QComboBox* op : {op1_, op2_})
      for (char o : kOps) op->addItem(QString(QLatin1Char(o)));
    op1_->setCurrentIndex(op_index(r_.data1_op));
    op2_->setCurrentIndex(op_index(r_.data2_op));
    rg->addWidget(op1_, 2, 2);
    rg->addWidget(numeric_field(2526, &r_.data1_amount, -1, 999, amount), 2, 3);
    rg->addWidget(op2_, 3, 2);
    rg->addWidget(numeric_field(2528, &r_.data2_amount, -1, 999, amount), 3, 3);
    top->addWidget(result);
  }

  part_combo_ = new QComboBox(this);
  part_combo_->setObjectName(QStringLiteral("combo_48"));
  part_combo_->addItem(QStringLiteral("OFF"));
  part_combo_->addItem(QString::fromUtf8(kPartText[static_cast<int>(kind)]));
  part_combo_->setCurrentIndex(memory.filter_part ? 1 : 0);
  // This combo is not connected to the memory; its choice is read by take_combos at each run.
  top->addWidget(locator_fields(part, part_combo_));

  auto* row = new QHBoxLayout;
  top->addLayout(row);
  auto* again = new QPushButton(tr("DO IT"), this);
  again->setObjectName(QStringLiteral("do_it"));
  // Without this, Enter would press DO IT while it has the focus; now it goes to the default
  // button, OK.
  again->setAutoDefault(false);
  row->addWidget(again);
  connect(again, &QPushButton::clicked, this, [this] { (void)run_once(); });
  // add_buttons inserts OK at the front of the row, so it ends up left of DO IT.
  add_buttons(row, true);
}

// Works as a range test, so the kind constants from note off to pitch wheel must stay contiguous.
bool EventFilterDialog::kind_has_data1() const { return c_.kind >= kKindNoteOff && c_.kind <= kKindPitchWheel; }

// Program change and channel pressure are the MIDI channel messages with a single data byte.
bool EventFilterDialog::kind_has_data2() const {
  return kind_has_data1() && c_.kind != kKindProgram && c_.kind != kKindChannelPressure;
}

bool EventFilterDialog::note_kind() const { return is_note_kind(c_.kind); }

// Collects what the combos hold back until a run. The kinds and the field values are already in
// the memory.
void EventFilterDialog::take_combos() {
  memory_.filter_part = part_combo_->currentIndex() == 1;
  if (length_combo_ != nullptr) c_.length_mode = static_cast<LengthMode>(length_combo_->currentIndex());
  if (op1_ != nullptr) r_.data1_op = kOps[std::max(op1_->currentIndex(), 0)];
  if (op2_ != nullptr) r_.data2_op = kOps[std::max(op2_->currentIndex(), 0)];
}

ProcResult EventFilterDialog::run_once() {
  // Has to come before the call, which reads the part mode, length mode and operators from the
  // memory.
  take_combos();
  return run_(c_, r_, memory_.filter_part);
}

// The result is dropped, so OK closes the dialog after a refusal as well.
bool EventFilterDialog::accept_values() {
  (void)run_once();
  return true;
}

}  // namespace qvx::shell
