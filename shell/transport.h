#pragma once
// The transport as the window drives it: Play, Stop, Pause, the bar step,
// the position and locator memories, the switches (cycle, punch, solo,
// tempo track, signature track, song mode), the transport fields
// (position, locators, tempo, signature, groove) and what every UiTimer
// tick does to follow the engine. Plain operations over EngineState with
// the program's own transport state; no window code, so the tests drive
// them without a window. Program thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "engine/sync_source.h"
#include "engine/transport.h"
#include "engine/transport_lead.h"
#include "processing/messages.h"
#include "processing/record_commit.h"
#include "processing/state.h"

namespace qvx::shell {

namespace tmsg {
inline constexpr qvx::Message kCantWhileRecording{qvx::Icon::error, qvx::Buttons::ok, "Can't do this while recording!"};
inline constexpr qvx::Message kInternalRecordActive{qvx::Icon::error, qvx::Buttons::ok,
                                               "Can't do this while\nInternal Record is active!"};
inline constexpr qvx::Message kInternalRecordThru{qvx::Icon::warning, qvx::Buttons::ok,
                                             "Can't do this while\nInternal Record is active!"};
inline constexpr qvx::Message kTempoTrackActive{qvx::Icon::warning, qvx::Buttons::ok,
                                           "The Tempo Track is active!\nChange value in the Tempo Editor."};
inline constexpr qvx::Message kSignatureTrackActive{
    qvx::Icon::warning, qvx::Buttons::ok, "The Time Signature Track is active!\nChange value in the Time Signature Editor."};
inline constexpr qvx::Message kMaxBarLength{qvx::Icon::error, qvx::Buttons::ok, "You have reached max bar length!"};
inline constexpr qvx::Message kEngineBusy{qvx::Icon::error, qvx::Buttons::ok,
                                     "The engine did not pause: nothing was changed. Try again."};
inline constexpr qvx::Message kNoJackTransport{qvx::Icon::error, qvx::Buttons::ok,
                                          "There is no JACK transport to follow:\nthe MIDI system is not JACK, or its server is gone."};
inline constexpr qvx::Message kNoRecordWhileFollowing{
    qvx::Icon::warning, qvx::Buttons::ok,
    "Recording while following the JACK transport is not possible yet.\nChoose Internal synchronization to record."};
inline constexpr qvx::Message kLeadLost{qvx::Icon::warning, qvx::Buttons::ok, TransportLead::kLostText};
inline constexpr qvx::Message kNotesNotReleased{qvx::Icon::warning, qvx::Buttons::ok,
                                           "The engine did not confirm that every note was released."};
}  // namespace tmsg

inline constexpr std::int32_t kLocatorMax = 0xFED00;
// The tempo field's range: the range every tempo of a song keeps, so that
// a tempo set here survives saving and loading the song.
inline constexpr int kTempoFieldMin = 100;
inline constexpr int kTempoFieldMax = 25000;
inline constexpr int kGrooveMin = 16;
inline constexpr int kGrooveMax = 192;

// The preferences the transport follows, read at each call.
struct TransportPrefs {
  bool reset_on_stop = false;
  bool chase_events = false;
  int count_in_bars = 1;  // 2 with the two-bar count-in
  SyncSettings sync;      // the clock output's shift and song position pointer offset
  // The mixer is shown: a recording needs the current track on its port, and
  // Play, the double Stop and Drop In take the row it was opened at.
  bool mixer_shown = false;
  int mixer_port = 0;
};

// What a tick found for the window to show.
struct TickReport {
  bool position = false;      // the position displays follow the engine
  bool transport = false;     // the transport buttons changed state
  bool tempo = false;         // the measured external tempo changed
  bool repaint_all = false;
  bool reset_mouse = false;   // a stop the user did not ask for: the held button does nothing more
  const Message* message = nullptr;
};

class Transport {
 public:
  explicit Transport(EngineState& s) : s_(s) {}

  // Play from the start point: the current row's start less its lead-in
  // in whole bars (song mode), 3072 (pattern mode), or the left locator
  // with cycle on. nullptr, or the refusal to show.
  const Message* play(const TransportPrefs& prefs);
  // Stop; pressed while stopped it returns to the start (row 0 in song
  // mode when `arrange`, the mixer's row when it is shown, else the current
  // row).
  const Message* stop(const TransportPrefs& prefs, bool arrange);
  // A stop that stays where it is (before a load, at closing, at the end
  // of the time line), Reset On Stop included. False when the engine did
  // not confirm the release.
  bool stop_now(const TransportPrefs& prefs);
  // Pause while playing, resume where it stopped while paused; a paused
  // recording goes on capturing when the transport runs again.
  const Message* pause(const TransportPrefs& prefs);

