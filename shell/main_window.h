#pragma once
// The main window: the menu bar, the button bar and the track-list scroll
// bar over a plane into which everything else is painted by regions; the
// 50 ms UiTimer that drains the engine's messages, runs the mouse actions
// and follows the engine; the command dispatch of every menu item,
// accelerator and button; and the file commands with their dialogs.

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editors/dialogs/editor_dialogs.h"
#include "editors/frame.h"
#include "engine/engine_state.h"
#include "files/file_kind.h"
#include "files/messages.h"
#include "files/patch_names.h"
#include "files/settings_file.h"
#include "files/song_devices.h"
#include "files/song_file.h"
#include "processing/state.h"
#include "shell/commands.h"
#include "shell/dialogs/dialog_memory.h"
#include "shell/layout.h"
#include "shell/midi_setup.h"
#include "shell/paint.h"
#include "shell/track_list.h"
#include "shell/transport.h"
#include "shell/ui.h"
#include "shell/value_rules.h"
#include "shell/work_view.h"

class QAction;
class QMenu;
class QPushButton;
class QScrollBar;
class QTimer;
class QDialog;

namespace qvx::mixer {
struct MixerSession;
}  // namespace qvx::mixer

namespace qvx::shell {

class HelpViewer;
struct FieldEnv;
class MemorySetupDialog;
class MidiSetupDialog;
class Plane;
struct MemorySetupValues;

// What the window works with; the program keeps it alive for the window's life.
struct ShellContext {
  EngineState* s = nullptr;
  Settings* settings = nullptr;
  PatchNames* patches = nullptr;
  Ui* ui = nullptr;
  std::string settings_path;   // where the settings file is read and written
  std::string program_folder;  // DEFAULT.SNG and help/ are looked for beside the program too
  std::string help_folder;     // "" = found from the program folder
  std::string start_song;      // the command line's file, "" for DEFAULT.SNG
  // The millisecond clock of the mouse model (tests give their own).
  std::function<std::uint32_t()> clock_ms;
  // Hands a returned MIDI input buffer back to the input, when the engine
  // offers a way to; null: the buffer stays marked done.
  std::function<void(int)> return_input_buffer;
  // The editors' text, system-exclusive and tempo processing boxes; null:
  // the real dialogs (tests give scripted ones).
  editors::EditorDialogs* editor_dialogs = nullptr;
};

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(ShellContext& ctx);
  ~MainWindow() override;

  // --- commands -------------------------------------------------------------
  // Runs the command when it is enabled; false when it is greyed or unknown.
  bool dispatch(int id);
  bool command_enabled(int id) const;
  QAction* action_for(int id) const;
  QPushButton* button_for(int id) const;
  QMenu* popup_menu(const char* name) const;

  // --- the UiTimer's work (every 50 ms; tests call it directly) -------------
  void tick();

  // --- state shown and kept -------------------------------------------------
  EngineState& state() const { return *ctx_.s; }
  const RegionTree& regions() const { return tree_; }
  const Units& units() const { return units_; }
  const Fonts& fonts() const { return fonts_; }
  Plane* plane() const { return plane_; }
  int zoom_step() const { return units_.zoom; }
  int track_scroll() const { return track_scroll_; }
  const std::string& song_name() const { return song_name_; }
  const std::string& song_path() const { return song_path_; }
  const std::vector<std::string>& recent_files() const { return recent_; }
  SongSettings& song_settings() { return song_settings_; }
  ViewMode view() const { return view_.mode; }
  EditorKind editor_kind() const { return view_.editor; }
  // The view hosted in the work area (an editor), or null in the arrange view.
  WorkView* work_view() const { return work_view_.get(); }
  // The port the mixer shows (and shows again when it opens).
  int mixer_port() const;
  Transport& transport() { return transport_; }
  ProcessingState& processing() { return processing_; }
  // The track of the quantize pop-up (the row it opened on).
  int quantize_popup_track() const { return quant_track_; }
  // A track drag under way: the dragged track, or -1.
  int dragged_track() const { return drag_.active ? drag_.track : -1; }
  const std::array<Meter, kTracks>& meters() const { return meters_; }
  const Meter& input_meter() const { return input_meter_; }
  HelpViewer* help_viewer() const { return help_.get(); }
  // True when closing would lose changes made since the last load or save.
  bool song_modified() const;
  // Editing code that changes the song outside the chains and tables the
  // fingerprint covers says so here.
  void mark_song_changed() { changed_ = true; }
  // The settings as they are now (window frame, zoom, recent files,
  // preferences, the engine's fields), for the settings file.
  void store_settings() const;

