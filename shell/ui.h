#pragma once
// The window services the program asks the user through: message boxes
// (caption "Quorvel" and an icon), the file dialogs, the name editor, the
// value-entry box and the about box. The program uses QtUi; the GUI tests
// put a scripted one in its place, so that every question is answered and
// recorded without a modal loop.

#include <QDialog>
#include <QRect>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qvx::shell {

inline constexpr const char* kCaption = "Quorvel";
// The window title's name for a song never saved.
inline constexpr const char* kUntitled = "UNTITLED.SNG";

enum class Icon { error, warning, question, information };
enum class Buttons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };
enum class Answer { ok, cancel, yes, no, retry };

// One kind of file dialog: title, the filter pairs and the default extension.
struct FileDialogSpec {
  int kind = 0;
  const char* title = "";
  const char* filters = "";    // Qt filter string, ";;"-separated
  const char* extension = "";  // appended when the user types none
};

class Ui {
 public:
  virtual ~Ui() = default;
  // Shows `text` and returns the button pressed (Cancel / No when the box is
  // closed otherwise). `owner` may be null (start-up, before the window).
  virtual Answer message(QWidget* owner, const std::string& text, Icon icon, Buttons buttons,
                         Answer default_button) = 0;
  // Open dialog: an existing file, or nothing when cancelled. `directory`
  // empty: the current directory.
  virtual std::optional<std::string> open_file(QWidget* owner, const FileDialogSpec& what,
                                               const std::string& directory) = 0;
  // Save dialog; asks before overwriting.
  virtual std::optional<std::string> save_file(QWidget* owner, const FileDialogSpec& what,
                                               const std::string& directory, const std::string& proposed) = 0;
  // The name editor over a cell (owner client coordinates): the edited text,
  // at most `max_chars` characters, or nothing on Cancel.
  virtual std::optional<std::string> edit_name(QWidget* owner, const QRect& cell, const std::string& text,
                                               int max_chars) = 0;
  // The value-entry box exactly over a field; the typed text or nothing.
  virtual std::optional<std::string> value_box(QWidget* owner, const QRect& field, const std::string& initial,
                                               int max_chars) = 0;
  // The about box with the free event count; the first one of a run closes
  // itself after five seconds.
  virtual void about(QWidget* owner, long free_events, bool first_of_run) = 0;
  // A message that does not wait for an answer (the window goes on playing
  // and following the engine while it shows).
  virtual void notice(QWidget* owner, const std::string& text, Icon icon) = 0;
  // Runs a dialog of the window (the track functions, MIDI Setup, the
  // settings dialogs) and returns its result (QDialog::Accepted or
  // Rejected). Every dialog of the window comes through here, so that a
  // test can work any of them and an unattended run never waits on one.
  virtual int run_dialog(QDialog& d) { return d.exec(); }
};

// The real dialogs over Qt.
class QtUi : public Ui {
 public:
  Answer message(QWidget* owner, const std::string& text, Icon icon, Buttons buttons, Answer default_button) override;
  std::optional<std::string> open_file(QWidget* owner, const FileDialogSpec& what, const std::string& directory) override;
  std::optional<std::string> save_file(QWidget* owner, const FileDialogSpec& what, const std::string& directory,
                                       const std::string& proposed) override;
  std::optional<std::string> edit_name(QWidget* owner, const QRect& cell, const std::string& text,
                                       int max_chars) override;
  std::optional<std::string> value_box(QWidget* owner, const QRect& field, const std::string& initial,
                                       int max_chars) override;
  void about(QWidget* owner, long free_events, bool first_of_run) override;
  void notice(QWidget* owner, const std::string& text, Icon icon) override;
};

// Without an interactive user (the screenshot, the self-test, benchmarks):
// every message is answered with its default button, and said on stderr
// when `log` is set; dialogs are cancelled.
class UnattendedUi : public Ui {
 public:
  explicit UnattendedUi(bool log) : log_(log) {}
  Answer message(QWidget* owner, const std::string& text, Icon icon, Buttons buttons, Answer default_button) override;
  // The open dialogs take these files in turn, then are cancelled.
  std::optional<std::string> open_file(QWidget*, const FileDialogSpec&, const std::string&) override {
    if (files_to_open.empty()) return {};
    std::string f = files_to_open.front();
    files_to_open.erase(files_to_open.begin());
    return f;
  }
  std::vector<std::string> files_to_open;
  std::optional<std::string> save_file(QWidget*, const FileDialogSpec&, const std::string&,
                                       const std::string&) override {
    return {};
  }
  std::optional<std::string> edit_name(QWidget*, const QRect&, const std::string&, int) override { return {}; }
  std::optional<std::string> value_box(QWidget*, const QRect&, const std::string&, int) override { return {}; }
  void about(QWidget*, long, bool) override {}
  void notice(QWidget* owner, const std::string& text, Icon icon) override {
    (void)message(owner, text, icon, Buttons::ok, Answer::ok);
  }
  int run_dialog(QDialog&) override { return QDialog::Rejected; }

 private:
  bool log_;
};

}  // namespace qvx::shell
