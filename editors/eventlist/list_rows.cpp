/*
 * Picks which events stand around the edit cursor and turns each into a fixed-column text row.
 * list_rows walks out from the cursor event in both directions, and row_text then writes each
 * field of an event at its own column over a row of spaces. Positions and note lengths are both
 * split under the signature chain that signature_of selects. The cursor event and its row number
 * live in EditorState: place_cursor_row corrects the row number after the cursor event has moved,
 * and list_rows builds on that number.
 */
#include "editors/eventlist/list_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "editors/eventlist/event_edit.h"
#include "engine/name_tables.h"
#include "model/time_base.h"
#include "shell/transport.h"

namespace qvx::editors {

namespace {

constexpr const char* kPitchClasses[12] = {" C", "C#", " D", "D#", " E", " F", "F#", " G", "G#", " A", "A#", " B"};

// Overwrites in place and drops what passes `max` or the row's end, so a long text can't lengthen
// the row or shift later columns.
void put(std::string& row, int at, const std::string& text, int max = 99) {
  for (int i = 0; i < static_cast<int>(text.size()) && i < max && at + i < kRowChars; ++i)
    row[static_cast<std::size_t>(at + i)] = text[static_cast<std::size_t>(i)];
}

std::string fmt(const char* f, int v) {
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

const char* event_name(const Event* e) noexcept {
  const std::uint8_t k = event_kind(e);
  // Only a true 0x8n stop is named here. A 0x9n event with velocity 0 keeps the name "Note", and
  // row_text marks it with "Off" in the second data column.
  if (is_note_stop(e) && (k & 0xF0) == 0x80) return "Note Off";
  switch (k) {
    case EV_SYSEX: return "Sys Ex  ";
    case EV_TEMPO: return "Tempo   ";
    case EV_SIGNATURE: return "Signature";
    case EV_TEXT: return text_subtype(e) == kTextLyric ? "Lyric   " : "Text    ";
    default: break;
  }
  switch (k & 0xF0) {
    case 0x90: return "Note    ";
    case 0xA0: return "P-Press ";
    case 0xB0: return "Control ";
    case 0xC0: return "Program ";
    case 0xD0: return "C-Press ";
    case 0xE0: return "PitchWh ";
    default: return "";
  }
}

// The signature editor measures by the chain it is editing, the other editors by the play chain.
const MetaChain& signature_of(const RowFormat& f) noexcept {
  return f.ed.kind == ChainKind::signature ? f.s.signature_chain_b : f.s.signature_play;
}

// The note's length under the signature at its start, zero leading parts blank.
std::string length_text(const RowFormat& f, std::int32_t start, std::int32_t length) {
  // The whole length is split under this one signature, even when the note sounds on past a later
  // change.
  const Event* sig = signature_at(signature_of(f), start + f.ed.edit_origin + f.ed.signature_offset);
  const Duration d = split_duration(std::max(length, 0), signature_numerator(sig), signature_denominator(sig));
  std::string out(14, ' ');
  const int g = std::max(f.sub_beat_ticks, 1);
  bool lead = true;
  // `at` is a column of the full row; subtracting 35 gives the offset in this 14-character field.
  // With 48-tick sub-beats, 0 bars, 1 beat and 100 ticks leave the bars blank and show 1, 2 and 4.
  // The last part is written even when zero, so an empty length shows 0.
  auto part = [&](int at, const char* format, int v, bool last) {
    if (lead && v == 0 && !last) return;
    lead = false;
    const std::string t = fmt(format, v);
    for (std::size_t i = 0; i < t.size() && at - 35 + static_cast<int>(i) < 14; ++i)
      out[static_cast<std::size_t>(at - 35) + i] = t[i];
  };
  part(36, "%4d", d.bars, false);
  part(40, "%3d", d.beats, false);
  if (f.tick_display) {
    part(45, "%4d", d.ticks, true);
  } else {
    part(43, "%3d", d.ticks / g, false);
    part(46, "%3d", d.ticks % g, true);
  }
  return out;
}

}  // namespace

RowColour row_colour(const Event* e) noexcept {
  const std::uint8_t k = event_kind(e);
  // Whole kinds are tested before the mask below, which would fold all system kinds into 0xF0.
  if (k == EV_SYSEX) return RowColour::purple;
  if (k == EV_TEXT) return RowColour::dark_red;
  if (k >= 0xF0) return RowColour::black;
  switch (k & 0xF0) {
    case 0xA0: case 0xD0: return RowColour::blue;
    case 0xB0: return RowColour::red;
    case 0xC0: return RowColour::magenta;
    case 0xE0: return RowColour::green;
    default: return RowColour::black;
  }
}

std::string note_name(int note) {
  note = std::clamp(note, 0, 127);
  const char* pc = kPitchClasses[note % 12];
  // The single octave digit can't express -1, so the lowest twelve notes are spelled apart. Both
  // forms are four characters: note 60 gives 60 / 12 - 1 = 4, and note 127 gives 9, the highest
  // octave.
  if (note < 12) return std::string(pc) + "-1";
  return std::string(" ") + pc + static_cast<char>('0' + note / 12 - 1);
}

std::string list_position_text(const RowFormat& f, std::int32_t time) {
  const MetaChain& sig = signature_of(f);
  const int g = std::max(f.sub_beat_ticks, 1);
  const std::int32_t shown = time + f.ed.edit_origin;
  MusicalPosition m = position_to_musical(sig, shown + f.ed.signature_offset, g);
  if (f.ed.signature_offset != 0) {
    // Pattern time: bar 1 is the row's first bar.
    const MusicalPosition base = position_to_musical(sig, kSongStart + f.ed.signature_offset, g);
    // If the first bar falls in bar 5 of the signature chain, an event in bar 7 shows as 7 - 4 =
    // 3.
    m.bar -= base.bar - 1;
  }
  char b[32];
  // Both formats fill 13 characters, so the columns after the position stay put when the display
  // mode changes.
  if (f.tick_display)
    std::snprintf(b, sizeof b, "%4d%3d%6d", m.bar, m.beat, m.tick_in_beat + 1);
  else
    std::snprintf(b, sizeof b, "%4d%3d%3d%3d", m.bar, m.beat, m.sub_beat, m.tick);
  return b;
}

std::optional<std::int32_t> typed_list_position(const RowFormat& f, const std::string& text) {
  const auto p = shell::parse_position(signature_of(f), text, f.sub_beat_ticks, f.tick_display);
  if (!p) return std::nullopt;
  // Takes back the origin that list_position_text added, since event times are stored without it.
  return *p - f.ed.edit_origin;
}

namespace {
// The name tables hold their names centred in 12 characters; the info
// column is 14 wide (35-48), so a name goes in one character from its left
// edge and sits at its middle, a controller's as a manufacturer's.
constexpr int kCentredNameAt = 36;
}  // namespace

std::string row_text(const RowFormat& f, const Event* e) {
  std::string row(kRowChars, ' ');
  if (e == nullptr || !is_event_kind(event_kind(e))) return row;
  const std::uint8_t k = event_kind(e);
  // The limit of 13 keeps column 13 blank between position and name, even when a large bar number
  // widens the text.
  put(row, 0, list_position_text(f, static_cast<std::int32_t>(event_time(e))), 13);
  put(row, 14, event_name(e));
  if (is_channel_kind(k)) {
    put(row, 22, fmt("%3d", (k & 0x0F) + 1));
    const int d1 = event_data1(e), d2 = event_data2(e);
    // Kinds up to 0xAF carry a note number in the first data byte. The four-character name starts
    // one column earlier than a number, so both end at column 29.
    if (k <= 0xAF)
      put(row, 26, note_name(d1));
    else
      put(row, 27, fmt("%3d", d1));
    if ((k & 0xF0) == 0x90 && d2 == 0)
      put(row, 31, "Off");
    else if ((k & 0xF0) != 0xC0 && (k & 0xF0) != 0xD0)
      put(row, 31, fmt("%3d", d2));
    if (is_note_start(e)) {
      const NoteStop ns = note_stop_of(const_cast<Event*>(e));
      // A note without a stop of its own has no length to measure.
      if (ns.open != 0 || event_kind(ns.stop) == EV_END)
        put(row, 35, "   Missing  ");
      else
        put(row, 35, length_text(f, static_cast<std::int32_t>(event_time(e)),
                                 static_cast<std::int32_t>(event_time(ns.stop) - event_time(e))));
    } else if ((k & 0xF0) == 0xB0) {
      if (const char* n = controller_name(d1)) put(row, kCentredNameAt, n, 12);
    } else if ((k & 0xF0) == 0xC0 && f.patches != nullptr) {
      const TrackParams& tp = track_of(const_cast<EngineState&>(f.s), f.ed.pattern, f.ed.track);
      // Only a port whose patch-name file was read has names to show.
      const int port = std::min<int>(tp.port, kPatchPorts - 1);
      if (!f.patches->ports[static_cast<std::size_t>(port)].text.empty())
        if (const char* n = program_name(*f.patches, port, d1)) put(row, 36, n, 13);
    }
    return row;
  }
  switch (k) {
    case EV_SYSEX: {
      const std::vector<std::uint8_t> bytes = sysex_bytes(e);
      // An end byte here means the message has no content, so neither a number nor a maker's name
      // is shown.
      if (bytes.size() > 1 && bytes[1] != kSysexEnd) {
        put(row, 27, fmt("%3d", bytes[1]));
        if (const char* n = manufacturer_name(bytes[1])) put(row, kCentredNameAt, n, 12);
      }
      if (bytes.size() > 2 && bytes[2] != kSysexEnd) put(row, 31, fmt("%3d", bytes[2]));
      break;
    }
    case EV_TEMPO:
      put(row, 27, fmt("%3d", event_data1_raw(e)));
      // Two digits with a leading zero: data bytes 120 and 5 show as "120" and "05".
      put(row, 32, fmt("%02d", event_data2_raw(e)));
      break;
    case EV_SIGNATURE:
      put(row, 27, fmt("%3d", signature_numerator(e)));
      put(row, 31, fmt("%3d", signature_denominator(e)));
      break;
    case EV_TEXT: {
      // Line breaks and tabs (a lyric's line ends) show as spaces: the row
      // is one line of fixed columns.
      std::string text = event_text(e);
      // The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative and
      // would be blanked too.
      for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
      put(row, 23, text, 27);
      break;
    }
    default: break;
  }
  return row;
}

ListRows list_rows(const EditorContext& c) {
  ListRows rows;
  const EditorState& ed = c.ed;
  if (ed.edit_cursor == nullptr) return rows;
  // The stored row may be out of range; the clamp keeps the cursor event inside the array.
  const int at = std::clamp(ed.cursor_row, 0, kListRows - 1);
  rows.events[static_cast<std::size_t>(at)] = ed.edit_cursor;
  Event* e = ed.edit_cursor;
  for (int r = at - 1; r >= 0; --r) {
    Event* before = previous_listed(c, e);
    // previous_listed returns the same event when nothing precedes it; the rows left above stay
    // null.
    if (before == e) break;
    rows.events[static_cast<std::size_t>(r)] = e = before;
  }
  e = ed.edit_cursor;
  // The test looks at the event placed last, so an end event can take a row itself but nothing is
  // sought after it.
  for (int r = at + 1; r < kListRows && event_kind(e) != EV_END; ++r) {
    Event* after = next_listed(c, e);
    if (after == e) break;
    rows.events[static_cast<std::size_t>(r)] = e = after;
  }
  return rows;
}

// Call this after edit_cursor has been moved: `moved` only shifts the row number, and the walk
// below starts from the new event.
void place_cursor_row(EditorContext& c, int moved) {
  EditorState& ed = c.ed;
  int row = std::clamp(ed.cursor_row + moved, 0, kListRows - 1);
  // No blank rows above while earlier events could fill them.
  int above = 0;
  // Counts the earlier listed events, stopping once there are enough to fill the rows above. With
  // a wanted row of 5 but only 2 events before the cursor, the cursor row becomes 2.
  for (Event* e = ed.edit_cursor; above < row; ++above) {
    Event* before = previous_listed(c, e);
    if (before == e) break;
    e = before;
  }
  ed.cursor_row = std::min(row, above);
}

}  // namespace qvx::editors