  // --- painting and mouse, from the plane -----------------------------------
  void paint_plane(QPainter& p, const QRect& dirty);
  void mouse_pressed(int button, int x, int y, Qt::KeyboardModifiers mods);
  void mouse_released(int button, int x, int y, Qt::KeyboardModifiers mods = {});
  void mouse_moved(int x, int y);
  void mouse_double_clicked(int x, int y, Qt::KeyboardModifiers mods);
  bool key_pressed(int key, Qt::KeyboardModifiers mods, bool repeat);
  bool key_released(int key, Qt::KeyboardModifiers mods);

  // --- command handlers (the table's) ---------------------------------------
  void cmd_load_song(int);
  void cmd_save_song(int);
  void cmd_load_midi(int);
  void cmd_save_midi(int);
  void cmd_load_pattern(int);
  void cmd_save_pattern(int);
  void cmd_load_track(int);
  void cmd_save_track(int);
  void cmd_load_sysex(int);
  void cmd_clear_song(int);
  void cmd_quit(int);
  void cmd_recent(int id);
  void cmd_help(int id);
  void cmd_about(int);
  void cmd_full_volume(int);
  void cmd_default_window(int);
  void cmd_zoom(int id);
  void cmd_preference(int id);
  void cmd_switch(int id);
  void cmd_sync(int id);
  // Sets the sync source from the menu, MIDI Setup or the settings (at the
  // start); says why when the JACK transport cannot be led, and at the start
  // then plays by the internal clock.
  void choose_sync_source(SyncSource source, bool at_start);
  void cmd_quantize(int id);
  void cmd_undo(int id);
  // The track functions without a dialog of their own, on the current track.
  void cmd_change_speed(int id);
  void cmd_check_track(int);
  void cmd_freeze(int id);
  // The track functions with a dialog (shell/main_window_dialogs.cpp).
  void cmd_quantize_settings(int);
  void cmd_user_speed(int);
  void cmd_copy_track(int);
  void cmd_copy_pattern(int);
  void cmd_copy_segment(int id);
  void cmd_event_filter(int id);
  void cmd_modify_track(int);
  void cmd_push_track(int);
  void cmd_mirror(int);
  void cmd_note_length(int);
  void cmd_measures(int id);
  // The open track functions without a dialog (shell/main_window_functions.cpp).
  void cmd_reverse(int);
  void cmd_check_overlap(int);
  void cmd_mixdown(int);
  void cmd_remix(int id);
  // What the dialogs remember between openings.
  DialogMemory& dialog_memory() { return dialog_memory_; }
  // MIDI Setup (shell/main_window_setup.cpp): the dialog, then its OK's
  // steps; true when it was confirmed.
  void cmd_midi_setup(int);
  bool open_midi_setup();
  // The dialog over these device lists, opened with the values of now (the
  // screenshot shows it without running it).
  std::unique_ptr<MidiSetupDialog> midi_setup_dialog(const std::vector<platform::DeviceInfo>& outputs,
                                                     const std::vector<platform::DeviceInfo>& inputs);
  // Memory Setup: the event memory and the timer interval of the next start.
  void cmd_memory_setup(int);
  // The settings dialog of a command (Memory Setup 3112, Overall Settings
  // 3201, Internal Recording 3205, Note Pad 3207) with the values of now,
  // not run (the commands run it; the screenshot shows it); null for others.
  std::unique_ptr<QDialog> settings_dialog(int command);
  // Overall Settings: input filters, remap, thru, click, value buttons.
  void cmd_overall_settings(int);
  // Internal Recording: which port's output the next recording takes.
  void cmd_internal_recording(int);
  // The Note Pad: the song's text.
  void cmd_note_pad(int);
  // The chosen devices that are not here yet, which bind when they appear.
  const PendingDevices& pending_devices() const { return pending_; }
  // The ports (bits 0-3) and the input (bit 4) whose chosen device is not there.
  std::uint8_t missing_devices() const;
  // Entering and leaving the editors (Edit menu, Event button), and the
  // commands of the hosted view's own buttons (shell/main_window_views.cpp).
  void cmd_editor(int id);
  void cmd_mixer(int id);
  void cmd_view_button(int id);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct MouseTracker {
    bool left_held = false, right_held = false;
    bool left_pressed = false, right_pressed = false;
    std::uint32_t left_time = 0, right_time = 0;
    int hold_ticks = 0;
    std::uint32_t hold_start = 0;
    bool wait_release = false;  // an action that must not repeat waits for the buttons to go up
    int x = 0, y = 0;
    Qt::KeyboardModifiers mods;
  };
  // Region handlers of the arrange view.
  using RegionClick = void (MainWindow::*)(const Click&);
  struct RegionAction {
    int id;
    RegionClick click;
    RegionClick double_click;
    bool one_shot;  // the action runs once per press, then waits for the release
  };
  static const std::vector<RegionAction>& arrange_actions();
  const RegionAction* arrange_action(int region_id) const;
  bool has_double_click_action(int region_id) const;

