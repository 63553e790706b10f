#include "shell/program.h"

#include <cstdio>
#include <filesystem>

#include "engine/program_start.h"
#include "model/pool.h"
#include "shell/single_instance.h"

namespace qvx::shell {

namespace {
// The engine's start error for an event pool it cannot have.
constexpr std::uint16_t kNoPoolError = 2;
}  // namespace

Program::Program(ProgramOptions options, EngineSeam seam, Ui& ui)
    : options_(std::move(options)), seam_(std::move(seam)), ui_(ui) {}

Program::~Program() { shut_down(); }

bool Program::start() {
  if (options_.single_instance) {
    instance_ = std::make_unique<SingleInstance>(options_.lock_folder);
    if (!instance_->acquire()) {
      ui_.message(nullptr, "QUORVEL is already running!", Icon::warning, Buttons::ok, Answer::ok);
      return false;
    }
  }
  EngineState* s = seam_.state();
  ctx_.s = s;
  ctx_.settings = &settings_;
  ctx_.patches = &patches_;
  ctx_.ui = &ui_;
  ctx_.settings_path = options_.settings_path.empty() ? default_settings_path() : options_.settings_path;
  ctx_.program_folder = options_.program_folder;
  ctx_.help_folder = options_.help_folder;
  ctx_.start_song = options_.start_song;
  ctx_.return_input_buffer = seam_.return_input_buffer;
  ctx_.clock_ms = options_.clock_ms;
  ctx_.editor_dialogs = options_.editor_dialogs;

  set_program_defaults(*s);
  set_engine_midi_api(*s, platform::default_midi_api());
  if (options_.read_settings) {
    settings_read_ = read_settings_file(ctx_.settings_path, settings_);
    // The file is ours but unusable: the defaults stand, and it is rewritten
    // at exit. Said on the terminal; the program itself stays silent here.
    if (settings_read_.status == SettingsRead::damaged || settings_read_.status == SettingsRead::extension_dropped)
      std::fprintf(stderr, "quorvelx: the settings file %s is damaged (%s); %s\n", ctx_.settings_path.c_str(),
                   settings_read_.detail.c_str(),
                   settings_read_.status == SettingsRead::damaged ? "the defaults are used"
                                                                  : "its extension entries are dropped");
  }
  if (options_.zoom_step >= 0) settings_.zoom_step = static_cast<std::int16_t>(options_.zoom_step);
  apply_settings_to_engine(settings_, *s);

  const std::string config = settings_folder(ctx_.settings_path);
  std::vector<std::string> folders = {config + "/patches"};
  if (!options_.program_folder.empty()) folders.push_back(options_.program_folder + "/patches");
  for (const std::string& m : load_patch_names(patches_, folders))
    ui_.message(nullptr, m, Icon::warning, Buttons::ok, Answer::ok);

  const std::uint16_t code = seam_.init();
  engine_started_ = true;
  if (code != 0 || !program_engine_start(*s)) {
    ui_.message(nullptr, engine_start_error(code != 0 ? code : kNoPoolError), Icon::warning, Buttons::ok, Answer::ok);
    seam_.cleanup();
    engine_started_ = false;
    free_patch_names(patches_);
    shut_ = true;
    return false;
  }
  take_device_names_from_engine(*s, settings_);
  // The library read the SoundFont's name at its start; the settings' text
  // it pointed into moves when entries change (MIDI Setup).
  s->soundfont = nullptr;
  s->clock_out_shift = settings_.clock_out_shift;
  window_ = std::make_unique<MainWindow>(ctx_);
  return true;
}

bool Program::shut_down() {
  if (shut_) return true;
  shut_ = true;
  bool written = true;
  if (window_) {
    // Closed through the save question, or still open (a test ending).
    if (window_->isVisible()) window_->close();
    window_->store_settings();
    if (options_.write_settings) {
      const SettingsWriteResult r = write_settings_file(ctx_.settings_path, settings_);
      if (!r.ok) {
        written = false;
        ui_.message(nullptr, r.error + "\nYour settings of this session are not kept; nothing else is lost.",
                    Icon::warning, Buttons::ok, Answer::ok);
      }
    }
    window_.reset();
  }
  if (engine_started_) seam_.cleanup();
  engine_started_ = false;
  free_patch_names(patches_);
  instance_.reset();
  return written;
}

namespace {

// A song model with the engine's start values, tables and pool but no
// devices, timer or message ring.
struct DocumentEngine {
  EngineState state;
  std::unique_ptr<SongTables> tables;
};

}  // namespace

EngineSeam document_engine_seam() {
  auto doc = std::make_shared<DocumentEngine>();
  EngineSeam seam;
  seam.state = [doc] { return &doc->state; };
  seam.init = [doc]() -> std::uint16_t {
    EngineState& s = doc->state;
    set_start_values(s);
    doc->tables = std::make_unique<SongTables>();
    s.track_params = doc->tables->patterns;
    s.arrangement = &doc->tables->rows[1];
    return pool_create(s.pool) == 0 ? std::uint16_t{0} : kNoPoolError;
  };
  seam.cleanup = [doc] {
    pool_destroy(doc->state.pool);
    doc->tables.reset();
    doc->state.track_params = nullptr;
    doc->state.arrangement = nullptr;
  };
  return seam;
}

}  // namespace qvx::shell
