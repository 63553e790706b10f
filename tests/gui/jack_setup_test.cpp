// MIDI Setup in the window as quorvelx runs it, with the engine library on
// JACK beside a real (dummy) server: ports and the input chosen in the
// dialog by the names of other clients' ports, the notes that then arrive
// there, and a client named in the settings that starts after the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <deque>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>

#include "files/settings_file.h"
#include "files/song_file.h"
#include "jack_support.h"
#include "model/song_tables.h"
#include "shell/dialogs/midi_setup_dialog.h"
#include "shell/engine_seam.h"
#include "shell/plane.h"
#include "shell/program.h"
#include "scripted_dialog.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

template <class F>
bool wait_until(F&& done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

// The note numbers switched on, in order.
std::vector<int> notes_on(const std::vector<Bytes>& got) {
  std::vector<int> n;
  for (const Bytes& m : got)
    if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0) n.push_back(m[1]);
  return n;
}

// A UI whose messages take their default, but No to a question (the
// first start's offer of MIDI Setup: the test opens it itself); the
// window's dialogs are worked by the test's scripts in turn, and cancelled
// without one.
class DialogUi : public shell::UnattendedUi {
 public:
  DialogUi() : UnattendedUi(false) {}
  shell::Answer message(QWidget* owner, const std::string& text, shell::Icon icon, shell::Buttons buttons,
                        shell::Answer default_button) override {
    if (buttons == shell::Buttons::yes_no) return shell::Answer::no;
    return UnattendedUi::message(owner, text, icon, buttons, default_button);
  }
  int run_dialog(QDialog& d) override {
    if (scripts.empty()) return QDialog::Rejected;
    const std::function<void(QDialog&)> script = std::move(scripts.front());
    scripts.pop_front();
    return test::run_scripted(d, script);
  }
  std::deque<std::function<void(QDialog&)>> scripts;
};

// The note each port's track plays.
int note_of_port(int p) { return 60 + 7 * p; }

// A window started on JACK with the settings given, over a song whose track
// p plays on port p a sixteenth of its note for `bars` bars at 120 BPM.
struct JackSession {
  // `held`: besides, track 5 holds note 30 on port A over all the bars.
  JackSession(const Settings& st, int bars, bool held = false) {
    folder = dir.path().toStdString();
    EXPECT_TRUE(write_settings_file(folder + "/QUORVELX.SET", st).ok);
    test::TestSong song(2);
    for (int p = 0; p < kPorts; ++p) {
      std::vector<Event> run;
      for (int k = 0; k < 16 * bars; ++k) {
        const auto t = static_cast<std::uint32_t>(kSongStart + 48 * k);
        run.push_back(test::note_on(t, static_cast<std::uint8_t>(note_of_port(p)), 90, 0));
        run.push_back(test::note_off(t + 24, static_cast<std::uint8_t>(note_of_port(p)), 0));
      }
      song.fill_track(0, p, run);
      song.track(0, p).port = static_cast<std::uint8_t>(p);
    }
    if (held) {
      song.fill_track(0, 4, {test::note_on(kSongStart, 30, 80, 0),
                             test::note_off(static_cast<std::uint32_t>(kSongStart + bars * 768 - 1), 30, 0)});
      song.track(0, 4).port = 0;
    }
    EXPECT_TRUE(save_song(song.state(), SongSettings{}, folder + "/song.sng").ok());
    setenv("QUORVEL_MIDI_API", "jack", 1);
    shell::ProgramOptions o;
    o.settings_path = folder + "/QUORVELX.SET";
    o.lock_folder = folder;
    o.program_folder = folder;
    o.start_song = folder + "/song.sng";
    o.write_settings = false;
    program = std::make_unique<shell::Program>(o, shell::library_engine_seam(), ui);
  }
  ~JackSession() {
    if (program && program->window() != nullptr) program->window()->close();
    program.reset();
    unsetenv("QUORVEL_MIDI_API");
  }
  QTemporaryDir dir;
  std::string folder;
  DialogUi ui;
  std::unique_ptr<shell::Program> program;
};

void choose(QComboBox* list, const std::string& name) {
  const int i = list->findText(QString::fromStdString(name));
  ASSERT_GE(i, 0) << "no entry " << name;
  list->setCurrentIndex(i);
}

TEST(JackSetup, each_port_and_the_input_chosen_by_name_in_the_dialog_plays_there) {
  QVX_NEED_JACK();
  // Four synths' inputs and a keyboard's output, as other clients.
  std::vector<std::unique_ptr<test::Recorder>> synths;
  for (const char* name : {"qvx-setup-w", "qvx-setup-x", "qvx-setup-y", "qvx-setup-z"})
    synths.push_back(std::make_unique<test::Recorder>(name));
  test::Sender keys("qvx-setup-keys");
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.A", ""));  // no synth of our own here
  JackSession js(st, 8);
  ASSERT_TRUE(js.program->start());
  shell::MainWindow& w = *js.program->window();
  w.show();
  EngineState& s = w.state();
  ASSERT_EQ(s.out_handle[0].load(), 0);

  // Port A on the last synth, B on the first, C and D on the middle two.
  const int synth_of_port[kPorts] = {3, 0, 1, 2};
  bool opened = false;
  js.ui.scripts.push_back(test::script_for<shell::MidiSetupDialog>(
      [&](shell::MidiSetupDialog& d) {
        for (int p = 0; p < kPorts; ++p)
          choose(d.port_list(p), synths[static_cast<std::size_t>(synth_of_port[p])]->port_name());
        choose(d.input_list(), keys.port_name());
        QTest::mouseClick(d.ok_button(), Qt::LeftButton);
      },
      opened));
  w.dispatch(3101);
  ASSERT_TRUE(opened);
  for (int p = 0; p < kPorts; ++p) {
    EXPECT_STREQ(s.out_device_name[p], synths[static_cast<std::size_t>(synth_of_port[p])]->port_name().c_str());
    EXPECT_NE(s.out_handle[p].load(), 0) << "port " << p;
  }
  EXPECT_STREQ(s.in_device_name, keys.port_name().c_str());

  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& r : synths)
          if (notes_on(r->messages()).size() < 4) return false;
        return true;
      },
      3000));
  // Each synth gets its port's notes and no other.
  for (int p = 0; p < kPorts; ++p) {
    for (int n : notes_on(synths[static_cast<std::size_t>(synth_of_port[p])]->messages()))
      EXPECT_EQ(n, note_of_port(p)) << "port " << static_cast<char>('A' + p);
  }
  // The keyboard plays thru on the current track's port (A).
  s.thru_on = 1;
  keys.send({0x90, 33, 100});
  EXPECT_TRUE(wait_until(
      [&] {
        for (int n : notes_on(synths[3]->messages()))
          if (n == 33) return true;
        return false;
      },
      1000));
  keys.send({0x80, 33, 0});
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  w.close();
  EXPECT_TRUE(js.program->shut_down());
}

