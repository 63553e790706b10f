/*
 * Builds the songs that the file tests save and load, and provides the file helpers around them.
 * Event lists are made first, as plain vectors, and then handed to TestSong, which places them in
 * the song's pool as chains of blocks. build_rich_song() combines these steps: it fills tracks,
 * swaps in new tempo and signature chains, and then sets the arrangement, engine and settings
 * fields. Its values are computed from indexes, so two calls on fresh songs give the same content
 * and a mixed-up field or index tends to show.
 */
#include "song_builder.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "model/time_base.h"

namespace qvx::test {

// n counts slots: even ones are note-ons, odd ones the matching note-offs half a step later. With
// n = 4 the notes are 36 at start and 37 at start + step. An odd n ends on a note-on without its
// note-off.
std::vector<Event> note_run(int n, std::uint32_t start, std::uint32_t step) {
  std::vector<Event> out;
  for (int i = 0; i < n; ++i) {
    const auto t = start + static_cast<std::uint32_t>(i / 2) * step;
    // Pitches climb from 36 to 83 and start over after 48 notes. The velocity below stays between
    // 40 and 118, so no note-on has velocity 0, which MIDI reads as a note-off.
    const auto note = static_cast<std::uint8_t>(36 + (i / 2) % 48);
    out.push_back(i % 2 == 0 ? note_on(t, note, static_cast<std::uint8_t>(40 + i % 80)) : note_off(t + step / 2, note));
  }
  return out;
}

namespace {

// Each item is time, a, b. A tempo uses only a, so its b is a filler; a signature uses both.
std::vector<Event> meta_chain(std::uint8_t kind, const std::vector<std::array<int, 3>>& items) {
  std::vector<Event> out;
  for (const auto& [time, a, b] : items) {
    Event e{};
    if (kind == EV_TEMPO)
      write_tempo_event(&e, static_cast<std::uint32_t>(time), a);
    else
      write_signature_event(&e, static_cast<std::uint32_t>(time), a, b);
    out.push_back(e);
  }
  return out;
}

// Both pointers must move to the new chain, because the old ones lead to released slots.
// fill_chain() returns the block count through its second argument.
void replace_meta(TestSong& song, MetaChain& m, const std::vector<Event>& slots) {
  release_chain(song.pool(), m.first_event);
  std::uint16_t blocks = 0;
  Event* first = song.fill_chain(slots, blocks);
  m.first_event = first;
  m.current_event = first;
  m.block_count = blocks;
}

}  // namespace

// Expects a song whose tempo and signature chains already exist: two are released and refilled
// here, and the first event of signature_chain_a is overwritten in place.
void build_rich_song(TestSong& song, SongSettings& st) {
  EngineState& s = song.state();
  Pattern* patterns = s.track_params;

  for (int p = 0; p <= kParallelPattern; ++p) {
    set_padded_name(patterns[p].name, ("Pat " + std::to_string(p)).c_str());
    // One track of the first sixteen and one of the last eight in every pattern.
    const int low = p % 16;
    // Pattern 9, for example, fills tracks 9 and 17. From pattern 16 on, the low track starts over
    // at 0.
    const int high = 16 + p % 8;
    for (int t : {low, high}) {
      // Lengths differ by pattern and track: pattern 3 gets 15 slots on track 3 and 31 on track
      // 19. Odd tracks get an odd count and so end on an open note-on.
      std::vector<Event> slots = note_run(6 + 2 * p + t, static_cast<std::uint32_t>(kSongStart + 12 * t));
      song.fill_track(p, t, slots);
      TrackParams& tp = song.track(p, t);
      tp.velocity = static_cast<std::int8_t>(t - 12);
      tp.channel = static_cast<std::uint8_t>(t == 5 ? kKeepChannel : (t + p) % 16);
      tp.quantize = static_cast<std::uint8_t>(p % 2 == 0 ? 16 : 0);
      tp.mute = static_cast<std::uint8_t>(t % 2);
      tp.transpose = static_cast<std::int8_t>(p - 8);
      tp.compress = static_cast<std::int8_t>(p % 7 - 1);
      tp.loop_end = p == 3 ? 3839 : kNoLoop;
      // Runs from -60 on track 0 to 55 on track 23, which fits the signed byte.
      tp.delay = static_cast<std::int8_t>(t * 5 - 60);
      tp.port = static_cast<std::uint8_t>(t % 4);
      set_padded_name(tp.name, ("Trk" + std::to_string(p) + "/" + std::to_string(t)).c_str());
    }
  }

  // Pattern 1, track 2: messages with continuation slots, placed so that one
  // crosses from the first block into the second.
  std::vector<Event> messages = note_run(28, kSongStart);
  // The byte lists leave out the opening F0 and keep the closing F7. The 28 note slots before this
  // message leave three places in a block of 31.
  const std::vector<std::uint8_t> sysex = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x01, 0x02,
                                           0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0xF7};
  for (const Event& e : sysex_slots(kSongStart + 400, sysex)) messages.push_back(e);
  for (const Event& e : text_slots(kSongStart + 410, "A text that runs over several slots")) messages.push_back(e);
  for (const Event& e : text_slots(kSongStart + 420, "la-la", true)) messages.push_back(e);
  for (const Event& e : sysex_slots(kSongStart + 430, {0x7E, 0xF7})) messages.push_back(e);
  for (const Event& e : sysex_slots(kSongStart + 440, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xF7}))
    messages.push_back(e);
  // A program change and a pitch wheel with attribute-free bytes, a quantized note.
  messages.push_back(slot(0xC3, 17, 0, kSongStart + 500));
  // The low data byte comes first: 0x00 and 0x40 together are 8192, the wheel's centre.
  messages.push_back(slot(0xE3, 0x00, 0x40, kSongStart + 510));
  Event on = note_on(kSongStart + 520, 60);
  // The note-off below gets the same shift, so the pair stays 40 ticks apart.
  set_shift_on_note(&on, -7);
  Event off = note_off(kSongStart + 560, 60);
  set_shift_on_stop(&off, -7);
  messages.push_back(on);
  messages.push_back(off);
  // The loop above filled only tracks 1 and 17 of this pattern, so this adds a third track and
  // overwrites none of them.
  song.fill_track(1, 2, messages);

  // Pattern 2: a chain of exactly 31 events (one block) and one of 32 (two).
  song.fill_track(2, 9, note_run(31));
  song.fill_track(2, 10, note_run(32));

  replace_meta(song, s.tempo_play,
               meta_chain(EV_TEMPO, {{0, 9650, 0}, {kSongStart + 768, 14025, 0}, {kSongStart + 1536, 8000, 0}}));
  replace_meta(song, s.signature_chain_b,
               meta_chain(EV_SIGNATURE, {{kSongStart, 3, 4}, {kSongStart + 1728, 7, 8}, {kSongStart + 3072, 4, 4}}));
  write_signature_event(s.signature_chain_a.first_event, kSongStart, 6, 8);
  s.signature_track_on = 1;
  // Has to follow replace_meta(): the copy shares its events with signature_chain_b, and a copy
  // taken earlier would point into the released chain.
  s.signature_play = s.signature_chain_b;
  s.tempo_track_on = 1;
  s.tempo = 13350;

  ArrangementRow* arr = s.arrangement;
  for (int i = 0; i < kSongRows; ++i) {
    ArrangementRow& row = arr[i];
    // Steps of 5 modulo 16 give 0, 5, 10, 15, 4 and so on, reaching each of the 16 patterns before
    // repeating. pattern_tracks must be taken from the same pattern.
    row.pattern = static_cast<std::uint8_t>((i * 5) % 16);
    row.pattern_tracks = patterns[row.pattern].tracks;
    row.transpose = static_cast<std::int8_t>(i % 5 - 2);
    row.pickup = static_cast<std::int16_t>(i % 3 == 1 ? 96 : 0);
    // One bit per track: row 2 mutes tracks 2 and 23, giving 0x800004. The extra top bit on even
    // rows exercises the highest of the 24.
    row.muted_tracks = (1u << (i % 24)) | (i % 2 == 0 ? 0x800000u : 0u);
    set_row_name(row, i == 6 ? "Stop here" : ("Row " + std::to_string(i)).c_str());
  }
  s.song_row_index = 3;
  s.song_mode = 1;
  s.left_locator = kSongStart + 768;
  s.right_locator = kSongStart + 4 * 768;
  s.cycle_on = 1;
  s.thru_off_channel = 9;
  s.click_channel = 15;
  s.click_velocity = 99;
  s.click_note = 42;
  s.click_port = 2;
  s.filter_notes = 1;
  s.filter_controller[0] = 7;
  s.filter_controller[1] = 64;
  s.filter_pitch_bend = 1;
  s.filter_poly_pressure = 1;
  s.filter_channel_pressure = 0;
  s.filter_program = 1;
  s.filter_sysex = 1;
  s.remap_on = 1;
  s.remap_from = 3;
  s.remap_to = 11;
  // The port shifts the raster: port 0 marks channels 0, 3, 6, port 1 marks 2, 5, 8, so swapped
  // ports show.
  for (int port = 0; port < kPorts; ++port)
    for (int c = 0; c < kChannels; ++c) s.no_transpose[port][c] = static_cast<std::uint8_t>((c + port) % 3 == 0);

  st.sub_beat_ticks = 32;
  st.editor_snap = 1;
  st.value_button_up = 1;
  st.value_button_down = 0;
  for (int i = 0; i < kProgramSettingsBytes; ++i) st.program_settings[i] = static_cast<std::uint8_t>(0xA0 + i);
  const char pad[] = "Verse twice, then the bridge.\r\nCall Sam about the horns.";
  // sizeof counts the closing zero, so the text is terminated in the pad; the bytes behind it stay
  // as they were.
  std::memcpy(st.note_pad.data(), pad, sizeof pad);
  st.quantize_strength = 80;
  st.quantize_swing = -3;
  for (int port = 0; port < kPorts; ++port)
    for (int i = 0; i < kMixerDefinitionBytes; ++i)
      st.mixer_definitions[port][i] = static_cast<std::uint8_t>(port * 31 + i);
  st.editor_view = {3, 1, 7, 16, 12};
  st.grid_zoom_percent = 55;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Earlier content is dropped even when the new bytes are fewer; an empty vector leaves an empty
// file.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The process id keeps test programs running side by side apart. Within one process the same name
// gives the same folder, and asking again empties it.
std::string temp_folder(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("qvx_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace qvx::test
