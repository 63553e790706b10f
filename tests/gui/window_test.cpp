// The real main window over a test engine, driven with QTest under the
// offscreen platform: start-up, every command and key, clicks on the
// regions, the layout at every zoom step, the engine's messages, the
// settings file and the file commands.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/messages.h"
#include "files/file_buffer.h"
#include "files/settings_file.h"
#include "files/song_file.h"
#include "gui_support.h"
#include "model/song_tables.h"
#include "platform/synth_midi.h"
#include "shell/commands.h"
#include "shell/help.h"
#include "shell/plane.h"
#include "shell/song_fingerprint.h"
#include "support/test_song.h"

using namespace qvx;
using namespace qvx::test;
using qvx::shell::MainWindow;
namespace region = qvx::shell::region;

namespace {

QString title_of(const std::string& name) { return QStringLiteral("Quorvel - ") + QString::fromStdString(name); }

// Presses and releases a button over a region's point, with the ticks the
// mouse model acts on between: the first tick while the button is down,
// then one after the double-click time.
void click(Session& t, QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
  MainWindow& w = t.window();
  QTest::mousePress(w.plane(), b, mods, at);
  w.tick();
  QTest::mouseRelease(w.plane(), b, mods, at);
  t.now_ms += 300;
  w.tick();
}

QPoint centre(const MainWindow& w, int id) { return region_rect(w, id).center(); }

// The point of line `line` of a column region.
QPoint line_of(const MainWindow& w, int id, int line, int from_right_units = -1) {
  const QRect r = region_rect(w, id);
  const int V = w.units().V, U = w.units().U;
  const int x = from_right_units < 0 ? r.center().x() : r.right() - from_right_units * U;
  return {x, r.top() + line * V + V / 2};
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void starts_without_any_midi_device_and_with_one();
  void engine_start_errors_are_shown_data();
  void engine_start_errors_are_shown();
  void every_command_is_dispatched_or_greyed();
  void accelerators_reach_their_commands();
  void hit_test_finds_every_region_of_the_window();
  void clicks_reach_the_field_under_the_pointer_data();
  void clicks_reach_the_field_under_the_pointer();
  void held_button_repeats_and_double_click_waits();
  void regions_tile_the_window_at_every_zoom_step();
  void the_menus_follow_the_zoom_step();
  void every_view_fills_the_window_without_empty_bands();
  void texts_fit_their_fields_at_every_zoom_step();
  void song_on_the_command_line_shows_its_pattern_and_row_names();
  void engine_messages_move_the_position_and_show_errors();
  void second_start_is_refused();
  void settings_survive_a_restart();
  void damaged_or_empty_settings_start_with_the_defaults();
  void unwritable_settings_folder_is_reported_at_exit();
  void closing_asks_to_save_only_a_changed_song();
  void song_dialogs_remember_folders_titles_and_recent_files();
  void midi_import_asks_its_questions_in_order();
  void f1_in_a_menu_opens_the_items_help();
  void a_save_that_fails_keeps_the_old_file_and_the_song_unsaved();
  void a_loaded_song_puts_its_ports_back_on_the_devices_it_was_saved_with();
};

void WindowTest::starts_without_any_midi_device_and_with_one() {
  {
    Session t;
    QVERIFY(t.start());
    MainWindow& w = t.window();
    QCOMPARE(w.windowTitle(), title_of("UNTITLED.SNG"));
    QCOMPARE(t.s().device_warning.load(), 1);
    QVERIFY(t.ui.messages.empty());
    // The warning offers MIDI Setup; its default, Yes, opens it (cancelled
    // here), and only on the first tick.
    QString opened;
    t.ui.dialog_scripts.push_back([&](QDialog& d) { opened = d.windowTitle(); });
    w.tick();
    QVERIFY(t.ui.asked("You must configure your MIDI interface!\n\nOpen MIDI Setup now?"));
    QCOMPARE(opened, QString("MIDI Setup"));
    w.tick();
    QCOMPARE(t.ui.messages.size(), std::size_t{1});
    QCOMPARE(t.ui.dialogs.size(), std::size_t{0});
    QCOMPARE(t.ui.dialogs_run.size(), std::size_t{1});
  }
  {
    Session t;
    TestEngine& e = t.engine;
    e.midi.add_output("Synth");
    e.midi.add_input("Keys");
    Settings st;
    st.out_device_choice[0] = 1;
    st.in_device_choice = 1;
    QVERIFY(write_settings_file(t.options.settings_path, st).ok);
    QVERIFY(t.start());
    t.window().tick();
    QVERIFY(t.ui.messages.empty());
    QVERIFY(t.s().out_handle[0] != 0);
    QVERIFY(t.s().in_handle != 0);
  }
  {
    // Port A's default, the built-in synth, refuses: why is said below the
    // message, with the device's name.
    Session t;
    const std::string font = t.path("text.sf2");
    std::ofstream(font) << "not a SoundFont";
    t.engine.run_on(std::make_unique<platform::SynthMidiService>(nullptr, font));
    QVERIFY(t.start());
    QCOMPARE(t.s().out_handle[0].load(), std::uint16_t{0});
    t.window().tick();
    QCOMPARE(t.ui.messages.size(), std::size_t{1});
    QCOMPARE(t.ui.messages[0].text, "You must configure your MIDI interface!\nQuorvel Synth: " + font +
                                        " is not a SoundFont (.sf2 or .sf3)\n\nOpen MIDI Setup now?");
    QVERIFY(t.ui.messages[0].icon == shell::Icon::warning);
  }
}

void WindowTest::engine_start_errors_are_shown_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("text");
  for (int code : {1, 2, 4, 6})
    QTest::addRow("error %d", code) << code << QStringLiteral("Error %1\nCan't allocate memory!").arg(code);
  QTest::addRow("no timer caps") << 7
                                 << "Error 7\nYou need to install\nthe Multimedia Timer driver\nin the Control Panel!";
  QTest::addRow("no timer") << 8 << "Error 8\nCan't start main Multimedia Timer!\nCheck settings in the Control Panel!";
}

void WindowTest::engine_start_errors_are_shown() {
  QFETCH(int, code);
  QFETCH(QString, text);
  Session t;
  // The timer errors come from the real engine start on a refusing clock;
  // the memory errors are returned by the seam.
  if (code == 7)
    t.engine.clock.refuse_caps = true;
  else if (code == 8)
    t.engine.clock.refuse_timer = true;
  else
    t.engine.forced_error = static_cast<std::uint16_t>(code);
  QVERIFY(!t.start());
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(t.ui.messages[0].text), text);
  QCOMPARE(t.program->window(), nullptr);
  QCOMPARE(t.engine.cleanups, 1);
  QVERIFY(!t.engine.clock.running());
}

