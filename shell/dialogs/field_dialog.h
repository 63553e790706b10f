#pragma once
// The frame of the track function dialogs: value fields drawn by the
// program and changed with the mouse (one button up, the other down, both
// ten at a time), a 10 ms field timer that repeats a held button after
// 150 ms, the OK / Cancel / Help buttons, and the texts of position and
// duration fields. The dialogs only collect values; what OK runs is the
// caller's operation.

#include <QDialog>
#include <QWidget>

class QComboBox;
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine_state.h"
#include "processing/edit_frame.h"
#include "processing/state.h"
#include "shell/ui.h"
#include "shell/value_rules.h"

class QPushButton;
class QHBoxLayout;

namespace qvx::shell {

// What every dialog's fields are drawn and stepped with.
struct FieldEnv {
  EngineState* s = nullptr;
  Ui* ui = nullptr;
  std::function<std::uint32_t()> clock_ms;  // the mouse model's clock
  int up_code = kLeftButton;                // the button that increases values
  bool simple_bar_display = false;
  int grid_step = 48;
  DisplayOffsets offsets;
  std::function<void(QWidget* dialog, int context)> help;  // opens the help page of a context over the dialog
  // Starts the field timer on the dialog: its id, 0 when the system has no
  // timer left. Null: QObject::startTimer.
  std::function<int(QObject& dialog, int ms)> start_timer;
};

class FieldDialog;

// One value field: its text comes from the dialog's value, a click (or a
// held button) steps it through `step`, which gets the click with x in the
// field's own coordinates. A field without a step is inert.
class ValueField : public QWidget {
 public:
  using Text = std::function<QString()>;
  using Step = std::function<void(const Click&, const ValueField&)>;
  ValueField(FieldDialog* dialog, int control, Text text, Step step, int chars);

  QString text() const { return text_(); }
  bool live() const { return static_cast<bool>(step_); }
  // The right edge of the drawn text and the width of one character, for
  // fields whose step depends on the part clicked.
  int text_right() const;
  int char_width() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void act(const Click& c) const {
    if (step_) step_(c, *this);
  }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  FieldDialog* dialog_;
  Text text_;
  Step step_;
  int chars_;
};

class FieldDialog : public QDialog {
 public:
  FieldDialog(QWidget* owner, const FieldEnv& env, const QString& caption, int help_context);
  ~FieldDialog() override;

  const FieldEnv& env() const { return env_; }
  // A numeric field over *value within lo..hi, shown by `shown` (the value
  // itself by default); each step is the value step rule's.
  ValueField* numeric_field(int control, int* value, int lo, int hi, std::function<QString(int)> shown = {},
                            int chars = 4);
  // A position field over *value (a pattern position, kept within
  // 0..0xFF000), shown through the display offsets; the part under the
  // pointer (bar, beat, grid step or tick) is what a click moves.
  ValueField* position_field(int control, std::int32_t* value);
  // A duration field (ticks from `from`), stepped like a position field.
  ValueField* duration_field(int control, std::int32_t* value, std::int32_t from);
  ValueField* custom_field(int control, ValueField::Text text, ValueField::Step step, int chars);
  // The text of a position field holding `value`.
  QString position_field_text(std::int32_t value) const;

  // The "Locators" group: a part-mode combo box (control 48: "OFF" or
  // `part_text`) whose choice goes to *part_mode at once, and the left and
  // right processing locators (251, 252).
  QWidget* locators_group(PartRange& part, bool* part_mode, const QString& part_text);
  // The "Locators" group itself: the left and right processing locators
  // (251, 252), under `mode` (a part-mode combo box) where one is given.
  QWidget* locator_fields(PartRange& part, QComboBox* mode = nullptr);

  // The row of buttons: OK (and the extra buttons added before it), Cancel
  // when `cancel`, Help.
  void add_buttons(QHBoxLayout* row, bool cancel);
  QPushButton* ok_button() const { return ok_; }

  // The value step rule of every numeric field, with the dialog's up button.
  int step_value(int value, const Click& c, int step, int lo, int hi);
  std::int32_t step_position(const ValueField* f, const Click& c, std::int32_t value, std::int32_t lo,
                             std::int32_t hi, std::int32_t signature_at);

  // The field timer's work, every 10 ms: the field under the pointer acts on
  // the first tick of a hold (also when the click was over before it) and on
  // every tick once the hold is older than 150 ms.
  void field_tick();
  // False when the field timer could not be started and the user cancelled:
  // the fields are inert then.
  bool fields_live() const { return timer_ != 0; }

  // Opens the dialog modally; the field timer starts as it opens.
  int run();

  // From the fields' mouse events.
  void field_pressed(ValueField* f, int code, int x, Qt::KeyboardModifiers mods);
  void field_released(int code);
  void field_moved(ValueField* f, int x, bool inside);

 protected:
  // OK's work: true closes the dialog.
  virtual bool accept_values() = 0;
  void timerEvent(QTimerEvent* e) override;
  void done(int r) override;
  void showEvent(QShowEvent* e) override;
  void refresh_fields();

 private:
  void start_field_timer();
  void stop_field_timer();

  FieldEnv env_;
  int help_context_;
  ValueStepper stepper_;
  int timer_ = 0;
  bool timer_tried_ = false;
  QPushButton* ok_ = nullptr;
  std::vector<ValueField*> fields_;
  struct Hold {
    ValueField* field = nullptr;
    int code = 0;          // buttons held now
    int pressed_code = 0;  // what a click over before the first tick acts with
    bool pending = false;  // the first tick of the hold has not acted yet
    bool inside = true;
    int x = 0;
    Qt::KeyboardModifiers mods;
    std::uint32_t since = 0;
  } hold_;
};

// A track or pattern number as a field shows it (1-based).
QString one_based(int v);

}  // namespace qvx::shell
