// The main window's track functions with a dialog: the dialog collects the
// arguments, the operation in processing/ does the work, and the window
// shows what it reports and follows the pattern and track it leaves
// current.

#include <QApplication>

#include "processing/change_speed.h"
#include "processing/edit_frame.h"
#include "processing/track_copy.h"
#include "shell/arrangement.h"
#include "shell/dialogs/copy_pattern_dialog.h"
#include "shell/dialogs/copy_segment_dialog.h"
#include "shell/dialogs/copy_track_dialog.h"
#include "shell/dialogs/event_filter_dialog.h"
#include "shell/dialogs/measures_dialog.h"
#include "shell/dialogs/mirror_dialog.h"
#include "shell/dialogs/modify_track_dialog.h"
#include "shell/dialogs/note_length_dialog.h"
#include "shell/dialogs/push_track_dialog.h"
#include "shell/dialogs/quantize_settings_dialog.h"
#include "shell/dialogs/speed_dialog.h"
#include "shell/help.h"
#include "shell/main_window.h"

namespace qvx::shell {

// Collects what the fields of a dialog need from the window. With positions true it also works out
// the display offsets, for dialogs that show song positions; the quantize, speed, pattern copy and
// measures dialogs pass false.
FieldEnv MainWindow::field_env(bool positions) {
  FieldEnv e;
  e.s = ctx_.s;
  e.ui = ctx_.ui;
  e.clock_ms = ctx_.clock_ms;
  e.up_code = up_button();
  e.simple_bar_display = ctx_.settings->simple_bar_display != 0;
  e.grid_step = song_settings_.sub_beat_ticks;
  if (positions) {
    // The positions count from the start of the row shown: the playing row
    // in the arrange view, the row the mixer or the editor was opened at.
    // (arrange_view itself says only whether the mixer is shown.)
    const EngineState& s = *ctx_.s;
    const int row = view_.mode == ViewMode::arrange ? s.song_row_index.load()
                    : view_.mode == ViewMode::mixer ? s.mixer_row_index.load()
                                                    : view_.entry_row;
    e.offsets = display_offsets(s, row, ctx_.settings->actual_position != 0, processing_context().ask);
  }
  // The folder is found once and captured by value, because the help function outlives this call
  // inside the returned FieldEnv.
  const std::string folder = find_help_folder(ctx_.help_folder, ctx_.program_folder);
  // The help opens over the dialog, which keeps the input while it is open.
  e.help = [folder](QWidget* dialog, int context) {
    // The first request creates the viewer as a child of the dialog, so Qt deletes it together
    // with the dialog. Later requests find that child and only change its page.
    auto* viewer = dialog->findChild<HelpViewer*>();
    if (viewer == nullptr) viewer = new HelpViewer(dialog, folder);
    viewer->show_page(help_page_for_context(context));
    viewer->show();
    viewer->raise();
  };
  return e;
}

// True means refused, and the message has been told by then, so a command just returns. Functions
// that work on the events of the current track pass needs_data true; the copies and the measures
// functions pass false.
bool MainWindow::refuse_dialog(bool needs_data) {
  const EngineState& s = *ctx_.s;
  const Message* m = refuse_track_function(s, s.current_pattern, s.current_track, needs_data);
  tell(m);
  return m != nullptr;
}

// Runs one operation for a dialog and settles what is current afterwards. The operation may change
// the current pattern and track in the engine state; that is how it says where its result lies.
// The dialog's own callback gets the ProcResult back once it has been told to the user.
ProcResult MainWindow::run_dialog_function(const std::function<ProcResult(ProcessContext&)>& f) {
  EngineState& s = *ctx_.s;
  const int old_pattern = s.current_pattern;
  const int old_track = s.current_track;
  ProcessContext pc = processing_context();
  // The wait cursor shows while the work goes on, the arrow over its questions.
  const Ask ask = pc.ask;
  // Qt keeps override cursors on a stack. Taking the wait cursor off and putting it back around
  // each question leaves exactly one on it, which the single restore after f removes. The captures
  // by reference hold because pc is used only during this call.
  pc.ask = [&](const Message& m) {
    QApplication::restoreOverrideCursor();
    const bool yes = ask(m);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return yes;
  };
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const ProcResult r = f(pc);
  QApplication::restoreOverrideCursor();
  // Told after the cursor is restored, so a message does not appear under the wait cursor.
  tell(r);
  // What the operation left current has to be read before either branch below puts the old values
  // back.
  const int pattern = s.current_pattern;
  const int track = s.current_track;
  if (view_.mode == ViewMode::editor) {
    // An open editor keeps showing its own track (a segment copied from it
    // to another track leaves the source current).
    s.current_pattern = static_cast<std::int16_t>(old_pattern);
    s.current_track = static_cast<std::int16_t>(old_track);
  } else if (pattern != old_pattern || track != old_track) {
    // MIDI thru follows the track that became current.
    s.current_pattern = static_cast<std::int16_t>(old_pattern);
    s.current_track = static_cast<std::int16_t>(old_track);
    (void)select_pattern(s, pattern);
    // choose_track compares with the current track to see whether solo must be applied again. Had
    // the old values not been put back first, it would find no change and skip that.
    choose_track(track);
  }
  take_thru_parameters(s);
  invalidate();
  return r;
}

void MainWindow::cmd_quantize_settings(int) {
  // The dialog edits processing_.quantize in place, so a copy from before shows what changed. A
  // new method alone does not mark the song as changed.
  const QuantizeSettings before = processing_.quantize;
  QuantizeSettingsDialog d(this, field_env(false), processing_.quantize);
  d.run();
  // Strength and swing travel with the song.
  if (processing_.quantize.strength != before.strength || processing_.quantize.swing != before.swing)
    mark_song_changed();
}

void MainWindow::cmd_user_speed(int) {
  // Asked before the dialog is built, so that nobody fills in arguments for a function that would
  // be refused.
  if (refuse_dialog(true)) return;
  SpeedDialog d(this, field_env(false), dialog_memory_.speed_thousandths);
  if (d.run() != QDialog::Accepted) return;
  // The dialog leaves the speed in dialog_memory_, so it is read only after an accepted run.
  // Unlike the dialogs that take a callback, this one is closed before the work starts.
  const int x = dialog_memory_.speed_thousandths;
  (void)run_dialog_function(
      [x](ProcessContext& c) { return change_speed_dialog(c, c.s.current_pattern, c.s.current_track, x); });
}

void MainWindow::cmd_copy_track(int) {
  if (refuse_dialog(false)) return;
  CopyTrackDialog d(this, field_env(true), processing_.part, dialog_memory_.copy_mode,
                    [this](TrackRef src, TrackRef dst, CopyMode mode) {
                      // The inner function captures by reference, which is sound because
                      // run_dialog_function calls it before it returns. The same holds for the
                      // other dialogs here.
                      return run_dialog_function(
                          [&](ProcessContext& c) { return copy_track(c, src, dst, mode); });
                    });
  d.run();
}

void MainWindow::cmd_copy_pattern(int) {
  if (refuse_dialog(false)) return;
  CopyPatternDialog d(this, field_env(false), [this](int src, int dst) {
    return run_dialog_function([&](ProcessContext& c) { return copy_pattern(c, src, dst); });
  });
  d.run();
}

void MainWindow::cmd_copy_segment(int id) {
  if (refuse_dialog(false)) return;
  // Command 2111 copies the segment in pattern mode; any other id sent here opens the same dialog
  // with pattern_mode false.
  const bool pattern_mode = id == 2111;
  CopySegmentDialog d(this, field_env(true), pattern_mode, processing_.part, dialog_memory_,
                      [this, pattern_mode](const SegmentChoice& ch) {
                        return run_dialog_function(
                            [&](ProcessContext& c) { return run_copy_segment(c, pattern_mode, ch); });
                      });
  d.run();
}

void MainWindow::cmd_event_filter(int id) {
  if (refuse_dialog(true)) return;
  // The command ids from 2105 on must keep the order of FilterDialogKind: 2105 gives the kind with
  // value 0, 2106 the one with value 1.
  const auto kind = static_cast<FilterDialogKind>(id - 2105);
  EngineState& s = *ctx_.s;
  // In song mode lengths are reckoned from the start of the current row, otherwise from the start
  // of the song.
  const std::int32_t length_from = s.song_mode != 0 ? row_start_of(s, current_row(s)) : kSongStart;
  EventFilterDialog d(this, field_env(true), kind, processing_.part, dialog_memory_, length_from,
                      [this, kind](const FilterCondition& cond, const TransformResult& res, bool part) {
                        return run_dialog_function(
                            [&](ProcessContext& c) { return run_event_filter(c, kind, cond, res, part); });
                      });
  d.run();
}

void MainWindow::cmd_modify_track(int) {
  if (refuse_dialog(true)) return;
  ModifyTrackDialog d(this, field_env(true), processing_.part, dialog_memory_.modify, [this](const ModifyArgs& a) {
    // The pattern and track are read when the callback runs, not when the dialog opens, so the
    // work goes to whatever is current at that moment.
    return run_dialog_function(
        [&](ProcessContext& c) { return modify_track(c, c.s.current_pattern, c.s.current_track, a); });
  });
  d.run();
}

void MainWindow::cmd_push_track(int) {
  if (refuse_dialog(true)) return;
  // This dialog gets the whole dialog_memory_, while the modify, mirror and note length dialogs
  // get only their own part of it.
  PushTrackDialog d(this, field_env(true), processing_.part, dialog_memory_, [this](const PushArgs& a) {
    return run_dialog_function(
        [&](ProcessContext& c) { return push_track(c, c.s.current_pattern, c.s.current_track, a); });
  });
  d.run();
}

void MainWindow::cmd_mirror(int) {
  if (refuse_dialog(true)) return;
  MirrorDialog d(this, field_env(true), processing_.part, dialog_memory_.mirror, [this](const MirrorArgs& a) {
    return run_dialog_function(
        [&](ProcessContext& c) { return mirror_pitches(c, c.s.current_pattern, c.s.current_track, a); });
  });
  d.run();
}

void MainWindow::cmd_note_length(int) {
  if (refuse_dialog(true)) return;
  NoteLengthDialog d(this, field_env(true), processing_.part, dialog_memory_.note_length,
                     [this](const NoteLengthArgs& a) {
                       return run_dialog_function([&](ProcessContext& c) {
                         return change_note_length(c, c.s.current_pattern, c.s.current_track, a);
                       });
                     });
  d.run();
}

void MainWindow::cmd_measures(int id) {
  if (refuse_dialog(false)) return;
  // Command 3107 inserts, any other id deletes. The choice is fixed when the dialog opens and goes
  // both to the dialog and to the callback, so the two agree.
  const bool insert = id == 3107;
  MeasuresDialog d(this, field_env(false), insert, dialog_memory_.measures, [this, insert](const MeasuresArgs& a) {
    return run_dialog_function([&](ProcessContext& c) {
      // Both functions take a pattern and no track, unlike the track functions above.
      return insert ? insert_measures(c, c.s.current_pattern, a) : delete_measures(c, c.s.current_pattern, a);
    });
  });
  d.run();
}

}  // namespace qvx::shell
