#pragma once
// The system-exclusive edit box of the event list: the dump as hex bytes,
// the manufacturer it names, and OK only for a well-formed dump (the box
// says what is wrong and stays open otherwise).

#include <QDialog>
#include <cstdint>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qvx::editors {

class SysexDialog : public QDialog {
 public:
  SysexDialog(QWidget* parent, const std::vector<std::uint8_t>& bytes);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  QPlainTextEdit* editor() const { return edit_; }
  QLabel* manufacturer() const { return manufacturer_; }
  QLabel* problem() const { return problem_; }
  QPushButton* ok_button() const { return ok_; }

  void accept() override;

 private:
  void text_changed();

  QPlainTextEdit* edit_;
  QLabel* manufacturer_;
  QLabel* problem_;
  QPushButton* ok_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace qvx::editors