void WindowTest::every_command_is_dispatched_or_greyed() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  EngineState& s = t.s();
  Settings& st = t.program->settings();
  auto opened = [&](int kind) {
    return t.ui.dialogs.size() == 1 && !t.ui.dialogs[0].save && t.ui.dialogs[0].kind == kind;
  };
  auto saved_as = [&](int kind, const std::string& proposed) {
    return t.ui.dialogs.size() == 1 && t.ui.dialogs[0].save && t.ui.dialogs[0].kind == kind &&
           t.ui.dialogs[0].proposed == proposed;
  };
  auto help_at = [&](const std::string& page) {
    return w.help_viewer() != nullptr && w.help_viewer()->isVisible() && w.help_viewer()->current_page() == page;
  };
  std::uint8_t flag_before = 0;
  auto flag_of = [&](int id) -> std::uint8_t {
    switch (id) {
      case 3301: return s.click_on;
      case 3302: return s.click_always;
      case 3303: return s.clock_out_on;
      case 3307: return st.two_bar_count_in;
      case 3305: return st.reset_on_stop;
      case 3306: return st.actual_position;
      case 3308: return st.chase_events;
      case 3309: return st.simple_bar_display;
      case 3310: return st.show_real_time_clock;
      case 3311: return st.allow_double_clicks;
      default: return st.remember_file_paths;
    }
  };
  QString dialog_shown;
  // What each built command visibly does on an empty song.
  std::map<int, std::function<bool()>> effect = {
      {1101, [&] { return opened(0); }},
      {1102, [&] { return saved_as(0, "UNTITLED.SNG"); }},
      {1105, [&] { return opened(1); }},
      {1106, [&] { return t.ui.asked("No data in this pattern!") && t.ui.dialogs.empty(); }},
      {1107, [&] { return opened(3); }},
      {1108, [&] { return saved_as(3, "_PATTERN.PAT"); }},
      {1109, [&] { return opened(4); }},
      {1110, [&] { return t.ui.asked("No data on this track!") && t.ui.dialogs.empty(); }},
      {1116, [&] { return opened(5); }},
      {1201, [&] { return t.ui.asked("Erase all data in QUORVEL?"); }},
      {3206, [&] { return s.req_full_volume.load() == 1; }},
      {3210, [&] { return w.size() == w.minimumSize(); }},
      {1112, [&] { return help_at("index.html"); }},
      {1117, [&] { return help_at("keyboard.html#c68"); }},
      {1113, [&] { return help_at("tutorial.html"); }},
      {1111, [&] { return help_at("using_help.html"); }},
      {1120, [&] { return t.ui.abouts == 1 && t.ui.about_free_events == long{s.pool.free_block_count} * 32; }},
      // Undo without an undo copy: nothing to do, nothing said.
      {2108, [&] { return t.ui.messages.empty(); }},
      {5208, [&] { return t.ui.messages.empty(); }},
      {5206, [&] { return s.cycle_on == 1 && w.button_for(5206)->isChecked(); }},
      {5207, [&] { return s.auto_punch == 1 && s.cycle_on == 0 && w.button_for(5207)->isChecked(); }},
      {3211, [&] { return s.ext_sync == 0 && w.action_for(3211)->isChecked(); }},
      // External, then Internal again for the commands after it (Tempo T ignores clicks under external sync).
      {3212, [&] {
         const bool external = s.ext_sync == 1 && w.action_for(3212)->isChecked() && !w.action_for(3211)->isChecked();
         return w.dispatch(3211) && external && s.ext_sync == 0;
       }},
      // JACK transport follow, then Internal again (Play asks the transport while it is chosen).
      {3238, [&] {
         const bool follow = sync_source(s) == SyncSource::jack_follow && w.action_for(3238)->isChecked() &&
                             !w.action_for(3211)->isChecked() && s.ext_sync == 0;
         return w.dispatch(3211) && follow && sync_source(s) == SyncSource::internal;
       }},
      // JACK transport lead: led where a JACK server answers, else refused
      // with the reason and the internal clock kept; then Internal again.
      {3239, [&] {
         bool refused = false;
         for (const auto& m : t.ui.messages) refused = refused || m.text.rfind("Quorvel can't lead the JACK transport:\n", 0) == 0;
         const bool effect = refused ? sync_source(s) == SyncSource::internal && w.action_for(3211)->isChecked()
                                     : w.transport().jack_leading() && w.action_for(3239)->isChecked();
         return w.dispatch(3211) && effect && !w.transport().jack_leading();
       }},
      {5203, [&] { return s.track_enable[0][1] == 0 && w.button_for(5203)->isChecked(); }},
      {5205, [&] { return s.signature_track_on == 1 && w.button_for(5205)->isChecked(); }},
      {5204, [&] { return s.tempo_track_on == 1 && w.button_for(5204)->isChecked(); }},
      {3101, [&] { return dialog_shown == "MIDI Setup"; }},
      {3112, [&] { return dialog_shown == "Memory Setup"; }},
      {3201, [&] { return dialog_shown == "Overall Settings"; }},
      {3205, [&] { return dialog_shown == "Internal Recording"; }},
      {3207, [&] { return dialog_shown == "Note Pad - UNTITLED.SNG"; }},
  };
  // The event editor and the grid refuse the empty current track; the tempo and
  // signature track editors open, and their command leaves them again.
  for (int id : {3213, 5202, 3214, 5201})
    effect.emplace(id, [&] { return t.ui.asked("No data on this track!") && w.work_view() == nullptr; });
  for (int id : {3203, 3204})
    effect.emplace(id, [&, id] {
      const bool open = w.work_view() != nullptr && w.view() == qvx::shell::ViewMode::editor &&
                        w.action_for(id)->text().startsWith(QStringLiteral("Leave"));
      return open && w.dispatch(id) && w.work_view() == nullptr && w.action_for(id)->text() == QString::fromUtf8(qvx::shell::find_command(id)->text);
    });
  // The mixer opens with its button pushed; the button closes it again.
  effect.emplace(5209, [&] {
    const bool open = w.view() == qvx::shell::ViewMode::mixer && w.work_view() != nullptr && w.button_for(5209)->isChecked();
    return open && w.dispatch(5209) && w.work_view() == nullptr && !w.button_for(5209)->isChecked();
  });
  // The track functions without a dialog refuse the empty current track before their question.
  for (int id : {2115, 2114, 3102, 3105, 3106, 2113, 2105, 2106, 2107, 2101, 2104, 2109, 2110, 3103, 3104, 3109,
                 3110, 3111})
    effect.emplace(id, [&] {
      return t.ui.messages.size() == 1 && t.ui.asked("No data on this track!") && t.ui.dialogs_run.empty();
    });
  // The dialogs that need no data open (and are cancelled here).
  const std::pair<int, const char*> dialogs[] = {{2112, "DIALOG_COPY_SEGMENT"}, {2111, "DIALOG_COPY_SEGMENT"},
                                                 {2102, "DIALOG_COPY_TRK"},     {2103, "DIALOG_COPY_PAT"},
                                                 {3202, "DIALOG_QUANT_SET"},     {3107, "DIALOG_DELETE_MEASURES"},
                                                 {3108, "DIALOG_DELETE_MEASURES"}};
  for (auto [id, name] : dialogs)
    effect.emplace(id, [&, name = std::string(name)] {
      return t.ui.messages.empty() && t.ui.dialogs_run == std::vector<std::string>{name};
    });
  // The quantize pop-up's commands set the value of its row's track (row 1 here).
  for (int q : {0, 48, 32, 24, 16, 12, 8, 6, 4})
    effect.emplace(4000 + q, [&, q] { return track_of(s, 0, 0).quantize == q; });
  for (const auto& c : qvx::shell::command_table()) {
    if (c.id == 0 || c.id == 1) continue;
    const bool built = c.handler != nullptr;
    const bool recent = c.id >= qvx::shell::kRecentFirst && c.id < qvx::shell::kRecentFirst + qvx::shell::kRecentMax;
    const QString what = QStringLiteral("command %1").arg(c.id);
    if ((c.flags & qvx::shell::kViewButton) != 0) {
      // An editor's own buttons stand hidden and refused in the arrange view.
      QVERIFY2(w.button_for(c.id) != nullptr && w.button_for(c.id)->isHidden(), qPrintable(what));
      QVERIFY2(!w.dispatch(c.id), qPrintable(what));
      continue;
    }
    if ((c.flags & qvx::shell::kGridEditorOnly) != 0) {
      // The grid's own menu items stand greyed and refused outside it.
      QVERIFY2(w.action_for(c.id) != nullptr && !w.action_for(c.id)->isEnabled(), qPrintable(what));
      QVERIFY2(!w.dispatch(c.id), qPrintable(what));
      continue;
    }
    if ((c.flags & qvx::shell::kButton) != 0) {
      if (QPushButton* b = w.button_for(c.id)) {
        QVERIFY2(b->isEnabled() == built, qPrintable(what));
        QCOMPARE(b->text(), QString::fromUtf8(c.text));
      }
    } else if (!recent) {
      QAction* a = w.action_for(c.id);
      QVERIFY2(a != nullptr, qPrintable(what));
      QVERIFY2(a->isEnabled() == built, qPrintable(what));
      QCOMPARE(a->text(), QString::fromUtf8(c.text));
    }
    t.ui.clear();
    t.ui.abouts = 0;
    // No recent file yet: their items stand greyed.
    if (!built || recent) {
      QVERIFY2(!w.dispatch(c.id), qPrintable(what));
      QVERIFY2(t.ui.messages.empty() && t.ui.dialogs.empty(), qPrintable(what));
      continue;
    }
    flag_before = flag_of(c.id);
    if (c.id == 3101 || c.id == 3112 || c.id == 3201 || c.id == 3205 || c.id == 3207) {
      // The settings dialogs open; Escape closes them.
      dialog_shown.clear();
      t.ui.dialog_scripts.push_back([&](QDialog& d) {
        dialog_shown = d.windowTitle();
        QTest::keyClick(&d, Qt::Key_Escape);
        if (d.isVisible()) dialog_shown += " (still open)";
      });
    }
    QVERIFY2(w.dispatch(c.id), qPrintable(what));
    if (c.id >= 3228 && c.id <= 3235) {
      QCOMPARE(w.zoom_step(), c.id - 3228);
      QVERIFY(w.action_for(c.id)->isChecked());
    } else if (c.id >= 3301 && c.id <= 3312) {
      QVERIFY2(flag_of(c.id) != flag_before, qPrintable(what));
      QCOMPARE(w.action_for(c.id)->isChecked(), flag_of(c.id) != 0);
    } else {
      const auto it = effect.find(c.id);
      QVERIFY2(it != effect.end(), qPrintable(what + " has no effect to check"));
      QVERIFY2(it->second(), qPrintable(what));
    }
  }
  // The mixer's pop-up commands go nowhere while it is closed.
  QVERIFY(!w.dispatch(101));
  QVERIFY(!w.dispatch(305));
  // Quit closes an unchanged song without a question (the switches and the
  // quantize value back as they were).
  for (int id : {5207, 5203, 5205, 5204, 4000}) QVERIFY(w.dispatch(id));
  t.ui.clear();
  QVERIFY(w.dispatch(1));
  QVERIFY(!w.isVisible());
  QVERIFY(t.ui.messages.empty());
}

