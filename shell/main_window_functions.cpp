// The main window's track functions that need no dialog of their own: Half
// and Double Speed, Check Track, Freeze Quantize and Freeze Track
// Parameters, Reverse Pitches and Check Note Overlap, each on the current
// track of the current pattern; Mixdown and Remix, which change the other
// tracks of the pattern too.

#include <QApplication>

#include "engine/halt.h"
#include "processing/change_speed.h"
#include "processing/event_filter.h"
#include "processing/freeze.h"
#include "processing/pattern_edits.h"
#include "processing/track_edits.h"
#include "shell/arrangement.h"
#include "shell/main_window.h"

namespace qvx::shell {

ProcResult MainWindow::run_on_current_track(const TrackFunction& f) {
  EngineState& s = *ctx_.s;
  ProcessContext pc = processing_context();
  // The question comes before the work: the wait cursor starts at its OK,
  // so the box itself shows the arrow.
  bool waiting = false;
  const Ask ask = pc.ask;
  pc.ask = [&](const Message& m) {
    const bool yes = ask(m);
    if (yes && !waiting) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      waiting = true;
    }
    return yes;
  };
  const ProcResult r = f(pc, s.current_pattern, s.current_track);
  if (waiting) QApplication::restoreOverrideCursor();
  tell(r);
  if (r.ok()) invalidate_region(region::kTrackList);
  return r;
}

void MainWindow::cmd_change_speed(int id) {
  const double factor = id == 2115 ? kHalfSpeed : kDoubleSpeed;
  (void)run_on_current_track(
      [factor](ProcessContext& c, int p, int t) { return change_speed_command(c, p, t, factor); });
}

void MainWindow::cmd_check_track(int) {
  (void)run_on_current_track([](ProcessContext& c, int p, int t) { return run_track_check(c, p, t, true); });
}

void MainWindow::cmd_freeze(int id) {
  if (id == 3105) {
    (void)run_on_current_track(freeze_track_quantize);
    return;
  }
  if (!run_on_current_track(freeze_track_settings).ok()) return;
  // MIDI thru plays with the current track's parameters, which are now 0;
  // the notes it holds go off first, so none is left with the old transpose.
  EngineState& s = *ctx_.s;
  (void)request_and_wait(s, s.req_release_thru);
  take_thru_parameters(s);
}

void MainWindow::cmd_reverse(int) {
  (void)run_on_current_track([](ProcessContext& c, int p, int t) { return reverse_pitches(c, p, t, ReverseArgs{}); });
}

void MainWindow::cmd_check_overlap(int) { (void)run_on_current_track(check_note_overlap); }

void MainWindow::cmd_mixdown(int) {
  if (run_on_current_track(mixdown).ok()) invalidate();
}

void MainWindow::cmd_remix(int id) {
  const RemixArgs a{id == 3111 ? RemixBy::channel : RemixBy::note};
  if (run_on_current_track([a](ProcessContext& c, int p, int t) { return remix_track(c, p, t, a); }).ok())
    invalidate();
}

}  // namespace qvx::shell
