#pragma once
// The help pages: our own HTML beside the program (help/) or in the
// installed share folder, shown in a text browser at the page and anchor
// of a help context number.

#include <QDialog>
#include <string>

class QTextBrowser;

namespace qvx::shell {

inline constexpr int kHelpKeyboard = 68;

// The page (and anchor) of a help context, e.g. "file.html#c34"; the index
// for a context without a page of its own.
std::string help_page_for_context(int context);
// The page of a keyword ("File Menu").
std::string help_page_for_keyword(const std::string& keyword);

// The first folder that holds index.html: the given one, help/ beside the
// program, then ../share/quorvel/help from the program's folder.
std::string find_help_folder(const std::string& given, const std::string& program_folder);

class HelpViewer : public QDialog {
 public:
  HelpViewer(QWidget* parent, std::string folder);
  // Shows a page ("index.html", "file.html#c34"); false when the page is
  // not there (the viewer then says so).
  bool show_page(const std::string& page);
  std::string current_page() const { return current_; }
  QTextBrowser* browser() const { return browser_; }

 private:
  std::string folder_;
  std::string current_;
  QTextBrowser* browser_;
};

}  // namespace qvx::shell
