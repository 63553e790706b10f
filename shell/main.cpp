// quorvelx: the Quorvel window.
//
//   quorvelx [FILE]                       start with a song or MIDI file (or DEFAULT.SNG)
//   quorvelx --screenshot OUT.png [--view VIEW] [--zoom N] [FILE]
//                                         paint the main window off screen into a PNG,
//                                         with an editor open on the current track
//                                         (event, grid, tempo, signature), the mixer
//                                         or a settings dialog open over it
//   quorvelx --self-test OUT.png [--open FILE2]... [FILE]
//                                         start normally, open each FILE2 through Load Song
//                                         or Load MIDI, save a picture of the shown window,
//                                         say what the song holds and quit through the Quit
//                                         command, answering every question with its default
//                                         (messages go to stderr); for automated checks

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_kind.h"
#include "platform/midi_api.h"
#include "shell/dialogs/midi_setup_dialog.h"
#include "shell/engine_seam.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/song_fingerprint.h"
#include "shell/ui.h"

namespace {

using namespace qvx::shell;

void usage(std::FILE* out) {
  std::fputs(
      "usage: quorvelx [FILE]\n"
      "       quorvelx --screenshot OUT.png [--view VIEW] [--zoom 1-8] [FILE]\n"
      "       quorvelx --self-test OUT.png [--open FILE2]... [FILE]\n"
      "FILE is a song (.sng) or MIDI file (.mid, .kar); without it DEFAULT.SNG is\n"
      "loaded from the settings folder or beside the program when there is one.\n"
      "--screenshot paints the window off screen with that file and exits;\n"
      "--view opens the event list or the grid of the current track, the tempo\n"
      "track editor or the signature track editor first (event, grid, tempo,\n"
      "signature), or the mixer (mixer), or paints a settings dialog over the\n"
      "window (midi-setup, memory-setup,\n"
      "overall-settings, internal-recording, note-pad).\n"
      "--self-test starts normally, opens each FILE2 with Load Song or Load MIDI,\n"
      "saves a picture of the window, prints what the song holds and quits\n"
      "through the Quit command, answering every question with its default.\n"
      "Settings: $QUORVEL_SETTINGS, else $XDG_CONFIG_HOME/quorvel/QUORVELX.SET.\n"
      "For headless work use the qvx command (qvx --help).\n",
      out);
}

// True when Qt will find a screen; otherwise why not.
bool display_available(std::string& why) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string p = platform != nullptr ? platform : "";
  // A prefix test, so "wayland-egl" counts as wayland. Another named platform, such as offscreen,
  // is taken to need no display; an empty variable counts as unset.
  if (!p.empty() && p.rfind("xcb", 0) != 0 && p.rfind("wayland", 0) != 0) return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Wayland is judged when it is named, or when nothing is named and only WAYLAND_DISPLAY is set;
  // with both variables set the X test below decides. The compositor itself is not contacted.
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
  // xcb_connect returns an object even when it fails, so the error is read from it and it is
  // disconnected in both cases.
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  if (!ok) why = std::string("the X display ") + display + " does not answer";
  return ok;
}

