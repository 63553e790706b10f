/*
 * Provides value fields changed by mouse clicks and the dialog base that drives them. A field
 * passes presses, moves and releases to its dialog, which only notes them in hold_; the work is
 * done in field_tick, called from a timer started at the first show. A tick turns the hold into a
 * Click, lets the field's step function change the value and repaints the fields. Fields hold
 * pointers to values owned elsewhere, which must live as long as the dialog. A derived dialog
 * builds its fields, adds the buttons and takes the values in accept_values.
 */
#include "shell/dialogs/field_dialog.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cstdio>

#include "model/song_tables.h"
#include "model/time_base.h"
#include "processing/messages.h"
#include "shell/paint.h"

namespace qvx::shell {

namespace {

constexpr int kFieldTimerMs = 10;
// The wait before a held button starts to repeat, not the gap between repeats, which is the timer
// period.
constexpr std::uint32_t kHoldRepeatMs = 150;
constexpr int kPadding = 4;

// Both buttons together give the sum of the two codes, none gives 0.
int button_code(Qt::MouseButtons b) {
  return ((b & Qt::LeftButton) ? kLeftButton : 0) + ((b & Qt::RightButton) ? kRightButton : 0);
}

}  // namespace

QString one_based(int v) { return QString::number(v + 1); }

// --- the field ---------------------------------------------------------------------

ValueField::ValueField(FieldDialog* dialog, int control, Text text, Step step, int chars)
    : QWidget(dialog), dialog_(dialog), text_(std::move(text)), step_(std::move(step)), chars_(chars) {
  setObjectName(QStringLiteral("field_%1").arg(control));
  // Columns of digits line up only in a fixed-pitch font.
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int ValueField::char_width() const { return std::max(fontMetrics().horizontalAdvance(QLatin1Char('0')), 1); }

// Ties clicks to the painted text: paintEvent aligns right with the same padding, and
// step_position passes this edge on to find the step. Change them together.
int ValueField::text_right() const { return width() - kPadding - 1; }

// Room for the characters, the padding on both sides and two more pixels: 13 characters of 8
// pixels need 13 * 8 + 8 + 2 = 114.
QSize ValueField::sizeHint() const {
  const QFontMetrics m = fontMetrics();
  return {chars_ * char_width() + 2 * kPadding + 2, m.height() + 2 * kPadding};
}

void ValueField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionFrame o;
  o.initFrom(this);
  o.lineWidth = 1;
  o.midLineWidth = 0;
  o.state |= QStyle::State_Sunken;
  p.fillRect(rect(), palette().brush(live() && isEnabled() ? QPalette::Base : QPalette::Window));
  style()->drawPrimitive(QStyle::PE_Frame, &o, &p, this);
  p.setPen(palette().color(live() ? QPalette::Text : QPalette::PlaceholderText));
  const QRect r = rect().adjusted(kPadding, 0, -kPadding - 1, 0);
  p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, text_());
}

void ValueField::mousePressEvent(QMouseEvent* e) {
  if (!live()) return;
  dialog_->field_pressed(this, button_code(e->buttons() | e->button()), e->position().toPoint().x(), e->modifiers());
}

// Passes on the buttons still down, so letting go of one of two continues the hold with the other.
void ValueField::mouseReleaseEvent(QMouseEvent* e) { dialog_->field_released(button_code(e->buttons() & ~e->button())); }

void ValueField::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  dialog_->field_moved(this, at.x(), rect().contains(at));
}

// --- the dialog --------------------------------------------------------------------

FieldDialog::FieldDialog(QWidget* owner, const FieldEnv& env, const QString& caption, int help_context)
    : QDialog(owner), env_(env), help_context_(help_context) {
  setWindowTitle(caption);
  if (!env_.clock_ms) env_.clock_ms = [] { return 0u; };
}

FieldDialog::~FieldDialog() { stop_field_timer(); }

// The dialog owns the field as its Qt parent; fields_ only lists it for refresh_fields.
ValueField* FieldDialog::custom_field(int control, ValueField::Text text, ValueField::Step step, int chars) {
  auto* f = new ValueField(this, control, std::move(text), std::move(step), chars);
  fields_.push_back(f);
  return f;
}

ValueField* FieldDialog::numeric_field(int control, int* value, int lo, int hi, std::function<QString(int)> shown,
                                       int chars) {
  if (!shown) shown = [](int v) { return QString::number(v); };
  return custom_field(
      control, [value, shown] { return shown(*value); },
      [this, value, lo, hi](const Click& c, const ValueField&) { *value = step_value(*value, c, 1, lo, hi); }, chars);
}

