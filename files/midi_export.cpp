/*
 * Turns one pattern into the bytes of a Standard MIDI File and, for a save to disk, passes them to
 * save_file_bytes only once they are complete. save_midi_bytes selects the tracks, asks for
 * confirmation, writes the header and calls write_chunk for each chunk. write_chunk merges the
 * event chains by time and hands each event to ChunkWriter, which encodes it through Out into the
 * caller's vector. ChunkWriter stores only the last time written, so events must reach it in
 * rising or equal time.
 */
#include "files/midi_export.h"

#include <algorithm>

#include "files/file_buffer.h"
#include "model/song_tables.h"
#include "model/time_base.h"

namespace qvx {

namespace {

constexpr std::int32_t kLatestFileTime = kEndOfTimeline;

// Reaching a link slot counts as the end too, so the loops here never treat one as an event.
bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

// Ticks from the song start. An event before it gets 0, since a negative difference would turn
// into a huge unsigned time.
std::uint32_t file_time(const Event* e) noexcept {
  return static_cast<std::uint32_t>(
      std::clamp<std::int32_t>(static_cast<std::int32_t>(event_time(e)) - kSongStart, 0, kLatestFileTime));
}

// Bytes go to a vector; the file, when there is one, gets them at the end
// through the buffered writer.
class Out {
 public:
  explicit Out(std::vector<std::uint8_t>& b) : b_(b) {}
  void u8(std::uint32_t v) { b_.push_back(static_cast<std::uint8_t>(v)); }
  void be(std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) u8(v >> (8 * i));
  }
  // Seven bits per byte, collected lowest group first and written in reverse, with bit 7 set on
  // all but the last. 200 gives the groups 0x48 and 0x01, written as 81 48. Zero still gives one
  // byte, and five groups hold any 32-bit value.
  void vlq(std::uint32_t v) {
    std::uint8_t tmp[5];
    int n = 0;
    do {
      tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0 && n < 5);
    while (n > 1) u8(tmp[--n] | 0x80u);
    u8(tmp[0]);
  }
  void text(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) u8(static_cast<std::uint8_t>(s[i]));
  }
  std::size_t size() const noexcept { return b_.size(); }
  // Overwrites in place, so the four bytes from `at` must have been written before.
  void patch_be32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }

 private:
  std::vector<std::uint8_t>& b_;
};

// The bytes of a sysex (after F0, F7 included) or the characters of a text
// (without the zero), gathered from the event and its continuation slots.
std::vector<std::uint8_t> multi_slot_bytes(const Event* e) {
  const std::uint8_t end = event_kind(e) == EV_SYSEX ? kSysexEnd : 0;
  const bool keep_end = end == kSysexEnd;
  std::vector<std::uint8_t> out;
  auto take = [&](std::uint8_t b) {
    if (b == end) {
      if (keep_end) out.push_back(b);
      return false;
    }
    out.push_back(b);
    return true;
  };
  // When the first byte is the terminator, the second is padding and must not be taken; the short
  // circuit sees to that.
  if (!take(event_data1_raw(e)) || !take(event_data2_raw(e))) return out;
  for (const Event* q = next_slot(e); !at_end(q) && is_continuation_kind(event_kind(q)); q = next_slot(q))
    for (int i = 0; i < 6; ++i)
      if (!take(slot_byte(q, i))) return out;
  return out;
}

