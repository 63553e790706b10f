// The main window's file commands: the song, MIDI, pattern, track and
// sysex loads and saves with their dialogs and questions, the remembered
// folders, the recent files and the window title.

#include <QDir>
#include <QScrollBar>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/halt.h"
#include "engine/locate.h"
#include "files/midi_export.h"
#include "mixer/mixer_core.h"
#include "files/midi_import.h"
#include "files/song_devices.h"
#include "files/song_document.h"
#include "files/sysex_file.h"
#include "files/track_files.h"
#include "processing/undo.h"
#include "shell/arrangement.h"
#include "shell/main_window.h"
#include "shell/song_snapshot.h"

namespace qvx::shell {

namespace fs = std::filesystem;

namespace {

// The file dialogs' kinds: filters, default extension.
constexpr FileDialogSpec kDialogs[] = {
    {0, "Load Song", "Song Files (*.SNG);;All Files (*)", "SNG"},
    {1, "Load MIDI / Karaoke File", "MIDI Files (*.MID);;KARAOKE Files (*.KAR);;All Files (*)", "MID"},
    {2, "Save MIDI File", "MIDI Files (*.MID);;All Files (*)", "MID"},
    {3, "Pattern", "Pattern Files (*.PAT);;All Files (*)", "PAT"},
    {4, "Track", "Track Files (*.TRK);;All Files (*)", "TRK"},
    {5, "Load Syx File", "Sysex Files (*.SYX)", "SYX"},
};

FileDialogSpec dialog_spec(int kind, const char* title = nullptr) {
  // The entry is copied, so another title leaves the table alone. Song, pattern and track files
  // use one entry for loading and saving and differ only in the title given; the clamp keeps the
  // index inside the table.
  FileDialogSpec s = kDialogs[std::clamp(kind, 0, 5)];
  if (title != nullptr) s.title = title;
  return s;
}

// A name typed without an extension gets the dialog's.
std::string with_extension(const std::string& path, const char* extension) {
  const fs::path p(path);
  // Only the last part of the path counts: "a.b/tune" gets the extension added, while "tune.v2"
  // already has one and stays as typed.
  if (p.has_extension()) return path;
  return path + "." + extension;
}

// The name with its last three characters replaced (the extension of an
// eight-dot-three name).
std::string replace_last_three(const std::string& name, const char* with) {
  // The dot comes from the name itself: "TUNE.SNG" with "MID" becomes "TUNE.MID". A name shorter
  // than three characters gets a dot and the extension added, so "ab" becomes "ab.MID".
  if (name.size() < 3) return name + "." + with;
  return name.substr(0, name.size() - 3) + with;
}


}  // namespace

std::string MainWindow::file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// --- file commands -----------------------------------------------------------------

bool MainWindow::song_may_be_replaced() {
  // True tells the caller it may go on and replace the song. The answer yes counts only when the
  // save succeeds: a cancelled file dialog or a failed write gives false, and the song stays.
  if (!song_modified()) return true;
  const Answer a =
      ask("Do you want to save your song before closing?", Icon::question, Buttons::yes_no_cancel, Answer::yes);
  if (a == Answer::cancel) return false;
  return a == Answer::no || save_song_dialog();
}

// An empty string, when folders are not to be remembered, means that no folder is proposed. The
// setting is looked at only here; remember_directory stores the folder either way.
std::string MainWindow::dialog_directory(int slot) const {
  if (ctx_.settings->remember_file_paths == 0) return {};
  return ctx_.settings->directories[static_cast<std::size_t>(slot)];
}

void MainWindow::remember_directory(int slot, const std::string& path) {
  ctx_.settings->directories[static_cast<std::size_t>(slot)] = fs::path(path).parent_path().string();
}

void MainWindow::add_recent_file(const std::string& path) {
  // A path already in the list keeps its place and the menu stays as it is. A new one goes to the
  // front, and the last entry drops out once there are more than kRecentMax.
  if (std::find(recent_.begin(), recent_.end(), path) != recent_.end()) return;
  recent_.insert(recent_.begin(), path);
  if (static_cast<int>(recent_.size()) > kRecentMax) recent_.resize(kRecentMax);
  rebuild_recent_menu();
}

// Opens the song named at the start or else the default song. Every way that ends without a loaded
// file leaves the window untitled; only a file the user named gets a message when it cannot be
// opened or is of neither kind.
void MainWindow::open_start_song() {
  std::string path = ctx_.start_song;
  const bool named = !path.empty();
  if (path.empty()) {
    // DEFAULT.SNG from the config folder, else beside the program.
    for (const fs::path& folder : {fs::path(settings_folder(ctx_.settings_path)), fs::path(ctx_.program_folder)}) {
      // With the error_code form a folder that cannot be read counts as having no such file,
      // instead of throwing.
      std::error_code ec;
      if (!folder.empty() && fs::is_regular_file(folder / "DEFAULT.SNG", ec)) {
        path = (folder / "DEFAULT.SNG").string();
        break;
      }
    }
    if (path.empty()) return;
  }
  const auto untitled = [this] {
    song_path_.clear();
    song_name_ = kUntitled;
    set_title(kUntitled);
  };
  // Opened only to learn whether the file can be read and, if not, the system's reason; the
  // loaders below open it again by its path.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    // The file the user named is said; a missing default song is not.
    const int why = errno;
    if (named) show_result(FileResult::failed(std::strerror(why)), path, false);
    return untitled();
  }
  std::fclose(probe);
  const FileKind kind = file_kind_of(path);
  if (kind == FileKind::song) {
    // At the start the file is not added to the recent files and the devices are not bound to the
    // ones the song names.
    if (load_song_path(path, false, false)) return;
  } else if (kind == FileKind::midi) {
    // No questions are asked here, so the import runs with the options import_midi starts with.
    if (import_midi(path, false, false)) return;
  } else if (named) {
    show_result(FileResult::failed("neither a song nor a MIDI file"), path, false);
  }
  untitled();
}

