#pragma once
// The Note Pad: a text the musician keeps with the song (lyrics, chords,
// which synth patch a track wants). It only collects the text.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qvx::shell {

class NotePadDialog : public QDialog {
 public:
  NotePadDialog(QWidget* parent, const std::string& song_name, const std::string& text,
                std::function<void()> help = {});
  // The text as typed, in UTF-8, cut to what a song keeps.
  std::string text() const;
  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void update_count();
  QPlainTextEdit* editor_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qvx::shell