  void build_menus();
  void rebuild_recent_menu();
  void update_command_states();
  void apply_zoom(int step);
  // The menu bar and every menu of the window in `font`.
  void set_menu_font(const QFont& font);
  void place_children();
  // The plane inside its holder, its top `plane_top_` rows above the
  // holder's top (out of sight).
  void place_plane();
  void set_window_frame(int x, int y, int w, int h);
  QSize minimum_window_size() const;
  void set_title(const std::string& name);
  void invalidate();
  void invalidate_region(int id);
  void refuse_recording(bool from_mouse);
  bool refused_while_recording();
  Answer ask(const std::string& text, Icon icon, Buttons buttons, Answer default_button);
  void show_message(const FileMessage& m);
  // A file operation's refusal or failure, with the file and the reason.
  void show_result(const FileResult& r, const std::string& path = {}, bool saving = false);
  void show_messages(const std::vector<FileMessage>& messages);

  // Engine messages and the tick's parts.
  void drain_engine_messages();
  void mouse_work();
  void arrange_tick();
  void click_action(const Click& c);
  // Clears every button flag; `wait_release`: nothing acts until the buttons are up.
  void reset_mouse(bool wait_release);
  void double_click_action(const Click& c);

  // Start-up song and file flows.
  void open_start_song();
  // `bind_devices`: the ports the song names devices for move to them (not
  // for the start-up song: at start-up the settings file's devices stand).
  bool load_song_path(const std::string& path, bool from_dialog, bool bind_devices = true);
  // The song's devices bound, after its load; what to say of those that
  // are not here ("" when all went well).
  std::string bind_devices_of_song();
  bool import_midi(const std::string& path, bool ask_questions, bool from_dialog);
  bool save_song_dialog();
  // Before the song is closed, replaced or cleared: a changed song gets the
  // save question. False when the user cancels it or the save's dialog.
  bool song_may_be_replaced();
  void after_song_loaded(const std::string& path);
  void add_recent_file(const std::string& path);
  std::string dialog_directory(int slot) const;
  void remember_directory(int slot, const std::string& path);
  void rewind_to_start();
  void stop_transport();
  // The song tempo to the engine (after a load or Clear Song).
  void send_song_tempo();
  void take_fingerprint();

