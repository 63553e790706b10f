// The window's song file commands over the real window: a load that fails
// leaves the song as it was, a changed song is never replaced or cleared
// without the save question, the question follows every field the song
// file stores, and what a failed open says.

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "files/file_buffer.h"
#include "files/settings_file.h"
#include "files/song_file.h"
#include "files/track_files.h"
#include "gui_support.h"
#include "model/song_tables.h"
#include "shell/layout.h"
#include "shell/plane.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
namespace region = qvx::shell::region;
namespace fs = std::filesystem;

namespace {

// The same wording is expected whether the song is about to be closed, replaced or cleared, so the
// tests on the save question all look for this one text.
constexpr const char* kSaveQuestion = "Do you want to save your song before closing?";
const std::string kTestData = QVX_TESTDATA_DIR;
// The tests use an absolute path as it is and put any other name into the session's own folder, so
// the test data directory has to be absolute for these two files to be found.
const std::string kBreaksOff = kTestData + "/midi/midly_PiDamaged.mid";
const std::string kGoodMidi = kTestData + "/midi/tonejs_bach_format0.mid";

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, not an error.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The first half of a file, as a copy cut short leaves it.
std::string cut_in_half(const std::string& from, const std::string& to) {
  // Integer division rounds down: 11 bytes leave 5. The output stream is a temporary, so it is
  // closed and its data written out before the path is returned.
  const std::string all = file_bytes(from);
  std::ofstream(to, std::ios::binary) << all.substr(0, all.size() / 2);
  return to;
}

// The tick between press and release lets the window run once with the button held down. The
// session's clock then moves on by 300 ms, so the second tick sees the release at a later time.
// The position is taken in the plane's coordinates, since the plane receives the events.
void click_at(Session& t, int id) {
  MainWindow& w = t.window();
  const QPoint at = region_rect(w, id).center();
  QTest::mousePress(w.plane(), Qt::LeftButton, Qt::KeyboardModifiers(), at);
  w.tick();
  QTest::mouseRelease(w.plane(), Qt::LeftButton, Qt::KeyboardModifiers(), at);
  t.now_ms += 300;
  w.tick();
}

// What the song is as the window holds it: the bytes a save writes, the
// name, the title and the file.
struct SongState {
  // Only what a save would write is in here. Anything the window holds beside that, such as the
  // current pattern and track, has to be checked on its own.
  std::vector<std::uint8_t> bytes;
  std::string name, path;
  QString title;
  bool modified;
  // The defaulted comparison covers each member, so a member added later takes part without a
  // change here.
  bool operator==(const SongState&) const = default;
};
// The values are matched to the members by position, so their order must follow the declaration in
// SongState.
SongState song_state(MainWindow& w) {
  return {song_file_bytes(w.state(), w.song_settings()), w.song_name(), w.song_path(), w.windowTitle(),
          w.song_modified()};
}

// Looks for the part anywhere in any recorded message, with case respected. If nothing was said
// the result is false, even for an empty part.
bool said(const ScriptedUi& ui, const std::string& part) {
  return std::any_of(ui.messages.begin(), ui.messages.end(),
                     [&](const Asked& a) { return a.text.find(part) != std::string::npos; });
}

// A song whose first pattern (the one row 0 plays) is empty and whose
// second holds a few notes, so that pattern and track loads have room.
std::string write_song(const std::string& path) {
  // Row 1 is pointed at pattern 1, which gets two notes of 96 ticks each: 60 at the song start and
  // 64 from 192 ticks on. Pattern 0 gets no notes. An empty path returned means that the save
  // failed.
  TestSong song;
  EngineState& s = song.state();
  set_padded_name(s.track_params.load()[1].name, "Chorus");
  set_row_name(s.arrangement.load()[1], "Chorus one");
  s.arrangement.load()[1].pattern = 1;
  song.fill_track(1, 0, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60), note_on(kSongStart + 192, 64),
                         note_off(kSongStart + 288, 64)});
  set_padded_name(song.track(1, 0).name, "Piano");
  s.left_locator = 6144;
  if (!save_song(s, SongSettings{}, path).ok()) return {};
  return path;
}

