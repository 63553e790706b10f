#pragma once
// The program's start-up and shutdown around the main window, in order:
// single instance, the settings file, the patch names, the engine start
// with its errors, the window with the start-up song; at the end the
// settings file written and the engine cleaned up.

#include <functional>
#include <memory>
#include <string>

#include "files/patch_names.h"
#include "files/settings_file.h"
#include "shell/engine_seam.h"
#include "shell/main_window.h"
#include "shell/ui.h"

namespace qvx::editors {
class EditorDialogs;
}  // namespace qvx::editors

namespace qvx::shell {

class SingleInstance;

struct ProgramOptions {
  std::string start_song;      // the command line's file
  std::string settings_path;   // "" = default_settings_path()
  std::string program_folder;  // the executable's folder
  std::string help_folder;     // "" = found beside the program
  std::string lock_folder;     // "" = $XDG_RUNTIME_DIR
  bool single_instance = true;
  bool read_settings = true;
  bool write_settings = true;
  int zoom_step = -1;  // 0-7 overrides the settings' zoom
  std::function<std::uint32_t()> clock_ms;  // the mouse model's clock; empty: the system's
  editors::EditorDialogs* editor_dialogs = nullptr;  // the editors' boxes; null: the real dialogs
};

class Program {
 public:
  Program(ProgramOptions options, EngineSeam seam, Ui& ui);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The start-up up to the shown window. False when the program ends here
  // (a second instance, an engine that does not start); the reason was shown.
  bool start();
  MainWindow* window() const { return window_.get(); }
  // After the window closed: writes the settings file (a failure is shown)
  // and cleans the engine up. False when the settings could not be written.
  bool shut_down();

  Settings& settings() { return settings_; }
  const std::string& settings_path() const { return ctx_.settings_path; }
  const SettingsReadResult& settings_read() const { return settings_read_; }

 private:
  ProgramOptions options_;
  EngineSeam seam_;
  Ui& ui_;
  Settings settings_;
  SettingsReadResult settings_read_;
  PatchNames patches_;
  ShellContext ctx_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<MainWindow> window_;
  bool engine_started_ = false;
  bool shut_ = false;
};

// An engine seam over a song model without devices or timer, for the
// screenshot: the song loads and paints, nothing plays.
EngineSeam document_engine_seam();

}  // namespace qvx::shell
