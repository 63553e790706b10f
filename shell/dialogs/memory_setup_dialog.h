#pragma once
// Memory Setup: the event memory in units of 10,240 events and the engine's
// timer interval, both for the next start. It only collects the values.

#include <QDialog>
#include <functional>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace qvx::shell {

inline constexpr int kMaxMemoryUnits = 50;
inline constexpr int kManyMemoryUnits = 10;  // above this the dialog asks first
inline constexpr int kMinTimerMs = 1;
inline constexpr int kMaxTimerMs = 20;

struct MemorySetupValues {
  int units = 10;     // event memory, 1..max_units
  int timer_ms = 6;   // 1..20
};

class MemorySetupDialog : public QDialog {
 public:
  // `max_units`: what the machine allows (1..50); `now`: what runs now;
  // `next`: what the next start takes. `really_many`: asked before OK takes
  // more than 10 units; false keeps the dialog open.
  MemorySetupDialog(QWidget* parent, int max_units, MemorySetupValues now, MemorySetupValues next,
                    std::function<bool()> really_many = {}, std::function<void()> help = {});

  MemorySetupValues values() const;
  QComboBox* units_list() const { return units_; }
  QSpinBox* timer_field() const { return timer_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

  void accept() override;

 private:
  MemorySetupValues next_;
  std::function<bool()> really_many_;
  QComboBox* units_ = nullptr;
  QSpinBox* timer_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qvx::shell