// Joins the recorded messages for the failure output, so a failed check shows what the window
// really said. Each text is followed by the separator, the last one too.
QString asked_texts(const ScriptedUi& ui) {
  QString all;
  for (const Asked& a : ui.messages) all += QString::fromStdString(a.text) + " | ";
  return all;
}

}  // namespace

// Qt Test calls the slot ending in _data first and then runs its partner once for each row that
// slot added. The tests build their own Session for each case, so no song, settings or queued
// answer passes from one to the next.
class SongFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void a_load_that_fails_leaves_the_song_as_it_was_data();
  void a_load_that_fails_leaves_the_song_as_it_was();
  void a_file_that_loads_with_a_warning_still_loads();
  void a_start_up_file_that_fails_is_said_and_leaves_a_new_song();
  void no_replacement_without_the_save_question_data();
  void no_replacement_without_the_save_question();
  void every_stored_field_set_in_the_window_raises_the_question_data();
  void every_stored_field_set_in_the_window_raises_the_question();
  void a_first_start_takes_the_largest_zoom_step_that_fits();
};

// --- a load that fails ---------------------------------------------------------------

void SongFilesTest::a_load_that_fails_leaves_the_song_as_it_was_data() {
  // QFETCH finds these columns by name and type, so a change here needs the same change in the
  // test function.
  QTest::addColumn<int>("command");
  QTest::addColumn<QString>("file");       // what the dialog or the recent list gives
  QTest::addColumn<QString>("answers");    // y(es) n(o) o(k) c(ancel), in order
  QTest::addColumn<QString>("message");    // what the last message says
  const QString damaged_song = "damaged.sng", damaged_pattern = "damaged.pat", damaged_track = "damaged.trk";
  // The n turns down the save question, which comes up only in the pass with an edited song. Where
  // other answers stand before it, as in "yn" for Load MIDI, they belong to the command's own
  // questions.
  QTest::newRow("Load Song of a damaged song") << 1101 << damaged_song << "n" << "Damaged QUORVEL file!";
  QTest::newRow("Load MIDI erasing, the file breaks off")
      << 1105 << QString::fromStdString(kBreaksOff) << "yn" << "Loading interrupted!!";
  QTest::newRow("Load MIDI merging, the file breaks off")
      << 1105 << QString::fromStdString(kBreaksOff) << "nyn" << "Loading interrupted!!";
  // The expected text has the bare file name right after the line break, so a message that showed
  // the whole path would fail this row.
  QTest::newRow("Load MIDI of a missing file")
      << 1105 << "missing.mid" << "yn" << "Can't open the file!\nmissing.mid: No such file or directory";
  // On Linux a folder can be opened for reading and only the read itself fails, so this row
  // reaches a later point of failure than the missing file does.
  QTest::newRow("Load MIDI of a folder")
      << 1105 << "folder.mid" << "yn" << "Can't open the file!\nfolder.mid: Is a directory";
  QTest::newRow("recent MIDI file that breaks off")
      << 3801 << QString::fromStdString(kBreaksOff) << "yn" << "Loading interrupted!!";
  QTest::newRow("recent damaged song") << 3801 << damaged_song << "on" << "Damaged QUORVEL file!";
  QTest::newRow("Load Pattern of a damaged pattern") << 1107 << damaged_pattern << "" << "Damaged QUORVEL file!";
  QTest::newRow("Load Track of a damaged track") << 1109 << damaged_track << "" << "Damaged QUORVEL file!";
  // The file here is whole but of the wrong kind, so this row tests the check of the format, not
  // of a file cut short.
  QTest::newRow("Load Syx File of a MIDI file") << 1116 << QString::fromStdString(kGoodMidi) << ""
                                                << "Not a valid syx file!";
}