bool MainWindow::load_song_path(const std::string& path, bool from_dialog, bool bind_devices) {
  EngineState& s = *ctx_.s;
  // The loader works on a copy of the settings, so a failed load leaves the window's own as they
  // were.
  SongSettings loaded = song_settings_;
  const FileResult r = load_song(s, loaded, path);
  if (!r.ok()) {
    show_result(r, path, false);
    return false;
  }
  // Has to come before the devices are bound, because bind_devices_of_song reads song_settings_.
  song_settings_ = loaded;
  // Before the rewind, so that the chase reaches the devices the song plays on.
  const std::string unbound = bind_devices ? bind_devices_of_song() : std::string();
  after_song_loaded(path);
  if (from_dialog) add_recent_file(path);
  // Asked last, when the song is set up, named and rewound, so the message box does not hold up
  // any of that.
  if (!unbound.empty()) ask(unbound, Icon::warning, Buttons::ok, Answer::ok);
  return true;
}

std::string MainWindow::bind_devices_of_song() {
  // r.rebound has one bit for each port that moved. Below, those bits of devices_shown_ are taken
  // from devices_missing and the others stay: shown 0110, rebound 0010 and missing 0011 give 0100
  // | 0010 = 0110.
  const SongDeviceReport r = bind_song_devices(*ctx_.s, song_settings_);
  // A port that moved is not "back" or "missing": what was said of its old
  // device is past, and its new one has just opened.
  devices_shown_ = static_cast<std::uint8_t>((devices_shown_ & ~r.rebound) | (ctx_.s->devices_missing & r.rebound));
  // What the song names wins over what waited; what it names that is not
  // here waits for its device.
  const bool waits = take_song_devices_waiting(r);
  std::string text;
  // The lines are joined by line breaks, each ending in a full stop. When there are no lines and
  // nothing waits, the text stays empty, which load_song_path takes as nothing to say.
  for (const std::string& line : r.lines) text += (text.empty() ? "" : "\n") + line + ".";
  if (waits) text += "\nA port plays on the song's device as soon as that device appears.";
  return text;
}

void MainWindow::after_song_loaded(const std::string& path) {
  ProcessContext pc = processing_context();
  // The kept undo belongs to tracks of the song that has just been replaced.
  discard_track_undo(pc);
  // The quantize method stays as the user set it; strength and swing come from the song.
  processing_.quantize = quantize_settings_from_song(processing_.quantize.method, song_settings_.quantize_strength,
                                                     song_settings_.quantize_swing);
  send_song_tempo();
  song_path_ = path;
  song_name_ = file_name_of(path);
  set_title(song_name_);
  // Set before the scroll bar, so that track_scroll_ already holds 0 if the bar's change leads to
  // scroll_tracks.
  track_scroll_ = 0;
  scroll_->setValue(0);
  rewind_to_start();
  // Taken after the tempo and the rewind, so it describes the song as these steps leave it.
  take_fingerprint();
  invalidate();
}