void WindowTest::accelerators_reach_their_commands() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  int keyed = 0;
  for (const auto& c : qvx::shell::command_table()) {
    const char* in_text = qvx::shell::command_keys_in_text(c.text);
    for (const char* keys : {in_text, c.keys != nullptr ? c.keys : ""}) {
      if (*keys == '\0' || c.id == 1) continue;
      const QKeySequence seq(QString::fromUtf8(keys));
      QAction* a = w.action_for(c.id);
      QVERIFY2(a != nullptr && a->shortcuts().contains(seq), keys);
      QSignalSpy spy(a, &QAction::triggered);
      t.ui.clear();
      QTest::keySequence(&w, seq);
      QVERIFY2(spy.count() == (c.handler != nullptr ? 1 : 0), qPrintable(QStringLiteral("%1 for %2").arg(keys).arg(c.id)));
      // A greyed command's key does nothing at all.
      if (c.handler == nullptr) QVERIFY2(t.ui.messages.empty() && t.ui.dialogs.empty(), keys);
      // An editor the key opened closes again for the keys after it.
      if (w.work_view() != nullptr) QVERIFY(w.dispatch(c.id) && w.work_view() == nullptr);
      ++keyed;
    }
  }
  QVERIFY(keyed > 0);
  // A few bindings by name, so that a table that lost its keys shows.
  const std::pair<const char*, int> known[] = {{"Ctrl+O", 1101}, {"Ctrl+Shift+S", 1106}, {"Alt+Backspace", 2108},
                                               {"Ctrl+Shift+R", 3110}, {"Shift+S", 3101}, {"E", 3213}};
  for (auto [keys, id] : known) QVERIFY2(w.action_for(id)->shortcuts().contains(QKeySequence(keys)), keys);
  // The window's own keys, in order, each row with what it must do.
  EngineState& s = t.s();
  const auto pattern_of_row = [&](int row) { return int(s.arrangement.load()[row].pattern); };
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier, pad = Qt::KeypadModifier;
  std::int32_t at = 0;
  struct KeyRow {
    std::string what;
    int key;
    Qt::KeyboardModifiers mods;
    std::function<bool()> done;
    std::function<void()> before = [] {};
  };
  std::vector<KeyRow> rows = {
      // Digits choose patterns 1-10, with Shift 11-17; a shifted digit may
      // arrive as its symbol or as the digit with Shift.
      {"3", Qt::Key_3, {}, [&] { return s.current_pattern == 2; }},
      {"Shift+9 as (, above 17", Qt::Key_ParenLeft, shift, [&] { return s.current_pattern == 16; }},
      {"Shift+1 as !", Qt::Key_Exclam, shift, [&] { return s.current_pattern == 10; }},
      {"Shift+4", Qt::Key_4, shift, [&] { return s.current_pattern == 13; }},
      {"Shift+6 as ^", Qt::Key_AsciiCircum, shift, [&] { return s.current_pattern == 15; }},
      {"Shift+7 as &", Qt::Key_Ampersand, shift, [&] { return s.current_pattern == 16; }},
      {"1", Qt::Key_1, {}, [&] { return s.current_pattern == 0; }},
      // Arrows choose tracks, Shift+arrows rows (the list follows the row's pattern).
      {"Down", Qt::Key_Down, {}, [&] { return s.current_track == 1; }},
      {"Up", Qt::Key_Up, {}, [&] { return s.current_track == 0; }},
      {"Up on the first track", Qt::Key_Up, {}, [&] { return s.current_track == 0; }},
      {"Shift+Down", Qt::Key_Down, shift, [&] { return s.song_row_index == 1 && s.current_pattern == 1; }},
      {"N", Qt::Key_N, {}, [&] { return QString(pattern_of(s, 1).name) == QStringLiteral("Bridge    "); },
       [&] { t.ui.typed.push_back("Bridge"); }},
      {"Shift+Up", Qt::Key_Up, shift, [&] { return s.song_row_index == 0 && s.current_pattern == 0; }},
      // On the pad, Insert and Delete are Play and Pause, and leave the rows alone.
      {"Numpad Insert", Qt::Key_Insert, pad, [&] { return s.stopped == 0 && pattern_of_row(1) == 1; }},
      {"Numpad Delete", Qt::Key_Delete, pad,
       [&] { return s.stopped == 1 && s.song_position == at && at > kSongStart && pattern_of_row(1) == 1; },
       [&] {
         play_on(t, 50);
         at = s.song_position;
       }},
      // Again it goes on from there (Stop would stay, Play would start over).
      {"Numpad Delete again", Qt::Key_Delete, pad, [&] { return s.stopped == 0 && s.song_position >= at; }},
      // Off the pad they insert (a copy of the current row) and delete a row.
      {"Insert", Qt::Key_Insert, {}, [&] { return s.stopped == 1 && pattern_of_row(1) == 0; },
       [&] { key(t, Qt::Key_Enter, pad); }},
      {"Delete", Qt::Key_Delete, {}, [&] { return s.stopped == 1 && pattern_of_row(1) == 1; }},
  };
  // F1-F4 recall the position memories, F5-F8 the locator memories, each
  // stored with Shift.
  for (int n = 0; n < 8; ++n) {
    const std::int32_t v = kSongStart + (n + 1) * 768;
    const int fkey = Qt::Key_F1 + n;
    const std::string name = "F" + std::to_string(n + 1);
    if (n < 4) {
      QVERIFY(w.transport().set_position(v, {}) == nullptr);
      key(t, fkey, shift);
      rows.push_back({name, fkey, {}, [&, v] { return s.song_position == v; },
                      [&] { QVERIFY(w.transport().set_position(kSongStart, {}) == nullptr); }});
    } else {
      s.left_locator = v;
      s.right_locator = v + 768;
      key(t, fkey, shift);
      rows.push_back({name, fkey, {}, [&, v] { return s.left_locator == v && s.right_locator == v + 768; },
                      [&] { s.left_locator = s.right_locator = kSongStart; }});
    }
  }
  for (const KeyRow& r : rows) {
    r.before();
    QTest::keyClick(w.plane(), static_cast<Qt::Key>(r.key), r.mods);
    QVERIFY2(r.done(), r.what.c_str());
  }
  // Quit's key last: it closes the window.
  QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+Q")));
  QVERIFY(!w.isVisible());
}