void SongFilesTest::a_load_that_fails_leaves_the_song_as_it_was() {
  QFETCH(int, command);
  QFETCH(QString, file);
  QFETCH(QString, answers);
  QFETCH(QString, message);
  // Each row runs twice, with an unchanged and with an edited song. A failed load must neither set
  // the modified mark in the first pass nor drop it in the second.
  for (const bool edited : {false, true}) {
    Session t;
    const std::string song = write_song(t.path("named.sng"));
    std::string path = file.toStdString();
    if (!fs::path(path).is_absolute()) path = t.path(path);
    // The damaged files: good ones cut in half.
    {
      TestSong model;
      model.fill_track(0, 0, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60)});
      QVERIFY(save_pattern_file(model.state(), 0, t.path("good.pat")).ok());
      QVERIFY(save_track_file(model.state(), 0, 0, t.path("good.trk")).ok());
    }
    cut_in_half(song, t.path("damaged.sng"));
    cut_in_half(t.path("good.pat"), t.path("damaged.pat"));
    cut_in_half(t.path("good.trk"), t.path("damaged.trk"));
    fs::create_directories(t.path("folder.mid"));
    // The recent command takes its path from the first entry of the settings file, not from a
    // dialog. The entry has to be written before the session starts, so that the window finds it.
    if (command == 3801) {
      Settings st;
      st.recent_files[0] = path;
      QVERIFY(write_settings_file(t.options.settings_path, st).ok);
    }
    QVERIFY(t.start(song));
    MainWindow& w = t.window();
    EngineState& s = t.s();
    // Checked again after the command: a load that moved the selection before it failed would show
    // there.
    s.current_track = 5;
    if (edited) click_at(t, region::kRowTranspose);
    QCOMPARE(w.song_modified(), edited);
    // Taken after the click, so that the edit belongs to the state that must survive the failed
    // load.
    const SongState before = song_state(w);
    const std::string on_disk = file_bytes(song);

    // Drops whatever was said during the start, so that the last message looked at below comes
    // from the command.
    t.ui.clear();
    // Turns the letters into queued answers in order: "yn" becomes yes, then no. A letter other
    // than y, n or o counts as cancel.
    for (const QChar a : answers)
      t.ui.answers.push_back(a == 'y' ? Answer::yes : a == 'n' ? Answer::no : a == 'o' ? Answer::ok : Answer::cancel);
    if (command != 3801) t.ui.files.push_back(path);
    QVERIFY(w.dispatch(command));

    QVERIFY2(!t.ui.messages.empty(), "nothing was said");
    // Only the last message is compared, because the command's questions are recorded before it in
    // the same list.
    const Asked& said = t.ui.messages.back();
    QVERIFY2(said.text.find(message.toStdString()) != std::string::npos, qPrintable(asked_texts(t.ui)));
    QVERIFY(said.icon == shell::Icon::error || said.icon == shell::Icon::warning);
    const SongState after = song_state(w);
    // The parts are compared one by one, not with the struct's own comparison, so that a failure
    // names the part that changed.
    QVERIFY2(after.bytes == before.bytes, "the song changed");
    QCOMPARE(after.name, before.name);
    QCOMPARE(after.path, before.path);
    QCOMPARE(after.title, before.title);
    QCOMPARE(after.modified, edited);
    QCOMPARE(s.current_pattern.load(), 0);
    QCOMPARE(s.current_track.load(), 5);
    QCOMPARE(ledger_problem(w), std::string());
    QVERIFY(file_bytes(song) == on_disk);
    // Closing asks exactly when it asked before.
    t.ui.clear();
    // Cancel keeps the edited song's window from closing. The unchanged song must close without
    // the question, so there the answer is not needed.
    t.ui.answers = {Answer::cancel};
    w.close();
    QCOMPARE(t.ui.asked(kSaveQuestion), edited);
  }
}

