#pragma once
// The one command table: every command of the menu bar, the accelerators,
// the button bar and the pop-ups, with its number, menu text, keys, handler,
// graying rules and help context. The menus, the shortcuts, the button bar,
// the graying and the tests all read it; a command missing here cannot
// exist. A command whose handler is null stands greyed (its function is
// not built yet) but keeps its place and its keys.

#include <cstdint>
#include <span>

namespace qvx::shell {

class MainWindow;
using CommandHandler = void (MainWindow::*)(int id);

// When a command is greyed, besides having no handler.
enum CommandFlag : std::uint32_t {
  kGreyInEditorOrMixer = 1u << 0,  // greyed while an editor or the mixer is open
  kGreyInMixer = 1u << 1,          // greyed while the mixer is open
  kGreyInMetaEditor = 1u << 2,     // greyed in the tempo and signature track editors
  kGridEditorOnly = 1u << 3,       // enabled only while the grid editor is open
  kCheckable = 1u << 4,            // a check mark shows its flag
  kRefusedWhileRecording = 1u << 5,
  kButton = 1u << 6,  // a button of the button bar (or the editor's Help button)
  kViewButton = 1u << 7,  // a button of the hosted view's own bar, shown where the view places it
};

struct CommandSpec {
  int id;
  // Where the item sits: a menu title, "title|popup title" for an item of a
  // pop-up, "" for a command without a menu item (buttons, Alt+Backspace),
  // or a pop-up menu of its own ("QUANT_MENU").
  const char* menu;
  const char* text;  // menu text with & and, after a tab, the keys; the button text for buttons
  const char* keys;  // extra shortcuts beyond the text's ("Alt+Backspace"), or nullptr
  CommandHandler handler;
  std::uint32_t flags;
  int help_context;  // 0: none
};

// The view the window shows, which the graying rules follow.
enum class ViewMode { arrange, editor, mixer };
enum class EditorKind { none, grid, event, tempo_track, signature_track };
struct View {
  ViewMode mode = ViewMode::arrange;
  EditorKind editor = EditorKind::none;  // which editor, in the editor view
  int entry_row = 0;                     // the song row playing when the editor opened
};

// The graying rules: whether the command is enabled in the view, its
// handler aside. Menus and buttons read only this.
bool enabled_in_view(const CommandSpec& c, const View& v) noexcept;

// In menu order; a separator is an entry with id 0 in its menu.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(int id);

// Recent files: menu items 3801-3808 after a separator at the end of File.
inline constexpr int kRecentFirst = 3801;
inline constexpr int kRecentMax = 8;
inline constexpr int kRecentReloadLast = 3809;

// The help contexts of the pop-up titles (F1 while a menu is open).
int popup_help_context(const char* title);

// The accelerator part of a menu text (after the tab), or "".
const char* command_keys_in_text(const char* text);

}  // namespace qvx::shell