void WindowTest::hit_test_finds_every_region_of_the_window() {
  Session t;
  QVERIFY(t.start());
  const MainWindow& w = t.window();
  const auto& tree = w.regions();
  int checked = 0;
  tree.walk([&](const qvx::shell::LayoutRegion& r, int, int) {
    if (r.children >= 0 || r.id == region::kRoot) return;
    const QRect q = region_rect(w, r.id);
    for (QPoint p : {q.center(), q.topLeft(), q.bottomRight()}) {
      QCOMPARE(tree.hit_test(p.x(), p.y()), r.id);
      ++checked;
    }
    // Just outside the right edge is not this region any more.
    QVERIFY(tree.hit_test(q.right() + 1, q.center().y()) != r.id);
  }, false);
  QVERIFY(checked > 100);
}

void WindowTest::clicks_reach_the_field_under_the_pointer_data() {
  QTest::addColumn<int>("region");
  QTest::addColumn<int>("line");      // line of a column region, -1 for its centre
  QTest::addColumn<int>("from_right");  // column units from the right edge, -1 for the centre
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("expect");
  const int L = Qt::LeftButton, R = Qt::RightButton, C = Qt::ControlModifier;
  QTest::newRow("next row") << region::kNextRow << -1 << -1 << L << 0 << "row 1";
  QTest::newRow("previous row at the first") << region::kPrevRow << -1 << -1 << L << 0 << "row 0";
  QTest::newRow("delete row") << region::kDeleteRow << -1 << -1 << L << 0 << "row 0 plays 2";
  QTest::newRow("insert row") << region::kInsertRow << -1 << -1 << L << 0 << "row 1 plays 1";
  QTest::newRow("row mute line 2") << region::kRowMutes << 2 << -1 << L << 0 << "mask 4";
  QTest::newRow("parallel mute") << region::kParallelMute << -1 << -1 << L << 0 << "parallel silent";
  QTest::newRow("transpose up") << region::kRowTranspose << -1 << -1 << L << 0 << "transpose 1";
  QTest::newRow("transpose down") << region::kRowTranspose << -1 << -1 << R << 0 << "transpose -1";
  QTest::newRow("transpose ctrl") << region::kRowTranspose << -1 << -1 << L << C << "transpose 0";
  QTest::newRow("pattern of the current row") << region::kRowPattern << 1 << -1 << L << 0 << "row 0 plays 2";
  QTest::newRow("start of row 1 by a bar") << region::kRowBar << 2 << 4 << L << 0 << "row 0 ends 9984";
  QTest::newRow("length by a bar") << region::kRowLength << -1 << 12 << R << 0 << "row 0 ends 8448";
  QTest::newRow("length by a tick") << region::kRowLength << -1 << 1 << L << 0 << "row 0 ends 9217";
  QTest::newRow("pickup by a beat") << region::kRowPickup << -1 << 8 << L << 0 << "pickup 192";
  QTest::newRow("pattern number") << region::kPatternNumber << -1 << -1 << L << 0 << "pattern 2";
  QTest::newRow("a track column") << region::kTranspose << 0 << -1 << L << 0 << "track transpose 1";
}

void WindowTest::clicks_reach_the_field_under_the_pointer() {
  QFETCH(int, region);
  QFETCH(int, line);
  QFETCH(int, from_right);
  QFETCH(int, button);
  QFETCH(int, modifiers);
  QFETCH(QString, expect);
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  EngineState& s = t.s();
  ArrangementRow* rows = s.arrangement.load();
  rows[0].transpose = 5;  // so that Ctrl visibly sets 0
  if (region == region::kRowTranspose && modifiers == 0) rows[0].transpose = 0;
  const std::uint64_t before = qvx::shell::song_fingerprint(s);
  QPoint at = line < 0 ? centre(w, region) : line_of(w, region, line, from_right);
  if (line < 0 && from_right >= 0) at.setX(region_rect(w, region).right() - from_right * w.units().U);
  click(t, at, static_cast<Qt::MouseButton>(button), static_cast<Qt::KeyboardModifiers>(modifiers));
  const QString got = [&]() -> QString {
    if (expect.startsWith("row ") && expect.contains("plays")) {
      const int row = expect.mid(4, 1).toInt();
      return QStringLiteral("row %1 plays %2").arg(row).arg(rows[row].pattern + 1);
    }
    if (expect.startsWith("row 0 ends")) return QStringLiteral("row 0 ends %1").arg(rows[0].end.load());
    if (expect.startsWith("row ")) return QStringLiteral("row %1").arg(s.song_row_index.load());
    if (expect.startsWith("mask")) return QStringLiteral("mask %1").arg(rows[0].muted_tracks.load());
    if (expect.startsWith("parallel"))
      return rows[kParallelRow].muted_tracks != 0 ? "parallel silent" : "parallel sounds";
    if (expect.startsWith("track transpose"))
      return QStringLiteral("track transpose %1").arg(s.track_params.load()[0].tracks[0].transpose.load());
    if (expect.startsWith("transpose")) return QStringLiteral("transpose %1").arg(rows[0].transpose.load());
    if (expect.startsWith("pickup")) return QStringLiteral("pickup %1").arg(rows[0].pickup.load());
    if (expect.startsWith("pattern ")) return QStringLiteral("pattern %1").arg(s.current_pattern + 1);
    return qvx::shell::song_fingerprint(s) == before ? "unchanged" : "changed";
  }();
  QCOMPARE(got, expect);
  if (expect == "row 0 plays 2" && region == region::kRowPattern) QCOMPARE(s.current_pattern.load(), 1);
}

void WindowTest::held_button_repeats_and_double_click_waits() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  EngineState& s = t.s();
  // Next row (no double-click action): acts on the first tick, then repeats
  // every tick once the button has been held for 150 ms.
  const QPoint next = centre(w, region::kNextRow);
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, next);
  w.tick();
  QCOMPARE(s.song_row_index.load(), 1);
  t.now_ms += 100;
  w.tick();
  QCOMPARE(s.song_row_index.load(), 1);
  t.now_ms += 100;
  w.tick();
  QCOMPARE(s.song_row_index.load(), 2);
  t.now_ms += 50;
  w.tick();
  QCOMPARE(s.song_row_index.load(), 3);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, next);
  t.now_ms += 50;
  w.tick();
  QCOMPARE(s.song_row_index.load(), 3);

  // Transpose (a double-click field): a single click acts once the
  // double-click time has passed, not before.
  const QPoint trsp = centre(w, region::kRowTranspose);
  ArrangementRow& row = s.arrangement.load()[3];
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, trsp);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, trsp);
  t.now_ms += 100;
  w.tick();
  QCOMPARE(row.transpose.load(), 0);
  t.now_ms += 200;
  w.tick();
  QCOMPARE(row.transpose.load(), 1);
  t.now_ms += 300;
  w.tick();
  QCOMPARE(row.transpose.load(), 1);

  // A double click runs only the double-click action: the value box.
  t.ui.typed.push_back("-7");
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, trsp);
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, trsp);
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, trsp);
  t.now_ms += 300;
  w.tick();
  QCOMPARE(row.transpose.load(), -7);
  QCOMPARE(t.ui.edited.back(), std::string("1"));
  // A typed value that is not a number leaves the field alone.
  t.ui.typed.push_back("5a");
  QTest::mouseDClick(w.plane(), Qt::LeftButton, {}, trsp);
  QCOMPARE(row.transpose.load(), -7);

  // While recording, a refused click says so once, however long it is held.
  s.record_armed = 1;
  t.ui.clear();
  QTest::mousePress(w.plane(), Qt::LeftButton, {}, next);
  for (int i = 0; i < 6; ++i) {
    t.now_ms += 50;
    w.tick();
  }
  QTest::mouseRelease(w.plane(), Qt::LeftButton, {}, next);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.messages[0].text, std::string("Can't do this while recording!"));
  s.record_armed = 0;
}

