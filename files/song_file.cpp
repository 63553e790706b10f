#include "files/song_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/halt.h"
#include "engine/locate.h"
#include "files/file_buffer.h"
#include "files/song_document.h"
#include "files/track_files.h"
#include "model/chain_edit.h"

namespace qvx {

namespace {

constexpr int kFilePatterns = kParallelPattern + 1;  // 0-15 and the parallel pattern
constexpr int kFirstSectionTracks = 16;              // tracks 0-15 in the main part

bool tempo_in_range(std::int64_t t) noexcept { return t >= kMinTempo && t <= kMaxTempo; }

bool valid_signature(std::uint16_t num, std::uint16_t den) noexcept {
  return num >= 1 && num <= 32 &&
         (den == 1 || den == 2 || den == 4 || den == 8 || den == 16 || den == 32 || den == 64);
}

// Reads little-endian fields with a sticky failure flag, so that a run of
// fields is checked once.
class Fields {
 public:
  explicit Fields(FileReader& in) : in_(in) {}
  std::uint8_t u8() {
    std::uint8_t v = 0;
    if (ok_ && !in_.u8(v)) ok_ = false;
    return v;
  }
  std::uint16_t u16() {
    std::uint16_t v = 0;
    if (ok_ && !in_.u16le(v)) ok_ = false;
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    if (ok_ && !in_.u32le(v)) ok_ = false;
    return v;
  }
  void bytes(void* out, std::size_t n) {
    if (ok_ && !in_.read(out, n)) ok_ = false;
  }
  void skip(std::size_t n) {
    if (ok_ && !in_.skip(n)) ok_ = false;
  }
  // True when the next four bytes are the marker; a file that ends or holds
  // something else there has no more sections.
  bool section(const std::uint8_t (&marker)[4]) {
    std::uint8_t m[4];
    if (!ok_ || in_.remaining() < 4 || !in_.read(m, 4)) return false;
    return std::memcmp(m, marker, 4) == 0;
  }
  // The next four bytes as a marker; false at the file's end.
  bool marker(std::uint8_t (&m)[4]) { return ok_ && in_.remaining() >= 4 && in_.read(m, 4); }
  bool ok() const noexcept { return ok_; }
  FileReader& reader() noexcept { return in_; }

