// The main window's transport: the panel's buttons and fields, the
// button-bar switches, the transport keys, the UiTimer's following of the
// engine, and the notices about devices that went away.

#include <QAction>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

#include "engine/halt.h"
#include "processing/record_commit.h"
#include "processing/undo.h"
#include "shell/arrangement.h"
#include "shell/main_window.h"
#include "shell/plane.h"

namespace qvx::shell {

namespace {

// Turns the processing code's icons into those of the shell. There is no default case, so a
// compiler can warn about a missing one; a value outside the list falls through to a warning icon.
Icon icon_of(qvx::Icon i) {
  switch (i) {
    case qvx::Icon::error: return Icon::error;
    case qvx::Icon::warning: return Icon::warning;
    case qvx::Icon::question: return Icon::question;
    case qvx::Icon::information: return Icon::information;
  }
  return Icon::warning;
}

Buttons buttons_of(qvx::Buttons b) {
  switch (b) {
    case qvx::Buttons::ok: return Buttons::ok;
    case qvx::Buttons::ok_cancel: return Buttons::ok_cancel;
    case qvx::Buttons::yes_no: return Buttons::yes_no;
    case qvx::Buttons::retry_cancel: return Buttons::retry_cancel;
  }
  return Buttons::ok;
}

}  // namespace

// Built anew for each call into the transport, so a changed setting counts from the next action
// on, with no copy to keep in step.
TransportPrefs MainWindow::transport_prefs() const {
  const Settings& st = *ctx_.settings;
  TransportPrefs p;
  p.reset_on_stop = st.reset_on_stop != 0;
  p.chase_events = st.chase_events != 0;
  p.count_in_bars = st.two_bar_count_in != 0 ? 2 : 1;
  p.sync.sync_out_delay = st.clock_out_shift;
  p.sync.spp_offset = st.spp_offset;
  p.mixer_shown = view_.mode == ViewMode::mixer;
  p.mixer_port = mixer_port();
  return p;
}

// Shows what became of a recording. It is called after each action that may end one and at each
// tick, and does nothing when there is no report.
void MainWindow::show_commit() {
  const auto report = transport_.take_commit();
  if (!report) return;
  // Takes kept for want of memory: where they are and how to merge them.
  const std::string kept = kept_takes_text(*report);
  // The warning is recognised by its address, not its text. It is left out because the box below
  // says the same in more detail.
  if (report->result.warning != &msg::kTakesKept) tell(report->result);
  if (!kept.empty()) ask(kept, Icon::warning, Buttons::ok, Answer::ok);
  if (report->sysex_bytes > 0)
    ask(sysex_recorded_text(report->sysex_bytes, report->sysex_chunks), Icon::information, Buttons::ok, Answer::ok);
  invalidate();
}

// A null message means that there is nothing to say, so the callers can hand over a transport
// result without testing it.
void MainWindow::tell(const Message* m, bool from_mouse) {
  if (m == nullptr) return;
  ask(m->text, icon_of(m->icon), Buttons::ok, Answer::ok);
  // A refusal reached by the mouse is not repeated while the button stays down.
  if (from_mouse) reset_mouse(true);
}

// A warning can come with a success too and is shown first. The main message is shown only for a
// refusal or a failure, and only then does from_mouse reset the mouse.
void MainWindow::tell(const ProcResult& r, bool from_mouse) {
  if (r.warning != nullptr) tell(r.warning);
  if (r.status == ProcResult::Status::refused || r.status == ProcResult::Status::failed) tell(r.message, from_mouse);
}

// Gives the processing functions their only way to the user: they ask a yes or no question without
// knowing the shell. The function holds this window, so the context must not outlive it.
ProcessContext MainWindow::processing_context() {
  return ProcessContext{*ctx_.s, processing_, [this](const Message& m) {
                          const Buttons b = buttons_of(m.buttons);
                          const Answer yes = b == Buttons::ok_cancel ? Answer::ok : Answer::yes;
                          const Answer no = b == Buttons::ok_cancel ? Answer::cancel : Answer::no;
                          // A plain question is preset to agreement, one with any other icon to
                          // refusal, so a quick Enter does not confirm a warning.
                          return ask(m.text, icon_of(m.icon), b, m.icon == qvx::Icon::question ? yes : no) == yes;
                        }};
}

// --- the tick ---------------------------------------------------------------------

void MainWindow::transport_tick() {
  // Taken once at the start: the drag and the meters below go by the same button state that the
  // transport was given, even if a box was open in between.
  const int code = (mouse_.left_held ? kLeftButton : 0) + (mouse_.right_held ? kRightButton : 0);
  const TickReport r = transport_.tick(code, transport_prefs(), view_.mode == ViewMode::editor);
  // The outcome of a recording is shown before the messages and repaints of the tick.
  show_commit();
  if (r.tempo) invalidate_region(region::kTempo);
  if (r.reset_mouse) reset_mouse(true);
  if (r.message != nullptr) tell(r.message);
  if (r.repaint_all) invalidate();
  if (r.transport)
    for (int id : {region::kPlay, region::kStop, region::kPause, region::kRecord, region::kDropIn})
      invalidate_region(id);
  for (int k = 0; k < 2; ++k) {
    if (!bar_key_down_[k]) continue;
    // The key's press shows until it is let go (the key release clears it).
    invalidate_region(k == 0 ? region::kRewind : region::kForward);
  }
  update_switch_buttons();
  drag_tick((code & kLeftButton) != 0);
  if (view_.mode == ViewMode::arrange && code == 0) meters_tick();
}

// The buttons follow the engine, not the other way round. cmd_switch calls this after each
// command, so a button whose switch was refused goes back to the true state, and the tick catches
// changes made elsewhere.
void MainWindow::update_switch_buttons() {
  const EngineState& s = *ctx_.s;
  const std::pair<int, bool> states[] = {{5206, s.cycle_on != 0},           {5207, s.auto_punch != 0},
                                         {5203, transport_.solo()},         {5205, s.signature_track_on != 0},
                                         {5204, s.tempo_track_on != 0}};
  for (auto [id, on] : states)
    if (QPushButton* b = button_for(id); b != nullptr && b->isChecked() != on) b->setChecked(on);
}

// Tells of each device whose state differs from the one last told. A device that goes and comes
// back between two calls is not mentioned.
void MainWindow::report_devices() {
  const EngineState& s = *ctx_.s;
  const std::uint8_t now = s.devices_missing;
  if (now == devices_shown_) return;
  for (int port = 0; port <= kPorts; ++port) {
    const auto bit = static_cast<std::uint8_t>(1u << port);
    // The exclusive or leaves the changed bits. With 0b001 shown and 0b010 now, port A is back and
    // port B is missing. Bit kPorts stands for the input.
    if (((now ^ devices_shown_) & bit) == 0) continue;
    const bool missing = (now & bit) != 0;
    // Room for a full device name and the words around it; snprintf would cut a longer text rather
    // than write past the end.
    char text[kDeviceNameBytes + 64];
    if (port == kPorts)
      std::snprintf(text, sizeof text, "MIDI input '%s' %s.", s.in_device_name, missing ? "is missing" : "is back");
    else
      std::snprintf(text, sizeof text, "MIDI output '%s' on port %c %s.", s.out_device_name[port], 'A' + port,
                    missing ? "is missing" : "is back");
    ctx_.ui->notice(this, text, missing ? Icon::warning : Icon::information);
  }
  devices_shown_ = now;
}

// --- buttons and switches -----------------------------------------------------------

void MainWindow::click_play(const Click& c) {
  if (c.code != kLeftButton) return;
  // The answer to the click is told first; a recording that the same click ended is reported after
  // it.
  tell(transport_.play(transport_prefs()), true);
  show_commit();
  invalidate();
}

void MainWindow::click_stop(const Click& c) {
  if (c.code != kLeftButton) return;
  tell(transport_.stop(transport_prefs(), view_.mode == ViewMode::arrange), true);
  show_commit();
  invalidate();
}

void MainWindow::click_pause(const Click& c) {
  if (c.code != kLeftButton) return;
  tell(transport_.pause(transport_prefs()), true);
  show_commit();
  invalidate();
}

// With both mouse buttons down the step is ten bars, here and for rewind.
void MainWindow::click_forward(const Click& c) { bar_step(1, c.code == kBothButtons ? 10 : 1); }

void MainWindow::click_rewind(const Click& c) { bar_step(-1, c.code == kBothButtons ? 10 : 1); }

// Only the three fields that depend on the position are repainted.
void MainWindow::bar_step(int direction, int bars) {
  tell(transport_.bar_step(direction, bars, transport_prefs()));
  for (int id : {region::kPosition, region::kClock, region::kSignatureBox}) invalidate_region(id);
}

void MainWindow::click_record(const Click& c) {
  // The button is the mode: left replaces, right overdubs; not in an editor.
  if (view_.mode == ViewMode::editor || (c.code != kLeftButton && c.code != kRightButton)) return;
  start_recording_from(c.code == kLeftButton);
}

// Starts a recording that replaces or overdubs. Only a replacing one from the mixer can ask first;
// elsewhere the choice of button is taken as it is.
void MainWindow::start_recording_from(bool replace) {
  // From the mixer a replacing record over a track with data asks first.
  if (replace && view_.mode == ViewMode::mixer) {
    EngineState& s = *ctx_.s;
    if (track_of(s, s.current_pattern, s.current_track).has_data != 0) {
      const Answer a = ask("Record will delete old track! Use overdub instead?", Icon::question, Buttons::yes_no_cancel,
                           Answer::yes);
      if (a == Answer::cancel) return;
      // Yes turns the recording into an overdub, No keeps the replacing one, and Cancel above
      // starts nothing.
      replace = a == Answer::no;
    }
  }
  tell(transport_.record(replace, transport_prefs()), true);
  show_commit();
  invalidate();
}

void MainWindow::click_drop_in(const Click& c) {
  if (view_.mode != ViewMode::editor) drop_in_or_out(c.shift);
}

// The setting is changed before transport_prefs is read for the call, so it counts for this very
// drop-in. It is touched only when a capture starts, not when one ends.
void MainWindow::drop_in_or_out(bool replace_from_here) {
  // Internal recording takes Reset On Stop off with thru and the click.
  if (!transport_.capturing() && ctx_.s->internal_record_port != 0) ctx_.settings->reset_on_stop = 0;
  tell(transport_.drop_in_or_out(transport_prefs(), replace_from_here));
  show_commit();
  update_command_states();
  invalidate();
}

void MainWindow::click_thru(const Click&) {
  EngineState& s = *ctx_.s;
  // Thru stays off while an internal port is the source. The true resets the mouse, so holding the
  // button does not repeat the box.
  if (s.internal_record_port != 0) return tell(&tmsg::kInternalRecordThru, true);
  if (s.thru_on != 0) {
    // The flag goes off before the held notes are released; the other way round, a note could
    // still come through after the release and be left sounding.
    s.thru_on = 0;
    s.in_activity = 255;  // the meter off
    (void)request_and_wait(s, s.req_release_thru);
  } else {
    s.thru_on = 1;
    // Any value but 255 lets meters_tick move the input meter again.
    s.in_activity = 0;
  }
  invalidate_region(region::kMidiThru);
}

void MainWindow::cmd_sync(int id) {
  // A number that stands for no source is ignored.
  if (const std::optional<SyncSource> source = sync_source_of_command(id)) choose_sync_source(*source, false);
}

// An empty text from set_sync_source means success. On failure only the program's start falls back
// to the internal clock; later the transport stays as the failed call left it. The command states
// are refreshed in both cases, so they show the real source.
void MainWindow::choose_sync_source(SyncSource source, bool at_start) {
  const std::string why = transport_.set_sync_source(source);
  if (!why.empty()) {
    // Without the timebase client the song keeps its own clock.
    if (at_start) (void)transport_.set_sync_source(SyncSource::internal);
    ask("Quorvel can't lead the JACK transport:\n" + why + (at_start ? "\nIt plays by its own clock." : ""), Icon::error,
        Buttons::ok, Answer::ok);
  }
  update_command_states();
  invalidate_region(region::kTempo);
}

void MainWindow::click_song_mode(const Click& c) {
  if (c.code != kLeftButton) return;
  tell(transport_.toggle_song_mode(), true);
  invalidate();
}

// The numbers are those of the buttons in update_switch_buttons. A click may already have flipped
// a button, so the update at the end also undoes that after a refusal or, for auto punch, in an
// editor.
void MainWindow::cmd_switch(int id) {
  switch (id) {
    case 5206: tell(transport_.toggle_cycle()); break;
    case 5207:
      if (view_.mode != ViewMode::editor) tell(transport_.toggle_punch());
      break;
    case 5203: transport_.toggle_solo(); break;
    case 5204: tell(transport_.toggle_tempo_track()); break;
    case 5205: tell(transport_.toggle_signature_track()); break;
    default: break;
  }
  update_switch_buttons();
  invalidate();
}

// Keys 0 to 3 hold single positions, the later ones pairs of locators counted from 0: key 5 is
// locator pair 1. Shift stores, which gives no message; without it the value is recalled, which
// can be refused.
void MainWindow::memory_key(int n, bool shift) {
  const TransportPrefs prefs = transport_prefs();
  if (n < 4) {
    if (shift)
      transport_.store_position(n);
    else
      tell(transport_.recall_position(n, prefs));
  } else {
    if (shift)
      transport_.store_locators(n - 4);
    else
      tell(transport_.recall_locators(n - 4, prefs));
  }
  invalidate();
}

// Only plus and minus of the keypad are handled; false leaves other keys to the caller. Clearing
// the flag stops the repaint at each tick, and the last one here shows the button up.
bool MainWindow::key_released(int key, Qt::KeyboardModifiers mods) {
  if ((mods & Qt::KeypadModifier) == 0 || (key != Qt::Key_Minus && key != Qt::Key_Plus)) return false;
  bar_key_down_[key == Qt::Key_Plus ? 1 : 0] = false;
  invalidate_region(key == Qt::Key_Plus ? region::kForward : region::kRewind);
  return true;
}

void MainWindow::cmd_undo(int id) {
  // In an editor Undo gives back what the editor changed, and nothing else.
  if (work_view_) {
    if (work_view_->command(5208)) invalidate();
    return;
  }
  // Alt+Backspace shows the Undo button pushed while it runs.
  QPushButton* button = id == 2108 ? button_for(5208) : nullptr;
  if (button != nullptr) button->setDown(true);
  ProcessContext pc = processing_context();
  // The mixer has an undo function of its own; the other views reach the general one.
  const ProcResult r = view_.mode == ViewMode::mixer ? undo_track_from_mixer(pc) : undo_track(pc);
  if (button != nullptr) button->setDown(false);
  // The restored track may be the current one, whose parameters MIDI thru
  // plays with (the undo released the notes thru held).
  if (r.ok()) take_thru_parameters(*ctx_.s);
  tell(r);
  invalidate();
}

// --- the fields -----------------------------------------------------------------------

void MainWindow::click_position(const Click& c) {
  // The step starts from the position on display, so the user changes the number that is seen.
  const std::int32_t now = transport_.shown_position();
  const std::int32_t v = step_position_field(c, region::kPosition, now, 0, kEndOfTimeline, std::nullopt, now);
  tell(transport_.set_position(v, transport_prefs()), true);
  for (int id : {region::kPosition, region::kClock, region::kSignatureBox}) invalidate_region(id);
}

void MainWindow::click_left_locator(const Click& c) {
  // The step stays between 0 and kLocatorMax, and setting a locator gives no message.
  const std::int32_t now = ctx_.s->left_locator;
  transport_.set_left_locator(step_position_field(c, region::kLeftLocator, now, 0, kLocatorMax, std::nullopt, now));
  invalidate_region(region::kLeftLocator);
}

void MainWindow::click_right_locator(const Click& c) {
  const std::int32_t now = ctx_.s->right_locator;
  transport_.set_right_locator(step_position_field(c, region::kRightLocator, now, 0, kLocatorMax, std::nullopt, now));
  invalidate_region(region::kRightLocator);
}

void MainWindow::click_tempo(const Click& c) {
  EngineState& s = *ctx_.s;
  // With external sync on, the field does not react, and no box explains it.
  if (s.ext_sync != 0) return;
  Rect field;
  tree_.find_rect(region::kTempo, field);
  // The step depends on how far the click is from the field's right edge, so different digits can
  // be changed directly. The result is held between kTempoFieldMin and kTempoFieldMax.
  const int v = stepper_.apply(s.tempo, c, tempo_step(c.x, field.right, units_.U), kTempoFieldMin, kTempoFieldMax,
                               std::nullopt, up_button());
  tell(transport_.set_tempo(v), true);
  for (int id : {region::kTempo, region::kClock}) invalidate_region(id);
}

void MainWindow::click_signature(const Click& c) {
  EngineState& s = *ctx_.s;
  const Event* fixed = signature_at(s.signature_play, transport_.shown_position());
  // Both parts are read first because set_signature takes them together; the part not clicked goes
  // back unchanged.
  int num = signature_numerator(fixed), den = signature_denominator(fixed);
  if (tree_.hit_test(c.x, c.y) == region::kSignatureNumerator) {
    num = stepper_.apply(num, c, 1, 1, 32, std::nullopt, up_button());
  } else {
    (void)stepper_.apply(0, c, 1, -10, 10, std::nullopt, up_button());
    // The stepper was run only for its direction and its value dropped, since a denominator does
    // not move by ones. denominator_step makes the moves, ten of them with both buttons.
    const int steps = c.code == kBothButtons ? 10 : 1;
    for (int i = 0; i < steps; ++i) den = denominator_step(den, stepper_.last_direction());
  }
  tell(transport_.set_signature(num, den), true);
  invalidate();
}

void MainWindow::click_groove(const Click& c) {
  int step = song_settings_.sub_beat_ticks;
  (void)stepper_.apply(0, c, 1, -10, 10, std::nullopt, up_button());
  // The field shows 768 / step: the increasing button makes the step smaller.
  const bool smaller = stepper_.last_direction() > 0;
  const int steps = c.code == kBothButtons ? 10 : 1;
  for (int i = 0; i < steps; ++i) step = groove_step(step, smaller);
  song_settings_.sub_beat_ticks = static_cast<std::uint16_t>(step);
  mark_song_changed();
  invalidate();
}

// Lets the user type a position over a field. The result is empty when there is no such field,
// when the box is given up and when the text cannot be parsed; callers then change nothing.
std::optional<std::int32_t> MainWindow::typed_position(int region_id, std::int32_t now) {
  Rect field;
  if (!tree_.find_rect(region_id, field)) return std::nullopt;
  const bool simple = ctx_.settings->simple_bar_display != 0;
  std::string shown = position_text(*ctx_.s, now, song_settings_.sub_beat_ticks, simple);
  // The padding goes, so typing starts at the first digit. A text of blanks alone is erased whole.
  shown.erase(0, shown.find_first_not_of(' '));
  const auto text = typed_text(qrect_of(field), shown, 16);
  if (!text) return std::nullopt;
  // Read with the same sub-beat step and display form as the text was written with, or the two
  // would not agree.
  return parse_position(ctx_.s->signature_play, *text, song_settings_.sub_beat_ticks, simple);
}

void MainWindow::double_click_position(const Click& c) {
  EngineState& s = *ctx_.s;
  const int id = tree_.hit_test(c.x, c.y);
  if (id == region::kPosition) {
    if (const auto p = typed_position(id, transport_.shown_position()))
      tell(transport_.set_position(*p, transport_prefs()));
  } else if (id == region::kLeftLocator) {
    if (const auto p = typed_position(id, s.left_locator)) transport_.set_left_locator(*p);
  } else if (id == region::kRightLocator) {
    if (const auto p = typed_position(id, s.right_locator)) transport_.set_right_locator(*p);
  }
  invalidate();
}

// Typing is refused without a word under external sync and with a message while the tempo track is
// on. Text that parse_tempo cannot read leaves the tempo alone.
void MainWindow::double_click_tempo(const Click&) {
  EngineState& s = *ctx_.s;
  if (s.ext_sync != 0) return;
  if (s.tempo_track_on != 0) return tell(&tmsg::kTempoTrackActive);
  Rect field;
  tree_.find_rect(region::kTempo, field);
  const auto text = typed_text(qrect_of(field), tempo_text(s.tempo), 6);
  if (!text) return;
  if (const auto v = parse_tempo(*text)) tell(transport_.set_tempo(*v));
  invalidate();
}

void MainWindow::double_click_signature(const Click&) {
  EngineState& s = *ctx_.s;
  if (s.signature_track_on != 0) return tell(&tmsg::kSignatureTrackActive);
  Rect field;
  tree_.find_rect(region::kSignatureBox, field);
  // With the signature track off, the signature is read at the song's start, not at the position
  // on display.
  const Event* fixed = signature_at(s.signature_play, kSongStart);
  const std::string now = std::to_string(signature_numerator(fixed)) + "/" + std::to_string(signature_denominator(fixed));
  const auto text = typed_text(qrect_of(field), now, 5);
  if (!text) return;
  const auto slash = text->find('/');
  if (slash == std::string::npos) return;
  try {
    // stoi throws when a side does not start with a number or is too big for an int. Text after
    // the number is ignored, so "3/4x" counts as 3/4.
    tell(transport_.set_signature(std::stoi(text->substr(0, slash)), std::stoi(text->substr(slash + 1))));
  } catch (...) {
    return;  // not two numbers: nothing changes
  }
  invalidate();
}

void MainWindow::double_click_groove(const Click&) {
  // The step is kept at 1 or more here, because a 0 in the song would divide by zero.
  const int notes = kTicksPerWhole / std::max<int>(song_settings_.sub_beat_ticks, 1);
  if (const auto v = typed_number(region::kGroove, std::to_string(notes), 2)) {
    song_settings_.sub_beat_ticks = static_cast<std::uint16_t>(groove_from_notes(*v));
    mark_song_changed();
  }
  invalidate();
}

}  // namespace qvx::shell
