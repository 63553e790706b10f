// quorvelx: the Quorvel window.
//
//   quorvelx [FILE]                       start with a song or MIDI file (or DEFAULT.SNG)
//   quorvelx --screenshot OUT.png [--view event|grid|tempo|signature] [--zoom N] [FILE]
//                                         paint the main window off screen into a PNG,
//                                         with an editor open on the current track
//   quorvelx --self-test OUT.png [FILE]   start normally, save a picture of the shown
//                                         window, then quit through the Quit command,
//                                         answering every question with its default
//                                         (messages go to stderr); for automated checks

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/engine_seam.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/ui.h"

namespace {

using namespace qvx::shell;

void usage(std::FILE* out) {
  std::fputs(
      "usage: quorvelx [FILE]\n"
      "       quorvelx --screenshot OUT.png [--view event|grid|tempo|signature] [--zoom 1-8] [FILE]\n"
      "       quorvelx --self-test OUT.png [FILE]\n"
      "FILE is a song (.sng) or MIDI file (.mid, .kar); without it DEFAULT.SNG is\n"
      "loaded from the settings folder or beside the program when there is one.\n"
      "--screenshot paints the window off screen with that file and exits;\n"
      "--view opens the event list of the current track, the tempo track\n"
      "editor or the signature track editor first.\n"
      "--self-test starts normally, saves a picture of the window and quits\n"
      "through the Quit command, answering every question with its default.\n"
      "Settings: $QUORVEL_SETTINGS, else $XDG_CONFIG_HOME/quorvel/QUORVELX.SET.\n"
      "For headless work use the qvx command (qvx --help).\n",
      out);
}

// True when Qt will find a screen; otherwise why not.
bool display_available(std::string& why) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string p = platform != nullptr ? platform : "";
  if (!p.empty() && p.rfind("xcb", 0) != 0 && p.rfind("wayland", 0) != 0) return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (p.rfind("wayland", 0) == 0 || (p.empty() && wayland != nullptr && *wayland != '\0' &&
                                     (display == nullptr || *display == '\0'))) {
    if (wayland != nullptr && *wayland != '\0') return true;
    why = "WAYLAND_DISPLAY is not set";
    return false;
  }
  if (display == nullptr || *display == '\0') {
    why = "DISPLAY is not set";
    return false;
  }
  // Qt ends the process when it cannot reach the X server; ask first.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  if (!ok) why = std::string("the X display ") + display + " does not answer";
  return ok;
}

std::string executable_folder(const char* argv0) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    std::string p(buf);
    return p.substr(0, p.find_last_of('/'));
  }
  std::string p = argv0;
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool save_picture(QWidget* w, const std::string& out) {
  const QPixmap picture = w->grab();
  if (!picture.save(QString::fromStdString(out), "PNG")) {
    std::fprintf(stderr, "quorvelx: cannot write %s\n", out.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot, self_test, file, view;
  int zoom = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    if (a == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (a == "--self-test" && i + 1 < argc) {
      self_test = argv[++i];
    } else if (a == "--view" && i + 1 < argc) {
      view = argv[++i];
      if (view != "event" && view != "grid" && view != "tempo" && view != "signature") {
        std::fputs("quorvelx: --view takes event, grid, tempo or signature\n", stderr);
        return 2;
      }
    } else if (a == "--zoom" && i + 1 < argc) {
      char* end = nullptr;
      const long z = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || z < 1 || z > 8) {
        std::fputs("quorvelx: --zoom takes 1 to 8 (the Zoom Program menu's steps)\n", stderr);
        return 2;
      }
      zoom = static_cast<int>(z) - 1;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorvelx: unknown option '%s'\n", a.c_str());
      usage(stderr);
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fputs("quorvelx: one file at a time\n", stderr);
      return 2;
    }
  }
  if (!view.empty() && screenshot.empty()) {
    std::fputs("quorvelx: --view goes with --screenshot\n", stderr);
    return 2;
  }
  if (!screenshot.empty() && !self_test.empty()) {
    std::fputs("quorvelx: --screenshot and --self-test exclude each other\n", stderr);
    return 2;
  }

  std::string why;
  if (!display_available(why)) {
    if (screenshot.empty()) {
      std::fprintf(stderr,
                   "quorvelx: no display (%s): run it in a desktop session, or with QT_QPA_PLATFORM=offscreen "
                   "for a window without a screen; the qvx command works without one\n",
                   why.c_str());
      return 1;
    }
    // A screenshot needs no screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvel"));
  QApplication::setDesktopFileName(QStringLiteral("quorvel"));
  QApplication::setDoubleClickInterval(250);

  ProgramOptions options;
  options.start_song = file.empty() ? std::string() : QDir::current().absoluteFilePath(QString::fromStdString(file)).toStdString();
  options.program_folder = executable_folder(argv[0]);
  options.zoom_step = zoom;

  if (!screenshot.empty()) {
    UnattendedUi ui(true);
    options.single_instance = false;
    options.read_settings = false;
    options.write_settings = false;
    if (zoom < 0) options.zoom_step = 3;
    Program program(options, document_engine_seam(), ui);
    if (!program.start()) return 1;
    MainWindow* w = program.window();
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    const bool loaded = file.empty() || w->song_name() != "UNTITLED.SNG";
    bool opened = true;
    if (!view.empty()) {
      const int command = view == "event" ? 3213 : view == "grid" ? 3214 : view == "tempo" ? 3203 : 3204;
      opened = w->dispatch(command) && w->work_view() != nullptr;
      if (!opened) std::fprintf(stderr, "quorvelx: the %s editor did not open\n", view.c_str());
    }
    const bool saved = save_picture(w, screenshot);
    program.shut_down();
    if (!loaded) std::fprintf(stderr, "quorvelx: %s was not loaded\n", file.c_str());
    return saved && loaded && opened ? 0 : 1;
  }

  QtUi interactive;
  UnattendedUi unattended(true);
  Ui& ui = self_test.empty() ? static_cast<Ui&>(interactive) : static_cast<Ui&>(unattended);
  Program program(options, library_engine_seam(), ui);
  if (!program.start()) return 1;
  MainWindow* w = program.window();
  w->show();
  bool picture_ok = true;
  if (!self_test.empty()) {
    // After the first ticks (the start-up checks) have run.
    QTimer::singleShot(500, w, [&] {
      picture_ok = save_picture(w, self_test);
      w->dispatch(1);
    });
  }
  const int rc = QApplication::exec();
  const bool settings_ok = program.shut_down();
  if (rc != 0) return rc;
  return settings_ok && picture_ok ? 0 : 1;
}
