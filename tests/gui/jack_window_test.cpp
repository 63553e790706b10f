// The window as quorvelx runs it, with the engine library and its timer
// on JACK's frame clock, beside a real JACK server: a song played from the
// window reaches a recorder's port whole, and Stop leaves no note sounding.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <tuple>

#include "files/settings_file.h"
#include "files/song_file.h"
#include "jack_support.h"
#include "model/chain_edit.h"
#include "model/song_tables.h"
#include "shell/engine_seam.h"
#include "mixer/mixer_layout.h"
#include "shell/plane.h"
#include "shell/program.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using Bytes = std::vector<unsigned char>;

// Waits in the window's event loop (its UiTimer ticks meanwhile) until the
// condition holds, at most `ms`.
template <class F>
bool wait_until(F&& done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    QTest::qWait(20);
  }
  return done();
}

int note_ons(const std::vector<Bytes>& got) {
  int n = 0;
  for (const Bytes& m : got) n += m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0 ? 1 : 0;
  return n;
}

std::string left_sounding(const std::vector<Bytes>& got) {
  std::map<std::tuple<int, int>, int> on;
  for (const Bytes& m : got) {
    if (m.size() != 3) continue;
    const int kind = m[0] & 0xF0;
    if (kind == 0x90 && m[2] != 0)
      ++on[{m[0] & 0x0F, m[1]}];
    else if (kind == 0x80 || kind == 0x90)
      on[{m[0] & 0x0F, m[1]}] = 0;
  }
  std::string out;
  for (const auto& [key, n] : on)
    if (n > 0) out += std::to_string(std::get<1>(key)) + " ";
  return out;
}

// The program as quorvelx starts it on JACK, in a folder of its own, with
// the settings file written from `st` and, where given, a start song.
struct JackProgram {
  // False (and said) when a file could not be written or the program did not start.
  bool start(const Settings& st, test::TestSong* song = nullptr) {
    if (!write_settings_file(folder + "/QUORVELX.SET", st).ok) {
      ADD_FAILURE() << "the settings file was not written";
      return false;
    }
    shell::ProgramOptions o;
    o.settings_path = folder + "/QUORVELX.SET";
    o.lock_folder = folder;
    o.program_folder = folder;
    o.write_settings = false;
    if (song != nullptr) {
      o.start_song = folder + "/song.sng";
      if (!save_song(song->state(), SongSettings{}, o.start_song).ok()) {
        ADD_FAILURE() << "the song was not saved";
        return false;
      }
    }
    setenv("QUORVEL_MIDI_API", "jack", 1);
    program = std::make_unique<shell::Program>(o, shell::library_engine_seam(), ui);
    if (!program->start()) return false;
    program->window()->show();
    return true;
  }
  shell::MainWindow& window() { return *program->window(); }
  // The window closed and the program shut down as at Quit; false when that failed.
  bool shut_down() {
    window().close();
    return program->shut_down();
  }
  ~JackProgram() {
    if (program && program->window() != nullptr) program->window()->close();
    program.reset();
    unsetenv("QUORVEL_MIDI_API");
  }

  QTemporaryDir dir;
  std::string folder = dir.path().toStdString();
  shell::UnattendedUi ui{false};
  std::unique_ptr<shell::Program> program;
};

TEST(JackWindow, the_window_plays_a_song_to_a_jack_port_and_stop_leaves_no_note_sounding) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-window-recorder");
  // Port A bound to the recorder by name, through the settings file.
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.A", rec.port_name()));
  // 32 sixteenths at 240 BPM (two seconds), over one note held for eight bars.
  test::TestSong song(2);
  std::vector<Event> run;
  for (int k = 0; k < 32; ++k) {
    const auto t = static_cast<std::uint32_t>(kSongStart + 48 * k);
    run.push_back(test::note_on(t, static_cast<std::uint8_t>(60 + k % 12)));
    run.push_back(test::note_off(t + 24, static_cast<std::uint8_t>(60 + k % 12)));
  }
  song.fill_track(0, 0, run);
  song.fill_track(0, 1, {test::note_on(kSongStart, 40, 80, 0), test::note_off(kSongStart + 8 * 768, 40, 0)});
  song.state().tempo = 24000;
  JackProgram program;
  ASSERT_TRUE(program.start(st, &song));
  shell::MainWindow& w = program.window();
  EngineState& s = w.state();
  ASSERT_NE(s.out_handle[0].load(), 0) << "port A did not open the recorder's port";
  EXPECT_STREQ(s.out_device_name[0], rec.port_name().c_str());

  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  ASSERT_EQ(s.stopped.load(), 0);
  // Every note, the last sixteenth's end included.
  ASSERT_TRUE(wait_until([&] { return note_ons(rec.messages()) >= 33 && left_sounding(rec.messages()) == "40 "; }, 6000))
      << note_ons(rec.messages()) << " notes arrived";
  const std::vector<Bytes> played = rec.messages();
  // In the song's order: the held note with the first sixteenth, then each
  // sixteenth switched off before the next starts.
  int next = 0;
  for (const Bytes& m : played) {
    if (m.size() != 3 || (m[0] & 0xF0) != 0x90 || m[2] == 0 || m[1] == 40) continue;
    EXPECT_EQ(m[1], 60 + next % 12) << "note " << next;
    ++next;
  }
  EXPECT_EQ(next, 32);
  EXPECT_EQ(left_sounding(played), "40 ");
  // Stop while the held note sounds: it is switched off.
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(s.stopped.load(), 1);
  EXPECT_TRUE(wait_until([&] { return left_sounding(rec.messages()).empty(); }, 2000))
      << "left sounding: " << left_sounding(rec.messages());
  EXPECT_TRUE(program.shut_down());
}