// The limits apply to the stored value, without offsets. Both offsets are added only to find the
// time signature in force there, which sets the size of a beat or bar step.
ValueField* FieldDialog::position_field(int control, std::int32_t* value) {
  return custom_field(
      control,
      [this, value] { return position_field_text(*value); },
      [this, value](const Click& c, const ValueField& f) {
        *value = step_position(&f, c, *value, 0, kEndOfTimeline,
                               *value + env_.offsets.position + env_.offsets.signature);
      },
      13);
}

// Bars are counted from the given start, so the signature is looked up there and not at the end of
// the duration.
ValueField* FieldDialog::duration_field(int control, std::int32_t* value, std::int32_t from) {
  return custom_field(
      control,
      [this, value, from] { return QString::fromStdString(duration_text(*env_.s, from, *value, env_.grid_step)); },
      [this, value, from](const Click& c, const ValueField& f) {
        *value = step_position(&f, c, *value, 0, kEndOfTimeline, from);
      },
      13);
}

QString FieldDialog::position_field_text(std::int32_t value) const {
  const std::int32_t shown = value + env_.offsets.position;
  if (env_.offsets.signature == 0)
    return QString::fromStdString(position_text(*env_.s, shown, env_.grid_step, env_.simple_bar_display));
  // A pattern position in song mode: beats through the signatures in force
  // at its song time, bars counted from the pattern's start.
  const MetaChain& sig = env_.s->signature_play;
  const int grid = std::max(env_.grid_step, 1);
  // Both positions go through the same signatures, and their bars are subtracted: with the pattern
  // starting in bar 9, a position in bar 11 shows as 11 - 9 + 1 = 3.
  const MusicalPosition m = position_to_musical(sig, shown + env_.offsets.signature, grid);
  const MusicalPosition start = position_to_musical(sig, kSongStart + env_.offsets.signature, grid);
  char b[32];
  // Both formats fill 13 columns, 4 + 3 + 6 or 4 + 3 + 3 + 3, which is the width position_field
  // asks for.
  if (env_.simple_bar_display)
    std::snprintf(b, sizeof b, "%4d%3d%6d", m.bar - start.bar + 1, m.beat, m.tick_in_beat + 1);
  else
    std::snprintf(b, sizeof b, "%4d%3d%3d%3d", m.bar - start.bar + 1, m.beat, m.sub_beat, m.tick);
  return QString::fromLatin1(b);
}

int FieldDialog::step_value(int value, const Click& c, int step, int lo, int hi) {
  return stepper_.apply(value, c, step, lo, hi, std::nullopt, env_.up_code);
}

std::int32_t FieldDialog::step_position(const ValueField* f, const Click& c, std::int32_t value, std::int32_t lo,
                                        std::int32_t hi, std::int32_t signature_at) {
  // The qualified name is needed because the parameter signature_at hides the function.
  const Event* sig = qvx::signature_at(env_.s->signature_play, signature_at);
  const Rect text{0, 0, f->text_right() + 1, f->height()};
  const std::int32_t step = position_step(c.x, text, f->char_width(), env_.simple_bar_display, env_.grid_step,
                                          signature_numerator(sig), signature_denominator(sig));
  return stepper_.apply(value, c, step, lo, hi, std::nullopt, env_.up_code);
}

// The combo writes the caller's flag on each change, so part_mode must outlive the dialog. It is
// connected after its start value is set, or adding the first item would clear the flag.
QWidget* FieldDialog::locators_group(PartRange& part, bool* part_mode, const QString& part_text) {
  auto* combo = new QComboBox(this);
  combo->setObjectName(QStringLiteral("combo_48"));
  combo->addItem(QStringLiteral("OFF"));
  combo->addItem(part_text);
  combo->setCurrentIndex(*part_mode ? 1 : 0);
  connect(combo, &QComboBox::currentIndexChanged, this, [part_mode](int i) { *part_mode = i == 1; });
  return locator_fields(part, combo);
}

QWidget* FieldDialog::locator_fields(PartRange& part, QComboBox* mode) {
  auto* group = new QGroupBox(tr("Locators"), this);
  auto* l = new QGridLayout(group);
  // A mode combo takes the top row and moves both locators down by one.
  const int row = mode != nullptr ? 1 : 0;
  if (mode != nullptr) l->addWidget(mode, 0, 0, 1, 2);
  l->addWidget(new QLabel(tr("Left"), group), row, 0);
  l->addWidget(position_field(251, &part.left), row, 1);
  l->addWidget(new QLabel(tr("Right"), group), row + 1, 0);
  l->addWidget(position_field(252, &part.right), row + 1, 1);
  return group;
}