bool MainWindow::import_midi(const std::string& path, bool ask_questions, bool from_dialog) {
  EngineState& s = *ctx_.s;
  MidiImportOptions o{true, false, true};
  if (ask_questions) {
    o.erase = ask("Erase old song before loading MIDI file?", Icon::question, Buttons::yes_no, Answer::yes) ==
              Answer::yes;
    // The old song has to be saved only if it is going to be erased. Cancelling that question
    // gives up the import with nothing changed.
    if (o.erase && !song_may_be_replaced()) return false;
    // The tempo questions matter only when the file is added to the song that is there, and the
    // second one only when tempo data is to be loaded at all.
    if (!o.erase) {
      o.load_tempo = ask("Do you want to load new tempo and signature data?", Icon::question, Buttons::yes_no,
                         Answer::yes) == Answer::yes;
      if (o.load_tempo)
        o.keep_old = ask("Do you want to keep old tempo and signature info?", Icon::question, Buttons::yes_no,
                         Answer::yes) == Answer::yes;
    }
  }
  // A file that breaks off half way has changed the song by then: it is
  // put back from this copy.
  const SongSnapshot before = take_song_snapshot(s);
  // The load rewrites song data the engine plays from, so it must be paused first. If it does not
  // pause, it is resumed as it was and the import ends before the song is touched.
  const Halt h = halt_engine(s);
  if (!h.paused) {
    resume_engine(s, h.was_running);
    show_message(kEngineNotPaused);
    return false;
  }
  const MidiImportResult r = load_midi_file(s, path, o);
  // Still halted: the engine never plays what the broken file left.
  const FileResult back = r.loaded ? FileResult::success() : restore_song_snapshot(s, before);
  resume_engine(s, h.was_running);
  // At this point the song is already restored and the engine runs again, so the messages can wait
  // for the user without holding it up.
  if (!r.loaded) {
    for (const FileMessage& m : r.messages) {
      // The system's reason under "Can't open the file!", as for the other files.
      if (std::strcmp(m.text, kFileCannotOpen.text) == 0 && !r.detail.empty())
        ask(std::string(m.text) + "\n" + file_name_of(path) + ": " + r.detail, Icon::error, Buttons::ok, Answer::ok);
      else
        show_message(m);
    }
    if (!back.ok()) {
      // What the file left stays; it is not the song of the title any more.
      show_result(back);
      song_path_.clear();
      song_name_ = kUntitled;
      set_title(kUntitled);
      changed_ = true;
    }
    invalidate();
    return false;
  }
  show_messages(r.messages);
  // Only a file that loads is worth offering again.
  if (from_dialog) add_recent_file(path);
  // Only an import that erased the old song gives the window a new path and title; an added file
  // leaves both as they are.
  if (o.erase) {
    song_path_ = path;
    // Without a song name in the result, the name is made from the path: "music/TUNE.MID" is shown
    // as "TUNE.SNG".
    song_name_ = file_name_of(r.song_file_name.empty() ? replace_last_three(path, "SNG") : r.song_file_name);
    set_title(song_name_);
    rewind_to_start();
  }
  send_song_tempo();
  // The imported material is not in a song file yet.
  changed_ = true;
  invalidate();
  return true;
}

void MainWindow::cmd_load_song(int) {
  if (refused_while_recording()) return;
  // The question comes before the file dialog, and the transport is stopped only once a file is
  // chosen, so cancelling either one lets it play on.
  if (!song_may_be_replaced()) return;
  const auto path = ctx_.ui->open_file(this, dialog_spec(0), dialog_directory(kDirSongLoad));
  if (!path) return;
  stop_transport();
  remember_directory(kDirSongLoad, *path);
  load_song_path(*path, true);
  invalidate();
}

bool MainWindow::save_song_dialog() {
  const auto chosen =
      ctx_.ui->save_file(this, dialog_spec(0, "Save Song"), dialog_directory(kDirSongSave), song_name_);
  // song_may_be_replaced relies on this false: a cancelled save must not let the old song be
  // replaced.
  if (!chosen) return false;
  const std::string path = with_extension(*chosen, "SNG");
  // The song remembers the devices its ports play on now.
  take_song_device_names(*ctx_.s, song_settings_);
  const FileResult r = save_song(*ctx_.s, song_settings_, path);
  if (!r.ok()) {
    // After a failed write the path, title, recent files and fingerprint stay as they were, so the
    // song does not pass for saved.
    show_result(r, path, true);
    return false;
  }
  remember_directory(kDirSongSave, path);
  song_path_ = path;
  song_name_ = file_name_of(path);
  set_title(song_name_);
  add_recent_file(path);
  take_fingerprint();
  return true;
}

