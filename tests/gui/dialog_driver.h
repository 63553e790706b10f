#pragma once
// Driving the track function dialogs in the window tests: their value
// fields clicked through the real widgets with the field timer ticked, the
// buttons and combo boxes, a command run with a script for its dialog, and
// what the song holds afterwards.

#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "shell/dialogs/field_dialog.h"
#include "support/test_song.h"

namespace qvx::test {

inline constexpr std::int32_t kBar = 768;

// A track's events as "time kind data1 data2" (kind in hex).
QStringList events_of(EngineState& s, int pattern, int track);
QString ev(std::int32_t time, int kind, int d1, int d2);
// Every chain of the song checked, and the ledger with the undo copy; "" when all hold.
std::string song_problem(shell::MainWindow& w);
// Every slot of every track, for "nothing changed".
std::vector<std::vector<SlotView>> song_slots(EngineState& s);

shell::FieldDialog& field_dialog(QDialog& d);
shell::ValueField* field(QDialog& d, int control);
QString text_of(QDialog& d, int control);
// A click on a field `times` times: the button goes down, the field timer
// ticks, the button goes up. `chars_from_right`: where in the text, -1 the middle.
void step(QDialog& d, int control, int times, Qt::MouseButton b = Qt::LeftButton, int chars_from_right = -1);
// Both buttons down together: ten steps in the direction of the last single step.
void step_both(QDialog& d, int control, int times);
void press(QDialog& d, const char* button);
void choose(QDialog& d, int combo, int index);
void check(QDialog& d, int box, bool on);

// Track 1 holds a note no function may touch; the tests work on track 2.
bool start_on_track_two(Session& t, const std::function<void(TestSong&)>& track_two);
// Track 2's two notes: C4 in bar 1, E4 (louder) in bar 2.
void two_notes(TestSong& song);

// What the song held when taken: every chain, the free blocks and the
// current pattern and track.
class SongBefore {
 public:
  explicit SongBefore(Session& t);
  // "" when the song is as it was, no undo copy was kept and every chain
  // and the ledger hold; otherwise what differs.
  std::string changed(Session& t) const;

 private:
  std::vector<std::vector<SlotView>> slots_;
  std::int32_t free_blocks_;
  int pattern_, track_;
};

// Undo (Alt+Backspace) after a function: "" when track 2 holds `before`
// again and the song checks.
std::string undo_problem(Session& t, const std::vector<SlotView>& before);
// The command's dialog opens the help over itself at `page` (not empty)
// and stays open; Escape then closes it.
void help_shows_over_the_dialog(Session& t, const char* sequence, const char* page);
// Each command is refused with `message` alone, before any dialog opens.
void refused_with(Session& t, const std::vector<const char*>& sequences, const std::string& message);
// After a function run while playing: "" when what sounds is what the
// engine holds, and six seconds on nothing sounds, the song still plays
// and every chain holds.
std::string hanging_problem(Session& t);
void keys(Session& t, const char* sequence);
// Runs the command with the script working its dialog.
void run_dialog(Session& t, const char* sequence, std::function<void(QDialog&)> script);

}  // namespace qvx::test