void SongFilesTest::a_file_that_loads_with_a_warning_still_loads() {
  // 70 chunks of one note each: the tracks spill into the next patterns and
  // those past the limit are not loaded; both said, the rest kept.
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  // The explicit length is needed because the text holds zero bytes, at which a plain literal
  // would end. It must equal the bytes written: 4 for the tag, 4 for the size and 6 for the three
  // fields make 14.
  std::string midi("MThd\0\0\0\6\0\1\0\x46\0\x60", 14);  // format 1, 70 chunks, 96 per quarter
  // The first chunk holds nothing but the end-of-track event, 4 bytes after its 8-byte header.
  midi += std::string("MTrk\0\0\0\4\0\xFF\x2F\0", 12);
  // Each of these 69 chunks has 12 bytes of events: note 60 on at once, off after 96 ticks, which
  // is one quarter here, then the end of the track.
  for (int i = 0; i < 69; ++i) midi += std::string("MTrk\0\0\0\xC\0\x90\x3C\x40\x60\x80\x3C\x40\0\xFF\x2F\0", 20);
  const std::string path = t.path("many.mid");
  std::ofstream(path, std::ios::binary) << midi;
  t.ui.files.push_back(path);
  t.ui.answers = {Answer::yes};
  QVERIFY(w.dispatch(1105));
  QVERIFY2(t.ui.asked("Some tracks are in the following pattern(s)!"), qPrintable(asked_texts(t.ui)));
  QVERIFY2(t.ui.asked("Some tracks are not loaded!\nMaximum is 64!"), qPrintable(asked_texts(t.ui)));
  // The song takes the MIDI file's name with the extension replaced.
  QCOMPARE(w.song_name(), std::string("many.SNG"));
  int tracks = 0;
  for (int p = 0; p < kUserPatterns; ++p)
    for (const TrackParams& tp : t.s().track_params.load()[p].tracks) tracks += tp.has_data != 0;
  // The 69 chunks with a note should give 65 tracks with data, counted over all user patterns
  // because the tracks spill over from the first.
  QCOMPARE(tracks, 65);
  QVERIFY(w.song_modified());
}

void SongFilesTest::a_start_up_file_that_fails_is_said_and_leaves_a_new_song() {
  struct Case {
    std::string file, said;
  };
  // The three cases fail in different ways: a file that is not there, one that starts well and
  // breaks off, and one that exists but is of neither kind.
  for (const Case& c : {Case{"gone.sng", "Can't open the file!\ngone.sng: No such file or directory"},
                        Case{kBreaksOff, "Loading interrupted!!"},
                        Case{"notes.txt", "Can't open the file!\nnotes.txt: neither a song nor a MIDI file"}}) {
    Session t;
    std::ofstream(t.path("notes.txt")) << "a shopping list";
    const std::string path = fs::path(c.file).is_absolute() ? c.file : t.path(c.file);
    // The start itself must succeed although the file fails; the failure shows only in the
    // message.
    QVERIFY(t.start(path));
    MainWindow& w = t.window();
    QVERIFY2(said(t.ui, c.said), qPrintable(asked_texts(t.ui)));
    QCOMPARE(w.song_name(), std::string("UNTITLED.SNG"));
    QCOMPARE(w.song_path(), std::string());
    QCOMPARE(w.windowTitle(), QStringLiteral("Quorvel - UNTITLED.SNG"));
    // Goes through all patterns, so that tracks read before the MIDI file broke off can't stay
    // behind unnoticed.
    for (int p = 0; p < kPatterns; ++p)
      for (const TrackParams& tp : t.s().track_params.load()[p].tracks) QCOMPARE(int(tp.has_data), 0);
    QVERIFY(!w.song_modified());
    QCOMPARE(ledger_problem(w), std::string());
  }
}

// --- the save question ---------------------------------------------------------------