// The mixer's moves, made with the mouse in the window, reach a JACK port
// as the right controller and program messages, each value once.
TEST(JackWindow, mixer_moves_reach_a_jack_port_once_each) {
  QVX_NEED_JACK();
  test::Recorder rec("qvx-mixer-recorder");
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.A", rec.port_name()));
  // Channel 8 steps its program instead of opening the patch-name menu.
  st.channel_selected[0][8] = 0;
  JackProgram program;
  ASSERT_TRUE(program.start(st));
  shell::MainWindow& w = program.window();
  ASSERT_NE(w.state().out_handle[0].load(), 0);
  QTest::mouseClick(w.button_for(5209), Qt::LeftButton);
  ASSERT_NE(w.work_view(), nullptr);
  QTest::qWait(100);
  const std::size_t before = rec.messages().size();

  const mixer::MixerGeometry g = mixer::mixer_geometry(w.units());
  auto at = [&](int c, mixer::Part p) {
    const shell::Rect& r = g.strip[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)];
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  auto fader_y = [&](int c, int v) {
    for (int y = g.fader_bottom(c); y > 0; --y)
      if (mixer::fader_value_at(g.fader_bottom(c), g.unit, y) == v) return y;
    return 0;
  };
  // Fader 3 grabbed at 100 and dragged to 40.
  const QPoint grab(at(2, mixer::Part::fader).x(), fader_y(2, 100));
  const QPoint to(grab.x(), fader_y(2, 40));
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, grab);
  QMouseEvent move(QEvent::MouseMove, to, w.plane()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(w.plane(), &move);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, to);
  // Pan 6 pointed at the right; reverb 7, program 9 and (Shift) bank 11 clicked.
  const QPoint knob = at(5, mixer::Part::pan);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, knob + QPoint(5, 0));
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, knob + QPoint(5, 0));
  for (const auto& [c, part, mods] : {std::tuple{6, mixer::Part::reverb, Qt::KeyboardModifiers{}},
                                      std::tuple{8, mixer::Part::program, Qt::KeyboardModifiers{}},
                                      std::tuple{10, mixer::Part::bank, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
    QTest::mousePress(w.plane(), Qt::LeftButton, mods, at(c, part));
    QTest::mouseRelease(w.plane(), Qt::LeftButton, mods, at(c, part));
    QTest::qWait(400);  // the click runs on the tick after the double-click time
  }
  const std::vector<Bytes> expected = {{0xB2, 7, 40}, {0xB5, 10, 102}, {0xB6, 91, 1}, {0xC8, 1}, {0xBA, 0, 1},
                                       {0xBA, 32, 0}, {0xCA, 0}};
  auto got = [&] {
    const std::vector<Bytes> all = rec.messages();
    return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  auto count = [](const std::vector<Bytes>& in, const Bytes& m) { return std::count(in.begin(), in.end(), m); };
  ASSERT_TRUE(wait_until([&] {
    const std::vector<Bytes> in = got();
    return std::all_of(expected.begin(), expected.end(), [&](const Bytes& m) { return count(in, m) > 0; });
  }, 3000));
  QTest::qWait(100);
  const std::vector<Bytes> in = got();
  for (const Bytes& m : expected) EXPECT_EQ(count(in, m), 1) << int(m[0]) << " " << int(m[1]);
  // Nothing but these and fader 3's grab value.
  for (const Bytes& m : in)
    EXPECT_TRUE(count(expected, m) == 1 || (m == Bytes{0xB2, 7, 100})) << int(m[0]) << " " << int(m[1]);
  EXPECT_TRUE(program.shut_down());
}

// Step input from a real JACK client: a chord played into the program's
// JACK input lands in the grid's track at the step position with the step
// length, and the position moves on a step.
TEST(JackWindow, a_chord_played_into_the_jack_input_goes_in_by_step_input) {
  QVX_NEED_JACK();
  test::Sender keys("qvx-step-keys");
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.in", keys.port_name()));
  test::TestSong song(2);
  song.fill_track(0, 0, {test::note_on(kSongStart, 72), test::note_off(kSongStart + 96, 72)});
  JackProgram program;
  ASSERT_TRUE(program.start(st, &song));
  shell::MainWindow& w = program.window();
  EngineState& s = w.state();
  ASSERT_NE(s.in_handle.load(), 0) << "the input did not open the sender's port";
  ASSERT_TRUE(w.dispatch(3214));
  ASSERT_TRUE(w.dispatch(5263));
  ASSERT_NE(s.step_input.load(), 0);
  s.step_position = kSongStart + 192;
  const int step = w.song_settings().sub_beat_ticks;
  for (unsigned char n : {60, 64, 67}) keys.send({0x90, n, 100});
  QTest::qWait(100);
  for (unsigned char n : {60, 64, 67}) keys.send({0x80, n, 0});
  auto notes = [&] {
    std::vector<std::array<int, 3>> out;
    for (Event* e = track_of(s, 0, 0).first_event; is_event_kind(event_kind(e)); e = next_event(e)) {
      if (!is_note_start(e)) continue;
      const NoteStop ns = note_stop_of(e);
      out.push_back({event_data1(e), int(event_time(e)), ns.open == 0 ? int(event_time(ns.stop) - event_time(e)) : -1});
    }
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return notes().size() == 4; }, 3000)) << notes().size() << " notes";
  const int at = kSongStart + 192;
  EXPECT_EQ(notes(), (std::vector<std::array<int, 3>>{
                         {72, kSongStart, 96}, {67, at, step - 1}, {64, at, step - 1}, {60, at, step - 1}}));
  EXPECT_EQ(s.step_position, at + step);
  EXPECT_TRUE(program.shut_down());
}

}  // namespace
}  // namespace qvx

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