  // The record start (replace or overdub the current track) with its
  // questions. Nothing while a recording runs.
  ProcResult record(bool replace, const TransportPrefs& prefs);
  // Drop In: capture from now (or from the next start when stopped) into
  // the current track, playback going on (refused from the mixer when the
  // track is on another port); Drop Out: the capture ends and is
  // committed, playback going on. Which of the two: `capturing`.
  // `replace_from_here` (Shift): the current track is muted while it records
  // and what it held from this position to the Drop Out is replaced.
  const Message* drop_in_or_out(const TransportPrefs& prefs, bool replace_from_here = false);
  bool capturing() const noexcept { return s_.record_armed != 0 || s_.capture_on_clock != 0; }
  // Mutes the latest take of a cycle recording that still sounds.
  void mute_latest_take();

  // The track functions' state and questions, for the commit of a
  // recording when the transport stops it.
  void set_processing(ProcessingState* state, Ask ask) {
    processing_ = state;
    ask_ = std::move(ask);
  }
  // What the last commit reported, once.
  std::optional<CommitReport> take_commit() {
    auto r = std::move(commit_);
    commit_.reset();
    return r;
  }

  // The bar step: back (-1) or forward (+1) by `bars` bars; while playing
  // the pending position moves and is taken on the next idle tick.
  const Message* bar_step(int direction, int bars, const TransportPrefs& prefs);

  // Position memories (F1-F4) and locator memories (F5-F8), 0-3. A memory
  // never stored recalls nothing.
  const Message* recall_position(int n, const TransportPrefs& prefs);
  void store_position(int n) { position_memory_[static_cast<std::size_t>(n & 3)] = s_.song_position; }
  const Message* recall_locators(int n, const TransportPrefs& prefs);
  void store_locators(int n) {
    locator_memory_[static_cast<std::size_t>(n & 3)] = Locators{s_.left_locator, s_.right_locator};
  }

  // Switches; each returns its refusal or nullptr.
  const Message* toggle_cycle();
  const Message* toggle_punch();
  void toggle_solo();
  // Solo again for the current track (another track became current).
  void apply_solo();
  const Message* toggle_tempo_track();
  const Message* toggle_signature_track();
  const Message* toggle_song_mode();

  // Transport fields. The position: at once when stopped, while playing
  // on the next tick without a held button.
  const Message* set_position(std::int32_t value, const TransportPrefs& prefs);
  void set_left_locator(std::int32_t value);
  void set_right_locator(std::int32_t value);
  // Refused under the tempo track; ignored (nullptr, false) under external sync.
  const Message* set_tempo(int tempo);
  // The fixed signature; refused under the signature track.
  const Message* set_signature(int numerator, int denominator);

  // The UiTimer's transport work: `button_code` 0 when no mouse button is
  // held; `editor` while an editor is open (punching shows nothing then).
  TickReport tick(int button_code, const TransportPrefs& prefs, bool editor = false);
  // Under external sync, the tempo measured from the master's clock
  // (hundredths); 0 before one was measured.
  int external_tempo() const noexcept { return ext_tempo_shown_; }
  // Internal or external synchronisation.
  void set_external_sync(bool external) { (void)set_sync_source(external ? SyncSource::midi_clock : SyncSource::internal); }
  // The sync source: the MIDI clock switches the tempo track off; the
  // others send the song's tempo again. Playback that ran under the JACK
  // transport, or runs when it is chosen, stops first. Leading the JACK
  // transport opens Quorvel's timebase client (and another choice closes
  // it); when that cannot be, the source stays as it was and the reason is
  // returned. Empty when the source was set.
  [[nodiscard]] std::string set_sync_source(SyncSource source);
  // While following the JACK transport, Play, Stop and Pause ask the
  // transport to roll or to stop (every follower with it) and a position
  // chosen asks it to move there.
  bool following() const noexcept { return sync_source(s_) == SyncSource::jack_follow; }
  // Leading the JACK transport (null: not): Play, Stop, Pause and every
  // locate drive the transport, the engine starts with it, and the tick
  // follows another client's stop and locate and says when the role went
  // to another client. The sync-source setting opens the lead and hands
  // it here; the Transport does not own it.
  void set_jack_lead(TransportLead* lead) noexcept { lead_ = lead; }
  bool jack_leading() const noexcept { return lead_ != nullptr && lead_->leading(); }