  // Arrange view clicks.
  // The button that increases values (the song may swap them).
  int up_button() const;
  // A position field's value stepped by where the click lands in it.
  // The signature of the step is the one at `signature_at` (default: the
  // current row's start).
  std::int32_t step_position_field(const Click& c, int region_id, std::int32_t value, std::int32_t lo,
                                   std::int32_t hi, std::optional<int> neutral = std::nullopt,
                                   std::optional<std::int32_t> signature_at = std::nullopt);
  static QRect qrect_of(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
  // The last part of a path, as messages name a file.
  static std::string file_name_of(const std::string& path);
  void click_row_transpose(const Click& c);
  void click_row_pattern(const Click& c);
  void click_row_bar(const Click& c);
  void click_row_length(const Click& c);
  void click_row_pickup(const Click& c);
  void click_next_row(const Click& c);
  void click_prev_row(const Click& c);
  void click_delete_row(const Click& c);
  void click_insert_row(const Click& c);
  void click_row_mutes(const Click& c);
  void click_parallel_mute(const Click& c);
  void click_pattern_number(const Click& c);
  void double_click_row_transpose(const Click& c);
  void double_click_row_pattern(const Click& c);
  void double_click_row_name(const Click& c);
  void double_click_pattern_name(const Click& c);
  void double_click_pattern_number(const Click& c);
  void edit_pattern_name();
  void after_arrangement_edit(int result_edit);
  void choose_pattern(int pattern);
  void choose_track(int track);
  void scroll_tracks(int position);
  int arrangement_line_at(int y) const;
  std::optional<int> typed_number(int region_id, const std::string& initial, int max_chars);
  std::optional<std::string> typed_text(const QRect& field, const std::string& initial, int max_chars);

  // Transport (shell/main_window_transport.cpp).
  TransportPrefs transport_prefs() const;
  // Shows a refusal or warning of the transport, the track list or a track
  // function; `from_mouse`: a held button does not repeat it.
  void tell(const Message* m, bool from_mouse = false);
  void tell(const ProcResult& r, bool from_mouse = false);
  ProcessContext processing_context();
  void transport_tick();
  void update_switch_buttons();
  void report_devices();
  void click_play(const Click& c);
  void click_stop(const Click& c);
  void click_pause(const Click& c);
  void click_forward(const Click& c);
  void click_rewind(const Click& c);
  void click_song_mode(const Click& c);
  void click_record(const Click& c);
  void click_drop_in(const Click& c);
  void click_thru(const Click& c);
  // Record in replace or overdub mode, with its questions and the commit's report.
  void start_recording_from(bool replace);
  // Shift: the recording replaces the current track from here on.
  void drop_in_or_out(bool replace_from_here = false);
  // Shows what the commit of a recording reported, when there was one.
  void show_commit();
  void click_position(const Click& c);
  void click_left_locator(const Click& c);
  void click_right_locator(const Click& c);
  void click_tempo(const Click& c);
  void click_signature(const Click& c);
  void click_groove(const Click& c);
  void double_click_position(const Click& c);
  void double_click_tempo(const Click& c);
  void double_click_signature(const Click& c);
  void double_click_groove(const Click& c);
  std::optional<std::int32_t> typed_position(int region_id, std::int32_t now);
  void bar_step(int direction, int bars);
  void memory_key(int n, bool shift);

  // Track list (shell/main_window_tracks.cpp).
  int track_row_at(int y) const;
  void click_track_column(const Click& c);
  void double_click_track_column(const Click& c);
  void click_track_name(const Click& c);
  void double_click_track_name(const Click& c);
  void open_quantize_popup(int x, int y);
  void edit_track_name(int track);
  void delete_current_track();
  void toggle_current_track_mute();
  void after_track_change();
  void drag_tick(bool held);
  void drag_moved(int x, int y);
  // Where the dragged row's frame is drawn.
  Rect drag_frame() const;
  void drop_drag(int x, int y, Qt::KeyboardModifiers mods);
  void meters_tick();

  // MIDI devices (shell/main_window_setup.cpp): what waits binds once it
  // appears; called from the tick.
  void bind_waiting_devices();
  // After a song's devices were bound: the ports it moved wait no more, and
  // those whose device is not here wait for it. True when one waits now.
  bool take_song_devices_waiting(const SongDeviceReport& r);
  std::unique_ptr<MemorySetupDialog> memory_setup_dialog();
  // What runs now, and what the next start takes.
  MemorySetupValues memory_now() const;
  MemorySetupValues memory_next() const;
  // Opens the help viewer at a context's page (the dialogs' Help buttons).
  void show_help_context(int context);
  // The hosted view (shell/main_window_views.cpp).
  class Host;
  bool open_editor(EditorKind kind);
  // The mixer in the work area (button Mixer, key J); its port and
  // snapshot slot stay while it is hidden.
  bool open_mixer();
  // Opens the help viewer (made at the first use) at `page`, in front.
  void show_help_page(const std::string& page);
  void refresh_record_state();
  void close_editor();
  void show_view_layout();
  void update_view_buttons();
  void view_tick(int button_code);
  static bool transport_region(int id);

  // Track functions (shell/main_window_functions.cpp).
  using TrackFunction = std::function<ProcResult(ProcessContext&, int pattern, int track)>;
  // Runs f on the current pattern and track with the wait cursor from the
  // question's OK to the end, shows what it reports, and redraws the track
  // list after a change.
  ProcResult run_on_current_track(const TrackFunction& f);

  // Track function dialogs (shell/main_window_dialogs.cpp).
  // What a dialog's fields are drawn with; `positions`: the dialog shows
  // position fields, so the display offsets are chosen (which may ask).
  FieldEnv field_env(bool positions);
  // Runs a dialog's operation with the wait cursor (the arrow for its
  // questions), shows what it reports, and follows the current pattern and
  // track it leaves.
  ProcResult run_dialog_function(const std::function<ProcResult(ProcessContext&)>& f);
  // The refusal of a track function on the current track before its dialog
  // opens, shown; true when refused.
  bool refuse_dialog(bool needs_data);

  ShellContext& ctx_;
  SongSettings song_settings_;
  View view_;
  Transport transport_;
  ProcessingState processing_;
  DialogMemory dialog_memory_;
  // The bar-step keys (Numpad - and +) held down: the region shows pressed.
  bool bar_key_down_[2] = {false, false};
  int quant_track_ = 0;
  struct TrackDrag {
    bool pending = false;  // the button went down on a name: a drag if it stays down
    bool active = false;
    int track = 0;
    std::uint32_t since = 0;
    int x = 0, y = 0;      // where the pointer is
    int grab = 0;          // the pointer's distance from the row's left edge
  };
  TrackDrag drag_;
  std::array<Meter, kTracks> meters_{};
  Meter input_meter_;
  std::uint8_t devices_shown_ = 0;
  PendingDevices pending_;
  // Memory Setup's choices for the next start; 0 = as now.
  int units_next_ = 0;
  int timer_next_ = 0;
  int pending_round_ = 0;
  std::uint32_t changes_seen_ = 0;  // the MIDI system's port changes at the last look
  std::uint8_t missing_shown_ = 0;
  std::string song_path_;
  std::string song_name_ = "UNTITLED.SNG";
  std::vector<std::string> recent_;
  Units units_;
  Fonts fonts_;
  RegionTree tree_;
  Plane* plane_ = nullptr;
  QWidget* plane_holder_ = nullptr;  // the central widget: shows the plane from `plane_top_` down
  int plane_top_ = 0;
  QScrollBar* scroll_ = nullptr;
  QTimer* timer_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<int, QPushButton*> buttons_;
  std::map<std::string, QMenu*> popups_;
  QMenu* file_menu_ = nullptr;
  std::vector<QAction*> recent_actions_;
  QAction* recent_separator_ = nullptr;
  std::unique_ptr<HelpViewer> help_;
  MouseTracker mouse_;
  ValueStepper stepper_;
  TextCache text_cache_;
  int track_scroll_ = 0;
  int held_region_ = region::kNone;
  bool first_tick_ = true;
  bool first_about_ = true;
  bool changed_ = false;
  std::uint64_t saved_fingerprint_ = 0;
  std::int32_t shown_position_ = -1;
  int shown_row_ = -1;
  bool in_tick_ = false;
  std::unique_ptr<editors::EditorMemory> editor_memory_;
  std::unique_ptr<editors::EditorDialogs> own_editor_dialogs_;
  std::unique_ptr<ViewHost> host_;
  std::unique_ptr<WorkView> work_view_;
  std::unique_ptr<mixer::MixerSession> mixer_session_;
};

}  // namespace qvx::shell