void WindowTest::regions_tile_the_window_at_every_zoom_step() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  for (int step = 0; step < 8; ++step) {
    if (w.zoom_step() != step) QVERIFY(w.dispatch(3228 + step));
    QCOMPARE(w.zoom_step(), step);
    const auto& tree = w.regions();
    const QRect plane(QPoint(0, 0), w.plane()->size());
    tree.walk([&](const qvx::shell::LayoutRegion& r, int, int depth) {
      if (depth > 0) QVERIFY2(plane.contains(region_rect(w, r.id)), qPrintable(QString("region %1").arg(r.id)));
      for (int c = r.children; c >= 0; c = tree.at(c).next) {
        const auto& a = tree.at(c);
        QVERIFY(r.rect.contains(a.rect));
        for (int d = a.next; d >= 0; d = tree.at(d).next)
          QVERIFY2(!a.rect.overlaps(tree.at(d).rect),
                   qPrintable(QString("zoom %1: %2 overlaps %3").arg(step).arg(a.id).arg(tree.at(d).id)));
      }
    }, false);
    std::vector<QRect> widgets;
    for (const auto& c : qvx::shell::command_table())
      if (QPushButton* b = w.button_for(c.id); b != nullptr && !b->isHidden()) widgets.push_back(b->geometry());
    widgets.push_back(w.plane()->findChild<QScrollBar*>()->geometry());
    for (std::size_t i = 0; i < widgets.size(); ++i) {
      QVERIFY(plane.contains(widgets[i]));
      for (std::size_t k = i + 1; k < widgets.size(); ++k) QVERIFY(!widgets[i].intersects(widgets[k]));
    }
    // The window never shows less than the whole layout.
    QVERIFY(w.plane()->width() >= w.plane()->minimumWidth());
    QVERIFY(w.plane()->height() >= w.plane()->minimumHeight());
  }
}

void WindowTest::the_menus_follow_the_zoom_step() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  w.show();
  QMenuBar* bar = w.menuBar();
  int last_height = 0;
  for (int step = 0; step < 8; ++step) {
    if (w.zoom_step() != step) QVERIFY(w.dispatch(3228 + step));
    const QString at = QStringLiteral("zoom %1").arg(step + 1);
    // The bar and every menu in the step's menu font, the system font's
    // family, sized to the row unit like the window's own texts.
    QCOMPARE(bar->font(), w.fonts().menu);
    for (QMenu* m : w.findChildren<QMenu*>()) QVERIFY2(m->font() == w.fonts().menu, qPrintable(at));
    QCOMPARE(bar->font().family(), QApplication::font().family());
    const int height = QFontMetrics(bar->font()).height();
    const int V = w.units().V;
    QVERIFY2(height <= V && 4 * height >= 3 * V, qPrintable(at + QStringLiteral(": menu text %1, row unit %2").arg(height).arg(V)));
    QVERIFY2(height >= last_height, qPrintable(at));
    last_height = height;
    // At the step's smallest window every menu's title stands on the bar.
    w.resize(w.minimumSize());
    QCoreApplication::processEvents();
    for (QAction* a : bar->actions()) {
      const QRect r = bar->actionGeometry(a);
      QVERIFY2(!r.isEmpty() && r.right() < bar->width(), qPrintable(at + ": " + a->text()));
    }
  }
}

void WindowTest::every_view_fills_the_window_without_empty_bands() {
  Session t;
  // The editors open only on a track with data.
  QVERIFY(t.start(write_named_song(t.path("named.sng"))));
  MainWindow& w = t.window();
  w.show();
  using qvx::shell::ViewMode;
  struct ViewCase {
    const char* name;
    int command;  // opens the view and closes it again (0: the arrange view)
    ViewMode mode;
  };
  const ViewCase views[] = {
      {"arrange", 0, ViewMode::arrange},
      {"event", 3213, ViewMode::editor},
      {"grid", 3214, ViewMode::editor},
      {"mixer", 5209, ViewMode::mixer},
  };
  for (int step = 0; step < 8; ++step) {
    if (w.zoom_step() != step) QVERIFY(w.dispatch(3228 + step));
    const QSize arrange_size = w.size();
    for (const ViewCase& v : views) {
      const QString at = QStringLiteral("zoom %1, %2").arg(step + 1).arg(QLatin1String(v.name));
      if (v.command != 0) QVERIFY2(w.dispatch(v.command), qPrintable(at));
      QCOMPARE(w.view(), v.mode);
      QCoreApplication::processEvents();
      // What the window shows of the plane, in the window's coordinates.
      const QRect shown = w.centralWidget()->geometry();
      const QPoint origin = w.plane()->mapTo(&w, QPoint(0, 0));
      QVERIFY2(shown.top() >= w.menuBar()->geometry().bottom(), qPrintable(at));
      int top = shown.bottom(), bottom = shown.top();
      auto take = [&](QRect r, const QString& what) {
        r.translate(origin);
        QVERIFY2(shown.contains(r), qPrintable(at + ": " + what + " is cut off"));
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
      };
      w.regions().walk([&](const qvx::shell::LayoutRegion& r, int, int depth) {
        if (depth > 0) take(region_rect(w, r.id), QStringLiteral("region %1").arg(r.id));
      });
      for (QWidget* c : w.plane()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!c->isVisible()) continue;
        take(c->geometry(), c->metaObject()->className());
        // A button or the scroll bar covers no field of the window.
        if (v.mode == ViewMode::arrange)
          w.regions().walk([&](const qvx::shell::LayoutRegion& r, int, int) {
            if (r.children < 0)
              QVERIFY2(!c->geometry().intersects(region_rect(w, r.id)),
                       qPrintable(at + QStringLiteral(": a %1 covers region %2").arg(c->metaObject()->className()).arg(r.id)));
          });
      }
      // Less than a row unit of nothing between the menu bar and the first
      // field, and below the last one.
      const int V = w.units().V;
      QVERIFY2(top - shown.top() < V, qPrintable(at + QStringLiteral(": %1 px empty above").arg(top - shown.top())));
      QVERIFY2(shown.bottom() - bottom < V,
               qPrintable(at + QStringLiteral(": %1 px empty below").arg(shown.bottom() - bottom)));
      if (v.command != 0) {
        QVERIFY2(w.dispatch(v.command), qPrintable(at));
        QCOMPARE(w.view(), ViewMode::arrange);
        // Back in the arrange view the window is as large as it was before.
        QCOMPARE(w.size(), arrange_size);
      }
    }
  }
  // Quitting in the mixer keeps the arrange view's height for the next start.
  const int arrange_height = w.height();
  QVERIFY(w.dispatch(5209));
  QVERIFY(w.height() > arrange_height);
  t.stop();
  Settings back;
  QCOMPARE(read_settings_file(t.options.settings_path, back).status, SettingsRead::ok);
  QCOMPARE(int(back.window_height), arrange_height);
}