  bool solo() const noexcept { return solo_; }
  // The position the position field shows: the one chosen while playing
  // (or while a button is held), else the engine's.
  std::int32_t shown_position() const noexcept { return pending_ ? pending_value_ : s_.song_position.load(); }
  bool position_pending() const noexcept { return pending_; }
  // The start point of a row as Play and the double Stop use it.
  std::int32_t row_start_point(int row) const noexcept;
  // Leaves everything the song carried: solo off, nothing pending, the
  // locator base taken again (after a load or Clear Song).
  void song_replaced();

 private:
  struct Locators {
    std::int32_t left, right;
  };
  bool running() const noexcept { return s_.stopped.load() == 0; }
  // The row Play and the double Stop start from: the one the mixer was
  // opened at while it is shown, else the current row.
  int start_row(const TransportPrefs& prefs) const noexcept;
  // The engine halted and located starts: with the JACK transport while
  // leading it, else at once.
  void start_engine() {
    if (lead_ != nullptr)
      lead_->start_located();
    else
      s_.stopped.store_seq_cst(0);
  }
  // The tempo or a signature changed: a follower of the transport we lead
  // counts on with it from where the song is.
  void publish_tempo() {
    if (jack_leading()) lead_->publish_tempo();
  }
  TransportLead* lead_ = nullptr;
  // The lead the sync-source choice opened (lead_ then points at it).
  std::unique_ptr<TransportLead> own_lead_;
  // Stops the engine for a transport change: no capture, every note
  // released, `reset` also resets the controllers. False when the engine did
  // not confirm the release.
  bool halt(bool reset);
  // Locates (and chases when the preference says so). False when the
  // engine did not pause.
  bool move_to(std::int32_t position, const TransportPrefs& prefs);
  const Message* start_at(std::int32_t position, const TransportPrefs& prefs);
  // A running transport jumps: Stop and a new start for the clock output's
  // followers, the song going on from `position`.
  const Message* restart_at(std::int32_t position, const TransportPrefs& prefs);
  const Message* resume(const TransportPrefs& prefs);
  // The captured run into the record pattern's current track.
  void commit();

  EngineState& s_;
  bool solo_ = false;
  bool pending_ = false;
  std::int32_t pending_value_ = kSongStart;
  std::int32_t seen_left_ = -1;
  std::array<std::optional<std::int32_t>, 4> position_memory_{};
  std::array<std::optional<Locators>, 4> locator_memory_{};
  ProcessingState* processing_ = nullptr;
  Ask ask_;
  std::optional<CommitReport> commit_;
  // The song position a Drop In with Shift replaces from; -1: none.
  std::int32_t replace_from_ = -1;
  // The running recording was started with the mixer shown: its new track
  // is named for the mixer, wherever the recording stops.
  bool from_mixer_ = false;
  int ext_tempo_sum_ = 0, ext_tempo_ticks_ = 0, ext_tempo_shown_ = 0;
  std::uint8_t follow_shown_ = kFollowStands;
};

// Bar lines under the signature track: the start of the bar holding p, and
// the next bar line after p (a signature change before it is one).
std::int32_t bar_start_at_or_before(const MetaChain& signature, std::int32_t p) noexcept;
std::int32_t next_bar_line(const MetaChain& signature, std::int32_t p) noexcept;
// The position the bar step gives.
std::int32_t bar_step_position(const MetaChain& signature, std::int32_t p, int direction, bool running) noexcept;

// A typed position: bar, beat, grid step and tick (bar, beat and tick in
// the beat with the simple bar display), separated by blanks, dots or
// colons; fields left out count as 1. Nothing for text that is not that.
std::optional<std::int32_t> parse_position(const MetaChain& signature, const std::string& text, int grid_step,
                                           bool simple_bar_display);
// A typed tempo in beats per minute with up to two decimals, in hundredths.
std::optional<int> parse_tempo(const std::string& text);

// The groove (grid step) a click gives: left smaller, right larger.
int groove_step(int step, bool smaller) noexcept;
// The grid step of a typed number of notes per whole note (4-48).
int groove_from_notes(int notes) noexcept;
// The tempo field's caption: "Tempo" under the internal clock, else the
// sync source beside it; while following the JACK transport, whether its
// master rolls ("JACK rolling", "JACK starting", "JACK stopped"), or
// "No JACK transport" where the MIDI system has none.
std::string tempo_caption(const EngineState& s);

// The next or previous power of two of a signature denominator, 1-32.
int denominator_step(int denominator, int direction) noexcept;
// The tempo field's step for a click at x in a field whose right edge is
// `right`: 100 far left, 10 in the middle, 1 near the right edge.
int tempo_step(int x, int right, int U) noexcept;

}  // namespace qvx::shell