 private:
  FileReader& in_;
  bool ok_ = true;
};

struct RowImage {
  std::int32_t end = 0;
  std::uint8_t pattern = 0;
  std::uint8_t stop = 0;
  std::int8_t transpose = 0;
  std::int16_t pickup = 0;
  std::uint32_t muted_tracks = 0;
  char name[kNameLength] = {};
};

// Everything a song file holds, read and checked, before the song changes.
struct SongImage {
  std::uint16_t current_pattern = 0;
  std::uint8_t song_row_index = 0;
  std::uint16_t signature_numerator = 4;
  std::uint16_t signature_denominator = 4;
  int tempo = kDefaultTempo;
  std::uint8_t song_mode = 0;
  std::uint8_t thru_off_channel = 255, click_channel = 9, click_velocity = 127, click_note = 37;
  std::uint8_t no_transpose[kPorts][kChannels] = {};
  std::uint8_t filter_notes = 0, filter_controller[2] = {255, 255}, filter_pitch_bend = 0,
               filter_poly_pressure = 0, filter_channel_pressure = 0, filter_program = 0;
  std::uint8_t remap_on = 0, remap_from = 0, remap_to = 0;
  std::int32_t left_locator = kSongStart, right_locator = 6144;
  std::uint8_t cycle_on = 0, filter_sysex = 0, tempo_track_on = 0, click_port = 0;
  RowImage rows[kSongRows];
  char pattern_names[kFilePatterns][kNameLength] = {};
  std::optional<StagedTrack> tracks[kFilePatterns][kTracks];
  StagedChain tempo_chain;
  StagedChain signature_chain;
  std::int16_t signature_track_on = 0;
  SongSettings settings;
};

// Field offsets of the song header, for the reports.
constexpr std::uint64_t kArrangementOffset = 97;
constexpr std::uint64_t kRowBytes = 15;
// One past the last tick of the time line: the end of a row that runs to it.
constexpr std::int32_t kLastRowEnd = kEndOfTimeline + 1;
// The longest lead-in a row may have (the arrangement's Pre Start field).
constexpr std::int32_t kMaxPickup = 3072;

ReadFault read_tracks(Fields& f, BlockBudget& budget, ReadLog& log, int pattern, std::optional<StagedTrack>* tracks,
                      int from, int to) {
  for (int t = from; t < to; ++t) {
    log.enter("pattern", f.reader().position(), pattern, t);
    const std::uint8_t has_data = f.u8();
    if (!f.ok()) return ReadFault::cut_short;
    if (has_data == 0) continue;
    StagedTrack st;
    const ReadFault r = read_track_record(f.reader(), budget, st, log);
    if (r != ReadFault::none) return r;
    tracks[t] = std::move(st);
  }
  return ReadFault::none;
}

ReadFault read_meta_chain(Fields& f, ChainKind kind, BlockBudget& budget, ReadLog& log, StagedChain& out) {
  log.enter(kind == ChainKind::tempo ? "the tempo track" : "the signature track", f.reader().position());
  const std::uint16_t saved_blocks = f.u16();
  if (!f.ok()) return ReadFault::cut_short;
  const ReadFault r = read_chain_slots(f.reader(), kind, budget, out, log);
  if (r != ReadFault::none) return r;
  if (saved_blocks != out.block_count) log.corrected("block count", saved_blocks, out.block_count);
  return ReadFault::none;
}

// Every position the header carries lies on the time line, and the rows
// follow each other: a row ends at or after its start, and its lead-in fits
// the row before it.
void correct_positions(SongImage& im, ReadLog& log) {
  log.enter("the locators", 65);
  im.left_locator = log.in_range("the left locator", im.left_locator, 0, kEndOfTimeline);
  im.right_locator = log.in_range("the right locator", im.right_locator, 0, kEndOfTimeline);
  std::int32_t start = kSongStart;
  std::int32_t previous_length = kMaxPickup + 1;  // row 0 may reach back to the time line's start
  for (int i = 0; i < kSongRows; ++i) {
    RowImage& row = im.rows[i];
    log.enter("row", kArrangementOffset + kRowBytes * static_cast<std::uint64_t>(i), i);
    row.end = log.in_range("the end", row.end, start, kLastRowEnd);
    row.pickup = log.in_range<std::int16_t>("the lead-in", row.pickup, 0,
                                        static_cast<std::int16_t>(std::clamp(previous_length - 1, 0, kMaxPickup)));
    previous_length = row.end - start;
    start = row.end;
  }
}

// Fields 2-35 and the sections after them.
ReadFault read_song(Fields& f, std::int64_t available, SongImage& im, ReadLog& log) {
  log.enter("the song header", 4);
  const std::uint16_t blocks_needed = f.u16();
  if (!f.ok()) return ReadFault::cut_short;
  // One block spare, as every chain operation leaves the free list: then a
  // song reopens at the memory it was made in, however full that was.
  BlockBudget budget{available, 1, 1};  // the fixed signature's one block
  if (!budget.fits(blocks_needed)) return ReadFault::too_big;

  f.skip(13);
  im.current_pattern = f.u16();
  im.song_row_index = f.u8();
  im.signature_numerator = f.u16();
  im.signature_denominator = f.u16();
  im.settings.sub_beat_ticks = f.u16();
  const std::uint16_t first_tempo = f.u16();
  im.song_mode = f.u8();
  f.skip(4);
  im.thru_off_channel = f.u8();
  im.click_channel = f.u8();
  im.click_velocity = f.u8();
  im.click_note = f.u8();
  f.bytes(im.no_transpose[0], kChannels);
  im.filter_notes = f.u8();
  im.filter_controller[0] = f.u8();
  im.filter_pitch_bend = f.u8();
  im.filter_poly_pressure = f.u8();
  im.filter_channel_pressure = f.u8();
  im.filter_program = f.u8();
  im.remap_on = f.u8();
  im.remap_from = f.u8();
  im.remap_to = f.u8();
  im.filter_controller[1] = f.u8();
  im.left_locator = static_cast<std::int32_t>(f.u32());
  im.right_locator = static_cast<std::int32_t>(f.u32());
  im.cycle_on = f.u8();
  im.filter_sysex = f.u8();
  im.tempo_track_on = f.u8();
  im.click_port = f.u8();
  f.bytes(im.no_transpose[1], kChannels);
  im.settings.editor_snap = f.u8();
  f.skip(3);
  if (!f.ok()) return ReadFault::cut_short;
  log.enter("the arrangement", kArrangementOffset);
  for (RowImage& row : im.rows) {
    row.end = static_cast<std::int32_t>(f.u32());
    row.pattern = f.u8();
    row.stop = f.u8();
    row.transpose = static_cast<std::int8_t>(f.u8());
    f.skip(2);
    row.pickup = static_cast<std::int16_t>(f.u16());
    row.muted_tracks = f.u32();
  }
  if (!f.ok()) return ReadFault::cut_short;

  // Values used as indexes, divisors, clock steps or positions come into range.
  log.enter("the song header", 4);
  im.current_pattern = log.in_range<std::uint16_t>("the current pattern", im.current_pattern, 0, kUserPatterns - 1);
  im.song_row_index = log.in_range<std::uint8_t>("the current row", im.song_row_index, 0, kSongRows - 1);
  im.signature_numerator = log.in_range<std::uint16_t>("the signature numerator", im.signature_numerator, 1, 32);
  if (!valid_signature(im.signature_numerator, im.signature_denominator)) {
    const auto d = static_cast<std::uint16_t>(denominator_in_range(im.signature_denominator));
    log.corrected("the signature denominator", im.signature_denominator, d);
    im.signature_denominator = d;
  }
  im.click_port = log.in_range<std::uint8_t>("the click port", im.click_port, 0, kPorts - 1);
  // The click goes out as a note on: a channel and two data bytes.
  im.click_channel = log.in_range<std::uint8_t>("the click channel", im.click_channel, 0, 15);
  im.click_note = log.in_range<std::uint8_t>("the click note", im.click_note, 0, 127);
  im.click_velocity = log.in_range<std::uint8_t>("the click velocity", im.click_velocity, 0, 127);
  if (im.settings.sub_beat_ticks == 0) im.settings.sub_beat_ticks = 48;
  for (int i = 0; i < kSongRows; ++i) {
    log.enter("row", kArrangementOffset + kRowBytes * static_cast<std::uint64_t>(i), i);
    im.rows[i].pattern = log.in_range<std::uint8_t>("the pattern", im.rows[i].pattern, 0, kUserPatterns - 1);
  }
  correct_positions(im, log);
  // Older versions stored whole beats per minute in the first copy; the
  // second copy, read later, gives the exact tempo.
  bool first_tempo_usable = true;
  if (tempo_in_range(std::int64_t{first_tempo} * 100))
    im.tempo = first_tempo * 100;
  else if (tempo_in_range(first_tempo))
    im.tempo = first_tempo;
  else
    first_tempo_usable = false;

  for (int p = 0; p < kUserPatterns; ++p) {
    log.enter("the name of pattern", f.reader().position(), p);
    f.bytes(im.pattern_names[p], kNameLength);
    if (!f.ok()) return ReadFault::cut_short;
    if (ReadFault r = read_tracks(f, budget, log, p, im.tracks[p], 0, kFirstSectionTracks); r != ReadFault::none)
      return r;
  }
  if (ReadFault r = read_meta_chain(f, ChainKind::tempo, budget, log, im.tempo_chain); r != ReadFault::none) return r;
  log.enter("the song settings", f.reader().position());
  im.settings.value_button_up = f.u16();
  im.settings.value_button_down = f.u16();
  f.bytes(im.pattern_names[kParallelPattern], kNameLength);
  if (!f.ok()) return ReadFault::cut_short;
  if (ReadFault r = read_tracks(f, budget, log, kParallelPattern, im.tracks[kParallelPattern], 0, kFirstSectionTracks);
      r != ReadFault::none)
    return r;
  log.enter("the song settings", f.reader().position());
  f.bytes(im.settings.program_settings.data(), kProgramSettingsBytes);
  f.skip(64);
  if (!f.ok()) return ReadFault::cut_short;
  if (ReadFault r = read_meta_chain(f, ChainKind::signature, budget, log, im.signature_chain); r != ReadFault::none)
    return r;
  log.enter("the song settings", f.reader().position());
  im.signature_track_on = static_cast<std::int16_t>(f.u16());
  for (RowImage& row : im.rows) {
    f.bytes(row.name, kNameLength);
    f.skip(2);
  }
  const std::uint16_t second_tempo = f.u16();
  // An older file leaves the second copy 0.
  if (f.ok() && (second_tempo != 0 || !first_tempo_usable)) {
    log.enter("the song tempo", f.reader().position() - 2);
    const int wanted = second_tempo != 0 ? second_tempo : first_tempo;
    im.tempo = log.in_range<int>("the tempo (hundredths of beats per minute)", wanted, kMinTempo, kMaxTempo);
  }
  f.skip(1);
  f.bytes(im.settings.note_pad.data(), kNotePadBytes);
  im.settings.quantize_strength = f.u16();
  im.settings.quantize_swing = static_cast<std::int16_t>(f.u16());
  f.skip(100);
  if (!f.ok()) return ReadFault::cut_short;

  // Later sections: each present only when its marker is.
  if (!f.section(kSongSection1)) return ReadFault::none;
  log.enter("section", f.reader().position() - 4, 0);
  f.skip(996);
  if (!f.ok()) return ReadFault::cut_short;
  if (!f.section(kSongSection2)) return ReadFault::none;
  log.enter("section", f.reader().position() - 4, 1);
  f.skip(50);
  if (!f.ok()) return ReadFault::cut_short;
  for (int p = 0; p < kFilePatterns; ++p)
    if (ReadFault r = read_tracks(f, budget, log, p, im.tracks[p], kFirstSectionTracks, kTracks); r != ReadFault::none)
      return r;
  if (!f.section(kSongSection3)) return ReadFault::none;
  log.enter("section", f.reader().position() - 4, 2);
  for (auto& port : im.settings.mixer_definitions) f.bytes(port.data(), kMixerDefinitionBytes);
  f.skip(500);
  if (!f.ok()) return ReadFault::cut_short;
  if (!f.section(kSongSection4)) return ReadFault::none;
  log.enter("section", f.reader().position() - 4, 3);
  for (std::uint16_t& v : im.settings.editor_view) v = f.u16();
  f.bytes(im.no_transpose[2], kChannels);
  f.bytes(im.no_transpose[3], kChannels);
  const std::uint16_t zoom = f.u16();
  f.skip(166);
  if (!f.ok()) return ReadFault::cut_short;
  im.settings.grid_zoom_percent = log.in_range<std::uint16_t>("the grid zoom (percent)", zoom, 0, 100);
  for (int i = kGridValueFirst; i < kGridValueFirst + 2; ++i)
    if (im.settings.editor_view[i] == 0) im.settings.editor_view[i] = kDefaultGridValue;
  if (!f.section(kSongSection4)) return ReadFault::none;  // the closing copy of the last marker
  // Our own sections, each known by its marker; anything else ends them.
  std::uint8_t marker[4];
  while (f.marker(marker)) {
    if (std::memcmp(marker, kSongDeviceSection, 4) == 0) {
      auto name = [&](std::string& out) {
        // Zero-terminated, at most a device name's length; a longer or cut one is dropped.
        std::string n;
        for (std::uint8_t c = f.u8(); f.ok() && c != 0; c = f.u8()) n.push_back(static_cast<char>(c));
        if (f.ok() && n.size() < kDeviceNameBytes) out = n;
      };
      for (std::string& n : im.settings.out_device_names) name(n);
      name(im.settings.in_device_name);
    } else if (std::memcmp(marker, kSongNoteSection, 4) == 0) {
      // A length beyond what is there or allowed: the text is dropped, the song stands.
      const std::uint32_t n = f.u32();
      if (!f.ok() || n > kMaxNoteTextBytes || n > f.reader().remaining()) break;
      std::string text(n, '\0');
      f.bytes(text.data(), n);
      if (f.ok()) im.settings.note_text = std::move(text);
    } else {
      break;
    }
  }
  return ReadFault::none;
}

bool install_meta_chain(PoolState& pool, const StagedChain& staged, MetaChain& m) noexcept {
  release_meta_chain(pool, m);
  Event* first = nullptr;
  std::uint16_t blocks = 0;
  if (!install_chain(pool, staged, first, blocks)) return false;
  m.first_event = first;
  m.current_event = first;
  m.cycle_event = first;
  m.block_count = blocks;
  return true;
}

// The song as Clear Song leaves it, with the transport modes off as well.
// clear_song empties the takes pattern too, since resetting the tables
// forgets its chains.
void clear_current_song(EngineState& s) noexcept {
  // The caller made sure the pool holds the start chains.
  (void)clear_song(s);
  s.song_mode = 0;
  s.cycle_on = 0;
  s.auto_punch = 0;
  s.current_track = 0;
  s.song_position = kSongStart;
}

// Replaces the current song with the checked image. Cannot fail: the image
// fits the pool once the current song is released.
void install_song(EngineState& s, const SongImage& im) noexcept {
  clear_current_song(s);
  s.current_pattern = static_cast<std::int16_t>(im.current_pattern);
  s.song_row_index = im.song_row_index;
  write_signature_event(s.signature_chain_a.first_event, kSongStart, im.signature_numerator,
                        im.signature_denominator);
  s.tempo = static_cast<std::int16_t>(im.tempo);
  set_clock_increment(s, clock_increment_for(im.tempo));
  s.thru_off_channel = im.thru_off_channel;
  s.click_channel = im.click_channel;
  s.click_velocity = im.click_velocity;
  s.click_note = im.click_note;
  for (int port = 0; port < kPorts; ++port)
    for (int c = 0; c < kChannels; ++c) s.no_transpose[port][c] = im.no_transpose[port][c];
  s.filter_notes = im.filter_notes;
  s.filter_controller[0] = im.filter_controller[0];
  s.filter_controller[1] = im.filter_controller[1];
  s.filter_pitch_bend = im.filter_pitch_bend;
  s.filter_poly_pressure = im.filter_poly_pressure;
  s.filter_channel_pressure = im.filter_channel_pressure;
  s.filter_program = im.filter_program;
  s.remap_on = im.remap_on;
  s.remap_from = im.remap_from;
  s.remap_to = im.remap_to;
  s.left_locator = im.left_locator;
  s.right_locator = im.right_locator;
  s.filter_sysex = im.filter_sysex;
  s.click_port = im.click_port;

  Pattern* patterns = s.track_params;
  ArrangementRow* arr = s.arrangement;
  for (int i = 0; i < kSongRows; ++i) {
    const RowImage& ri = im.rows[i];
    ArrangementRow& row = arr[i];
    row.end = ri.end;
    row.pattern = ri.pattern;
    row.pattern_tracks = patterns[ri.pattern].tracks;
    row.stop = ri.stop;
    row.transpose = ri.transpose;
    row.pickup = ri.pickup;
    row.muted_tracks = ri.muted_tracks;
    std::memcpy(row.name, ri.name, kNameLength);
    row.name[kNameLength] = '\0';
  }

  [[maybe_unused]] const bool tempo_in = install_meta_chain(s.pool, im.tempo_chain, s.tempo_play);
  [[maybe_unused]] const bool signature_in = install_meta_chain(s.pool, im.signature_chain, s.signature_chain_b);
  assert(tempo_in && signature_in);  // the budget was checked against the pool
  s.signature_track_on = im.signature_track_on;
  s.signature_play = s.signature_track_on != 0 ? s.signature_chain_b : s.signature_chain_a;

  for (int p = 0; p < kFilePatterns; ++p) {
    std::memcpy(patterns[p].name, im.pattern_names[p], kNameLength);
    patterns[p].name[kNameLength] = '\0';
    for (int t = 0; t < kTracks; ++t) {
      if (!im.tracks[p][t]) continue;
      TrackParams& tp = patterns[p].tracks[t];
      const bool in = install_track(s.pool, *im.tracks[p][t], tp);
      assert(in);
      if (in) end_track_rebuild(tp);
    }
  }
  s.song_row = &arr[im.song_row_index];
  // Every cursor into the new chains, placed as in pattern mode with the
  // tempo track and cycle off: the row, pattern and song tempo stay the ones
  // the file gave. Play locates again under the song's own modes.
  place_cursors(s, kSongStart);
  s.song_mode = im.song_mode;
  s.cycle_on = im.cycle_on;
  // Under external sync the clock source decides about the tempo track.
  if (s.ext_sync == 0) s.tempo_track_on = im.tempo_track_on;
}

void write_tracks(FileWriter& out, const Pattern& pat, int from, int to) {
  for (int t = from; t < to; ++t) {
    const TrackParams& tp = pat.tracks[t];
    const bool data = tp.has_data.load_acquire() != 0;
    out.u8(data ? 1 : 0);
    if (data) write_track_record(out, tp);
  }
}

void write_meta_chain(FileWriter& out, const MetaChain& m) {
  out.u16le(m.block_count);
  write_chain_slots(out, m.first_event);
}

// The whole song file. `compare`: the fields that playback moves are
// written as zeros (song_file_bytes).
void write_song(FileWriter& out, const EngineState& s, const SongSettings& st, bool compare) {
  const Pattern* patterns = s.track_params;
  const ArrangementRow* arr = s.arrangement;

  std::uint32_t blocks = 0;
  for (int p = 0; p < kFilePatterns; ++p)
    for (const TrackParams& t : patterns[p].tracks)
      if (t.has_data.load_acquire() != 0) blocks += t.block_count;
  const Event* fixed = s.signature_chain_a.first_event;

  out.write(kSongFileMagic, 4);
  out.u16le(static_cast<std::uint16_t>(blocks));
  out.zeros(13);
  const int row_index = std::min<int>(s.song_row_index, kSongRows - 1);
  // Song mode moves the current row as it plays, and the tempo track the
  // song tempo.
  const bool cursor = !compare;
  const auto song_tempo = static_cast<std::uint16_t>(compare && s.tempo_track_on != 0 ? 0 : s.tempo.load());
  out.u16le(cursor ? arr[row_index].pattern.load() : std::uint8_t{0});
  out.u8(cursor ? static_cast<std::uint8_t>(row_index) : std::uint8_t{0});
  out.u16le(static_cast<std::uint16_t>(signature_numerator(fixed)));
  out.u16le(static_cast<std::uint16_t>(signature_denominator(fixed)));
  out.u16le(st.sub_beat_ticks);
  out.u16le(song_tempo);
  out.u8(s.song_mode);
  out.zeros(4);
  for (std::uint8_t v : {s.thru_off_channel.load(), s.click_channel.load(), s.click_velocity.load(),
                         s.click_note.load()})
    out.u8(v);
  for (const auto& flag : s.no_transpose[0]) out.u8(flag);
  for (std::uint8_t v : {s.filter_notes.load(), s.filter_controller[0].load(), s.filter_pitch_bend.load(),
                         s.filter_poly_pressure.load(), s.filter_channel_pressure.load(), s.filter_program.load(),
                         s.remap_on.load(), s.remap_from.load(), s.remap_to.load(), s.filter_controller[1].load()})
    out.u8(v);
  out.u32le(static_cast<std::uint32_t>(s.left_locator.load()));
  out.u32le(static_cast<std::uint32_t>(s.right_locator.load()));
  for (std::uint8_t v : {s.cycle_on.load(), s.filter_sysex.load(), s.tempo_track_on.load(), s.click_port.load()})
    out.u8(v);
  for (const auto& flag : s.no_transpose[1]) out.u8(flag);
  out.u8(st.editor_snap);
  out.zeros(3);
  for (int i = 0; i < kSongRows; ++i) {
    const ArrangementRow& row = arr[i];
    out.u32le(static_cast<std::uint32_t>(row.end.load()));
    out.u8(row.pattern);
    out.u8(row.stop);
    out.u8(static_cast<std::uint8_t>(row.transpose.load()));
    out.zeros(2);
    out.u16le(static_cast<std::uint16_t>(row.pickup.load()));
    out.u32le(row.muted_tracks);
  }
  for (int p = 0; p < kUserPatterns; ++p) {
    out.write(patterns[p].name, kNameLength);
    write_tracks(out, patterns[p], 0, kFirstSectionTracks);
  }
  write_meta_chain(out, s.tempo_play);
  out.u16le(st.value_button_up);
  out.u16le(st.value_button_down);
  out.write(patterns[kParallelPattern].name, kNameLength);
  write_tracks(out, patterns[kParallelPattern], 0, kFirstSectionTracks);
  out.write(st.program_settings.data(), kProgramSettingsBytes);
  out.zeros(64);
  write_meta_chain(out, s.signature_chain_b);
  out.u16le(static_cast<std::uint16_t>(s.signature_track_on.load()));
  for (int i = 0; i < kSongRows; ++i) {
    out.write(arr[i].name, kNameLength);
    out.zeros(2);
  }
  out.u16le(song_tempo);
  out.zeros(1);
  out.write(st.note_pad.data(), kNotePadBytes);
  out.u16le(st.quantize_strength);
  out.u16le(static_cast<std::uint16_t>(st.quantize_swing));
  out.zeros(100);

  out.write(kSongSection1, 4);
  out.zeros(996);
  out.write(kSongSection2, 4);
  out.zeros(50);
  for (int p = 0; p < kFilePatterns; ++p) write_tracks(out, patterns[p], kFirstSectionTracks, kTracks);
  out.write(kSongSection3, 4);
  for (const auto& port : st.mixer_definitions) out.write(port.data(), kMixerDefinitionBytes);
  out.zeros(500);
  out.write(kSongSection4, 4);
  for (std::uint16_t v : st.editor_view) out.u16le(v);
  for (const auto& flag : s.no_transpose[2]) out.u8(flag);
  for (const auto& flag : s.no_transpose[3]) out.u8(flag);
  out.u16le(std::min<std::uint16_t>(st.grid_zoom_percent, 100));
  out.zeros(166);
  out.write(kSongSection4, 4);
  const bool named = !st.in_device_name.empty() ||
                     std::any_of(st.out_device_names.begin(), st.out_device_names.end(),
                                 [](const std::string& n) { return !n.empty(); });
  if (named) {
    out.write(kSongDeviceSection, 4);
    auto name = [&](const std::string& n) {
      const std::size_t len = std::min<std::size_t>(n.size(), kDeviceNameBytes - 1);
      out.write(n.data(), len);
      out.u8(0);
    };
    for (const std::string& n : st.out_device_names) name(n);
    name(st.in_device_name);
  }
  if (!st.note_text.empty()) {
    const std::size_t n = std::min(st.note_text.size(), kMaxNoteTextBytes);
    out.write(kSongNoteSection, 4);
    out.u32le(static_cast<std::uint32_t>(n));
    out.write(st.note_text.data(), n);
  }
}

}  // namespace

FileResult save_song(const EngineState& s, const SongSettings& st, const std::string& path) {
  FileWriter out;
  if (!out.create(path)) return save_result(out.failure(), kInvalidFileHandle);
  write_song(out, s, st, false);
  (void)out.commit();
  return save_result(out.failure(), kInvalidFileHandle);
}

namespace {

// The length of the longest start of `text` of at most `n` bytes that ends
// before a character (a UTF-8 continuation byte never starts one).
std::size_t character_start(const std::string& text, std::size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string note_pad_text(const SongSettings& settings) {
  if (!settings.note_text.empty()) return settings.note_text;
  const auto& pad = settings.note_pad;
  const auto end = std::find(pad.begin(), pad.end(), '\0');
  return std::string(pad.begin(), end);
}

void set_note_pad_text(SongSettings& settings, const std::string& text) {
  settings.note_text = text.substr(0, character_start(text, kMaxNoteTextBytes));
  settings.note_pad.fill('\0');
  const std::size_t n = character_start(settings.note_text, kNotePadBytes - 1);
  std::copy_n(settings.note_text.begin(), n, settings.note_pad.begin());
}

std::vector<std::uint8_t> song_file_bytes(const EngineState& s, const SongSettings& settings, SongBytes kind) {
  std::vector<std::uint8_t> bytes;
  FileWriter out;
  out.create_in_memory(bytes);
  write_song(out, s, settings, kind == SongBytes::compare);
  (void)out.commit();
  return bytes;
}

namespace {

FileResult load_song_from(EngineState& s, SongSettings& settings, FileReader& in) {
  std::uint8_t magic[4];
  if (!in.read(magic, 4) || std::memcmp(magic, kSongFileMagic, 4) != 0) return FileResult::refused(kNoQuorvelFile);

  // Everything the current song holds comes free when the new one replaces it.
  const std::int64_t available = s.pool.free_block_count + song_held_blocks(s);
  auto image = std::make_unique<SongImage>();
  Fields f(in);
  ReadLog log;
  if (ReadFault r = read_song(f, available, *image, log); r != ReadFault::none) return log.refusal(r);
  in.close();

  // Loading stops playback: the old song's notes are released once the
  // engine holds still, and nothing changes when it does not.
  Halt halt{};
  if (FileResult r = halt_for_loading(s, halt); !r.ok()) return r;
  (void)request_and_wait(s, s.req_release_all);
  install_song(s, *image);
  settings = image->settings;
  return log.success();
}

}  // namespace

FileResult load_song(EngineState& s, SongSettings& settings, const std::string& path) {
  if (s.capture_on.load_acquire() != 0) return FileResult::failed("a recording is running");
  FileReader in;
  if (!in.open(path)) return FileResult::failed(std::strerror(in.error()));
  return load_song_from(s, settings, in);
}

FileResult load_song_bytes(EngineState& s, SongSettings& settings, const std::uint8_t* data, std::size_t size) {
  if (s.capture_on.load_acquire() != 0) return FileResult::failed("a recording is running");
  FileReader in;
  in.open_bytes(data, size);
  return load_song_from(s, settings, in);
}

}  // namespace qvx