void WindowTest::texts_fit_their_fields_at_every_zoom_step() {
  // A song of plain names, and one of the widest names and values the
  // fields can be given.
  const std::function<void(qvx::test::TestSong&)> widest = [](qvx::test::TestSong& song) {
    EngineState& s = song.state();
    set_padded_name(pattern_of(s, 0).name, "WWWWWWWWWW");
    for (int row = 0; row < 3; ++row) set_row_name(s.arrangement.load()[row], "MWMWMWMWMW");
    s.arrangement.load()[0].transpose = -36;
    for (int t = 0; t < kTracks; ++t) {
      // (A song keeps the names and values of the tracks with data only.)
      song.fill_track(0, t, {note_on(kSongStart, 60), note_off(kSongStart + 96, 60)});
      TrackParams& tp = song.track(0, t);
      set_padded_name(tp.name, t % 2 == 0 ? "WWWWWWWWWW" : "MMMMMMMMMM");
      tp.transpose = -60;
      tp.delay = -99;
      tp.velocity = -99;
      tp.compress = -1;
      tp.channel = static_cast<std::uint8_t>(t % 17);
      tp.port = static_cast<std::uint8_t>(t % 4);
    }
  };
  QStringList faults;
  struct Case {
    const char* name;
    bool wide;
    bool clock;  // the real-time clock shown (the Undo button moves left)
  };
  for (const Case& c : {Case{"named song", false, false}, Case{"named song with the clock", false, true},
                        Case{"widest song", true, false}}) {
  Session t;
  if (c.wide)
    QVERIFY(start_with_song(t, widest));
  else
    QVERIFY(t.start(write_named_song(t.path("named.sng"))));
  MainWindow& w = t.window();
  w.show();
  if (c.clock) QVERIFY(w.dispatch(3310));
  QCOMPARE(w.regions().find(region::kClock)->hidden, !c.clock);
  for (int step = 0; step < 8; ++step) {
    if (w.zoom_step() != step) QVERIFY(w.dispatch(3228 + step));
    const QString at = QStringLiteral("%1, zoom %2: ").arg(QLatin1String(c.name)).arg(step + 1);
    const auto texts = capture_window_texts(w);
    QVERIFY2(texts->texts().size() > 100, qPrintable(at + "the window drew its texts"));
    // The box each text's glyphs take, and the deepest region under its start.
    struct Box {
      QString text;
      QRect box;
      int region;
    };
    std::vector<Box> boxes;
    for (const DrawnText& d : texts->texts()) {
      if (d.text.trimmed().isEmpty()) continue;
      // Blanks around the text draw nothing and may stand outside.
      const QFontMetrics m(d.font);
      const QString shown = d.text.trimmed();
      const int lead = m.horizontalAdvance(d.text.left(d.text.indexOf(shown)));
      const QRect box(QPoint(qRound(d.at.x()) + lead, qRound(d.at.y()) - m.ascent()),
                      QSize(m.horizontalAdvance(shown), m.ascent() + m.descent()));
      boxes.push_back({shown, box, w.regions().hit_test(box.left() + 1, qRound(d.at.y()) - 1)});
    }
    const int visible_top = w.plane()->mapFrom(w.centralWidget(), QPoint(0, 0)).y();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Box& a = boxes[i];
      const QString what = at + "\"" + a.text + "\"";
      if (a.box.top() < visible_top || a.box.bottom() >= w.plane()->height()) faults << what + " is cut off";
      // Within the region it starts in, from side to side (a text wider
      // than its field is clipped or runs into the next).
      // (The signature's slash stands in the gap between its two fields.)
      shell::Rect r;
      if (!w.regions().find_rect(a.region, r))
        faults << what + " lies in no region";
      else if (a.text != QLatin1String("/") && (a.box.left() < r.left || a.box.left() + a.box.width() > r.right))
        faults << what + QStringLiteral(" leaves region %1").arg(a.region);
      for (std::size_t k = i + 1; k < boxes.size(); ++k)
        if (a.box.intersects(boxes[k].box)) faults << what + " overlaps \"" + boxes[k].text + "\"";
    }
  }
  }
  for (const QString& f : faults) qWarning("%s", qPrintable(f));
  QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 texts do not fit (listed above)").arg(faults.size())));
}

void WindowTest::song_on_the_command_line_shows_its_pattern_and_row_names() {
  Session t;
  const std::string song = write_named_song(t.path("named.sng"));
  QVERIFY(!song.empty());
  QVERIFY(t.start(song));
  MainWindow& w = t.window();
  QCOMPARE(w.windowTitle(), title_of("named.sng"));
  auto texts = capture_window_texts(w);
  QCOMPARE(texts->text_in(region_rect(w, region::kPatternName)), QStringLiteral("Verse"));
  const QRect names = region_rect(w, region::kRowName);
  const int V = w.units().V;
  // Line 1 is the current row (row 0), line 2 the next.
  QCOMPARE(texts->text_in(QRect(names.left(), names.top() + V, names.width(), V)), QStringLiteral("Intro"));
  QCOMPARE(texts->text_in(QRect(names.left(), names.top() + 2 * V, names.width(), V)), QStringLiteral("Chorus one"));
  const QRect pats = region_rect(w, region::kRowPattern);
  QCOMPARE(texts->text_in(QRect(pats.left(), pats.top() + 2 * V, pats.width(), V)).trimmed(), QStringLiteral("2"));
  const QRect track_names = region_rect(w, region::kTrackName);
  QCOMPARE(texts->text_in(QRect(track_names.left(), track_names.top(), track_names.width(), V)), QStringLiteral("Piano"));
  // A file that is no song and no MIDI file loads nothing.
  Session u;
  std::ofstream(u.path("notes.txt")) << "hello";
  QVERIFY(u.start(u.path("notes.txt")));
  QCOMPARE(u.window().windowTitle(), title_of("UNTITLED.SNG"));
}

void WindowTest::engine_messages_move_the_position_and_show_errors() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  w.tick();  // the start-up warning
  t.ui.clear();
  EngineMessages* ring = t.s().main_window;
  QVERIFY(ring != nullptr);
  const std::int32_t bar5 = kSongStart + 4 * 768 + 192;
  QVERIFY(ring->post(kMsgLocate, 0, bar5));
  w.tick();
  QCOMPARE(t.s().song_position.load(), bar5);
  auto texts = capture_window_texts(w);
  QCOMPARE(texts->text_in(region_rect(w, region::kPosition)), QStringLiteral("   5  2  1  1"));
  QVERIFY(ring->post(kMsgEngineError, 3, 0));
  w.tick();
  QVERIFY(t.ui.asked("Error 3!"));
  // A stall says what it did to the playback.
  QVERIFY(ring->post(kMsgEngineError, kEngineErrorStall, 640));
  w.tick();
  QVERIFY(t.ui.asked("Error 12!\nPlayback was held up for 640 ms: the engine went on from there and released the "
                     "sounding notes."));
}

void WindowTest::second_start_is_refused() {
  Session first;
  QVERIFY(first.start());
  Session second;
  second.options.lock_folder = first.options.lock_folder;
  QVERIFY(!second.start());
  QVERIFY(second.ui.asked("QUORVEL is already running!"));
  QCOMPARE(second.engine.inits, 0);
  first.stop();
  // Once the first one has ended, a start succeeds.
  Session third;
  third.options.lock_folder = first.options.lock_folder;
  QVERIFY(third.start());
}

void WindowTest::settings_survive_a_restart() {
  Session t;
  Settings st;
  st.zoom_step = 5;
  st.simple_bar_display = 1;
  st.recent_files[0] = "/songs/a.sng";
  st.recent_files[1] = "/songs/b & c.mid";
  st.directories[kDirSongLoad] = "/songs";
  st.volume_controller = 11;
  QVERIFY(set_settings_extension(st, "someone.else", "kept"));
  QVERIFY(write_settings_file(t.options.settings_path, st).ok);
  QVERIFY(t.start());
  MainWindow& w = t.window();
  QCOMPARE(w.zoom_step(), 5);
  QVERIFY(w.action_for(3309)->isChecked());
  QCOMPARE(w.action_for(3801)->text(), QStringLiteral("&1  /songs/a.sng"));
  QCOMPARE(w.action_for(3802)->text(), QStringLiteral("&2  /songs/b && c.mid"));
  QVERIFY(w.command_enabled(3802));
  QVERIFY(!w.command_enabled(3803));
  QCOMPARE(int(t.s().mixer_cc_numbers[5]), 11);
  t.ui.clear();
  w.dispatch(1101);
  QCOMPARE(t.ui.dialogs.at(0).directory, std::string("/songs"));
  w.dispatch(3311);  // double clicks off
  w.resize(w.width() + 40, w.height() + 10);
  const QSize size = w.size();
  t.stop();
  Settings back;
  QCOMPARE(read_settings_file(t.options.settings_path, back).status, SettingsRead::ok);
  QCOMPARE(back.zoom_step, std::int16_t{5});
  QCOMPARE(back.allow_double_clicks, std::uint8_t{0});
  QCOMPARE(back.recent_files[1], std::string("/songs/b & c.mid"));
  QCOMPARE(back.window_width, std::int16_t(size.width()));
  QCOMPARE(back.window_height, std::int16_t(size.height()));
  QCOMPARE(back.volume_controller, std::uint8_t{11});
  QVERIFY(settings_extension(back, "someone.else") != nullptr);

  // The next start takes it all up again.
  Session again;
  again.options.settings_path = t.options.settings_path;
  QVERIFY(again.start());
  QCOMPARE(again.window().size(), size);
  QVERIFY(!again.window().action_for(3311)->isChecked());
}