void SongFilesTest::no_replacement_without_the_save_question_data() {
  QTest::addColumn<int>("command");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("before");  // the command's own answers before the save question
  QTest::addColumn<QString>("after");   // its answers after it
  QTest::newRow("Load Song") << 1101 << "other.sng" << "" << "";
  QTest::newRow("Load MIDI erasing") << 1105 << QString::fromStdString(kGoodMidi) << "y" << "";
  QTest::newRow("Clear Song") << 1201 << "" << "o" << "";
  QTest::newRow("recent song") << 3801 << "other.sng" << "o" << "";
  QTest::newRow("recent MIDI erasing") << 3801 << QString::fromStdString(kGoodMidi) << "y" << "";
}

void SongFilesTest::no_replacement_without_the_save_question() {
  QFETCH(int, command);
  QFETCH(QString, file);
  QFETCH(QString, before);
  QFETCH(QString, after);
  const auto answers_of = [](const QString& s) {
    std::deque<Answer> out;
    for (const QChar a : s)
      out.push_back(a == 'y' ? Answer::yes : a == 'n' ? Answer::no : a == 'o' ? Answer::ok : Answer::cancel);
    return out;
  };
  // Prepares the files and settings, starts the window and gives back the path for the command.
  // QVERIFY can't be used in here, as it returns without a value. An empty path is also the normal
  // result for Clear Song, which has no file, so the callers look at the session's program instead
  // to see whether the start was reached.
  const auto start = [&](Session& t, bool edit) {
    const std::string song = write_named_song(t.path("named.sng"));
    write_named_song(t.path("other.sng"));
    std::string path = file.toStdString();
    if (!path.empty() && !fs::path(path).is_absolute()) path = t.path(path);
    if (command == 3801) {
      Settings st;
      st.recent_files[0] = path;
      if (!write_settings_file(t.options.settings_path, st).ok) return std::string();
    }
    if (!t.start(song)) return std::string();
    if (edit) click_at(t, region::kRowTranspose);
    return path;
  };
  const auto saves = [](const ScriptedUi& ui) {
    return std::count_if(ui.dialogs.begin(), ui.dialogs.end(), [](const DialogAsked& d) { return d.save; });
  };
  // Cancel: nothing changes. Yes: saved first, then replaced.
  for (const Answer answer : {Answer::cancel, Answer::yes}) {
    Session t;
    const std::string path = start(t, true);
    QVERIFY(t.program != nullptr);
    MainWindow& w = t.window();
    QVERIFY(w.song_modified());
    const SongState was = song_state(w);

    t.ui.clear();
    // The queue must follow the order of the questions: the command's own, the save question, then
    // the rest. Clear Song with Yes gets ok, yes; Load MIDI erasing with Cancel gets yes, cancel.
    t.ui.answers = answers_of(before);
    t.ui.answers.push_back(answer);
    for (const Answer a : answers_of(after)) t.ui.answers.push_back(a);
    // The dialogs in the order they come: Load MIDI asks after its own dialog.
    if (command == 1105) t.ui.files.push_back(path);
    // With Yes, Load MIDI gets the MIDI path and then kept.sng, while Load Song gets kept.sng and
    // then the song to load. In the wrong order the save would go to the file meant for loading.
    if (answer == Answer::yes) t.ui.files.push_back(t.path("kept.sng"));
    if (command == 1101) t.ui.files.push_back(path);
    QVERIFY(w.dispatch(command));
    QVERIFY2(t.ui.asked(kSaveQuestion), qPrintable(asked_texts(t.ui)));
    if (answer == Answer::cancel) {
      QVERIFY2(song_state(w) == was, "the song changed after Cancel");
      QCOMPARE(saves(t.ui), 0);
      // Load Song asks the save question before it opens its dialog, so after Cancel no dialog may
      // have appeared. Load MIDI has already shown its own by then.
      if (command == 1101) QVERIFY(t.ui.dialogs.empty());
    } else {
      QCOMPARE(saves(t.ui), 1);
      // The saved file holds the edited song; the window has moved on.
      TestSong saved;
      SongSettings settings;
      QVERIFY(load_song(saved.state(), settings, t.path("kept.sng")).ok());
      // The click on row 0's transpose raised it to 1, so this value proves that the edit was
      // saved before the song was replaced.
      QCOMPARE(saved.state().arrangement.load()[0].transpose.load(), std::int8_t{1});
      QVERIFY(w.song_name() != "kept.sng");
      QVERIFY(w.state().arrangement.load()[0].transpose.load() != 1 || command == 1105);
    }
  }
  // An unchanged song goes without the question.
  Session t;
  const std::string path = start(t, false);
  QVERIFY(t.program != nullptr);
  t.ui.clear();
  t.ui.answers = answers_of(before);
  // Queued for every command, also for those that open no dialog and leave it unused.
  t.ui.files.push_back(path);
  QVERIFY(t.window().dispatch(command));
  QVERIFY2(!t.ui.asked(kSaveQuestion), qPrintable(asked_texts(t.ui)));
}

