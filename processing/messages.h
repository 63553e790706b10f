#pragma once
// The track functions' messages, verbatim, with the icon and buttons each is
// shown with, and the result every track function returns. The functions
// never show anything themselves: they return the message, or ask through
// the caller's Ask, and the window (or the command line) shows it.

#include <functional>

#include "model/chain_edit.h"

namespace qvx {

enum class Icon { error, warning, question, information };
enum class Buttons { ok, ok_cancel, yes_no, retry_cancel };

struct Message {
  Icon icon;
  Buttons buttons;
  const char* text;
};

// The texts live in their own namespace: the file layer has texts of the
// same names with its own record type.
namespace msg {

// --- every track function ---
inline constexpr Message kCantWhileRecording{Icon::error, Buttons::ok, "Can't do this while recording!"};
inline constexpr Message kNoDataOnTrack{Icon::warning, Buttons::ok, "No data on this track!"};
inline constexpr Message kLeftBiggerThanRight{Icon::warning, Buttons::ok,
                                              "Left locator can't be\nbigger than Right locator!"};
inline constexpr Message kNotEnoughMemory{Icon::warning, Buttons::ok, kNotEnoughMemoryMessage};
inline constexpr Message kNotEnoughMemoryError{Icon::error, Buttons::ok, kNotEnoughMemoryMessage};
inline constexpr Message kCantBeUndone{Icon::question, Buttons::yes_no, "This operation can't be undone!\nContinue?"};
inline constexpr Message kTooManyTimers{Icon::warning, Buttons::retry_cancel, "Too many clocks or timers!"};
inline constexpr Message kUndoWontWork{Icon::warning, Buttons::ok, "Not enough memory!\nUNDO won't work!"};
inline constexpr Message kActualPosition{Icon::question, Buttons::yes_no, "Actual position?"};
// Not one of the dialogs' texts: the engine stayed in a pass past the
// bounded wait, so the track could not be taken from it.
inline constexpr Message kEngineNotPaused{Icon::error, Buttons::ok,
                                          "The engine did not pause: nothing was changed. Try again."};

// --- undo ---
// \264 is the acute accent of the program's 8-bit character set.
inline constexpr Message kCantUndo{Icon::warning, Buttons::ok, "Can\264t undo! Make a new recording!"};

// --- track and pattern copy ---
inline constexpr Message kCantCopyToSourceTrack{Icon::warning, Buttons::ok, "Can't copy to source track!"};
inline constexpr Message kMergeTracks{Icon::question, Buttons::ok_cancel, "Merge tracks?"};
inline constexpr Message kMergeCopiedPart{Icon::question, Buttons::yes_no, "Merge copied part?"};
inline constexpr Message kCantCopyToSourcePattern{Icon::warning, Buttons::ok, "Can't copy to source pattern!"};
inline constexpr Message kNoDataInPattern{Icon::warning, Buttons::ok, "No data in this pattern!"};
inline constexpr Message kDestinationNotEmpty{Icon::warning, Buttons::ok, "Destination pattern must be empty!"};

// --- segment copy ---
inline constexpr Message kTooMuch{Icon::warning, Buttons::ok, "That's to much!"};
inline constexpr Message kSegmentOverlaps{Icon::question, Buttons::yes_no, "Segment overlaps! Do you want this?"};

// --- recording ---
inline constexpr Message kMixerPortDiffers{Icon::error, Buttons::ok,
                                           "Mixer and current track\nmust have the same\nport setting!"};
inline constexpr Message kInternalRecording{
    Icon::question, Buttons::yes_no,
    "This is an INTERNAL RECORDING!\nAll sounding tracks will be\nrecorded to current track!\nIs this what you want?\nNO will turn it off!"};
inline constexpr Message kLocatorsOutside{Icon::question, Buttons::yes_no,
                                          "Locators are outside current arrange position!\nStart recording anyway?"};
inline constexpr Message kSysexIncomplete{Icon::error, Buttons::ok,
                                          "SYS EX message incomplete!\nRecording will not be stored!"};
inline constexpr Message kNoMemoryLeft{Icon::error, Buttons::ok,
                                       "No memory left! Increase the requested memory\namount with MIDI/Memory Setup."};

// --- freeze, check, speed ---
inline constexpr Message kFreezeQuantize{Icon::question, Buttons::ok_cancel, "Freeze quantize?"};
inline constexpr Message kFreezeParameters{Icon::question, Buttons::ok_cancel, "Freeze track parameters?"};
inline constexpr Message kCheckTrack{Icon::question, Buttons::ok_cancel, "Check track?"};
inline constexpr Message kChangeSpeed{Icon::question, Buttons::ok_cancel,
                                      "Do you want to change\nthe speed on this track?"};

// --- note and pattern functions ---
inline constexpr Message kReversePitches{Icon::question, Buttons::ok_cancel, "Reverse pitches on track?"};
inline constexpr Message kCheckNoteOverlap{Icon::question, Buttons::ok_cancel, "Check note overlap?"};
inline constexpr Message kMixdown{Icon::question, Buttons::ok_cancel, "Mixdown will merge all tracks in this pattern!"};
inline constexpr Message kMixdownPorts{Icon::warning, Buttons::ok,
                                       "The tracks play on different ports!\nMixdown needs one port."};
inline constexpr Message kMixdownLoops{Icon::warning, Buttons::ok,
                                       "The tracks loop differently!\nMixdown can't merge them."};
inline constexpr Message kNothingToRemix{Icon::warning, Buttons::ok, "Nothing to remix:\nthe track holds one group only."};
inline constexpr Message kNoEmptyTracks{Icon::warning, Buttons::ok, "Not enough empty tracks in this pattern!"};

}  // namespace msg

// Answers a question: true for OK or Yes. Program thread.
using Ask = std::function<bool(const Message&)>;

// What a track function did. `refused` and `cancelled` changed nothing;
// `failed` stopped part way as its function says (what was done stays, and
// every track is whole and playable); `invalid` is an argument outside its
// range (a caller's fault, never a user's choice).
struct [[nodiscard]] ProcResult {
  enum class Status { done, refused, cancelled, failed, invalid };
  Status status = Status::done;
  const Message* message = nullptr;  // refused / failed: what the user is told
  const Message* warning = nullptr;  // done or failed with a warning shown on the way

  static ProcResult done(const Message* warning = nullptr) { return {Status::done, nullptr, warning}; }
  static ProcResult refused(const Message& m) { return {Status::refused, &m, nullptr}; }
  static ProcResult cancelled() { return {Status::cancelled, nullptr, nullptr}; }
  static ProcResult failed(const Message& m, const Message* warning = nullptr) {
    return {Status::failed, &m, warning};
  }
  static ProcResult invalid() { return {Status::invalid, nullptr, nullptr}; }
  bool ok() const noexcept { return status == Status::done; }
};

}  // namespace qvx
