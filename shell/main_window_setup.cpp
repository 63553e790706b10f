// The main window's MIDI Setup and the devices that bind when they appear.

#include <QDialog>
#include <algorithm>

#include "platform/synth.h"
#include "engine/halt.h"
#include "shell/dialogs/internal_recording_dialog.h"
#include "shell/dialogs/memory_setup_dialog.h"
#include "shell/dialogs/midi_setup_dialog.h"
#include "shell/dialogs/note_pad_dialog.h"
#include "shell/dialogs/overall_settings_dialog.h"
#include "shell/help.h"
#include "shell/main_window.h"

namespace qvx::shell {

namespace {

// The contexts of the dialogs' help pages.
constexpr int kOverallSettingsHelp = 9;
constexpr int kMidiSetupHelp = 10;
constexpr int kMemorySetupHelp = 11;
constexpr int kInternalRecordingHelp = 13;
constexpr int kNotePadHelp = 16;
// Ticks of the UiTimer (50 ms) between two looks for a device that waits.
constexpr int kPendingRounds = 5;
// The same where the MIDI system tells of new ports: every 2 s.
constexpr int kToldRounds = 40;

const FileDialogSpec kSoundFontDialog{0, "Choose SoundFont", "SoundFonts (*.sf2 *.sf3);;All files (*)", ""};

}  // namespace

// The result, which tells whether the dialog was accepted, has no use in a menu command and is
// dropped.
void MainWindow::cmd_midi_setup(int) { (void)open_midi_setup(); }

// Builds the dialog without running it; open_midi_setup runs it and applies its values. Both
// device lists may be empty, since the names gathered below feed the dialog's lists too.
std::unique_ptr<MidiSetupDialog> MainWindow::midi_setup_dialog(const std::vector<platform::DeviceInfo>& outputs,
                                                              const std::vector<platform::DeviceInfo>& inputs) {
  const EngineState& s = *ctx_.s;
  const Settings& st = *ctx_.settings;
  const MidiSetupValues now = current_setup(s, st, pending_);
  // What the settings, the song and the ports name is listed, here or not.
  std::vector<std::string> named_out(now.out.begin(), now.out.end());
  // A port adds the name the settings keep for it, if there is one, and then the song's, which
  // goes in without a test and so may be empty.
  for (int p = 0; p < kPorts; ++p) {
    if (const std::string* n = settings_extension(st, settings_out_device_key(p))) named_out.push_back(*n);
    named_out.push_back(song_settings_.out_device_names[static_cast<std::size_t>(p)]);
  }
  std::vector<std::string> named_in{now.in, song_settings_.in_device_name};
  if (const std::string* n = settings_extension(st, kSettingsInDeviceKey)) named_in.push_back(*n);
  const SetupLists lists = setup_lists(outputs, inputs, named_out, named_in);

  // A null pointer means that the settings name no SoundFont; the dialog then gets an empty
  // string.
  const std::string* font = settings_extension(st, kSettingsSoundFontKey);
  // An empty result stands both for a cancelled file box and for a refused file, so the dialog
  // cannot tell the two apart; the refusal has been explained by then.
  auto choose_font = [this]() -> std::optional<std::string> {
    std::optional<std::string> file = ctx_.ui->open_file(this, kSoundFontDialog, {});
    if (!file) return std::nullopt;
    // Checked before it is taken; the synth loads it at the next start.
    if (const std::string why = platform::soundfont_problem(*file); !why.empty()) {
      ask("This SoundFont cannot be used: " + why + ".", Icon::warning, Buttons::ok, Answer::ok);
      return std::nullopt;
    }
    return file;
  };
  auto help = [this] { show_help_context(kMidiSetupHelp); };
  return std::make_unique<MidiSetupDialog>(this, lists, now, font != nullptr ? *font : std::string(), choose_font,
                                           help);
}

// False means that the dialog was not accepted and nothing was changed. True means only that it
// was accepted: messages of apply_setup do not turn it into false.
bool MainWindow::open_midi_setup() {
  EngineState& s = *ctx_.s;
  Settings& st = *ctx_.settings;
  std::vector<platform::DeviceInfo> outputs, inputs;
  // Without a binder both lists stay empty and the dialog still opens, on the names alone.
  if (s.device_binder != nullptr) s.device_binder->list_devices(outputs, inputs);
  const std::unique_ptr<MidiSetupDialog> d = midi_setup_dialog(outputs, inputs);
  MidiSetupDialog& dialog = *d;
  if (ctx_.ui->run_dialog(dialog) != QDialog::Accepted) return false;

  // The choice is only stored in the settings. Nothing here reloads the synth, hence the message.
  if (const std::optional<std::string>& chosen = dialog.chosen_soundfont()) {
    (void)set_settings_extension(st, kSettingsSoundFontKey, *chosen);
    ask("The synth plays the SoundFont " + *chosen + " from the next start of Quorvel on.", Icon::information,
        Buttons::ok, Answer::ok);
  }
  const MidiSetupValues chosen = dialog.values();
  // Called for a real change only, so accepting the dialog for another reason does not set the
  // same source again or repeat its error box. The false means that a failure here does not fall
  // back to the internal clock.
  if (chosen.sync_source != sync_source(s)) choose_sync_source(chosen.sync_source, false);
  const SetupOutcome outcome = apply_setup(s, st, pending_, chosen);
  // What was said of the devices left is past.
  devices_shown_ = s.devices_missing;
  // These boxes come after devices_shown_ is up to date, so report_devices finds nothing new to
  // tell should it run while one of them is open.
  for (const std::string& m : outcome.messages) ask(m, Icon::warning, Buttons::ok, Answer::ok);
  invalidate();
  return true;
}

// Meant for each tick of the UiTimer. The mask of missing devices is compared at each call and
// repaints on a change; the search for waiting devices below runs far less often.
void MainWindow::bind_waiting_devices() {
  const std::uint8_t missing = missing_devices();
  if (missing != missing_shown_) {
    missing_shown_ = missing;
    invalidate();
  }
  // With nothing waiting, the port changes are not asked for either. One that came meanwhile is
  // still unseen when a device starts to wait, and brings a look at once.
  if (!pending_.any()) return;
  // Where the MIDI system tells of new ports, a look follows each change
  // at the next tick; a slow round besides, should a port be listed only
  // after its change was told. Elsewhere a light round every 250 ms.
  std::uint32_t changes = 0;
  DeviceBinder* binder = ctx_.s->device_binder;
  const bool told = binder != nullptr && binder->device_changes(changes);
  // Counted before the test: starting from 0 with kPendingRounds at 5, calls one to four return
  // and the fifth looks, 250 ms on.
  ++pending_round_;
  // The count is taken as seen before the binding is tried. A device that does not bind now is
  // therefore tried again at the next change or the next slow round, not at each tick.
  if (told && changes != changes_seen_) {
    changes_seen_ = changes;
  } else if (pending_round_ < (told ? kToldRounds : kPendingRounds)) {
    return;
  }
  // Either kind of look starts the count again, so the slow round is measured from the last look
  // of both kinds.
  pending_round_ = 0;
  std::vector<std::string> said;
  // The result is a mask with one bit for each device bound; the texts to show are collected in
  // said.
  const std::uint8_t bound = bind_pending(*ctx_.s, pending_, said);
  // Only the bits just bound are taken from devices_missing; the others stay, so report_devices
  // can still tell of them. With 0b011 shown, 0b001 bound and 0b010 missing, the new value is
  // 0b010.
  if (bound != 0) {
    // A device that has just bound is neither missing nor back.
    devices_shown_ = static_cast<std::uint8_t>((devices_shown_ & ~bound) | (ctx_.s->devices_missing & bound));
    // Brought up to date here, or the next tick would see a difference and repaint once more.
    missing_shown_ = missing_devices();
    invalidate();
  }
  for (const std::string& m : said) ctx_.ui->notice(this, m, Icon::warning);
}

std::unique_ptr<MemorySetupDialog> MainWindow::memory_setup_dialog() {
  const EngineState& s = *ctx_.s;
  const int available = s.pool.segments_available;
  // An available count of 0 or less sets no limit of its own, so kMaxMemoryUnits takes its place;
  // a larger count is cut to that maximum.
  const int max_units = std::clamp(available > 0 ? available : kMaxMemoryUnits, 1, kMaxMemoryUnits);
  auto really = [this] {
    return ask("Do you really need that many events?", Icon::question, Buttons::yes_no, Answer::no) == Answer::yes;
  };
  return std::make_unique<MemorySetupDialog>(this, max_units, memory_now(), memory_next(), really,
                                             [this] { show_help_context(kMemorySetupHelp); });
}

// The values the engine holds now, as opposed to those chosen for the next start.
MemorySetupValues MainWindow::memory_now() const {
  return {ctx_.s->pool.segments_requested, ctx_.s->timer_interval};
}

// A 0 in units_next_ or timer_next_ means that nothing was chosen, and each falls back on its own.
// With 8 units chosen, no timer chosen, and 4 units at 5 ms now, the result is 8 units at 5 ms.
MemorySetupValues MainWindow::memory_next() const {
  const MemorySetupValues now = memory_now();
  return {units_next_ > 0 ? units_next_ : now.units, timer_next_ > 0 ? timer_next_ : now.timer_ms};
}

void MainWindow::cmd_memory_setup(int) {
  const MemorySetupValues next = memory_next();
  const std::unique_ptr<MemorySetupDialog> d = memory_setup_dialog();
  MemorySetupDialog& dialog = *d;
  if (ctx_.ui->run_dialog(dialog) != QDialog::Accepted) return;
  const MemorySetupValues v = dialog.values();
  // Compared with what was chosen last, not with what runs now. After a change from 4 to 8,
  // accepting 8 again says nothing, while going back to 4 is stored and announced.
  if (v.units != next.units) {
    units_next_ = v.units;
    ask("You must quit and restart QUORVEL\nto get the requested amount of events!", Icon::information, Buttons::ok,
        Answer::ok);
  }
  if (v.timer_ms != next.timer_ms) {
    timer_next_ = v.timer_ms;
    ask("The timer interval of " + std::to_string(v.timer_ms) + " ms takes effect at the next start of Quorvel.",
        Icon::information, Buttons::ok, Answer::ok);
  }
}

void MainWindow::cmd_overall_settings(int) {
  EngineState& s = *ctx_.s;
  const std::unique_ptr<QDialog> d = settings_dialog(3201);
  // The cast is unchecked: it holds as long as settings_dialog makes this type for 3201. The two
  // methods below depend on their numbers in the same way.
  auto& dialog = static_cast<OverallSettingsDialog&>(*d);
  if (ctx_.ui->run_dialog(dialog) != QDialog::Accepted) return;
  // They travel with the song.
  if (set_overall_settings(s, song_settings_, dialog.values())) mark_song_changed();
}

void MainWindow::cmd_internal_recording(int) {
  EngineState& s = *ctx_.s;
  const std::unique_ptr<QDialog> d = settings_dialog(3205);
  auto& dialog = static_cast<InternalRecordingDialog&>(*d);
  if (ctx_.ui->run_dialog(dialog) != QDialog::Accepted) return;
  const int port = dialog.port();
  // Port 0 means that internal recording is off. With another value click_thru refuses to switch
  // thru on; going back to 0 does not switch it on here.
  s.internal_record_port = static_cast<std::uint8_t>(port);
  // The real input is not heard meanwhile, nor passed thru.
  if (port != 0 && s.thru_on != 0) {
    s.thru_on = 0;
    s.in_activity = 255;
    (void)request_and_wait(s, s.req_release_thru);
  }
  invalidate_region(region::kMidiThru);
}

void MainWindow::cmd_note_pad(int) {
  const std::string before = note_pad_text(song_settings_);
  const std::unique_ptr<QDialog> d = settings_dialog(3207);
  auto& dialog = static_cast<NotePadDialog&>(*d);
  if (ctx_.ui->run_dialog(dialog) != QDialog::Accepted) return;
  const std::string text = dialog.text();
  // An unchanged text must not mark the song as changed.
  if (text == before) return;
  set_note_pad_text(song_settings_, text);
  mark_song_changed();
}

// Makes the dialog of a command without running it; the caller owns it. Other numbers give null,
// which the callers here do not test because they pass numbers listed below.
std::unique_ptr<QDialog> MainWindow::settings_dialog(int command) {
  switch (command) {
    case 3112:
      return memory_setup_dialog();
    case 3201:
      return std::make_unique<OverallSettingsDialog>(this, overall_settings(*ctx_.s, song_settings_),
                                                     [this] { show_help_context(kOverallSettingsHelp); });
    case 3205:
      return std::make_unique<InternalRecordingDialog>(this, ctx_.s->internal_record_port,
                                                       [this] { show_help_context(kInternalRecordingHelp); });
    case 3207:
      return std::make_unique<NotePadDialog>(this, song_name_, note_pad_text(song_settings_),
                                             [this] { show_help_context(kNotePadHelp); });
    default:
      return nullptr;
  }
}

void MainWindow::show_help_context(int context) {
  show_help_page(help_page_for_context(context));
}

// Updates the waiting names after a song has named its devices. Bits 0 to kPorts - 1 stand for the
// outputs and bit kPorts for the input. The result concerns this report alone: a device that
// waited before and has neither bit set keeps waiting without making it true.
bool MainWindow::take_song_devices_waiting(const SongDeviceReport& r) {
  bool waits = false;
  for (int p = 0; p <= kPorts; ++p) {
    const auto bit = static_cast<std::uint8_t>(1u << p);
    std::string& pending = p == kPorts ? pending_.in : pending_.out[static_cast<std::size_t>(p)];
    const std::string& named =
        p == kPorts ? song_settings_.in_device_name : song_settings_.out_device_names[static_cast<std::size_t>(p)];
    // Clearing comes first, so a device with both bits set ends up waiting.
    if ((r.rebound & bit) != 0) pending.clear();
    if ((r.not_here & bit) != 0) {
      pending = named;
      waits = true;
    }
  }
  return waits;
}

// Takes the waiting names into account too, whereas report_devices goes by the engine's
// devices_missing alone.
std::uint8_t MainWindow::missing_devices() const { return chosen_missing(*ctx_.s, pending_); }

}  // namespace qvx::shell