void WindowTest::damaged_or_empty_settings_start_with_the_defaults() {
  for (const QByteArray& bytes : {QByteArray(), QByteArray("\x12\x42\xCE\x03\x01\x00", 6), QByteArray(400, '\xFF')}) {
    Session t;
    std::filesystem::create_directories(t.path("config"));
    std::ofstream(t.options.settings_path, std::ios::binary).write(bytes.constData(), bytes.size());
    QVERIFY(t.start());
    QCOMPARE(t.program->settings(), Settings{});
    QCOMPARE(int(t.s().pool.segments_requested), 10);
    t.stop();
    // Written anew at exit, readable again.
    Settings back;
    QCOMPARE(read_settings_file(t.options.settings_path, back).status, SettingsRead::ok);
  }
}

void WindowTest::unwritable_settings_folder_is_reported_at_exit() {
  Session t;
  std::ofstream(t.path("blocker")) << "a file where the folder would be";
  t.options.settings_path = t.path("blocker/QUORVELX.SET");
  QVERIFY(t.start());
  const std::string song = t.path("mine.sng");
  t.ui.files.push_back(song);
  QVERIFY(t.window().dispatch(1102));
  t.ui.clear();
  QVERIFY(!t.program->shut_down());
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QVERIFY(t.ui.messages[0].text.rfind("Can't write the settings file " + t.options.settings_path, 0) == 0);
  // Nothing else is lost: the song was saved, the engine cleaned up.
  QVERIFY(std::filesystem::exists(song));
  QCOMPARE(t.engine.cleanups, 1);
}

void WindowTest::closing_asks_to_save_only_a_changed_song() {
  Session t;
  const std::string song = write_named_song(t.path("named.sng"));
  QVERIFY(t.start(song));
  MainWindow& w = t.window();
  QVERIFY(!w.song_modified());
  click(t, centre(w, region::kRowTranspose));  // a change
  QVERIFY(w.song_modified());
  t.ui.clear();
  t.ui.answers = {Answer::cancel};
  w.close();
  QVERIFY(w.isVisible());
  QVERIFY(t.ui.asked("Do you want to save your song before closing?"));
  // Yes, then the save dialog cancelled: the window stays.
  t.ui.answers = {Answer::yes};
  w.close();
  QVERIFY(w.isVisible());
  // Yes and a file: saved, then closed.
  t.ui.answers = {Answer::yes};
  t.ui.files.push_back(t.path("saved.sng"));
  w.close();
  QVERIFY(!w.isVisible());
  QVERIFY(std::filesystem::exists(t.path("saved.sng")));
}

void WindowTest::song_dialogs_remember_folders_titles_and_recent_files() {
  Session t;
  std::filesystem::create_directories(t.path("a"));
  std::filesystem::create_directories(t.path("b"));
  QVERIFY(t.start());
  MainWindow& w = t.window();
  // Save under a name without an extension.
  t.ui.files.push_back(t.path("b/mysong"));
  QVERIFY(w.dispatch(1102));
  QVERIFY(std::filesystem::exists(t.path("b/mysong.SNG")));
  QCOMPARE(w.windowTitle(), title_of("mysong.SNG"));
  QCOMPARE(w.recent_files().front(), t.path("b/mysong.SNG"));
  // Load it through the dialog; the load folder is remembered for the next one.
  t.ui.clear();
  t.ui.files.push_back(t.path("b/mysong.SNG"));
  QVERIFY(w.dispatch(1101));
  QCOMPARE(t.ui.dialogs[0].directory, std::string());
  t.ui.clear();
  w.dispatch(1101);  // cancelled
  QCOMPARE(t.ui.dialogs[0].directory, t.path("b"));
  QCOMPARE(w.recent_files().size(), std::size_t{1});  // a file listed already is not listed twice
  // Without Remember File Paths the dialogs start in the current folder,
  // but the folders are still remembered.
  w.dispatch(3312);
  t.ui.clear();
  w.dispatch(1101);
  QCOMPARE(t.ui.dialogs[0].directory, std::string());
  // A ninth file pushes the oldest out; newest first.
  for (int i = 0; i < 8; ++i) {
    t.ui.files.push_back(t.path("a/s" + std::to_string(i)));
    QVERIFY(w.dispatch(1102));
  }
  QCOMPARE(w.recent_files().size(), std::size_t{8});
  QCOMPARE(w.recent_files().front(), t.path("a/s7.SNG"));
  QVERIFY(std::find(w.recent_files().begin(), w.recent_files().end(), t.path("b/mysong.SNG")) ==
          w.recent_files().end());
  // Reloading from the list asks first; Cancel changes nothing.
  t.ui.clear();
  t.ui.answers = {Answer::cancel};
  QVERIFY(w.dispatch(3803));
  QVERIFY(t.ui.asked("Loading will erase old song!"));
  QCOMPARE(w.windowTitle(), title_of("s7.SNG"));
  t.ui.answers = {Answer::ok};
  QVERIFY(w.dispatch(3803));
  QCOMPARE(w.windowTitle(), title_of("s5.SNG"));
  QCOMPARE(w.recent_files().front(), t.path("a/s7.SNG"));  // no reordering
  // A listed file that went away.
  std::filesystem::remove(t.path("a/s4.SNG"));
  t.ui.clear();
  t.ui.answers = {Answer::ok};
  w.dispatch(3804);
  QVERIFY(t.ui.asked("File not found!"));
  QCOMPARE(w.windowTitle(), title_of("s5.SNG"));
  // While recording, file commands refuse.
  t.s().record_armed = 1;
  t.ui.clear();
  w.dispatch(1101);
  QVERIFY(t.ui.asked("Can't do this while recording!"));
  QVERIFY(t.ui.dialogs.empty());
  t.s().record_armed = 0;
}

