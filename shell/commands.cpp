/*
 * Describes the window's commands as one constant table and answers questions about it. A row ties
 * an id to a menu path, a text that may carry its keys after a tab, a MainWindow handler, flags
 * and a help number; rows with id 0 are separators without text or handler. An id leads through
 * find_command to its row, and enabled_in_view weighs that row's flags against the view. Related
 * ids share a handler, as the eight zoom sizes do with cmd_zoom. Nothing here changes at run time,
 * so the functions can be called in any order.
 */
#include "shell/commands.h"

#include <cstring>

#include "shell/main_window.h"

namespace qvx::shell {

namespace {

using W = MainWindow;
// Used by commands that load, save or clear song data, which are offered in the arrange view
// alone. Quit stands in the same menu with flags of 0, so enabled_in_view leaves it on in every
// view.
constexpr std::uint32_t kFile = kGreyInEditorOrMixer | kRefusedWhileRecording;
// Kept as a flag of its own so that the segment copies can join it with other view flags. Copy
// Track Segment adds kGreyInMixer: it is off in the mixer and in the tempo and signature editors,
// but stays on in the grid editor.
constexpr std::uint32_t kMeta = kGreyInMetaEditor;
// The track functions on the current track.
constexpr std::uint32_t kTrackFn = kGreyInMetaEditor | kRefusedWhileRecording;
// Marks rows that can show an on or off state. enabled_in_view does not read it, so it has no
// influence on whether a command is greyed.
constexpr std::uint32_t kCheck = kCheckable;

// Menu paths for the second column of the table. The ampersand marks the letter that selects the
// entry from the keyboard, and it is part of the string: a path or title compared without it does
// not match. Rows of one menu use the same constant, so a renamed menu changes for all of them
// together. Toolbar buttons have an empty path instead, and so does the Undo row with the
// Alt+Backspace key.
constexpr const char* kF = "&File";
constexpr const char* kE = "&Edit";
// A bar divides a menu from the submenu inside it. The part after the bar is spelled exactly like
// its title in kPopupContexts; when one is renamed, the other has to follow, or the submenu loses
// its help number and gets 0.
constexpr const char* kSel = "&Edit|Select &Notes";
constexpr const char* kFn = "F&unctions";
constexpr const char* kTwelve = "F&unctions|T&welve Tone Techniques";
constexpr const char* kSpeed = "F&unctions|C&hange Speed On Track";
constexpr const char* kX = "E&xtra";
constexpr const char* kRemix = "E&xtra|&Remix Track";
constexpr const char* kO = "&Options";
constexpr const char* kSync = "&Options|S&ynchronization";
constexpr const char* kZoom = "&Options|&Zoom Program";
constexpr const char* kP = "&Preferences";
constexpr const char* kH = "&Help";
// A list apart from the menu bar, so its name has no ampersand and no entry in kPopupContexts. The
// ids of its rows are 4000 plus the number in their text: \" 48\" is 4048, \"  8\" is 4008, and
// \"NO\" is 4000 itself. A new value should keep to this pattern and stay clear of the ids used
// elsewhere in the table.
constexpr const char* kQuant = "QUANT_MENU";

// Every command has its handler; only the separators ({0, ...}) have none.
constexpr CommandSpec kCommands[] = {
    {1101, kF, "&Load Song...\tCtrl+O", nullptr, &W::cmd_load_song, kFile, 34},
    {1102, kF, "&Save Song...\tCtrl+S", nullptr, &W::cmd_save_song, kFile, 35},
    {0, kF, nullptr, nullptr, nullptr, 0, 0},
    {1105, kF, "L&oad MIDI / Karaoke File...\tCtrl+Shift+O", nullptr, &W::cmd_load_midi, kFile, 36},
    {1106, kF, "S&ave MIDI File...\tCtrl+Shift+S", nullptr, &W::cmd_save_midi, kFile, 37},
    {0, kF, nullptr, nullptr, nullptr, 0, 0},
    {1107, kF, "Load &Pattern...", nullptr, &W::cmd_load_pattern, kFile, 40},
    {1108, kF, "Save Patt&ern...", nullptr, &W::cmd_save_pattern, kFile, 38},
    {1109, kF, "Load &Track...", nullptr, &W::cmd_load_track, kFile, 40},
    {1110, kF, "Save T&rack...", nullptr, &W::cmd_save_track, kFile, 39},
    {0, kF, nullptr, nullptr, nullptr, 0, 0},
    {1116, kF, "Load S&yx File...", nullptr, &W::cmd_load_sysex, kFile, 41},
    {0, kF, nullptr, nullptr, nullptr, 0, 0},
    {1201, kF, "&Clear Song...\tCtrl+N", nullptr, &W::cmd_clear_song, kFile, 42},
    {0, kF, nullptr, nullptr, nullptr, 0, 0},
    {1, kF, "&Quit...\tCtrl+Q", nullptr, &W::cmd_quit, 0, 43},

    {3213, kE, "&Event Editor\tE", nullptr, &W::cmd_editor, 0, 44},
    {3214, kE, "&Grid Editor\tG", nullptr, &W::cmd_editor, 0, 45},
    {3203, kE, "&Tempo Track Editor\tShift+T", nullptr, &W::cmd_editor, 0, 46},
    {3204, kE, "&Signature Track Editor\tShift+W", nullptr, &W::cmd_editor, 0, 47},
    {0, kE, nullptr, nullptr, nullptr, 0, 0},
    {3217, kSel, "&All", nullptr, &W::cmd_view_button, kGridEditorOnly, 32},
    {3218, kSel, "&Toggle", nullptr, &W::cmd_view_button, kGridEditorOnly, 32},
    {3220, kSel, "&Equal Pitch", nullptr, &W::cmd_view_button, kGridEditorOnly, 32},
    {3221, kSel, "&Lower/Same Pitch", nullptr, &W::cmd_view_button, kGridEditorOnly, 32},
    {3219, kSel, "&Following", nullptr, &W::cmd_view_button, kGridEditorOnly, 32},

    {2112, kFn, "Copy Track &Segment...\tShift+X", nullptr, &W::cmd_copy_segment, kGreyInMixer | kMeta | kRefusedWhileRecording, 51},
    {2111, kFn, "Copy Pattern S&egment...\tShift+H", nullptr, &W::cmd_copy_segment, kGreyInEditorOrMixer | kMeta | kRefusedWhileRecording, 52},
    {0, kFn, nullptr, nullptr, nullptr, 0, 0},
    {2102, kFn, "&Copy Track...\tShift+C", nullptr, &W::cmd_copy_track, kGreyInEditorOrMixer | kRefusedWhileRecording, 48},
    {2103, kFn, "C&opy Pattern...\tShift+Y", nullptr, &W::cmd_copy_pattern, kGreyInEditorOrMixer | kRefusedWhileRecording, 49},
    {0, kFn, nullptr, nullptr, nullptr, 0, 0},
    {2104, kFn, "&Push Track...\tShift+P", nullptr, &W::cmd_push_track, kTrackFn, 50},
    {2101, kFn, "&Modify Track...\tM", nullptr, &W::cmd_modify_track, kTrackFn, 53},
    {0, kFn, nullptr, nullptr, nullptr, 0, 0},
    {2105, kFn, "&Delete Events...\tD", nullptr, &W::cmd_event_filter, kTrackFn, 54},
    {2106, kFn, "&Keep Events...\tK", nullptr, &W::cmd_event_filter, kTrackFn, 55},
    {2107, kFn, "&Transform Events...\tH", nullptr, &W::cmd_event_filter, kTrackFn, 56},
    {0, kFn, nullptr, nullptr, nullptr, 0, 0},
    {2109, kTwelve, "&Mirror Pitches...\tShift+V", nullptr, &W::cmd_mirror, kTrackFn, 57},
    {2110, kTwelve, "&Reverse Pitches\tShift+Z", nullptr, &W::cmd_reverse, kTrackFn, 58},
    {2115, kSpeed, "&Half Speed\tShift+J", nullptr, &W::cmd_change_speed, kTrackFn, 31},
    {2114, kSpeed, "&Double Speed\tShift+K", nullptr, &W::cmd_change_speed, kTrackFn, 31},
    {2113, kSpeed, "&User Defined Speed...\tShift+O", nullptr, &W::cmd_user_speed, kTrackFn, 31},

    {3102, kX, "&Check Track\tX", nullptr, &W::cmd_check_track, kTrackFn, 59},
    {3103, kX, "Check Note &Overlap\tO", nullptr, &W::cmd_check_overlap, kTrackFn, 60},
    {3104, kX, "Change Note &Length...\tShift+L", nullptr, &W::cmd_note_length, kTrackFn, 61},
    {0, kX, nullptr, nullptr, nullptr, 0, 0},
    {3105, kX, "Freeze &Quantize\tF", nullptr, &W::cmd_freeze, kTrackFn, 62},
    {3106, kX, "Freeze &Track Parameters\tShift+F", nullptr, &W::cmd_freeze, kTrackFn, 63},
    {0, kX, nullptr, nullptr, nullptr, 0, 0},
    {3109, kX, "&Mixdown 24 Tracks \tShift+M", nullptr, &W::cmd_mixdown, kGreyInEditorOrMixer | kRefusedWhileRecording, 64},
    {3111, kRemix, "By &Channel \tShift+R", nullptr, &W::cmd_remix, kGreyInEditorOrMixer | kRefusedWhileRecording, 65},
    {3110, kRemix, "By &Note Number \tCtrl+Shift+R", nullptr, &W::cmd_remix, kGreyInEditorOrMixer | kRefusedWhileRecording, 66},
    {0, kX, nullptr, nullptr, nullptr, 0, 0},
    {3107, kX, "&Insert Measures...\tShift+I", nullptr, &W::cmd_measures, kRefusedWhileRecording, 67},
    {3108, kX, "&Delete Measures...\tShift+D", nullptr, &W::cmd_measures, kRefusedWhileRecording, 67},

    {3201, kO, "&Overall Settings...\tV", nullptr, &W::cmd_overall_settings, 0, 9},
    {3101, kO, "MIDI &Setup...\tShift+S", nullptr, &W::cmd_midi_setup, kRefusedWhileRecording, 10},
    {3112, kO, "&Memory Setup...", nullptr, &W::cmd_memory_setup, 0, 11},
    {3202, kO, "&Quantize Settings...\tShift+U", nullptr, &W::cmd_quantize_settings, 0, 12},
    {3205, kO, "&Internal Recording...\tI", nullptr, &W::cmd_internal_recording, kRefusedWhileRecording, 13},
    {0, kO, nullptr, nullptr, nullptr, 0, 0},
    {3206, kO, "&Full Volume", nullptr, &W::cmd_full_volume, 0, 14},
    {3211, kSync, "&Internal", nullptr, &W::cmd_sync, kCheck, 15},
    {3212, kSync, "&External", nullptr, &W::cmd_sync, kCheck, 15},
    {3238, kSync, "JACK Transport &Follow", nullptr, &W::cmd_sync, kCheck, 15},
    {3239, kSync, "JACK Transport &Lead", nullptr, &W::cmd_sync, kCheck, 15},
    {0, kO, nullptr, nullptr, nullptr, 0, 0},
    {3207, kO, "&Note Pad...\tShift+N", nullptr, &W::cmd_note_pad, 0, 16},
    {0, kO, nullptr, nullptr, nullptr, 0, 0},
    {3210, kO, "&Default Window Size / Position", nullptr, &W::cmd_default_window, 0, 17},
    {3228, kZoom, "&1  325*265", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3229, kZoom, "&2  480*375", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3230, kZoom, "&3  640*480", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3231, kZoom, "&4  800*600", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3232, kZoom, "&5  1024*768", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3233, kZoom, "&6  1152*864", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3234, kZoom, "&7  1280*1024", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},
    {3235, kZoom, "&8  1600*1200", nullptr, &W::cmd_zoom, kCheck | kGreyInEditorOrMixer, 18},

    {3301, kP, "&MIDI Click", nullptr, &W::cmd_preference, kCheck, 19},
    {3302, kP, "&Click Always", nullptr, &W::cmd_preference, kCheck, 20},
    {3307, kP, "&2 Bar count-in", nullptr, &W::cmd_preference, kCheck, 21},
    {3303, kP, "C&lock/SPP Out", nullptr, &W::cmd_preference, kCheck, 22},
    {3305, kP, "&Reset On Stop", nullptr, &W::cmd_preference, kCheck, 23},
    {3308, kP, "C&hase Events", nullptr, &W::cmd_preference, kCheck, 24},
    {3306, kP, "&Actual Position", nullptr, &W::cmd_preference, kCheck, 25},
    {3309, kP, "&Simple Bardisplay", nullptr, &W::cmd_preference, kCheck, 26},
    {3310, kP, "Sh&ow Real Time Clock", nullptr, &W::cmd_preference, kCheck, 27},
    {3311, kP, "Allow &Double Clicks", nullptr, &W::cmd_preference, kCheck, 28},
    {3312, kP, "R&emember File Paths", nullptr, &W::cmd_preference, kCheck, 29},

    {1112, kH, "&Index", nullptr, &W::cmd_help, 0, 0},
    {1117, kH, "&Keyboard", nullptr, &W::cmd_help, 0, 68},
    {1113, kH, "&Tutorial", nullptr, &W::cmd_help, 0, 0},
    {1111, kH, "&Using Help", nullptr, &W::cmd_help, 0, 0},
    {0, kH, nullptr, nullptr, nullptr, 0, 0},
    {1120, kH, "A&bout...", nullptr, &W::cmd_about, 0, 0},

    {2108, "", "Undo", "Alt+Backspace", &W::cmd_undo, 0, 0},

    {3801, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3802, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3803, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3804, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3805, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3806, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3807, kF, "", nullptr, &W::cmd_recent, kFile, 34},
    {3808, kF, "", nullptr, &W::cmd_recent, kFile, 34},

    {4000, kQuant, "NO", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4048, kQuant, " 48", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4032, kQuant, " 32", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4024, kQuant, " 24", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4016, kQuant, " 16", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4012, kQuant, " 12", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4008, kQuant, "  8", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4006, kQuant, "  6", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},
    {4004, kQuant, "  4", nullptr, &W::cmd_quantize, kRefusedWhileRecording, 0},

    {5208, "", "Undo", nullptr, &W::cmd_undo, kButton, 0},
    {5209, "", "Mixer", nullptr, &W::cmd_mixer, kButton | kCheck, 69},
    {5202, "", "Event", nullptr, &W::cmd_editor, kButton | kCheck, 44},
    {5201, "", "Grid", nullptr, &W::cmd_editor, kButton, 45},
    {5206, "", "Cycle", nullptr, &W::cmd_switch, kButton | kCheck, 0},
    {5207, "", "Punch", nullptr, &W::cmd_switch, kButton | kCheck, 0},
    {5203, "", "Solo", nullptr, &W::cmd_switch, kButton | kCheck, 0},
    {5205, "", "Sign T", nullptr, &W::cmd_switch, kButton | kCheck, 0},
    {5204, "", "Tempo T", nullptr, &W::cmd_switch, kButton | kCheck, 0},
    // The editors' own bar.
    {5250, "", "OK", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5251, "", "Help", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5252, "", "Unlock", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5253, "", "Delete", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5254, "", "Cue", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5255, "", "on", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5256, "", "off", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5257, "", "prg", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5258, "", "pw", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5259, "", "aft", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5260, "", "ctr", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5261, "", "Qua", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5262, "", "Deq", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5263, "", "Step Input", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5264, "", "Insert Note", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5265, "", "Insert Other", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5266, "", "Change Event", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
    {5267, "", "Hide Groove", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5268, "", "Snap", nullptr, &W::cmd_view_button, kButton | kViewButton | kCheck, 0},
    {5269, "", "Process...", nullptr, &W::cmd_view_button, kButton | kViewButton, 0},
};

// Pairs one popup title with its help number. The title is a single segment without the path above
// it, so two submenus with the same title could not be told apart and would share the number of
// the first.
struct PopupContext {
  const char* title;
  int context;
};
// The numbers belong to the same series as the last column of kCommands. The speed submenu and its
// three commands all have 31, while the twelve tone submenu has 30 and its commands have 57 and 58
// of their own. The Help menu is not listed, so its title gives 0.
constexpr PopupContext kPopupContexts[] = {
    {"&File", 3},          {"&Edit", 4},
    {"F&unctions", 5},     {"E&xtra", 6},
    {"&Options", 7},       {"&Preferences", 8},
    {"S&ynchronization", 15}, {"&Zoom Program", 18},
    {"T&welve Tone Techniques", 30}, {"C&hange Speed On Track", 31},
    {"Select &Notes", 32}, {"&Remix Track", 33},
};

}  // namespace

// Hands out the whole table in its written order, separators included. A caller that walks it must
// expect rows with id 0, whose text and handler are null, as well as rows with an empty text, such
// as ids 3801 to 3808.
std::span<const CommandSpec> command_table() { return kCommands; }

// Searches from the top and returns the first row with this id, so an id used twice would hide the
// later row. The pointer leads into the constant table and stays valid for the whole run; nobody
// has to free it. An unknown id gives nullptr, which the caller must test before using the row.
const CommandSpec* find_command(int id) {
  // All separators share id 0. Without this test the loop would return the first of them, a row
  // with no handler to call.
  if (id == 0) return nullptr;
  for (const CommandSpec& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

// Compares the complete title, ampersand and case included: \"&Zoom Program\" gives 18, but \"Zoom
// Program\" gives 0. The title must not be null, since strcmp reads it. A result of 0 means that
// the title has no number of its own.
int popup_help_context(const char* title) {
  for (const PopupContext& p : kPopupContexts)
    if (std::strcmp(p.title, title) == 0) return p.context;
  return 0;
}

// Each flag can only take a command away: the first one that forbids the view ends the test, and a
// row with flags of 0 is on everywhere. Check Track, for example, has kGreyInMetaEditor, so it is
// on in the arrange view, the mixer and the grid editor and off in the tempo track editor.
// kRefusedWhileRecording is not looked at here, so a true result says nothing about a running
// recording.
bool enabled_in_view(const CommandSpec& c, const View& v) noexcept {
  const bool editor = v.mode == ViewMode::editor;
  // The kind of editor counts only while the mode is editor. A kind still set in the view from
  // earlier has no effect in the arrange view or the mixer.
  const bool meta = editor && (v.editor == EditorKind::tempo_track || v.editor == EditorKind::signature_track);
  // Written as anything but arrange, so a view mode added later is greyed as well until this line
  // is changed.
  if ((c.flags & kGreyInEditorOrMixer) != 0 && v.mode != ViewMode::arrange) return false;
  if ((c.flags & kGreyInMixer) != 0 && v.mode == ViewMode::mixer) return false;
  if ((c.flags & kGreyInMetaEditor) != 0 && meta) return false;
  if ((c.flags & kGridEditorOnly) != 0 && !(editor && v.editor == EditorKind::grid)) return false;
  // Applies to the buttons of the editors' own bar. The Event and Grid buttons lack this flag, as
  // they must work from outside an editor to open one.
  if ((c.flags & kViewButton) != 0 && !editor) return false;
  return true;
}

// Returns the part behind the first tab: \"&Load Song...\\tCtrl+O\" gives \"Ctrl+O\", and \"&Full
// Volume\", which has no tab, gives an empty string. The result is never null, so it can be
// compared or shown without a test.
const char* command_keys_in_text(const char* text) {
  // Separator rows have a null text, which strchr must not be given.
  if (text == nullptr) return "";
  const char* tab = std::strchr(text, '\t');
  // Points into the given text and copies nothing, so the result lives only as long as that text
  // does.
  return tab != nullptr ? tab + 1 : "";
}

}  // namespace qvx::shell