TEST(JackSetup, a_client_named_in_the_settings_that_starts_later_gets_the_notes_and_is_rebound_after_it_left) {
  QVX_NEED_JACK();
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.A", "qvx-setup-late:in"));
  JackSession js(st, 16);
  ASSERT_TRUE(js.program->start());
  shell::MainWindow& w = *js.program->window();
  w.show();
  EngineState& s = w.state();
  EXPECT_EQ(s.out_handle[0].load(), 0);
  EXPECT_EQ(w.pending_devices().out[0], "qvx-setup-late:in");
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  QTest::qWait(2000);
  EXPECT_EQ(w.missing_devices() & 1, 1);

  test::Recorder late("qvx-setup-late");
  const auto appeared = Clock::now();
  auto ms_since = [&] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - appeared).count());
  };
  ASSERT_TRUE(wait_until([&] { return std::string(s.out_device_name[0]) == "qvx-setup-late:in"; }, 3000));
  const long long bound_ms = ms_since();
  ASSERT_TRUE(wait_until([&] { return !notes_on(late.messages()).empty(); }, 3000)) << "no note arrived";
  const long long ms = ms_since();
  std::printf("port A bound %lld ms and the first note arrived %lld ms after the client appeared\n", bound_ms, ms);
  EXPECT_LE(ms, 1000);
  EXPECT_STREQ(s.out_device_name[0], "qvx-setup-late:in");
  EXPECT_EQ(w.missing_devices() & 1, 0);

  // It leaves and comes back: bound again, the notes go on.
  late.unplug();
  ASSERT_TRUE(wait_until([&] { return (w.missing_devices() & 1) != 0; }, 2000));
  late.plug();
  const std::size_t before = notes_on(late.messages()).size();
  EXPECT_TRUE(wait_until([&] { return notes_on(late.messages()).size() >= before + 4; }, 2000));
  EXPECT_EQ(w.missing_devices() & 1, 0);
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  w.close();
  EXPECT_TRUE(js.program->shut_down());
}

// The notes switched on and not off again, as note numbers (each must get
// its note off: an all-notes-off does not count).
std::string left_sounding(const std::vector<Bytes>& got) {
  std::map<int, int> on;
  for (const Bytes& m : got) {
    if (m.size() != 3) continue;
    const int kind = m[0] & 0xF0;
    if (kind == 0x90 && m[2] != 0)
      ++on[m[1]];
    else if (kind == 0x80 || kind == 0x90)
      on[m[1]] = 0;
  }
  std::string out;
  for (const auto& [note, n] : on)
    if (n > 0) out += std::to_string(note) + " ";
  return out;
}

TEST(JackSetup, a_port_moved_while_playing_leaves_nothing_sounding_on_the_synth_it_left) {
  QVX_NEED_JACK();
  test::Recorder before("qvx-setup-before"), after("qvx-setup-after");
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.A", before.port_name()));
  JackSession js(st, 8, true);
  ASSERT_TRUE(js.program->start());
  shell::MainWindow& w = *js.program->window();
  w.show();
  EngineState& s = w.state();
  QTest::keyClick(w.plane(), Qt::Key_0, Qt::KeypadModifier);
  // Into the notes: some have sounded on the first synth, the held one sounds.
  ASSERT_TRUE(wait_until([&] { return notes_on(before.messages()).size() >= 5; }, 3000));
  ASSERT_NE(left_sounding(before.messages()).find("30 "), std::string::npos);
  bool opened = false;
  js.ui.scripts.push_back(test::script_for<shell::MidiSetupDialog>(
      [&](shell::MidiSetupDialog& d) {
        choose(d.port_list(0), after.port_name());
        QTest::mouseClick(d.ok_button(), Qt::LeftButton);
      },
      opened));
  w.dispatch(3101);
  ASSERT_TRUE(opened);
  EXPECT_STREQ(s.out_device_name[0], after.port_name().c_str());
  EXPECT_EQ(s.stopped.load(), 0) << "playing on";
  const std::size_t left_at = before.messages().size();
  // The next notes come on the new synth; the old one has nothing sounding
  // and gets nothing more.
  EXPECT_TRUE(wait_until([&] { return notes_on(after.messages()).size() >= 4; }, 3000));
  EXPECT_EQ(left_sounding(before.messages()), "");
  EXPECT_EQ(before.messages().size(), left_at);
  QTest::keyClick(w.plane(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(wait_until([&] { return left_sounding(after.messages()).empty(); }, 2000));
  w.close();
  EXPECT_TRUE(js.program->shut_down());
}

}  // namespace
}  // namespace qvx

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
