#pragma once
// The text and lyric edit box of the event list: one line of text.

#include <QDialog>
#include <string>

class QLineEdit;

namespace qvx::editors {

class TextDialog : public QDialog {
 public:
  TextDialog(QWidget* parent, bool lyric, const std::string& text);
  std::string text() const;
  QLineEdit* field() const { return field_; }

 private:
  QLineEdit* field_;
};

}  // namespace qvx::editors
