#pragma once
// Pattern files (PAT) and track files (TRK), and the track record that they
// share with the song file: a track's parameters followed by its slots in
// chain order.
//
// Readers take every file as hostile. A record is read into memory and
// checked completely (kinds, continuation slots, time order, the slot count
// against the file and the pool) before a single block of the pool is
// touched, so a refused file leaves the song exactly as it was.
//
// The loaders fill chains at the head of the free list: they run on the
// program's thread while nothing is being captured.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_state.h"
#include "files/file_buffer.h"
#include "files/messages.h"

namespace qvx {

struct Halt;

inline constexpr std::uint8_t kPatternFileMagic[4] = {0x51, 0xC2, 0xAB, 0x59};
inline constexpr std::uint8_t kTrackFileMagic[4] = {0xBA, 0xDC, 0xFE, 0x22};

// --- the shared track record --------------------------------------------------

// What a chain record must hold: any event of a track, or only tempo or
// signature events with values the time base can use.
enum class ChainKind { track, tempo, signature };

// A chain read from a file and found sound, not yet in the pool.
struct StagedChain {
  std::vector<Event> slots;    // N slots in chain order, EV_END not included
  std::uint16_t block_count = 1;  // blocks the chain will occupy
};

struct StagedTrack {
  std::int8_t velocity = 0;
  std::uint8_t channel = 0;
  std::uint8_t quantize = 0;
  std::uint8_t mute = 0;
  std::int8_t transpose = 0;
  std::int8_t compress = 0;
  std::int32_t loop_end = kNoLoop;
  std::int8_t delay = 0;
  std::uint8_t port = 0;
  char name[kNameLength] = {};
  StagedChain chain;
};

// Why a record was refused: it does not fit the pool, the file ends inside
// it, or its contents would not make a chain the engine may walk.
enum class ReadFault { none, too_big, cut_short, broken };

// What a reader met on its way: the part of the file it is reading (for a
// refusal's report) and the values outside their range that it brought into
// range (for the one warning a load shows).
class ReadLog {
 public:
  // The part now being read and the offset of its first byte. The part is
  // named as the user would: `label`, then the shown (1-based) numbers of
  // what it counts when given: ("pattern", 2, 4) is "pattern 3, track 5",
  // ("row", 0) "row 1". The name is made only when a report needs it.
  void enter(const char* label, std::uint64_t offset, int index = -1, int track = -1) noexcept;
  // A value outside its range and what it became.
  void corrected(const std::string& what, std::int64_t from, std::int64_t to);
  // The value brought into low..high, logged when that changed it.
  template <class T>
  T in_range(const char* what, T value, T low, T high) {
    const T v = value < low ? low : value > high ? high : value;
    if (v != value) corrected(what, value, v);
    return v;
  }
  int corrections() const noexcept { return corrections_; }

  // The refusal for a fault in the current part: "Can't load!\nFile to
  // big!", or "Damaged QUORVEL file!" saying where and what.
  FileResult refusal(ReadFault fault) const;
  // Success; with "Some values were out of range and have been corrected!"
  // and the first of them when there were any.
  FileResult success() const;

 private:
  std::string part() const;

  const char* label_ = "";
  int index_ = -1;
  int track_ = -1;
  std::uint64_t offset_ = 0;
  int corrections_ = 0;
  std::string first_correction_;
};

// Blocks a load may use: what is free (plus what the load will release)
// against what the records read so far need, with `spare` blocks left free.
// Pattern and track files keep two spare, as their loaders always have.
struct BlockBudget {
  std::int64_t available = 0;
  std::int64_t needed = 0;
  std::int64_t spare = 2;
  bool fits(std::int64_t more) const noexcept { return needed + more + spare <= available; }
};

// A signature denominator a beat can be made of (1, 2, 4, ... 64): the
// largest not above d, 1 for 0.
int denominator_in_range(int d) noexcept;

// True when the slots form a chain the engine and the editors may walk:
// only event starts of the allowed kinds, continuation slots only behind
// their 0xF0 / 0xF3 event and every message terminated, times in order.
bool slots_form_valid_chain(const std::vector<Event>& slots, ChainKind kind) noexcept;

// Reads N and the N slots of a chain, refusing an N the file cannot hold
// (cut_short) or the pool cannot hold (too_big), and slots that do not form
// a valid chain (broken). Tempo and signature values outside their range are
// brought into it and logged. Adds the chain's blocks to the budget.
[[nodiscard]] ReadFault read_chain_slots(FileReader& in, ChainKind kind, BlockBudget& budget, StagedChain& out,
                                         ReadLog& log);
// Reads a track record (parameters, then the chain). Parameters outside
// their range are brought into it and logged, as is a saved block count that
// disagrees with the chain.
[[nodiscard]] ReadFault read_track_record(FileReader& in, BlockBudget& budget, StagedTrack& out, ReadLog& log);

// Writes N and the slots of the chain starting at `first`.
void write_chain_slots(FileWriter& out, const Event* first);
// Writes the track record of a track with data.
void write_track_record(FileWriter& out, const TrackParams& track);
// Every track of a pattern in order: a byte 1 and its record when it holds
// data, else a byte 0 (a pattern file's tracks).
void write_pattern_tracks(FileWriter& out, const Pattern& pattern);

// Copies staged slots into a new chain with the fill protocol. The budget
// check made before guarantees room; false (nothing taken) otherwise.
[[nodiscard]] bool install_chain(PoolState& pool, const StagedChain& chain, Event*& first,
                                 std::uint16_t& block_count) noexcept;
// Installs a staged track into an empty track: parameters, chain, `has_data`.
// Does not relocate.
[[nodiscard]] bool install_track(PoolState& pool, const StagedTrack& staged, TrackParams& track) noexcept;

// Hands a track just filled to the engine: `has_data` 1 and, when its
// pattern plays now or is the parallel pattern, its cursor and clock at the
// song position. The caller halted the engine and saw it pause (so that it
// never plays the track from a stale cursor) before filling the track.
void publish_loaded_track(EngineState& s, int pattern, int track) noexcept;

// Halts the engine before a loader fills the song (`halt` says how to
// resume it); the refusal, with the engine running on as it was, when it
// does not pause.
FileResult halt_for_loading(EngineState& s, Halt& halt);

// Blocks the chains of every pattern and the three meta chains hold: what
// loading a song gives back to the pool.
std::int64_t song_held_blocks(const EngineState& s) noexcept;

// --- pattern and track files ----------------------------------------------------

// The file name a save proposes: the first 8 characters of the name, every
// character that is not a letter or a digit replaced by "_".
std::string proposed_file_name(const char* name);

// The refusals made before the open dialog is shown.
FileResult check_pattern_loadable(const EngineState& s, int pattern);
FileResult check_track_loadable(const EngineState& s, int pattern, int track);
FileResult check_track_savable(const EngineState& s, int pattern, int track);

// Writes the pattern (name and its 24 tracks) through FileWriter. A file that
// cannot be created ends silently (failed, with the reason as detail); a save
// that fails later is refused with "The file could not be saved!". Either way
// the previous file is kept.
FileResult save_pattern_file(const EngineState& s, int pattern, const std::string& path);
// Loads a pattern file into an empty pattern.
FileResult load_pattern_file(EngineState& s, int pattern, const std::string& path);
// Writes one track with data; failures as for a pattern.
FileResult save_track_file(const EngineState& s, int pattern, int track, const std::string& path);
// Loads a track file into an empty track.
FileResult load_track_file(EngineState& s, int pattern, int track, const std::string& path);

}  // namespace qvx
