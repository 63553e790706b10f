/*
 * Reads and writes pattern and track files, and supplies the chain and publishing steps the sysex
 * loader shares. A load has two phases. The file is first parsed into staged tracks, while a
 * ReadLog notes corrections and a BlockBudget sums the blocks needed. Then the engine is halted,
 * the staged data goes into the pool, each filled track is published and the engine resumes.
 * Saving walks the live chains into a FileWriter, so the write functions must keep the field order
 * the read functions expect.
 */
#include "files/track_files.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>

#include "engine/halt.h"
#include "engine/locate.h"
#include "model/chain_edit.h"
#include "model/time_base.h"

namespace qvx {

namespace {

// Looks at the kind byte as well, because in a continuation slot that byte carries message data
// and may be the terminator.
bool contains_byte(const Event& e, std::uint8_t v) noexcept {
  for (std::uint8_t b : e.bytes)
    if (b == v) return true;
  return false;
}

bool valid_quantize(std::uint8_t q) noexcept {
  switch (q) {
    case 0: case 4: case 6: case 8: case 12: case 16: case 24: case 32: case 48:
      return true;
    default:
      return false;
  }
}

// A meta chain holds only its own kind. The values are brought into range
// in place: a tempo the time base can use, a signature whose beat is a whole
// number of ticks.
bool meta_event_kind_ok(const Event& e, ChainKind kind) noexcept {
  // ChainKind::track would fall into the signature case, so this may be asked for meta chains
  // only.
  return e.bytes[5] == (kind == ChainKind::tempo ? EV_TEMPO : EV_SIGNATURE);
}

// Rewrites an event only when a value has to change, and passes its old time back in so that the
// time order checked before still holds.
void correct_meta_event(Event& e, ChainKind kind, ReadLog& log) {
  const auto time = static_cast<std::uint32_t>(event_time(&e));
  if (kind == ChainKind::tempo) {
    const int tempo = e.bytes[0] * 100 + e.bytes[1];
    const int in_range = std::clamp(tempo, kMinTempo, kMaxTempo);
    // The second byte counts hundredths below 100. A pair such as 119 and 150 adds up to 12050 but
    // is still rewritten, even if that total is in range.
    if (tempo != in_range || e.bytes[1] >= 100) {
      log.corrected("a tempo (hundredths of beats per minute)", tempo, in_range);
      write_tempo_event(&e, time, in_range);
    }
    return;
  }
  const int numerator = std::clamp<int>(e.bytes[0], 1, 32);
  // A stored 6 becomes 4 and a stored 0 becomes 1.
  const int denominator = denominator_in_range(e.bytes[1]);
  if (numerator != e.bytes[0]) log.corrected("a signature numerator", e.bytes[0], numerator);
  if (denominator != e.bytes[1]) log.corrected("a signature denominator", e.bytes[1], denominator);
  if (numerator != e.bytes[0] || denominator != e.bytes[1]) write_signature_event(&e, time, numerator, denominator);
}

bool matches(const std::uint8_t (&a)[4], const std::uint8_t (&b)[4]) noexcept {
  return std::memcmp(a, b, 4) == 0;
}

// A track being rebuilt (`has_data` 0 but blocks held) is not empty either:
// loading over it would lose its blocks.
bool track_is_empty(const TrackParams& t) noexcept {
  return t.has_data.load_acquire() != 1 && t.block_count == 0;
}

// A file that cannot be created ends the command silently, as it always
// has; one that was created but not saved completely is an error.
FileResult finished_save(const SaveFailure& f) {
  return f.step == SaveFailure::Step::create ? FileResult::failed(f.reason()) : save_result(f, kFileCannotCreate);
}

}  // namespace

// Doubles from 1 while the next power of two still fits: 12 goes 1, 2, 4, 8 and stops because 16
// is above it. Zero and negative values give 1, and anything above 64 gives 64.
int denominator_in_range(int d) noexcept {
  int out = 1;
  while (out < 64 && out * 2 <= d) out *= 2;
  return out;
}

// Walks the slots once, remembering whether a message is still open. While one is open the slot
// must be a continuation; otherwise it must start an event. An empty list passes, so
// read_chain_slots refuses empty meta chains itself.
bool slots_form_valid_chain(const std::vector<Event>& slots, ChainKind kind) noexcept {
  enum class Open { none, sysex, text } open = Open::none;
  std::int64_t last_time = -1;
  for (const Event& e : slots) {
    const std::uint8_t k = e.bytes[5];
    if (open != Open::none) {
      // F7 as the kind byte may end a sysex message but has no place in a text, which ends with a
      // 0.
      if (!is_continuation_kind(k) || (open == Open::text && k == kSysexEnd)) return false;
      // The terminator may stand at any of the six positions, and the slot holding it is the last
      // of its message.
      if (open == Open::sysex ? contains_byte(e, kSysexEnd) : contains_byte(e, 0)) open = Open::none;
      continue;
    }
    if (kind == ChainKind::track ? !is_event_kind(k) : !meta_event_kind_ok(e, kind)) return false;
    const std::int64_t t = event_time(&e);
    // Equal times are allowed; only a step backwards breaks the chain. Continuation slots never
    // get here, as their bytes are data and not a time.
    if (t < last_time) return false;
    last_time = t;
    // The head slot carries two message bytes. If either is the terminator the message is complete
    // and no continuation may follow.
    if (k == EV_SYSEX && e.bytes[0] != kSysexEnd && e.bytes[1] != kSysexEnd) open = Open::sysex;
    if (k == EV_TEXT && e.bytes[0] != 0 && e.bytes[1] != 0) open = Open::text;
  }
  // A message still open after the last slot would let a walker run past the end of the chain in
  // search of its terminator.
  return open == Open::none;
}

void ReadLog::enter(const char* label, std::uint64_t offset, int index, int track) noexcept {
  // Keeps the pointer, not a copy, so the label must outlive the log; the loaders here pass string
  // literals. Corrections already counted are kept when a new part begins.
  label_ = label;
  offset_ = offset;
  index_ = index;
  track_ = track;
}

std::string ReadLog::part() const {
  std::string out = label_;
  if (index_ >= 0) out.append(" ").append(std::to_string(index_ + 1));
  if (track_ >= 0) out.append(", track ").append(std::to_string(track_ + 1));
  return out;
}

void ReadLog::corrected(const std::string& what, std::int64_t from, std::int64_t to) {
  // Only the first correction builds its text; later ones just raise the count. For the third
  // track this reads "track 3: velocity of -120 became -99".
  if (corrections_++ == 0)
    first_correction_ = part() + ": " + what + " of " + std::to_string(from) + " became " + std::to_string(to);
}

// Any fault other than too_big and cut_short gets the text for a broken chain, so call this only
// with a real fault. A load that is too big says nothing about the position, since the file itself
// may be sound.
FileResult ReadLog::refusal(ReadFault fault) const {
  if (fault == ReadFault::too_big) return FileResult::refused(kLoadTooBig);
  const char* what = fault == ReadFault::cut_short ? "the file ends inside it" : "its events do not form a valid chain";
  return FileResult::refused(kDamagedQuorvelFile, part() + ", from byte " + std::to_string(offset_) + ": " + what);
}

FileResult ReadLog::success() const {
  if (corrections_ == 0) return FileResult::success();
  FileResult r;
  r.kind = kValuesCorrected.kind;
  r.message = kValuesCorrected.text;
  r.detail = first_correction_;
  // With three corrections the detail shows the first one and ", and 2 more".
  if (corrections_ > 1) r.detail += ", and " + std::to_string(corrections_ - 1) + " more";
  return r;
}

// The checks run from cheap to costly, and the budget is charged only when the whole chain was
// accepted. The next record is then measured against what the earlier ones already need.
ReadFault read_chain_slots(FileReader& in, ChainKind kind, BlockBudget& budget, StagedChain& out, ReadLog& log) {
  std::uint32_t n = 0;
  if (!in.u32le(n)) return ReadFault::cut_short;
  // Tested before the resize, so a false count cannot demand memory beyond what the file could
  // fill. The product is taken in 64 bits because a large n would overflow 32.
  if (static_cast<std::uint64_t>(n) * sizeof(Event) > in.remaining()) return ReadFault::cut_short;
  // The time base reads the first tempo and signature events: never empty.
  if (kind != ChainKind::track && n == 0) return ReadFault::broken;
  const std::int64_t blocks = blocks_for_slots(static_cast<std::int32_t>(n));
  // block_count has 16 bits, so a longer chain is refused even if the pool had room. With 10
  // blocks available, 3 needed and 2 spare, a chain of 5 still fits and one of 6 does not.
  if (!budget.fits(blocks) || blocks > 0xFFFF) return ReadFault::too_big;
  out.slots.resize(n);
  if (n > 0 && !in.read(out.slots.data(), n * sizeof(Event))) return ReadFault::cut_short;
  if (!slots_form_valid_chain(out.slots, kind)) return ReadFault::broken;
  if (kind != ChainKind::track)
    for (Event& e : out.slots) correct_meta_event(e, kind, log);
  out.block_count = static_cast<std::uint16_t>(blocks);
  budget.needed += blocks;
  return ReadFault::none;
}

// Reads the fixed fields in the order write_track_record puts them, then the chain. On a fault
// `out` may be partly filled and must be discarded.
ReadFault read_track_record(FileReader& in, BlockBudget& budget, StagedTrack& out, ReadLog& log) {
  std::uint8_t head[6];
  std::uint32_t loop_end = 0;
  std::uint16_t saved_blocks = 0;
  std::uint8_t delay_port[2];
  if (!in.read(head, 6) || !in.u32le(loop_end) || !in.u16le(saved_blocks) || !in.read(delay_port, 2) ||
      !in.read(out.name, kNameLength) || !in.skip(10))
    return ReadFault::cut_short;
  // Every parameter is brought into the range the track list offers.
  out.velocity = log.in_range<std::int8_t>("velocity", static_cast<std::int8_t>(head[0]), -99, 127);
  out.channel = log.in_range<std::uint8_t>("channel", head[1], 0, kKeepChannel);
  out.quantize = head[2];
  if (!valid_quantize(out.quantize)) {
    // There is no nearest value to clamp to in this list, so an unlisted quantize such as 5 falls
    // back to 0.
    log.corrected("quantize", out.quantize, 0);
    out.quantize = 0;
  }
  out.mute = head[3];
  out.transpose = log.in_range<std::int8_t>("transpose", static_cast<std::int8_t>(head[4]), -60, 60);
  out.compress = log.in_range<std::int8_t>("compress", static_cast<std::int8_t>(head[5]), -1, 5);
  // A loop that would end before the song start has no length: no loop.
  out.loop_end = static_cast<std::int32_t>(loop_end);
  // The range test is made on the unsigned value as stored, and both limits are themselves
  // accepted. The log shows the value as signed.
  if (loop_end < static_cast<std::uint32_t>(kSongStart) || loop_end > static_cast<std::uint32_t>(kNoLoop)) {
    log.corrected("loop end", static_cast<std::int64_t>(static_cast<std::int32_t>(loop_end)), kNoLoop);
    out.loop_end = kNoLoop;
  }
  out.delay = log.in_range<std::int8_t>("delay", static_cast<std::int8_t>(delay_port[0]), -99, 127);
  out.port = log.in_range<std::uint8_t>("port", delay_port[1], 0, kPorts - 1);
  // The parameters are already corrected at this point, and the chain follows directly behind the
  // ten skipped bytes.
  const ReadFault f = read_chain_slots(in, ChainKind::track, budget, out.chain, log);
  if (f != ReadFault::none) return f;
  // The holder claims the blocks the chain really takes.
  if (saved_blocks != out.chain.block_count) log.corrected("block count", saved_blocks, out.chain.block_count);
  return ReadFault::none;
}

void write_chain_slots(FileWriter& out, const Event* first) {
  // A reader relies on this count to find the end of the chain, so it must equal the number of
  // slots the loop below writes.
  out.u32le(static_cast<std::uint32_t>(chain_slot_count(first)));
  // EV_END ends the walk and is not written; a staged chain does not hold it either.
  for (const Event* q = first; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_slot(q)) {
    std::uint8_t b[6];
    for (int i = 0; i < 6; ++i) b[i] = slot_byte(q, i);
    out.write(b, 6);
  }
}

// The layout is shared with read_track_record: a field added, moved or resized here must change
// there too, or every later field is read from the wrong place.
void write_track_record(FileWriter& out, const TrackParams& t) {
  out.u8(static_cast<std::uint8_t>(t.velocity.load()));
  out.u8(t.channel);
  out.u8(t.quantize);
  out.u8(t.mute);
  out.u8(static_cast<std::uint8_t>(t.transpose.load()));
  out.u8(static_cast<std::uint8_t>(t.compress.load()));
  out.u32le(static_cast<std::uint32_t>(t.loop_end.load()));
  out.u16le(t.block_count);
  out.u8(static_cast<std::uint8_t>(t.delay.load()));
  out.u8(t.port);
  out.write(t.name, kNameLength);
  // Fills the ten bytes that read_track_record skips.
  out.zeros(10);
  write_chain_slots(out, t.first_event);
}

void write_pattern_tracks(FileWriter& out, const Pattern& pattern) {
  for (const TrackParams& t : pattern.tracks) {
    // save_pattern_file uses the same test for its block total, so the total covers exactly the
    // tracks written here.
    const bool data = t.has_data.load_acquire() != 0;
    out.u8(data ? 1 : 0);
    if (data) write_track_record(out, t);
  }
}

bool install_chain(PoolState& pool, const StagedChain& chain, Event*& first, std::uint16_t& block_count) noexcept {
  block_count = 0;
  // The count comes from write_new_chain and not from chain.block_count, which is why the sysex
  // loader can leave that field at its default.
  first = write_new_chain(pool, chain.slots.data(), chain.slots.size(), block_count);
  return first != nullptr;
}

bool install_track(PoolState& pool, const StagedTrack& st, TrackParams& t) noexcept {
  Event* first = nullptr;
  std::uint16_t blocks = 0;
  // The chain comes first because it is the step that can fail; on failure the track keeps its old
  // parameters.
  if (!install_chain(pool, st.chain, first, blocks)) return false;
  t.velocity = st.velocity;
  t.channel = st.channel;
  t.quantize = st.quantize;
  t.mute = st.mute;
  t.transpose = st.transpose;
  t.compress = st.compress;
  t.loop_end = st.loop_end;
  t.delay = st.delay;
  t.port = st.port;
  std::memcpy(t.name, st.name, kNameLength);
  // The staged name has no terminator of its own, so one is added behind the copied characters.
  t.name[kNameLength] = '\0';
  // The track now holds its chain, but it is still up to the caller to call publish_loaded_track.
  t.first_event = first;
  t.current_event = first;
  t.block_count = blocks;
  return true;
}

void publish_loaded_track(EngineState& s, int pattern, int track) noexcept {
  TrackParams* tracks = s.track_params.load()[pattern].tracks;
  // Comes before the relocation, so the track already counts as filled when its cursor is set.
  end_track_rebuild(tracks[track]);
  const ArrangementRow* row = s.song_row;
  // Comparing the track arrays tells whether the current row plays this very pattern. If it does
  // not, no cursor needs moving.
  if (row != nullptr && row->pattern_tracks.load() == tracks) relocate_track(s, track, false);
  const ArrangementRow* par = s.parallel_row;
  // A separate test and not an alternative: when both rows point at this pattern, the track is
  // relocated once for each.
  if (pattern == kParallelPattern && par != nullptr && par->pattern_tracks.load() == tracks)
    relocate_track(s, track, true);
}

std::int64_t song_held_blocks(const EngineState& s) noexcept {
  std::int64_t held = s.signature_chain_a.block_count + s.signature_chain_b.block_count + s.tempo_play.block_count;
  const Pattern* patterns = s.track_params;
  for (int p = 0; p < kPatterns; ++p)
    for (const TrackParams& t : patterns[p].tracks) held += t.block_count;
  return held;
}

std::string proposed_file_name(const char* name) {
  std::string out;
  for (int i = 0; i < 8 && name[i] != '\0'; ++i) {
    // isalnum is undefined for negative values, which a plain char above 127 can be. "My Song #1"
    // is cut to eight characters and becomes "My_Song_"; an empty name stays empty.
    const auto c = static_cast<unsigned char>(name[i]);
    out.push_back(std::isalnum(c) != 0 ? static_cast<char>(c) : '_');
  }
  return out;
}

FileResult check_pattern_loadable(const EngineState& s, int pattern) {
  // A single track that holds data or blocks refuses the whole pattern.
  for (const TrackParams& t : s.track_params.load()[pattern].tracks)
    if (!track_is_empty(t)) return FileResult::refused(kPatternNotEmpty);
  return FileResult::success();
}

FileResult check_track_loadable(const EngineState& s, int pattern, int track) {
  if (!track_is_empty(s.track_params.load()[pattern].tracks[track])) return FileResult::refused(kTrackNotEmpty);
  return FileResult::success();
}

FileResult check_track_savable(const EngineState& s, int pattern, int track) {
  // Only the value 1 will do, so a track still being rebuilt cannot be saved on its own.
  if (s.track_params.load()[pattern].tracks[track].has_data.load_acquire() != 1)
    return FileResult::refused(kNoDataOnTrack);
  return FileResult::success();
}

FileResult save_pattern_file(const EngineState& s, int pattern, const std::string& path) {
  const Pattern& pat = s.track_params.load()[pattern];
  FileWriter out;
  if (!out.create(path)) return FileResult::failed(out.failure().reason());
  // Summed before anything is written because the total stands ahead of the tracks, where it lets
  // the loader refuse a large file early.
  std::uint32_t blocks = 0;
  for (const TrackParams& t : pat.tracks)
    if (t.has_data.load_acquire() != 0) blocks += t.block_count;
  out.write(kPatternFileMagic, 4);
  out.u16le(static_cast<std::uint16_t>(blocks));
  out.write(pat.name, kNameLength);
  write_pattern_tracks(out, pat);
  (void)out.commit();
  // The single writes and the commit go unchecked above; the outcome is taken from the writer's
  // failure record.
  return finished_save(out.failure());
}

// On success the caller owns the halt and must call resume_engine on every way out. On refusal the
// engine has already been resumed here, so the caller just returns.
FileResult halt_for_loading(EngineState& s, Halt& halt) {
  halt = halt_engine(s);
  if (halt.paused) return FileResult::success();
  resume_engine(s, halt.was_running);
  return FileResult::refused(kEngineNotPaused);
}

FileResult load_pattern_file(EngineState& s, int pattern, const std::string& path) {
  if (FileResult r = check_pattern_loadable(s, pattern); !r.ok()) return r;
  if (s.capture_on.load_acquire() != 0) return FileResult::failed("a recording is running");
  FileReader in;
  if (!in.open(path)) return FileResult::failed(std::strerror(in.error()));
  std::uint8_t magic[4];
  if (!in.read(magic, 4) || !matches(magic, kPatternFileMagic)) return FileResult::refused(kNoQuorvelFile);
  ReadLog log;
  // The magic took bytes 0 to 3, so the header proper begins at byte 4.
  log.enter("the pattern header", 4);
  std::uint16_t saved_total = 0;
  if (!in.u16le(saved_total)) return log.refusal(ReadFault::cut_short);
  BlockBudget budget{s.pool.free_block_count, 0};
  // An early refusal from the saved total, which is not charged to the budget. The chains are
  // charged one by one as they are read, so a wrong total cannot get around the limit.
  if (!budget.fits(saved_total)) return FileResult::refused(kLoadTooBig);

  char name[kNameLength];
  if (!in.read(name, kNameLength)) return log.refusal(ReadFault::cut_short);
  // The track number is kept with each record, since tracks without data leave no entry.
  std::vector<std::pair<int, StagedTrack>> staged;
  for (int t = 0; t < kTracks; ++t) {
    // Taken before the data byte is read, so a report gives the offset where this track's part
    // starts.
    log.enter("track", in.position(), t);
    std::uint8_t has_data = 0;
    if (!in.u8(has_data)) return log.refusal(ReadFault::cut_short);
    if (has_data == 0) continue;
    StagedTrack st;
    if (const ReadFault f = read_track_record(in, budget, st, log); f != ReadFault::none) return log.refusal(f);
    staged.emplace_back(t, std::move(st));
  }

  Halt halt{};
  if (FileResult r = halt_for_loading(s, halt); !r.ok()) return r;
  Pattern& pat = s.track_params.load()[pattern];
  // The name waits until the halt has succeeded; a refusal before this point leaves the old one in
  // place.
  std::memcpy(pat.name, name, kNameLength);
  pat.name[kNameLength] = '\0';
  for (const auto& [t, st] : staged) {
    TrackParams& tp = pat.tracks[t];
    if (!install_track(s.pool, st, tp)) {
      assert(false && "the budget was checked against the pool");
      resume_engine(s, halt.was_running);
      return FileResult::refused(kLoadTooBig);
    }
    // Each track is published while the engine is still paused, so it resumes with the cursors
    // already set.
    publish_loaded_track(s, pattern, t);
  }
  resume_engine(s, halt.was_running);
  return log.success();
}

FileResult save_track_file(const EngineState& s, int pattern, int track, const std::string& path) {
  if (FileResult r = check_track_savable(s, pattern, track); !r.ok()) return r;
  const TrackParams& t = s.track_params.load()[pattern].tracks[track];
  FileWriter out;
  if (!out.create(path)) return FileResult::failed(out.failure().reason());
  out.write(kTrackFileMagic, 4);
  // The record repeats this count. Here in front it allows the early check in load_track_file,
  // before the record is parsed.
  out.u16le(t.block_count);
  write_track_record(out, t);
  (void)out.commit();
  return finished_save(out.failure());
}

FileResult load_track_file(EngineState& s, int pattern, int track, const std::string& path) {
  if (FileResult r = check_track_loadable(s, pattern, track); !r.ok()) return r;
  if (s.capture_on.load_acquire() != 0) return FileResult::failed("a recording is running");
  FileReader in;
  if (!in.open(path)) return FileResult::failed(std::strerror(in.error()));
  std::uint8_t magic[4];
  if (!in.read(magic, 4) || !matches(magic, kTrackFileMagic)) return FileResult::refused(kNoQuorvelFile);
  ReadLog log;
  log.enter("the track", 4);
  std::uint16_t saved_blocks = 0;
  if (!in.u16le(saved_blocks)) return log.refusal(ReadFault::cut_short);
  BlockBudget budget{s.pool.free_block_count, 0};
  // The saved count serves just for this quick refusal; read_chain_slots works out the real need
  // from the number of slots.
  if (!budget.fits(saved_blocks)) return FileResult::refused(kLoadTooBig);
  StagedTrack st;
  if (const ReadFault f = read_track_record(in, budget, st, log); f != ReadFault::none) return log.refusal(f);

  Halt halt{};
  if (FileResult r = halt_for_loading(s, halt); !r.ok()) return r;
  TrackParams& tp = s.track_params.load()[pattern].tracks[track];
  const bool installed = install_track(s.pool, st, tp);
  // Publishing must come before the resume, and is skipped when no chain was installed. The resume
  // itself is shared by both outcomes.
  if (installed) publish_loaded_track(s, pattern, track);
  resume_engine(s, halt.was_running);
  return installed ? log.success() : FileResult::refused(kLoadTooBig);
}

}  // namespace qvx