void MainWindow::cmd_save_song(int) {
  if (refused_while_recording()) return;
  request_and_wait(*ctx_.s, ctx_.s->req_release_thru);
  save_song_dialog();
}

void MainWindow::cmd_load_midi(int) {
  if (refused_while_recording()) return;
  const auto path = ctx_.ui->open_file(this, dialog_spec(1), dialog_directory(kDirMidiLoad));
  if (!path) return;
  stop_transport();
  remember_directory(kDirMidiLoad, *path);
  // import_midi asks about the old song itself, since only its first answer tells whether that
  // song will be erased.
  import_midi(*path, true, true);
}

void MainWindow::cmd_save_midi(int) {
  if (refused_while_recording()) return;
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  // Read once, so that the check and the file written later concern the same pattern even though a
  // dialog lies between them.
  const int pattern = s.current_pattern;
  // The data check and the question come before the dialog.
  std::vector<std::uint8_t> probe;
  // A full export into memory whose bytes are not used further: it brings up the messages and
  // questions, so a pattern that cannot be exported is refused before the user picks a name.
  const MidiExportResult check = save_midi_bytes(s, pattern, probe, [this](const FileMessage& q) {
    return ask(q.text, Icon::warning, Buttons::yes_no, Answer::no) == Answer::yes;
  });
  if (!check.saved) {
    show_messages(check.messages);
    return;
  }
  const auto chosen = ctx_.ui->save_file(this, dialog_spec(2), dialog_directory(kDirMidiSave),
                                         replace_last_three(song_name_, "MID"));
  if (!chosen) return;
  const std::string path = with_extension(*chosen, "MID");
  // The questions were answered in the check above, so this second export takes yes for each of
  // them.
  const MidiExportResult r = save_midi_file(s, pattern, path, [](const FileMessage&) { return true; });
  if (!r.saved) {
    // The last message is taken as the reason, and the general text when there is none; the
    // system's own reason follows on a second line.
    std::string text = r.messages.empty() ? kFileCannotCreate.text : r.messages.back().text;
    if (!r.failure.empty()) text += "\n" + file_name_of(path) + ": " + r.failure;
    ask(text, Icon::error, Buttons::ok, Answer::ok);
    return;
  }
  show_messages(r.messages);
  remember_directory(kDirMidiSave, path);
  // Only the title changes. song_path_ and song_name_ still name the song file, so the next song
  // save proposes that name.
  set_title(file_name_of(path));
  add_recent_file(path);
}

void MainWindow::cmd_load_pattern(int) {
  if (refused_while_recording()) return;
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  const FileResult can = check_pattern_loadable(s, s.current_pattern);
  // Checked before the dialog, so that no file is chosen for a pattern that cannot take one.
  // Loading a track follows the same order.
  if (!can.ok()) return show_result(can);
  const auto path = ctx_.ui->open_file(this, dialog_spec(3, "Load Pattern"), {});
  if (!path) return;
  show_result(load_pattern_file(s, s.current_pattern, *path), *path, false);
  invalidate();
}

void MainWindow::cmd_save_pattern(int) {
  if (refused_while_recording()) return;
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  // The proposed name comes from the pattern's own name. If the user types another without an
  // extension, with_extension adds PAT again.
  const std::string proposed = proposed_file_name(pattern_of(s, s.current_pattern).name) + ".PAT";
  const auto chosen = ctx_.ui->save_file(this, dialog_spec(3, "Save Pattern"), {}, proposed);
  if (!chosen) return;
  const std::string path = with_extension(*chosen, "PAT");
  show_result(save_pattern_file(s, s.current_pattern, path), path, true);
}

void MainWindow::cmd_load_track(int) {
  if (refused_while_recording()) return;
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  const FileResult can = check_track_loadable(s, s.current_pattern, s.current_track);
  if (!can.ok()) return show_result(can);
  const auto path = ctx_.ui->open_file(this, dialog_spec(4, "Load Track"), {});
  if (!path) return;
  // The last argument tells show_result whether the file was being written: the loads pass false,
  // the saves true.
  show_result(load_track_file(s, s.current_pattern, s.current_track, *path), *path, false);
  invalidate();
}

