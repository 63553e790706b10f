/*
 * Finds help pages and shows them. The lookup functions turn a menu context or a keyword into a
 * page name, with an anchor for known contexts, and show_page splits such a name into file and
 * anchor. find_help_folder yields the kind of folder path the viewer expects, where an empty one
 * means that no help was found.
 */
#include "shell/help.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

namespace qvx::shell {

namespace {

// Both ends of the range are included.
struct ContextPage {
  int first, last;
  const char* page;
};

// Menu titles and commands by context number (see the command table).
constexpr ContextPage kPages[] = {
    // Before the Options menu's range: dialogs with pages of their own.
    {9, 9, "overall_settings.html"},     {10, 10, "midi_setup.html"}, {11, 11, "memory_setup.html"}, {13, 13, "internal_recording.html"},
    {16, 16, "note_pad.html"},
    {3, 3, "file.html"},         {4, 4, "edit.html"},          {5, 5, "functions.html"},
    {6, 6, "extra.html"},        {7, 7, "options.html"},       {8, 8, "preferences.html"},
    {9, 18, "options.html"},     {19, 29, "preferences.html"}, {30, 31, "functions.html"},
    {32, 32, "edit.html"},       {33, 33, "extra.html"},       {34, 43, "file.html"},
    {44, 47, "edit.html"},       {48, 58, "functions.html"},   {59, 67, "extra.html"},
    {68, 68, "keyboard.html"},   {69, 70, "mixer.html"},
};

}  // namespace

// The first matching range wins, so single pages must stand before the wider ranges that contain
// them: 13 gives "internal_recording.html#c13", while 12 falls through to "options.html#c12". A
// number in no range gives the index without an anchor.
std::string help_page_for_context(int context) {
  for (const ContextPage& p : kPages)
    if (context >= p.first && context <= p.last) return std::string(p.page) + "#c" + std::to_string(context);
  return "index.html";
}

std::string help_page_for_keyword(const std::string& keyword) {
  if (keyword == "File Menu") return "file.html";
  return "index.html";
}

std::string find_help_folder(const std::string& given, const std::string& program_folder) {
  namespace fs = std::filesystem;
  // With an error code, exists reports a failure as false instead of throwing, and the search
  // moves on to the next folder.
  std::error_code ec;
  for (const fs::path& p : {fs::path(given), fs::path(program_folder) / "help",
                            fs::path(program_folder) / ".." / "share" / "quorvel" / "help"}) {
    if (!p.empty() && fs::exists(p / "index.html", ec)) return fs::weakly_canonical(p, ec).string();
  }
  return {};
}

HelpViewer::HelpViewer(QWidget* parent, std::string folder) : QDialog(parent), folder_(std::move(folder)) {
  setWindowTitle(QStringLiteral("Quorvel Help"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  browser_ = new QTextBrowser(this);
  browser_->setOpenExternalLinks(true);
  browser_->setSearchPaths({QString::fromStdString(folder_)});
  layout->addWidget(browser_);
  resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 36);
}

bool HelpViewer::show_page(const std::string& page) {
  // The page is noted even when its file turns out to be missing.
  current_ = page;
  const std::string file = page.substr(0, page.find('#'));
  const QString path = QString::fromStdString(folder_ + "/" + file);
  // The empty folder is tested by itself, since the path would then start at the root of the file
  // system.
  if (folder_.empty() || !QFileInfo::exists(path)) {
    browser_->setHtml(QStringLiteral("<h2>Help page missing</h2><p>The help page <b>%1</b> was not found%2.</p>")
                          .arg(QString::fromStdString(file),
                               folder_.empty() ? QString(" (no help folder was found beside the program)")
                                               : QStringLiteral(" in ") + QString::fromStdString(folder_)));
    return false;
  }
  QUrl url = QUrl::fromLocalFile(path);
  // The anchor is set separately because fromLocalFile would take "#" as part of the file name.
  if (const auto hash = page.find('#'); hash != std::string::npos) url.setFragment(QString::fromStdString(page.substr(hash + 1)));
  browser_->setSource(url);
  return true;
}

}  // namespace qvx::shell