// Prefers the kernel's link to the running binary: a program found through PATH may have no slash
// in argv[0], which would give only ".".
std::string executable_folder(const char* argv0) {
  char buf[4096];
  // readlink writes no terminator, so one byte is held back for it.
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

// Runs over every pattern, so a track number with data in two patterns counts twice.
int tracks_with_data(const qvx::EngineState& s) {
  int n = 0;
  for (int p = 0; p < qvx::kPatterns; ++p)
    for (const qvx::TrackParams& t : s.track_params.load()[p].tracks) n += t.has_data.load() != 0 ? 1 : 0;
  return n;
}

// grab() renders the widget instead of copying the screen, so it also works for a window that
// never appears there. The format is PNG whatever the file name ends in.
bool save_picture(QWidget* w, const std::string& out) {
  const QPixmap picture = w->grab();
  if (!picture.save(QString::fromStdString(out), "PNG")) {
    std::fprintf(stderr, "quorvelx: cannot write %s\n", out.c_str());
    return false;
  }
  return true;
}

// The dialogs --view shows over the window, by the command that opens each.
constexpr const char* kViewNames = "midi-setup, memory-setup, overall-settings, internal-recording or note-pad";
// 0 means the name is no dialog. main relies on this both to check --view and to choose between a
// dialog and a work area view, so names such as event must not get a number here.
int view_command(const std::string& view) {
  if (view == "midi-setup") return 3101;
  if (view == "memory-setup") return 3112;
  if (view == "overall-settings") return 3201;
  if (view == "internal-recording") return 3205;
  if (view == "note-pad") return 3207;
  return 0;
}

// The window with a dialog over it, centred, in one picture as large as both.
QPixmap window_with_dialog(QWidget* window, QWidget* dialog) {
  const QPixmap under = window->grab();
  const QPixmap over = dialog->grab();
  const qreal ratio = under.devicePixelRatio();
  // Logical pixels; the 2 extra leave one on each side for the frame when the dialog is the
  // larger.
  const QSize logical = under.deviceIndependentSize().toSize().expandedTo(over.deviceIndependentSize().toSize() +
                                                                          QSize(2, 2));
  // Allocated in device pixels and then given the ratio, so the painter works in logical ones: at
  // ratio 2, 642 by 441 becomes 1284 by 882.
  QPixmap picture(logical * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(window->palette().color(QPalette::Window));
  QPainter p(&picture);
  p.drawPixmap(0, 0, under);
  const QSize o = over.deviceIndependentSize().toSize();
  const QPoint at((logical.width() - o.width()) / 2, (logical.height() - o.height()) / 2);
  p.setPen(window->palette().color(QPalette::Shadow));
  // A one-pixel pen covers one pixel more than the rectangle's size: a dialog 400 wide gets a
  // rectangle of 401 and an outline of 402, just around it.
  p.drawRect(QRect(at - QPoint(1, 1), o + QSize(1, 1)));
  p.drawPixmap(at, over);
  return picture;
}

}  // namespace

// Parses the command line, settles the display, then runs either the screenshot, which never
// enters the event loop, or the interactive program, of which the self-test is a variant. Returns
// 2 for a wrong command line and 1 when the display, the start or the requested output fails.
int main(int argc, char** argv) {
  std::string screenshot, self_test, file, view;
  std::vector<std::string> then_open;
  int zoom = -1;
  // An option that needs a value is matched only when an argument follows; as the last word it
  // ends up as an unknown option. The value is taken as it stands, even if it begins with a dash.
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
    } else if (a == "--open" && i + 1 < argc) {
      then_open.push_back(QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[++i])).toStdString());
    } else if (a == "--view" && i + 1 < argc) {
      view = argv[++i];
      if (view != "event" && view != "grid" && view != "tempo" && view != "signature" && view != "mixer" && view_command(view) == 0) {
        std::fprintf(stderr, "quorvelx: --view takes event, grid, tempo, signature, mixer, %s\n", kViewNames);
        return 2;
      }
    } else if (a == "--zoom" && i + 1 < argc) {
      char* end = nullptr;
      const long z = std::strtol(argv[++i], &end, 10);
      // The end pointer catches trailing text as in "3x"; an empty value yields 0 and fails the
      // range test.
      if (end == nullptr || *end != '\0' || z < 1 || z > 8) {
        std::fputs("quorvelx: --zoom takes 1 to 8 (the Zoom Program menu's steps)\n", stderr);
        return 2;
      }
      // The menu counts from 1, kZoomTable from 0: --zoom 4 gives step 3.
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
  // Combinations are checked after the loop so that options may come in any order.
  if (!view.empty() && screenshot.empty()) {
    std::fputs("quorvelx: --view goes with --screenshot\n", stderr);
    return 2;
  }
  if (!screenshot.empty() && !self_test.empty()) {
    std::fputs("quorvelx: --screenshot and --self-test exclude each other\n", stderr);
    return 2;
  }
  if (!then_open.empty() && self_test.empty()) {
    std::fputs("quorvelx: --open goes with --self-test\n", stderr);
    return 2;
  }

  std::string why;
  // Must precede QApplication, which reads QT_QPA_PLATFORM when constructed and ends the process
  // if it finds no display.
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
  // An empty name has to stay empty: absoluteFilePath would turn it into the current folder.
  options.start_song = file.empty() ? std::string() : QDir::current().absoluteFilePath(QString::fromStdString(file)).toStdString();
  options.program_folder = executable_folder(argv[0]);
  options.zoom_step = zoom;

  if (!screenshot.empty()) {
    // The options ask Program to leave the settings unread and unwritten, so that the user's own
    // do not shape the picture. Without --zoom it is made at step 3, "800*600", not at
    // kDefaultZoomStep.
    UnattendedUi ui(true);
    options.single_instance = false;
    options.read_settings = false;
    options.write_settings = false;
    if (zoom < 0) options.zoom_step = 3;
    Program program(options, document_engine_seam(), ui);
    if (!program.start()) return 1;
    MainWindow* w = program.window();
    // Set before show(), so that the window is laid out without appearing.
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    // A failed load is recognised by the song name still being the untitled one; without a file
    // there is nothing to check.
    const bool loaded = file.empty() || w->song_name() != "UNTITLED.SNG";
    bool opened = true;
    bool saved = false;
    if (view_command(view) != 0) {
      std::unique_ptr<QDialog> d;
      if (view == "midi-setup") {
        // The devices as the MIDI system lists them now (the screenshot has no engine).
        const auto service = qvx::platform::make_midi_service(qvx::platform::default_midi_api());
        d = w->midi_setup_dialog(service->output_devices(), service->input_devices());
      } else {
        d = w->settings_dialog(view_command(view));
      }
      // Shown with show(), since exec() would wait for someone to close the dialog.
      d->setAttribute(Qt::WA_DontShowOnScreen);
      d->show();
      saved = window_with_dialog(w, d.get()).save(QString::fromStdString(screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "quorvelx: cannot write %s\n", screenshot.c_str());
    } else {
      if (!view.empty()) {
        // The name was checked during parsing, so the last case can only be signature. 5209 is
        // also the id of the Mixer button.
        const int command = view == "event" ? 3213 : view == "grid" ? 3214 : view == "tempo" ? 3203 : view == "mixer" ? 5209 : 3204;
        // If the view is missing the picture is still saved, and the exit code reports the
        // failure.
        opened = w->dispatch(command) && w->work_view() != nullptr;
        if (!opened) std::fprintf(stderr, "quorvelx: the %s view did not open\n", view.c_str());
      }
      saved = save_picture(w, screenshot);
    }
    program.shut_down();
    if (!loaded) std::fprintf(stderr, "quorvelx: %s was not loaded\n", file.c_str());
    return saved && loaded && opened ? 0 : 1;
  }

  QtUi interactive;
  UnattendedUi unattended(true);
  // The casts give both objects their common base type, so that ui refers to one of them directly.
  // Both are declared before program and so outlive it.
  Ui& ui = self_test.empty() ? static_cast<Ui&>(interactive) : static_cast<Ui&>(unattended);
  Program program(options, library_engine_seam(), ui);
  if (!program.start()) return 1;
  MainWindow* w = program.window();
  w->show();
  bool picture_ok = true;
  if (!self_test.empty()) {
    // After the first ticks (the start-up checks) have run.
    QTimer::singleShot(500, w, [&] {
      // The captured locals stay alive because main is still inside exec() when this runs. Each
      // file is queued before the load command that asks for it.
      for (const std::string& f : then_open) {
        unattended.files_to_open.push_back(f);
        w->dispatch(qvx::file_kind_of(f) == qvx::FileKind::midi ? 1105 : 1101);
      }
      // Picture and report come before Quit, while the window and its song are still there.
      picture_ok = save_picture(w, self_test);
      std::printf("quorvelx: song %s, %d tracks with data, fingerprint %016llx\n", w->song_name().c_str(),
                  tracks_with_data(w->state()),
                  static_cast<unsigned long long>(song_fingerprint(w->state(), w->song_settings())));
      std::fflush(stdout);
      w->dispatch(1);
      // A close the save question kept open would wait for a user forever.
      if (w->isVisible()) {
        std::fputs("quorvelx: the window did not close\n", stderr);
        QApplication::exit(1);
      }
    });
  }
  const int rc = QApplication::exec();
  // Runs even when the event loop ended with an error, whose code then takes precedence over the
  // results here.
  const bool settings_ok = program.shut_down();
  if (rc != 0) return rc;
  return settings_ok && picture_ok ? 0 : 1;
}