class ChunkWriter {
 public:
  explicit ChunkWriter(Out& o) : o_(o) {}
  // The length is unknown until end(), so four zero bytes hold its place. Delta times restart at
  // zero in each chunk.
  void begin() {
    o_.text("MTrk", 4);
    length_at_ = o_.size();
    o_.be(0, 4);
    last_ = 0;
  }
  void end() {
    o_.u8(0);
    o_.u8(0xFF);
    o_.u8(0x2F);
    o_.u8(0);
    // The length leaves out the id and the length field itself. A chunk with nothing but its
    // end-of-track event counts 4.
    o_.patch_be32(length_at_, static_cast<std::uint32_t>(o_.size() - length_at_ - 4));
  }
  // A time before the last one would wrap in the unsigned subtraction and give an enormous delta.
  void delta(std::uint32_t t) {
    o_.vlq(t - last_);
    last_ = t;
  }
  // Must come while the last time is still 0, because both of its deltas are taken at time 0. The
  // channel is written only when the track has one of its own.
  void track_start(const TrackParams& tp) {
    const std::uint8_t ch = tp.channel;
    if (ch != kKeepChannel) {
      delta(0);
      o_.u8(0xFF);
      o_.u8(0x20);
      o_.u8(0x01);
      o_.u8(ch & 0x0F);
    }
    delta(0);
    o_.u8(0xFF);
    o_.u8(0x03);
    o_.u8(kNameLength);
    char name[kNameLength + 1];
    set_padded_name(name, tp.name);
    o_.text(name, kNameLength);
  }
  void tempo(const Event* e) {
    delta(file_time(e));
    o_.u8(0xFF);
    o_.u8(0x51);
    o_.u8(0x03);
    o_.be(tempo_to_microseconds(tempo_value(e)), 3);
  }
  void signature(const Event* e) {
    delta(file_time(e));
    int power = 0;
    // The file stores the denominator as a power of two: 8 is halved three times to reach 1, so 3
    // is written.
    for (int d = signature_denominator(e); d > 1; d >>= 1) ++power;
    o_.u8(0xFF);
    o_.u8(0x58);
    o_.u8(0x04);
    o_.u8(static_cast<std::uint32_t>(signature_numerator(e)));
    o_.u8(static_cast<std::uint32_t>(power));
    o_.u8(24);
    o_.u8(8);
  }
  void track_event(const Event* e) {
    const std::uint8_t k = event_kind(e);
    if (is_channel_kind(k)) {
      delta(file_time(e));
      o_.u8(k);
      o_.u8(event_data1(e));
      // Kinds 0xC0 to 0xDF carry one data byte, the other channel messages two. The status byte is
      // written every time, without running status.
      if (k < 0xC0 || k >= 0xE0) o_.u8(event_data2(e));
    } else if (k == EV_SYSEX) {
      const std::vector<std::uint8_t> b = multi_slot_bytes(e);
      delta(file_time(e));
      o_.u8(0xF0);
      // The length covers the closing F7, which is among the gathered bytes, but not the F0 before
      // it.
      o_.vlq(static_cast<std::uint32_t>(b.size()));
      for (std::uint8_t x : b) o_.u8(x);
    } else if (k == EV_TEXT) {
      const std::vector<std::uint8_t> b = multi_slot_bytes(e);
      if (b.empty()) return;  // nothing written, and its time does not count
      delta(file_time(e));
      o_.u8(0xFF);
      o_.u8(text_subtype(e) == kTextLyric ? 0x05 : 0x01);
      o_.vlq(static_cast<std::uint32_t>(b.size()));
      for (std::uint8_t x : b) o_.u8(x);
    }
    // Tempo and signature events inside a track chain are not track data.
  }

 private:
  Out& o_;
  std::size_t length_at_ = 0;
  std::uint32_t last_ = 0;
};

// Merges tempo, signature and one track's events by file time; on equal
// times tempo first, then signature, then the track.
// A lone tempo (`tempo_alone`) is an event outside any chain.
void write_chunk(Out& o, const Event* tempo, bool tempo_alone, const Event* signature, const TrackParams* track) {
  ChunkWriter w(o);
  w.begin();
  const Event* te = tempo;
  const Event* se = signature;
  const Event* ev = track != nullptr ? track->first_event.load() : nullptr;
  // Without a track there is no name or channel to write, so the start counts as done.
  bool started = track == nullptr;
  auto done = [](const Event* p) { return p == nullptr || at_end(p); };
  // A lone tempo is not in a block: only its kind says anything.
  auto tempo_done = [&] { return te == nullptr || (tempo_alone ? event_kind(te) == EV_END : at_end(te)); };
  // A tempo whose successor lies at or before the song start is not written:
  // only the last tempo of the pre-start area counts.
  auto skip_tempi = [&] {
    while (!tempo_alone && !tempo_done()) {
      const Event* n = next_event(te);
      if (done(n) || static_cast<std::int32_t>(event_time(n)) > kSongStart) break;
      te = n;
    }
  };
  skip_tempi();
  for (;;) {
    // Wider than any 32-bit file time, so an exhausted source can never tie with a real event.
    const std::uint64_t kNone = ~std::uint64_t{0};
    const std::uint64_t tt = tempo_done() ? kNone : file_time(te);
    const std::uint64_t st = done(se) ? kNone : file_time(se);
    // Until the track start is written it stands at time 0. The name therefore comes before the
    // track's first event, however late that is, but after a tempo or signature at 0.
    const std::uint64_t et = !started ? 0 : done(ev) ? kNone : file_time(ev);
    const std::uint64_t least = std::min({tt, st, et});
    if (least == kNone) break;
    if (tt == least) {
      w.tempo(te);
      // A lone tempo has no successor to step to, so it is dropped after its one use.
      te = tempo_alone ? nullptr : next_event(te);
      skip_tempi();
    } else if (st == least) {
      w.signature(se);
      se = next_event(se);
    } else if (!started) {
      w.track_start(*track);
      started = true;
    } else {
      w.track_event(ev);
      // Moves on even when track_event wrote nothing; the next delta then still counts from the
      // last event written.
      ev = next_event(ev);
    }
  }
  w.end();
}

}  // namespace

