#pragma once
// The file readers' and writers' messages, verbatim, with the icon each one
// is shown with. Readers return them; the caller shows them.

#include <string>
#include <utility>

namespace qvx {

enum class MessageKind { error, warning, question };

struct FileMessage {
  MessageKind kind;
  const char* text;
};

// --- MIDI file import ---
inline constexpr FileMessage kMidiNoHeader{MessageKind::error, "File lacks header chunk!"};
inline constexpr FileMessage kMidiWrongFormat{MessageKind::error, "Not an MIDI file format 0 or 1!"};
inline constexpr FileMessage kMidiUnknownMessage{MessageKind::error, "Unknown message!!\n Loading interrupted!!"};
inline constexpr FileMessage kMidiOutOfTracks{MessageKind::error,
                                              "Out of tracks!\nTry to start loading in previous pattern!"};
inline constexpr FileMessage kMidiTooBig{MessageKind::warning, "File to big! Loading is incomplete!"};
inline constexpr FileMessage kMidiSpilled{MessageKind::warning, "Some tracks are in the following pattern(s)!"};
inline constexpr FileMessage kMidiTooManyChunks{MessageKind::warning, "Some tracks are not loaded!\nMaximum is 64!"};
inline constexpr FileMessage kMidiTimeShift{MessageKind::warning, "Time Shift of Signature Events has occurred!"};
// Not one of the dialog's texts: the command line has no file dialog that
// would only offer existing files.
inline constexpr FileMessage kFileCannotOpen{MessageKind::error, "Can't open the file!"};

// --- MIDI file export ---
inline constexpr FileMessage kMidiNoData{MessageKind::warning, "No data in this pattern!"};
inline constexpr FileMessage kMidiParametersNotSaved{
    MessageKind::question,
    "The trackparameter settings will not be saved!\n Use \"Freeze Trackparameters\" or\n\"Copy Track "
    "Segment\" to \"burn\" the\nsettings into the track.\nContinue anyway?"};
// Not one of the dialog's texts: a failed create ends silently there, but a
// command must say why it failed.
inline constexpr FileMessage kFileCannotCreate{MessageKind::error, "Can't create the file!"};

// --- song, pattern, track and sysex files ---
inline constexpr FileMessage kNoQuorvelFile{MessageKind::warning, "No QUORVEL file!"};
// A file of ours (its magic is right) that cannot be loaded as it is: the
// detail says where ("pattern 3, track 5, from byte 1234") and what is wrong.
inline constexpr FileMessage kDamagedQuorvelFile{MessageKind::warning, "Damaged QUORVEL file!"};
// A file that loaded, but with values outside their range brought into it;
// the detail names the first and how many more.
inline constexpr FileMessage kValuesCorrected{MessageKind::warning,
                                              "Some values were out of range and have been corrected!"};
inline constexpr FileMessage kLoadTooBig{MessageKind::warning, "Can't load!\nFile to big!"};
inline constexpr FileMessage kInvalidFileHandle{MessageKind::error, "Invalid file handle!!"};
inline constexpr FileMessage kPatternNotEmpty{MessageKind::warning, "Destination pattern must be empty!"};
inline constexpr FileMessage kTrackNotEmpty{MessageKind::warning, "Track not empty!"};
inline constexpr FileMessage kNoDataOnTrack{MessageKind::warning, "No data on this track!"};
inline constexpr FileMessage kNotValidSyx{MessageKind::warning, "Not a valid syx file!"};
// Not one of the dialog's texts: the engine stayed busy past the bounded
// wait, so nothing it plays could be replaced.
inline constexpr FileMessage kEngineNotPaused{MessageKind::error,
                                              "The engine did not pause: nothing was loaded. Try again."};

// --- every save (files/file_buffer.h: FileWriter) ---
// A file that was created but could not be written completely; the reason
// and the file go with it. The previous file is always kept.
inline constexpr FileMessage kSaveFailed{MessageKind::error, "The file could not be saved!"};

// --- patch-name files ---
inline constexpr FileMessage kPatchFileTooBig{
    MessageKind::warning, "Patch file is to big!\n Max file size is 65500 bytes!\nContact programmer!"};

// What a song, pattern, track or sysex file operation did. `refused` carries
// the message the user would see; `failed` is an operation that the program
// ends silently (a file that cannot be opened). `detail`, when set, says
// what happened in words (the system's reason, where a file is damaged),
// without the file name, which the caller shows with it.
struct [[nodiscard]] FileResult {
  enum class Status { ok, refused, failed };
  Status status = Status::ok;
  MessageKind kind = MessageKind::warning;
  std::string message;
  std::string detail;

  static FileResult success() { return {}; }
  static FileResult refused(const FileMessage& m, std::string detail = {}) {
    return {Status::refused, m.kind, m.text, std::move(detail)};
  }
  static FileResult failed(std::string detail = {}) { return {Status::failed, MessageKind::error, {}, std::move(detail)}; }
  bool ok() const noexcept { return status == Status::ok; }
};

}  // namespace qvx