// --- what raises the question ---------------------------------------------------------

void SongFilesTest::every_stored_field_set_in_the_window_raises_the_question_data() {
  // Exactly one of the two columns counts in a row: a command other than 0 is dispatched and the
  // region ignored.
  QTest::addColumn<int>("command");  // a command, or 0 and a region to click
  QTest::addColumn<int>("region");
  QTest::newRow("song mode") << 0 << region::kSongMode;
  QTest::newRow("left locator") << 0 << region::kLeftLocator;
  QTest::newRow("right locator") << 0 << region::kRightLocator;
  QTest::newRow("groove") << 0 << region::kGroove;
  QTest::newRow("cycle") << 5206 << 0;
}

void SongFilesTest::every_stored_field_set_in_the_window_raises_the_question() {
  QFETCH(int, command);
  QFETCH(int, region);
  Session t;
  QVERIFY(t.start(write_named_song(t.path("named.sng"))));
  MainWindow& w = t.window();
  // Without this check a song already marked as modified by the start would let every row pass,
  // whatever the click did.
  QVERIFY(!w.song_modified());
  if (command != 0)
    QVERIFY(w.dispatch(command));
  else
    click_at(t, region);
  t.ui.clear();
  t.ui.answers = {Answer::cancel};
  w.close();
  QVERIFY(t.ui.asked(kSaveQuestion));
  // The question alone is not enough: Cancel must also keep the window open.
  QVERIFY(w.isVisible());
}

// --- the first start --------------------------------------------------------------------

void SongFilesTest::a_first_start_takes_the_largest_zoom_step_that_fits() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int edge = w.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // The room left for the window's content: a screen of 1920 by 1040 with a frame of 4 and a title
  // bar of 30 leaves 1912 by 1002.
  const QSize area(screen.width() - 2 * edge, screen.height() - w.style()->pixelMetric(QStyle::PM_TitleBarHeight) - 2 * edge);
  // Reads the window's minimum size anew at each call, so the same check serves for the chosen
  // step and for the next one after the zoom has changed.
  const auto fits = [&] { return w.minimumWidth() <= area.width() && w.minimumHeight() <= area.height(); };
  QVERIFY(fits());
  const int chosen = w.zoom_step();
  // Step 7 is the last one tried, so from there no larger step can be tested and the table is not
  // read past it.
  if (chosen < 7) {
    // The next step would not fit.
    QVERIFY(w.dispatch(shell::kZoomTable[static_cast<std::size_t>(chosen + 1)].menu_id));
    // The message counts zoom steps from 1, the code from 0: with step 2 chosen it speaks of zoom
    // 3 and zoom 4.
    QVERIFY2(!fits(), qPrintable(QStringLiteral("zoom %1 of the menu chosen, zoom %2 fits %3x%4 too")
                                     .arg(chosen + 1)
                                     .arg(chosen + 2)
                                     .arg(area.width())
                                     .arg(area.height())));
  }
}

// The test class is declared in a source file, so the output of moc has to be included after it;
// without that the class has no meta-object code and the program does not link.
QTEST_MAIN(SongFilesTest)
#include "song_files_test.moc"