void FieldDialog::add_buttons(QHBoxLayout* row, bool cancel) {
  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  // Goes in front of whatever the caller has already put in the row; Cancel and Help go to the
  // end.
  row->insertWidget(0, ok_);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // A false answer keeps the dialog open. Otherwise accept() ends in done(), which stops the
    // timer.
    if (accept_values()) accept();
  });
  if (cancel) {
    auto* b = new QPushButton(tr("Cancel"), this);
    b->setObjectName(QStringLiteral("cancel"));
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, &QDialog::reject);
  }
  auto* help = new QPushButton(tr("Help"), this);
  help->setObjectName(QStringLiteral("help"));
  help->setAutoDefault(false);
  row->addWidget(help);
  connect(help, &QPushButton::clicked, this, [this] {
    if (env_.help) env_.help(this, help_context_);
  });
}

int FieldDialog::run() { return env_.ui != nullptr ? env_.ui->run_dialog(*this) : exec(); }

void FieldDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Runs at the first show only. OK takes the focus if add_buttons has made it.
  if (!timer_tried_) {
    timer_tried_ = true;
    start_field_timer();
    if (ok_ != nullptr) ok_->setFocus();
  }
}

// A timer id of 0 means that none could be had. The user is asked until a timer starts or the
// answer is not retry; without a ui it gives up at once and timer_ stays 0.
void FieldDialog::start_field_timer() {
  const Message& m = msg::kTooManyTimers;
  for (;;) {
    timer_ = env_.start_timer ? env_.start_timer(*this, kFieldTimerMs) : startTimer(kFieldTimerMs, Qt::PreciseTimer);
    if (timer_ != 0) return;
    const Answer a = env_.ui != nullptr
                         ? env_.ui->message(this, m.text, Icon::warning, Buttons::retry_cancel, Answer::retry)
                         : Answer::cancel;
    if (a != Answer::retry) return;
  }
}

void FieldDialog::stop_field_timer() {
  if (timer_ != 0) killTimer(timer_);
  timer_ = 0;
}

// Accepting and rejecting both end here, so the timer is stopped and a button still held is
// forgotten either way.
void FieldDialog::done(int r) {
  stop_field_timer();
  hold_ = {};
  QDialog::done(r);
}

void FieldDialog::timerEvent(QTimerEvent* e) {
  if (e->timerId() == timer_) field_tick();
}

void FieldDialog::refresh_fields() {
  for (ValueField* f : fields_) f->update();
}

void FieldDialog::field_pressed(ValueField* f, int code, int x, Qt::KeyboardModifiers mods) {
  if (!fields_live() && timer_tried_) return;
  // A new hold starts on another field or when no button was down. A second button pressed during
  // a hold keeps the start time and only raises pressed_code, so two quick presses count as both
  // buttons.
  if (hold_.field != f || hold_.code == 0) {
    hold_ = {};
    hold_.field = f;
    hold_.pending = true;
    hold_.since = env_.clock_ms();
  }
  hold_.code = code;
  hold_.pressed_code = std::max(hold_.pressed_code, code);
  hold_.x = x;
  hold_.inside = true;
  hold_.mods = mods;
}

void FieldDialog::field_released(int code) {
  hold_.code = code;
  // A click released before the next tick is still pending and must stay, or it would be lost.
  if (code == 0 && !hold_.pending) hold_ = {};
}

void FieldDialog::field_moved(ValueField* f, int x, bool inside) {
  if (hold_.field != f) return;
  hold_.x = x;
  hold_.inside = inside;
}

void FieldDialog::field_tick() {
  if (hold_.field == nullptr) return;
  const bool first = hold_.pending;
  // The first tick uses the highest code seen since the press, as the buttons may be up again by
  // now; later ticks use what is still down.
  const int code = first ? hold_.pressed_code : hold_.code;
  if (code == 0) {
    hold_ = {};
    return;
  }
  // Pressed at 1000 ms, a field acts on the next tick, rests while the difference is at most 150,
  // then acts on each tick from about 1160. Moving the pointer off the field pauses this, and
  // moving back resumes it.
  const bool repeat = env_.clock_ms() - hold_.since > kHoldRepeatMs;
  if (hold_.inside && (first || repeat)) {
    Click c;
    c.code = code;
    c.ctrl = (hold_.mods & Qt::ControlModifier) != 0;
    c.shift = (hold_.mods & Qt::ShiftModifier) != 0;
    c.x = hold_.x;
    hold_.field->act(c);
    refresh_fields();
  }
  hold_.pending = false;
  // Ends a short click once its single step has been handled.
  if (hold_.code == 0) hold_ = {};
}

}  // namespace qvx::shell