bool has_playback_parameters(const TrackParams& tp) noexcept {
  return tp.loop_end != kNoLoop || tp.delay != 0 || tp.velocity != 0 || tp.transpose != 0 || tp.compress != 0;
}

std::uint32_t tempo_to_microseconds(int tempo) noexcept {
  // The floor of 400 rules out a division by zero and keeps the result at 15,000,000 or less,
  // which fits the three bytes of a tempo event. 12000 gives 500000.
  const std::int64_t t = std::max(tempo, 400);
  return static_cast<std::uint32_t>(6'000'000'000ll / t);
}

// When `saved` comes back false, `bytes` is empty: either no track had data, which adds a message,
// or the question was not accepted, which adds none.
MidiExportResult save_midi_bytes(EngineState& s, int pattern, std::vector<std::uint8_t>& bytes,
                                 const ConfirmFn& confirm) {
  MidiExportResult r;
  bytes.clear();
  Pattern& pat = s.track_params.load()[std::clamp(pattern, 0, kPatterns - 1)];
  std::vector<const TrackParams*> tracks;
  // A track whose chain holds no events is left out, so it affects neither the format nor the
  // chunk count.
  for (const TrackParams& tp : pat.tracks)
    if (tp.has_data.load_acquire() != 0 && tp.first_event.load() != nullptr && !at_end(tp.first_event.load()))
      tracks.push_back(&tp);
  if (tracks.empty()) {
    r.messages.push_back(kMidiNoData);
    return r;
  }
  const bool any_parameters =
      std::any_of(tracks.begin(), tracks.end(), [](const TrackParams* tp) { return has_playback_parameters(*tp); });
  // An empty `confirm` counts as a no.
  if (any_parameters && !(confirm && confirm(kMidiParametersNotSaved))) return r;

  // Without the tempo track, one tempo event holding the song tempo.
  Event fixed_tempo{};
  const Event* tempo = s.tempo_play.first_event;
  if (s.tempo_track_on == 0 || tempo == nullptr) {
    const int song = s.tempo;
    // Whole beats and hundredths are limited separately: 12050 stays 12050, while 26050 becomes
    // 25050.
    const int whole = std::clamp(song / 100, 1, 250);
    write_tempo_event(&fixed_tempo, 0, whole * 100 + std::clamp(song % 100, 0, 99));
    tempo = &fixed_tempo;
  }
  const Event* signature = s.signature_play.first_event;

  r.format = tracks.size() == 1 ? 0 : 1;
  // Format 1 has one chunk more than it has tracks, for the tempo and signatures: three tracks
  // make four chunks.
  const std::uint32_t chunks = tracks.size() == 1 ? 1 : static_cast<std::uint32_t>(tracks.size() + 1);
  Out o(bytes);
  o.text("MThd", 4);
  o.be(6, 4);
  o.be(static_cast<std::uint32_t>(r.format), 2);
  o.be(chunks, 2);
  o.be(kTicksPerQuarter, 2);
  if (r.format == 0) {
    // The address comparison tells write_chunk that this tempo is a local event with no neighbours
    // to read.
    write_chunk(o, tempo, tempo == &fixed_tempo, signature, tracks[0]);
  } else {
    write_chunk(o, tempo, tempo == &fixed_tempo, signature, nullptr);
    for (const TrackParams* tp : tracks) write_chunk(o, nullptr, false, nullptr, tp);
  }
  r.saved = true;
  return r;
}

MidiExportResult save_midi_file(EngineState& s, int pattern, const std::string& path, const ConfirmFn& confirm) {
  std::vector<std::uint8_t> bytes;
  MidiExportResult r = save_midi_bytes(s, pattern, bytes, confirm);
  if (!r.saved) return r;
  const SaveFailure f = save_file_bytes(path, bytes.data(), bytes.size());
  if (!f.ok()) {
    // The bytes were built, but the file was not saved, so the success reported by save_midi_bytes
    // is taken back.
    r.saved = false;
    r.messages.push_back(save_message(f, kFileCannotCreate));
    r.failure = f.reason();
  }
  return r;
}

}  // namespace qvx
