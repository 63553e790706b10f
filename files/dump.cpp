/*
 * Turns the whole song into text, line by line, and appends each line to one string that is
 * returned at the end. The song header and the tempo and signature chains come first, then the
 * arrangement rows, then each pattern with those of its tracks that differ from an untouched one.
 * One signature walker is shared by all event lines and turns ticks into bar, beat and tick. It is
 * cheap while times rise within a chain and starts over when the next chain begins earlier.
 */
#include "files/dump.h"

#include <cstdio>

#include "model/song_tables.h"
#include "model/time_base.h"

namespace qvx {

namespace {

// Besides an end event, a slot whose index is kLinkNextSlot ends the chain. Loops that step by
// slot and loops that step by event both test this before they read a slot as data.
bool at_end(const Event* q) noexcept { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; }

// One call formats at most 255 characters and snprintf cuts off the rest, so text and sysex bytes
// of any length are appended to `out` directly or byte by byte.
void add(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  out += buf;
}

// Keeps any bytes on one line of plain ASCII: a line feed becomes \x0a, and a quote or backslash
// gets a backslash before it. Since the backslash itself is escaped, the text can be turned back
// into the same bytes.
std::string quoted(const std::uint8_t* b, std::size_t n) {
  std::string q = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = b[i];
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char h[8];
      std::snprintf(h, sizeof h, "\\x%02x", c);
      q += h;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// Reads up to the terminating zero, so `name` must have one; padding before it is shown.
std::string name_of(const char* name) {
  return quoted(reinterpret_cast<const std::uint8_t*>(name), std::char_traits<char>::length(name));
}

// `k` must lie in 0x80 to 0xEF, since the high nibble less 8 is the index: 0x90 gives 9 - 8 = 1,
// note_on. A kind of 0xF0 or more would read past the table, so dump_event checks is_channel_kind
// first.
const char* channel_kind_name(std::uint8_t k) noexcept {
  static constexpr const char* kNames[] = {"note_off", "note_on",          "poly_pressure", "control",
                                           "program",  "channel_pressure", "pitch_bend"};
  return kNames[(k >> 4) - 8];
}

// The signature in force as the dump walks forward through a chain, with
// the bars before it counted, so that a line costs a step instead of a walk
// from the first signature (the same arithmetic as position_to_musical). A
// position before the last one asked starts the walk over.
class SignatureWalk {
 public:
  // Keeps a reference, so the chain must outlive the walk. The first event's time is read at once.
  explicit SignatureWalk(const MetaChain& signature) : signature_(signature) { restart(); }

  MusicalPosition at(std::int32_t p) noexcept {
    const Event* first = signature_.first_event;
    // Before the first signature nothing is walked.
    if (p < static_cast<std::int32_t>(event_time(first))) return position_to_musical(signature_, p);
    // A changed first event means that the chain was replaced, and an earlier position may lie
    // before in_force_. The walk only goes forward, so both need a restart.
    if (first != first_ || p < last_) restart();
    last_ = p;
    // Takes every signature at or before p, so a position exactly on a change already counts in
    // the new signature.
    for (const Event* n = next_slot(in_force_);
         event_kind(n) == EV_SIGNATURE && static_cast<std::int32_t>(event_time(n)) <= p; n = next_slot(n)) {
      // Adds the whole bars the old signature filled up to the next one. The division drops an
      // incomplete last bar, so the new signature opens a bar of its own: after two whole bars
      // bars_ is 2, and the change itself is shown as bar 3.
      bars_ += static_cast<std::int32_t>(event_time(n) - event_time(in_force_)) /
               bar_ticks(signature_numerator(in_force_), signature_denominator(in_force_));
      in_force_ = n;
    }
    const Duration d = split_duration(p - static_cast<std::int32_t>(event_time(in_force_)),
                                      signature_numerator(in_force_), signature_denominator(in_force_));
    // Sub-beat and tick count from 1, tick_in_beat from 0: d.ticks = 100 gives tick_in_beat 100,
    // sub_beat 100 / 48 + 1 = 3 and tick 100 % 48 + 1 = 5.
    constexpr std::int32_t kSubBeat = 48;
    MusicalPosition m{};
    m.bar = bars_ + d.bars + 1;
    m.beat = d.beats + 1;
    m.tick_in_beat = d.ticks;
    m.sub_beat = d.ticks / kSubBeat + 1;
    m.tick = d.ticks % kSubBeat + 1;
    return m;
  }

 private:
  void restart() noexcept {
    first_ = signature_.first_event;
    in_force_ = first_;
    bars_ = 0;
    last_ = static_cast<std::int32_t>(event_time(first_));
  }

  const MetaChain& signature_;
  const Event* first_ = nullptr;
  const Event* in_force_ = nullptr;
  std::int32_t bars_ = 0;  // whole bars from the first signature to in_force_
  std::int32_t last_ = 0;
};

// Writes one event as one line, whatever number of slots it takes. Kinds without a form of their
// own end as raw slot bytes, so nothing in a chain is passed over silently.
void dump_event(std::string& out, SignatureWalk& signature, const Event* e, const char* indent) {
  const std::uint32_t t = event_time(e);
  const MusicalPosition m = signature.at(static_cast<std::int32_t>(t));
  add(out, "%s%u %d:%d:%d ", indent, t, m.bar, m.beat, m.tick_in_beat);
  const std::uint8_t k = event_kind(e);
  if (is_channel_kind(k)) {
    add(out, "%s %02x %02x", channel_kind_name(k), k, event_data1(e));
    // Program change (0xC0) and channel pressure (0xD0) carry a single data byte.
    if (k < 0xC0 || k >= 0xE0) add(out, " %02x", event_data2(e));
    // Bits stored beside the MIDI data: the high nibble of byte 4 and the top bits of bytes 0 and
    // 1. They are shown only when one is set.
    const int nibble = slot_byte(e, 4) >> 4;
    const int b0 = slot_byte(e, 0) >> 7;
    const int b1 = slot_byte(e, 1) >> 7;
    if (nibble != 0 || b0 != 0 || b1 != 0) add(out, " attr=%x:%d:%d", nibble, b0, b1);
  } else if (k == EV_SYSEX || k == EV_TEXT) {
    const std::uint8_t end = k == EV_SYSEX ? kSysexEnd : 0;
    std::string bytes;
    std::basic_string<std::uint8_t> raw;
    bool closed = false;
    // Collects bytes until the end byte and ignores the rest of that slot. The end byte of a sysex
    // is kept and shown; the zero that ends a text is not.
    auto take = [&](std::uint8_t b) {
      if (closed) return;
      if (b == end) closed = true;
      if (b != 0 || k == EV_SYSEX) raw.push_back(b);
    };
    // The first two bytes sit in the event itself, and each continuation slot holds six more. Data
    // without an end byte stops at the first slot that is no continuation or at the end of the
    // chain.
    take(event_data1_raw(e));
    take(event_data2_raw(e));
    for (const Event* q = next_slot(e); !closed && !at_end(q) && is_continuation_kind(event_kind(q)); q = next_slot(q))
      for (int i = 0; i < 6; ++i) take(slot_byte(q, i));
    if (k == EV_SYSEX) {
      out += "sysex f0";
      for (std::uint8_t b : raw) add(out, " %02x", b);
    } else {
      out += text_subtype(e) == kTextLyric ? "lyric " : "text ";
      out += quoted(raw.data(), raw.size());
    }
  } else if (k == EV_TEMPO) {
    // The second byte is hundredths: 120 and 5 are written as 120.05.
    add(out, "tempo %d.%02d", event_data1_raw(e), event_data2_raw(e));
  } else if (k == EV_SIGNATURE) {
    add(out, "signature %d/%d", signature_numerator(e), signature_denominator(e));
  } else {
    out += "slot";
    for (int i = 0; i < 6; ++i) add(out, " %02x", slot_byte(e, i));
  }
  out += '\n';
}

// Writes nothing for a null `first` and returns the number of lines written.
int dump_chain(std::string& out, SignatureWalk& signature, const Event* first, const char* indent) {
  int n = 0;
  for (const Event* e = first; e != nullptr && !at_end(e); e = next_event(e), ++n)
    dump_event(out, signature, e, indent);
  return n;
}

// Must stop where dump_chain stops, so that the count in a track's header matches the event lines
// below it. The header comes first, hence the separate pass.
int count_events(const Event* first) {
  int n = 0;
  for (const Event* e = first; e != nullptr && !at_end(e); e = next_event(e)) ++n;
  return n;
}

// Whether the track can be left out of the dump: each field compared here has its starting value.
// The starting channel follows the track number, so t = 17 expects channel 1, shown as 2.
bool default_track(const TrackParams& tp, int t) {
  char blank[kNameLength + 1];
  set_padded_name(blank, "");
  return tp.has_data == 0 && tp.block_count == 0 && tp.loop_end == kNoLoop && tp.delay == 0 && tp.velocity == 0 &&
         tp.quantize == 0 && tp.mute == 0 && tp.transpose == 0 && tp.compress == 0 && tp.port == 0 &&
         tp.channel == t % 16 && std::char_traits<char>::compare(tp.name, blank, kNameLength) == 0;
}

}  // namespace

std::string dump_song(EngineState& s) {
  std::string out = "qvx-dump 1\n";
  // Read once, so that both halves of the number come from the same value; it is in hundredths,
  // 12050 giving 120.50.
  const int tempo = s.tempo;
  add(out, "song tempo=%d.%02d tempo_track=%s signature_track=%s current_pattern=%d left_locator=%d right_locator=%d\n",
      tempo / 100, tempo % 100, s.tempo_track_on != 0 ? "on" : "off", s.signature_track_on != 0 ? "on" : "off",
      s.current_pattern + 1, static_cast<int>(s.left_locator), static_cast<int>(s.right_locator));
  // All positions below, those in the two signature chains included, are counted under the
  // signature chain in play.
  SignatureWalk sig(s.signature_play);
  add(out, "tempo_track blocks=%d\n", s.tempo_play.block_count);
  dump_chain(out, sig, s.tempo_play.first_event, "  ");
  add(out, "signature_fixed blocks=%d\n", s.signature_chain_a.block_count);
  dump_chain(out, sig, s.signature_chain_a.first_event, "  ");
  add(out, "signature_track blocks=%d\n", s.signature_chain_b.block_count);
  dump_chain(out, sig, s.signature_chain_b.first_event, "  ");

  ArrangementRow* arr = s.arrangement;
  // The last of the kArrangementRows rows is not listed, and without an arrangement there are no
  // row lines.
  for (int i = 0; i < kArrangementRows - 1 && arr != nullptr; ++i) {
    const ArrangementRow& r = arr[i];
    // Atomic fields go through load(): add takes its arguments by value, and an atomic cannot be
    // copied.
    add(out, "row %d pattern=%d end=%d transpose=%d stop=%d muted=%08x pickup=%d name=%s\n", i + 1, r.pattern + 1,
        static_cast<int>(r.end), r.transpose.load(), r.stop.load(), r.muted_tracks.load(), r.pickup.load(),
        name_of(r.name).c_str());
  }

  Pattern* patterns = s.track_params;
  for (int p = 0; p < kPatterns && patterns != nullptr; ++p) {
    add(out, "pattern %d name=%s\n", p + 1, name_of(patterns[p].name).c_str());
    for (int t = 0; t < kTracks; ++t) {
      const TrackParams& tp = patterns[p].tracks[t];
      if (default_track(tp, t)) continue;
      // The event pointer is used only when the track owns blocks; otherwise null gives a count of
      // 0 and no event lines.
      const Event* first = tp.block_count > 0 ? tp.first_event.load() : nullptr;
      char channel[8];
      if (tp.channel >= kKeepChannel)
        std::snprintf(channel, sizeof channel, "none");
      else
        std::snprintf(channel, sizeof channel, "%d", tp.channel + 1);
      char port[8];
      if (tp.port < 4)
        std::snprintf(port, sizeof port, "%c", 'A' + tp.port);
      else
        std::snprintf(port, sizeof port, "%d", tp.port.load());  // out of range: shown as it is
      char loop[16];
      if (tp.loop_end == kNoLoop)
        std::snprintf(loop, sizeof loop, "none");
      else
        std::snprintf(loop, sizeof loop, "%d", static_cast<int>(tp.loop_end));
      add(out,
          "  track %d.%d name=%s channel=%s port=%s mute=%d quantize=%d transpose=%d velocity=%d compress=%d "
          "delay=%d loop=%s has_data=%d blocks=%d events=%d\n",
          p + 1, t + 1, name_of(tp.name).c_str(), channel, port, tp.mute.load(), tp.quantize.load(),
          tp.transpose.load(), tp.velocity.load(), tp.compress.load(), tp.delay.load(), loop, tp.has_data.load(),
          tp.block_count, count_events(first));
      dump_chain(out, sig, first, "    ");
    }
  }
  return out;
}

}  // namespace qvx