void WindowTest::midi_import_asks_its_questions_in_order() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  const std::string midi = std::string(QVX_TESTDATA_DIR) + "/midi/tonejs_bach_format0.mid";
  // Not erased, tempo loaded, old tempo kept: three questions.
  t.ui.files.push_back(midi);
  t.ui.answers = {Answer::no, Answer::yes, Answer::yes};
  QVERIFY(w.dispatch(1105));
  QCOMPARE(t.ui.messages.size(), std::size_t{3});
  QCOMPARE(t.ui.messages[0].text, std::string("Erase old song before loading MIDI file?"));
  QCOMPARE(t.ui.messages[1].text, std::string("Do you want to load new tempo and signature data?"));
  QCOMPARE(t.ui.messages[2].text, std::string("Do you want to keep old tempo and signature info?"));
  QCOMPARE(w.windowTitle(), title_of("UNTITLED.SNG"));  // not erased: the title stays
  QVERIFY(t.s().track_params.load()[0].tracks[0].has_data != 0);
  QVERIFY(w.song_modified());
  // Erased: the save question for the changed song, and the song takes the file's name.
  t.ui.clear();
  t.ui.files.push_back(midi);
  t.ui.answers = {Answer::yes, Answer::no};
  QVERIFY(w.dispatch(1105));
  QCOMPARE(t.ui.messages.size(), std::size_t{2});
  QCOMPARE(t.ui.messages[1].text, std::string("Do you want to save your song before closing?"));
  QCOMPARE(w.song_name(), std::string("tonejs_bach_format0.SNG"));
  QCOMPARE(w.windowTitle(), title_of("tonejs_bach_format0.SNG"));
  QCOMPARE(t.ui.dialogs[0].kind, 1);
  // Saving proposes that name.
  t.ui.clear();
  w.dispatch(1102);
  QCOMPARE(t.ui.dialogs.at(0).proposed, std::string("tonejs_bach_format0.SNG"));
  // The MIDI save proposes it with MID, after the parameter question when a track has one.
  t.s().track_params.load()[0].tracks[0].transpose = 3;
  t.ui.clear();
  t.ui.answers = {Answer::yes};
  w.dispatch(1106);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.dialogs.at(0).proposed, std::string("tonejs_bach_format0.MID"));
  // The recent list offers a file that loaded, never one that did not.
  QCOMPARE(w.recent_files().front(), midi);
  t.ui.clear();
  t.ui.files.push_back(std::string(QVX_TESTDATA_DIR) + "/midi/jazzsoft_test-not-a-midi-file.mid");
  t.ui.answers = {Answer::yes, Answer::no, Answer::ok, Answer::ok};
  w.dispatch(1105);
  QVERIFY(!t.ui.messages.empty());
  QCOMPARE(w.recent_files().front(), midi);
}

void WindowTest::f1_in_a_menu_opens_the_items_help() {
  Session t;
  QVERIFY(t.start());
  MainWindow& w = t.window();
  QMenu* file = nullptr;
  for (QObject* o : w.action_for(1101)->associatedObjects())
    if (auto* m = qobject_cast<QMenu*>(o)) file = m;
  QVERIFY(file != nullptr);
  file->popup(QPoint(0, 0));
  file->setActiveAction(w.action_for(1102));
  QTest::keyClick(file, Qt::Key_F1);
  QVERIFY(w.help_viewer() != nullptr);
  QCOMPARE(w.help_viewer()->current_page(), std::string("file.html#c35"));
  // A pop-up's title leads to its own page.
  QMenu* zoom = w.popup_menu("&Zoom Program");
  QVERIFY(zoom != nullptr);
  QMenu* options = nullptr;
  for (QObject* o : w.action_for(3210)->associatedObjects())
    if (auto* m = qobject_cast<QMenu*>(o)) options = m;
  options->popup(QPoint(0, 0));
  options->setActiveAction(zoom->menuAction());
  QTest::keyClick(options, Qt::Key_F1);
  QCOMPARE(w.help_viewer()->current_page(), std::string("options.html#c18"));
}

void WindowTest::a_save_that_fails_keeps_the_old_file_and_the_song_unsaved() {
  Session t;
  const std::string song = write_named_song(t.path("named.sng"));
  QVERIFY(t.start(song));
  MainWindow& w = t.window();
  click(t, centre(w, region::kRowTranspose));
  QVERIFY(w.song_modified());
  std::ifstream before_in(song, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  t.ui.clear();
  t.ui.files.push_back(song);
  {
    // The disk fills after 100 bytes of the new file.
    ScopedWriteLimit full(100);
    QVERIFY(w.dispatch(1102));
  }
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QVERIFY2(t.ui.messages[0].text.find("named.sng: ") != std::string::npos, t.ui.messages[0].text.c_str());
  QVERIFY(t.ui.messages[0].text.find("No space left on device") != std::string::npos);
  std::ifstream after_in(song, std::ios::binary);
  QCOMPARE(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);
  QVERIFY(w.song_modified());
  // So closing still asks.
  t.ui.clear();
  t.ui.answers = {Answer::cancel};
  w.close();
  QVERIFY(t.ui.asked("Do you want to save your song before closing?"));
}

void WindowTest::a_loaded_song_puts_its_ports_back_on_the_devices_it_was_saved_with() {
  Session t;
  for (const char* name : {"Synth A", "Synth B", "Drums"}) t.engine.midi.add_output(name);
  t.engine.midi.add_input("Keys");
  Settings st;
  st.out_device_choice = {1, 2, 0, 0};
  st.in_device_choice = 1;
  QVERIFY(write_settings_file(t.options.settings_path, st).ok);
  // A song whose track plays a note a beat on port B, which it puts on
  // "Drums"; another that names a device that is not here.
  auto write = [&](const std::string& name, const char* port_b) {
    TestSong song(2);
    std::vector<Event> notes;
    for (int i = 0; i < 4; ++i) {
      const auto at = static_cast<std::uint32_t>(kSongStart + i * 192);
      notes.push_back(note_on(at, 60));
      notes.push_back(note_off(at + 48, 60));
    }
    song.fill_track(0, 0, notes);
    song.track(0, 0).port = 1;
    SongSettings settings;
    settings.out_device_names[1] = port_b;
    QVERIFY(save_song(song.state(), settings, t.path(name)).ok());
  };
  write("drums.sng", "Drums");
  write("gone.sng", "Gone");
  // At start-up the settings file's devices stand, whatever the start song names.
  QVERIFY(t.start(t.path("drums.sng")));
  MainWindow& w = t.window();
  EngineState& s = t.s();
  w.tick();
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Synth B"));
  t.ui.files.push_back(t.path("mine.sng"));
  QVERIFY(w.dispatch(1102));
  auto load = [&](const std::string& name) {
    t.ui.clear();
    t.ui.files.push_back(t.path(name));
    QVERIFY(w.dispatch(1101));
  };
  // Another song moves port B to its device...
  load("drums.sng");
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Drums"));
  QVERIFY(t.ui.messages.empty());
  // ...and the saved one brings it back, where its notes sound.
  load("mine.sng");
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Synth B"));
  QVERIFY(t.ui.messages.empty());
  t.engine.midi.clear_sent();
  key(t, Qt::Key_0, Qt::KeypadModifier);
  play_on(t, 1000);
  std::vector<int> devices;
  for (const NoteSent& n : notes_sent(t.engine.midi))
    if (n.note == 60) devices.push_back(n.device);
  QCOMPARE(devices, std::vector<int>(8, 1));
  // A device that is not here leaves port B where it is, and says so once;
  // the port waits for it (the next song's devices end the wait).
  load("gone.sng");
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Synth B"));
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QCOMPARE(t.ui.messages[0].text, std::string("MIDI output 'Gone' of the song is not here: port B stays on 'Synth B'.\n"
                                              "A port plays on the song's device as soon as that device appears."));
  QCOMPARE(w.pending_devices().out[1], std::string("Gone"));
  QCOMPARE(t.ui.messages[0].icon, shell::Icon::warning);
  play_on(t, 100);
  QCOMPARE(t.ui.messages.size(), std::size_t{1});
  QVERIFY2(t.ui.notices.empty(), "no device went missing or came back");
  // A port whose device went missing moves on without word of its coming back.
  t.engine.midi.remove_output("Synth B");
  play_on(t, 25);
  QCOMPARE(t.ui.notices.size(), std::size_t{1});
  QCOMPARE(t.ui.notices[0].text, std::string("MIDI output 'Synth B' on port B is missing."));
  load("drums.sng");
  QCOMPARE(std::string(s.out_device_name[1]), std::string("Drums"));
  QVERIFY(!w.pending_devices().any());
  play_on(t, 25);
  QVERIFY2(t.ui.notices.empty(), t.ui.notices.empty() ? "" : t.ui.notices[0].text.c_str());
  // What a song did to the ports does not reach the settings file.
  t.stop();
  Settings back;
  QCOMPARE(read_settings_file(t.options.settings_path, back).status, SettingsRead::ok);
  QCOMPARE(*settings_extension(back, "midi.out.B"), std::string("Synth B"));
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