void MainWindow::cmd_save_track(int) {
  if (refused_while_recording()) return;
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  // What cannot be saved is refused before a name is asked for.
  const FileResult can = check_track_savable(s, s.current_pattern, s.current_track);
  if (!can.ok()) return show_result(can);
  const std::string proposed = proposed_file_name(track_of(s, s.current_pattern, s.current_track).name) + ".TRK";
  const auto chosen = ctx_.ui->save_file(this, dialog_spec(4, "Save Track"), {}, proposed);
  if (!chosen) return;
  const std::string path = with_extension(*chosen, "TRK");
  show_result(save_track_file(s, s.current_pattern, s.current_track, path), path, true);
}

void MainWindow::cmd_load_sysex(int) {
  if (refused_while_recording()) return;
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  const auto path = ctx_.ui->open_file(this, dialog_spec(5), {});
  if (!path) return;
  // The sysex data goes to the current pattern and track. There is no check before the dialog
  // here, so a refusal would come from the load itself.
  show_result(load_sysex_file(s, s.current_pattern, s.current_track, *path), *path, false);
  invalidate();
}

void MainWindow::cmd_clear_song(int) {
  if (refused_while_recording()) return;
  // Cancel is the default of this question. The question about saving follows as a second stop,
  // and up to there nothing has been changed.
  if (ask("Erase all data in QUORVEL?", Icon::question, Buttons::ok_cancel, Answer::cancel) != Answer::ok) return;
  if (!song_may_be_replaced()) return;
  EngineState& s = *ctx_.s;
  stop_transport();
  const Halt h = halt_engine(s);
  // The song is cleared only while the engine is paused. If it does not pause, it is resumed as it
  // was and the song stays whole, though the transport has been stopped.
  if (!h.paused) {
    resume_engine(s, h.was_running);
    ask(kEngineBusyText, Icon::error, Buttons::ok, Answer::ok);
    return;
  }
  ProcessContext pc = processing_context();
  discard_track_undo(pc);
  (void)clear_song(s);
  send_song_tempo();
  s.song_mode = 0;
  s.cycle_on = 0;
  s.auto_punch = 0;
  s.internal_record_port = 0;
  s.song_row_index = 0;
  s.current_track = 0;
  song_settings_ = SongSettings{};
  // The method is reset too, whereas loading a song keeps the one the user chose.
  processing_.quantize = QuantizeSettings{};
  mixer::reset_mixer(s);
  // A failed locate is reported but does not end the command: the song is empty by now, so the
  // engine must still be resumed and the window brought up to date.
  if (!locate(s, kSongStart)) ask(kEngineBusyText, Icon::error, Buttons::ok, Answer::ok);
  resume_engine(s, h.was_running);
  transport_.song_replaced();
  track_scroll_ = 0;
  scroll_->setValue(0);
  song_path_.clear();
  song_name_ = kUntitled;
  set_title(kUntitled);
  // Comes last, so that the fingerprint is of the emptied song with its modes and mixer reset.
  take_fingerprint();
  invalidate();
}

void MainWindow::cmd_recent(int id) {
  if (refused_while_recording()) return;
  // An id below kRecentFirst wraps round to a huge index, so the one comparison below catches both
  // ends.
  const std::size_t index = static_cast<std::size_t>(id - kRecentFirst);
  if (index >= recent_.size()) return;
  // A copy, not a reference: saving the old song on the way can add an entry to recent_ and move
  // the others.
  const std::string path = recent_[index];
  EngineState& s = *ctx_.s;
  request_and_wait(s, s.req_release_thru);
  stop_transport();
  std::error_code ec;
  // Looked up once for both kinds of file. For a song the missing file is reported only after the
  // user agreed to erase the old one.
  const bool exists = fs::is_regular_file(path, ec);
  bool loaded = false;
  if (file_kind_of(path) == FileKind::song) {
    if (ask("Loading will erase old song!", Icon::question, Buttons::ok_cancel, Answer::ok) != Answer::ok) return;
    if (!exists) return (void)ask("File not found!", Icon::error, Buttons::ok, Answer::ok);
    if (!song_may_be_replaced()) return;
    loaded = load_song_path(path, false);
  } else {
    if (!exists) return (void)ask("File not found!", Icon::error, Buttons::ok, Answer::ok);
    loaded = import_midi(path, true, false);
    if (loaded) {
      song_path_ = path;
      // Set here even when the file was added to the old song. The title shows the MIDI file's
      // name, while a later save proposes the same name ending in SNG.
      song_name_ = replace_last_three(file_name_of(path), "SNG");
      set_title(file_name_of(path));
    }
  }
  // The program's working folder follows the file, but only after a load that succeeded.
  if (loaded) QDir::setCurrent(QString::fromStdString(fs::path(path).parent_path().string()));
  invalidate();
}

}  // namespace qvx::shell
