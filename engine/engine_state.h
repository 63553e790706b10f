#pragma once
// EngineState: the one record that the program and the engine library share.
//
// The engine library owns the single instance (GET_POINTER_TO_DLL_DATA); both
// deliverables include this header, so they agree on the layout.
//
// Threads: fields the other side may read while one side writes are
// Relaxed<T>. Hand-over points use release / acquire: request bytes (the
// program stores 1 with release, the engine clears with release after
// serving, the program waits with acquire), `stopped`, `capture_on` and each
// track's `has_data`. Positions, cursors, track clocks and cycle saves are
// written by the program only while the engine is halted (see halt protocol
// in engine/halt.h) and by the engine only while it runs. Plain fields
// belong to one side only (E = engine, M = program).

#include <cstdint>
#include <vector>

#include "model/event.h"
#include "model/pool.h"
#include "model/relaxed.h"
#include "model/song_tables.h"
#include "model/time_base.h"
#include "platform/midi_service.h"
#include "platform/timer_service.h"
#include "platform/transport_link.h"

namespace qvx {

using platform::MidiHeader;

inline constexpr int kPorts = 4;
inline constexpr int kChannels = 16;
inline constexpr int kPlaySets = 3;
inline constexpr int kInputBuffers = 16;
inline constexpr int kInputBufferBytes = 2048;
inline constexpr int kOutputBufferBytes = 1024;
inline constexpr std::uint32_t kDefaultTickIncrement = 3145;  // 120 BPM
inline constexpr int kDeviceNameBytes = 128;
inline constexpr int kDeviceReasonBytes = 512;

class EngineMessages;  // engine -> program message queue (engine/messages.h)

// The devices a program wants the ports and the input on, by name; null or
// "" leaves that one as it is.
struct WantedDevices {
  const char* out[kPorts] = {};
  const char* in = nullptr;
};
// What binding by name did: bit p for port p, bit 4 (kInputMissingBit) for
// the input.
struct DeviceBinding {
  bool paused = true;           // false: the engine did not hold still, nothing changed
  std::uint8_t rebound = 0;     // now on the device of the name wanted
  std::uint8_t not_here = 0;    // no device of that name is listed: left as it was
  std::uint8_t not_opened = 0;  // listed, but it did not open: left as it was
};
// The engine's way for the program to bind ports and the input to other
// devices while it runs: the device of the name wanted is opened as the
// start opens one, and a port changes over only once its new device opened
// (the one input closes first, and opens again when the new one fails).
class DeviceBinder {
 public:
  // Program thread, with the transport stopped or playing. A port already
  // on a device of that name (the same device under other ALSA numbers
  // too) stays as it is, also while its device is missing. Playback halts
  // around a change and goes on after it; the sounding notes and thru
  // notes are released first, so none hangs on the device left. When this
  // returns, `devices_missing` speaks of the new devices.
  virtual DeviceBinding bind_by_name(const WantedDevices& wanted) = 0;
  // Program thread: the MIDI system's devices as listed now, in choice
  // order (device k is choice k + 1); none is opened to find out.
  virtual void list_devices(std::vector<platform::DeviceInfo>& outputs,
                            std::vector<platform::DeviceInfo>& inputs) = 0;
  // Program thread: every port and the input to the device named, as a
  // setup dialog's OK sets them all; null or "" = no device. A port whose
  // device changes leaves its old one; one that is not listed or does not
  // open is left without a device (`not_here`, `not_opened`; the reason in
  // `out_refused`). A running playback halts around a change of an open
  // port, with every note released and every channel reset on the devices
  // left, and goes on afterwards.
  virtual DeviceBinding set_devices(const WantedDevices& chosen) = 0;
  // Program thread: as MidiService::device_changes (true where the MIDI
  // system tells of ports that appear, with the count told so far).
  virtual bool device_changes(std::uint32_t& count) = 0;

 protected:
  ~DeviceBinder() = default;
};

// One entry of a device capability table; entry 0 is "No device".
struct DeviceCaps {
  std::uint16_t manufacturer = 0;
  std::uint16_t product = 0;
  std::uint32_t driver_version = 0;
  char name[32] = {};
};

// Per-port controller memory and mixer settings of the 16 channels.
struct MixerMemory {
  struct Triple {
    Relaxed<std::int16_t> sent[kChannels];
    Relaxed<std::int16_t> shown[kChannels];
    Relaxed<std::int16_t> pending[kChannels];  // -1 = nothing to send
  };
  Triple fader, pan, reverb, chorus, program, bank;
  Relaxed<std::int16_t> solo_active{0};
  Relaxed<std::int16_t> solo[kChannels];
  Relaxed<std::int16_t> mute[kChannels];
  Relaxed<std::int16_t> group[kChannels];
  Relaxed<std::int16_t> group_offset[kChannels];
  Relaxed<std::int16_t> fader_seen{0};
};

struct NoteSeen {
  Relaxed<std::int16_t> note_out[kChannels];  // engine sets when a note on went out
  Relaxed<std::int16_t> lamp[kChannels];       // mixer window
  Relaxed<std::uint32_t> lamp_off_time[kChannels];
};

struct ChaseItem {
  std::int32_t position = -1;  // -1 = no value found
  std::uint8_t status = 0;
  std::uint8_t value = 0;
};
inline constexpr int kChaseItems = 9;  // program, bank MSB, bank LSB, volume, reverb, chorus, pan, expression, sustain

// The track clocks and play cursors of one play set at the left locator.
struct CycleTrackSave {
  Relaxed<std::int32_t> clock[kTracks];
  Relaxed<Event*> cursor[kTracks];
};

// A play set's sounding-notes list of one track (engine/scheduler).
struct HangingList {
  std::uint8_t* end = nullptr;
  std::uint8_t* start = nullptr;
};

struct EngineState {
  // --- timer and host link ---
  Relaxed<EngineMessages*> main_window{nullptr};  // M->E: where posted messages go
  Relaxed<std::uint16_t> timer_id{0};
  Relaxed<std::uint16_t> timer_period{0};
  Relaxed<std::uint16_t> timer_interval{0};
  Relaxed<std::uint16_t> timer_caps[2];

  // --- MIDI devices ---
  Relaxed<std::uint16_t> out_handle[kPorts];
  MidiHeader* out_sysex_header[kPorts] = {};
  Relaxed<std::uint16_t> in_handle{0};
  MidiHeader* in_sysex_header[kInputBuffers] = {};
  Relaxed<std::uint16_t> in_sysex_done_mask{0};
  std::uint16_t in_sysex_aux = 0;
  Relaxed<std::int16_t> out_device_choice[kPorts];
  Relaxed<std::int16_t> in_device_choice{0};
  Relaxed<DeviceCaps*> in_caps_table{nullptr};
  Relaxed<std::uint16_t> in_caps_count{0};
  Relaxed<DeviceCaps*> out_caps_table{nullptr};
  Relaxed<std::uint16_t> out_caps_count{0};
  Relaxed<std::int16_t> out_mapper_present{0};
  Relaxed<std::int16_t> in_mapper_present{0};
  Relaxed<std::int16_t> device_warning{0};

  // --- memory: segments_available, segments_requested and the free list ---
  PoolState pool;

  // --- clock output ---
  Relaxed<std::int8_t> clock_out_phase{0};
  Relaxed<std::int8_t> clock_out_shift{0};

  // --- mixer and controller memory ---
  Relaxed<std::uint8_t> mixer_cc_numbers[6];
  MixerMemory mixer_memory[kPorts];
  Relaxed<std::int16_t> mixer_pending_port{0};
  Relaxed<std::uint16_t> mixer_changed_mask{0};
  NoteSeen note_seen[kPorts];

  // --- song context ---
  Relaxed<std::int16_t> current_track{0};
  Relaxed<std::int16_t> record_pattern{0};
  Relaxed<std::int16_t> current_pattern{0};
  Relaxed<std::int16_t> arrange_view{0};
  Relaxed<Pattern*> track_params{nullptr};
  Relaxed<ArrangementRow*> arrangement{nullptr};
  Relaxed<ArrangementRow*> song_row{nullptr};
  Relaxed<ArrangementRow*> parallel_row{nullptr};
  Relaxed<ArrangementRow*> takes_row{nullptr};
  Relaxed<ArrangementRow*> cycle_song_row{nullptr};
  Relaxed<ArrangementRow*> cycle_parallel_row{nullptr};

  // --- transport and clock ---
  Relaxed<std::int16_t> stopped{0};
  Relaxed<std::int32_t> song_position{0};
  Relaxed<std::int32_t> target_position{0};
  // The position in 2^-44 tick (model/time_base.h: clock_at, clock_ticks):
  // the high 32 bits are the 1/4096 tick of the format, the low 32 bits a
  // fraction that keeps the tempo exact.
  Relaxed<std::uint64_t> clock_accumulator{0};
  Relaxed<std::uint32_t> tick_increment{0};           // added every 2 ms, in 1/4096 tick
  Relaxed<std::uint32_t> tick_increment_fraction{0};  // and its fraction, in 2^-32 of that

  // --- step input ---
  // The program moves it on; the collector reads it at a chord's first key.
  Relaxed<std::int32_t> step_position{0};
  Relaxed<std::uint8_t> step_input{0};
  Relaxed<std::int16_t> step_chord_state[10];
  std::uint8_t step_chord[50][6] = {};

  // --- chase ---
  ChaseItem chase_table[kPorts][kChannels][kChaseItems];
  Relaxed<std::uint8_t> chase_request{0};

  // --- punch and capture start ---
  Relaxed<std::uint8_t> auto_punch{0};
  std::uint8_t saved_track_mute = 0;
  Relaxed<std::int16_t> punch_state{0};
  std::int16_t saved_track = 0;
  Relaxed<std::int16_t> capture_started{0};
  std::int16_t record_aux[3] = {};

  // --- meta tracks ---
  MetaChain signature_chain_a;
  MetaChain signature_chain_b;
  MetaChain signature_play;
  MetaChain tempo_play;

  // --- play sets ---
  Relaxed<std::uint8_t> track_enable[kPlaySets][kTracks];
  Relaxed<std::uint8_t> no_transpose[kPorts][kChannels];
  std::uint16_t bit16[16] = {};
  std::uint32_t bit32[32] = {};
  std::uint8_t* thru_notes_end = nullptr;
  std::uint8_t* thru_notes_start = nullptr;
  Relaxed<std::int16_t> sync_locate_posted{0};
  Relaxed<std::int16_t> thru_port{0};
  Relaxed<std::int32_t> record_offset{0};
  Relaxed<std::int32_t> left_locator{0};
  Relaxed<std::int32_t> right_locator{0};
  Relaxed<std::uint8_t> cycle_jumped{0};
  Relaxed<std::uint8_t> tempo_track_on{0};
  Relaxed<std::int16_t> tempo{0};
  Relaxed<std::int16_t> ext_tempo{0};
  Relaxed<std::int8_t> ext_clock_credit{0};
  Relaxed<std::int16_t> song_pattern{0};
  Relaxed<std::uint8_t> song_pattern_b{0};
  Relaxed<std::uint8_t> song_row_index{0};
  Relaxed<std::uint8_t> mixer_row_index{0};
  Relaxed<std::uint8_t> song_end_reached{0};
  Relaxed<std::uint8_t> takes_play{0};
  Relaxed<std::uint8_t> internal_record_port{0};
  Relaxed<std::int16_t> record_armed{0};
  Relaxed<std::int32_t> clock_out_hold{0};
  std::int32_t sync_aux = 0;
  Relaxed<std::uint8_t> clock_out_on{0};
  Relaxed<std::uint8_t> ext_sync{0};
  Relaxed<std::uint8_t> clock_out_port[kPorts];
  Relaxed<std::uint8_t> cycle_on{0};
  Relaxed<std::int16_t> signature_track_on{0};
  Relaxed<std::int16_t> record_parallel{0};
  HangingList hanging_lists[kPlaySets][kTracks];
  Relaxed<std::int32_t> track_clock[kPlaySets][kTracks];
  CycleTrackSave cycle_track_save[2];  // play sets 1 and 2

  // --- sysex input counters ---
  Relaxed<std::int32_t> sysex_bytes_in{0};
  Relaxed<std::int16_t> sysex_count{0};
  Relaxed<std::int16_t> sysex_open{0};
  std::uint8_t* sysex_ring = nullptr;
  std::uint8_t* in_queue = nullptr;

  // --- cycle takes, modes and notifications ---
  Relaxed<std::uint16_t> takes_mask{0};
  Relaxed<std::uint8_t> takes_full{0};
  Relaxed<std::uint8_t> song_mode{0};
  Relaxed<std::uint8_t> position_overflow{0};
  std::uint8_t running_status_on = 0;
  std::uint8_t startup_marker = 0;
  Relaxed<std::uint8_t> take_index{0};
  Relaxed<std::uint8_t> track_activity[kTracks];
  Relaxed<std::uint8_t> track_level[kTracks];

  // --- requests: the program sets, the engine serves and clears ---
  Relaxed<std::uint8_t> req_release_all{0};
  Relaxed<std::uint8_t> req_release_track{0};
  Relaxed<std::uint8_t> req_release_set{0};
  Relaxed<std::uint8_t> req_release_index{0};
  Relaxed<std::uint8_t> req_release_thru{0};
  // Release the notes of tracks whose values changed since their notes
  // started, or that may no longer sound; notes started since sound on.
  Relaxed<std::uint8_t> req_release_changed{0};
  Relaxed<std::uint8_t> req_all_notes_off{0};
  Relaxed<std::uint8_t> req_reset{0};
  Relaxed<std::uint8_t> req_full_volume{0};

  // --- capture and thru ---
  Relaxed<Event*> capture_ptr{nullptr};
  Relaxed<std::uint8_t> capture_on{0};
  Relaxed<std::uint8_t> capture_on_clock{0};
  Relaxed<std::uint8_t> captured_any{0};
  std::uint8_t captured_since_jump = 0;
  Relaxed<std::uint8_t> capture_ok{0};
  Relaxed<std::uint8_t> thru_channel{0};
  Relaxed<std::int8_t> thru_transpose{0};
  Relaxed<std::int8_t> thru_velocity{0};
  Relaxed<std::int8_t> thru_compress{0};
  Relaxed<std::uint8_t> thru_on{0};
  Relaxed<std::uint8_t> remap_on{0};
  Relaxed<std::uint8_t> remap_from{0};
  Relaxed<std::uint8_t> remap_to{0};
  std::uint8_t transport_aux = 0;
  Relaxed<std::uint8_t> ext_start_seen{0};
  Relaxed<std::uint8_t> ext_stop_seen{0};
  Relaxed<std::uint8_t> ext_continue_seen{0};
  Relaxed<std::uint8_t> filter_sysex{0};
  Relaxed<std::uint8_t> thru_off_channel{0};  // 255 = never
  Relaxed<std::uint8_t> filter_program{0};
  Relaxed<std::uint8_t> filter_notes{0};
  Relaxed<std::uint8_t> filter_controller[2];
  Relaxed<std::uint8_t> filter_channel_pressure{0};
  Relaxed<std::uint8_t> filter_poly_pressure{0};
  Relaxed<std::uint8_t> filter_pitch_bend{0};

  // --- immediate send ---
  Relaxed<std::uint8_t> send_request{0};
  Relaxed<std::uint8_t> send_message[3];
  Relaxed<std::uint8_t> send_port{0};
  Relaxed<std::uint8_t> send_done{0};
  std::uint8_t* spare_buffer = nullptr;

  // --- bar counters and click ---
  Relaxed<std::int16_t> beats_per_bar{0};
  Relaxed<std::int16_t> beat_in_bar{0};
  Relaxed<std::int16_t> ticks_per_beat{0};
  Relaxed<std::int16_t> tick_in_beat{0};
  Relaxed<std::uint8_t> click_now{0};
  Relaxed<std::uint8_t> click_always{0};
  Relaxed<std::uint8_t> click_on{0};
  Relaxed<std::uint8_t> click_channel{0};
  Relaxed<std::uint8_t> click_note{0};
  Relaxed<std::uint8_t> click_velocity{0};
  Relaxed<std::uint8_t> click_port{0};
  Relaxed<std::uint8_t> in_level{0};
  Relaxed<std::uint8_t> in_activity{0};

  // --- engine working values and output bookkeeping ---
  std::uint8_t engine_scratch[12] = {};
  std::uint8_t last_status[kPorts] = {};
  std::uint8_t status_changed = 0;
  Relaxed<std::uint8_t> long_out_done{0};
  Relaxed<std::int16_t> sysex_in_progress{0};
  Relaxed<std::uint32_t> next_step_time{0};

  // --- additions of this implementation ---
  // A start placed on the JACK server's frame clock (the program's JACK
  // transport thread, or the program, writes both before it clears
  // `stopped`): with `start_at_pending` set, the tick the engine starts at
  // falls due `start_delay_us` after server frame `start_at_frame`; the
  // engine clears the flag at its first step. Without a frame clock the
  // start is at that step, as any start.
  Relaxed<std::uint32_t> start_at_frame{0};
  Relaxed<std::uint8_t> start_at_pending{0};
  // The callbacks' shared busy flag, taken with compare-and-swap. The program
  // waits for it to fall after setting `stopped` or clearing a `has_data`.
  Relaxed<std::uint8_t> engine_busy{0};
  // E sets when it posts a locate for external sync (1027), M clears once it
  // has located: the first clock does not start playback before that.
  Relaxed<std::uint8_t> sync_locate_pending{0};
  // M->E: where the song's time comes from (SyncSource, engine/sync_source.h).
  Relaxed<std::uint8_t> sync_source{0};
  // E->M while following the JACK transport (kFollow...): it stands, it
  // waits for us at a start or a locate, or it rolls and we play with it.
  Relaxed<std::uint8_t> follow_state{0};
  // E->M with a 1027 kLocateAtFrame: the transport frame to locate to and
  // the server's sample rate. M->E before it clears `sync_locate_pending`:
  // the frame it located for, the tick there and the frames the transport
  // stands past that tick.
  Relaxed<std::uint64_t> follow_locate_frame{0};
  Relaxed<std::uint32_t> follow_locate_rate{0};
  Relaxed<std::uint64_t> follow_located_frame{0};
  Relaxed<std::int32_t> follow_located_tick{0};
  Relaxed<std::int64_t> follow_located_offset{0};
  // E->M from the start to the cleanup: the transport shared with other
  // clients of the MIDI system (JACK's), null where there is none.
  platform::TransportLink* transport_link = nullptr;
  // M only: called instead of sleeping while the program waits for the
  // engine, so that a manual-clock test can run the engine meanwhile.
  void (*wait_pump)(EngineState&) = nullptr;
  // M->E, before INIT_FUNC_IN_DLL: the MIDI system the engine library's
  // service talks to, 1 + platform::MidiApi; 0 = QUORVEL_MIDI_API, else ALSA.
  Relaxed<std::uint8_t> midi_api{0};
  // M->E: the fixed time in microseconds by which every message of a tick
  // reaches its device after the tick fell due (0: the timer interval + 2 ms,
  // the longest a tick can wait for the step that sends it).
  Relaxed<std::uint32_t> output_latency_us{0};
  // E->M: bit p set while port p's device is missing (unplugged, its JACK
  // client gone); bit 4 the same for the input. The service reopens a
  // device by its name when it comes back.
  Relaxed<std::uint8_t> devices_missing{0};
  // E->M, at the cleanup: the MIDI messages the service dropped while it
  // ran (a full queue, a missing device, a stopped server). 0 from the start.
  Relaxed<std::uint64_t> messages_dropped{0};
  // E->M: the tempo the tempo track sets (hundredths of a beat per minute),
  // written at each tempo change and locate while `tempo_track_on`; `tempo`
  // stays the song's own tempo, which comes back when the track is off.
  Relaxed<std::int16_t> track_tempo{0};
  // M->E before the start, E->M after it: the full name of the device each
  // port and the input is bound to ("" = by its number only). A name wins
  // over the number: the start opens the device of that name wherever the
  // list now shows it; `device_binder` moves a port to another name later.
  char out_device_name[kPorts][kDeviceNameBytes] = {};
  char in_device_name[kDeviceNameBytes] = {};
  // E->M after the start: for each port whose chosen device did not open,
  // the device's full name and why, where the MIDI service says (the
  // built-in synth's SoundFont or audio device); both "" otherwise.
  struct DeviceRefusal {
    char name[kDeviceNameBytes] = {};
    char reason[kDeviceReasonBytes] = {};
  };
  DeviceRefusal out_refused[kPorts] = {};
  // E->M after the start: the same for the input.
  DeviceRefusal in_refused = {};
  // M->E, before INIT_FUNC_IN_DLL: the SoundFont of the built-in synth (the
  // program keeps the text); null = QUORVEL_SOUNDFONT, else Debian's.
  const char* soundfont = nullptr;
  // M->E, before INIT_FUNC_IN_DLL: services the program brings for the
  // engine to run on instead of the library's own, both or neither (qvx
  // render: the manual clock and the synth it renders). They outlive
  // CLEANUP_FUNC_IN_DLL.
  platform::MidiService* own_midi = nullptr;
  platform::TimerService* own_timer = nullptr;
  // E->M from the start to the cleanup (null otherwise, and for a song
  // model without an engine): binds ports and the input to devices by name
  // (a song's devices on its load). Program thread only.
  DeviceBinder* device_binder = nullptr;
};

inline constexpr std::uint8_t kInputMissingBit = 1u << kPorts;

// EngineState::follow_state.
inline constexpr std::uint8_t kFollowStands = 0;
inline constexpr std::uint8_t kFollowLocating = 1;
inline constexpr std::uint8_t kFollowRolling = 2;

// The clock's advance per step, whole part and fraction together.
inline std::uint64_t clock_increment(const EngineState& s) noexcept {
  return (static_cast<std::uint64_t>(s.tick_increment.load()) << 32) | s.tick_increment_fraction.load();
}
inline void set_clock_increment(EngineState& s, std::uint64_t increment) noexcept {
  s.tick_increment = static_cast<std::uint32_t>(increment >> 32);
  s.tick_increment_fraction = static_cast<std::uint32_t>(increment);
}
// How long after the frame of a placed start its first tick falls due: the
// longest a start can wait for the timer's next step (the timer interval)
// and the step itself, so that the tick is never due before its step runs.
inline std::uint32_t start_delay_us(const EngineState& s) noexcept {
  return (static_cast<std::uint32_t>(s.timer_interval) + 2u) * 1000u;
}
// The output latency in force (the setting, or its default).
inline std::uint32_t output_latency_us(const EngineState& s) noexcept {
  const std::uint32_t set = s.output_latency_us;
  return set != 0 ? set : (static_cast<std::uint32_t>(s.timer_interval) + 2u) * 1000u;
}

// The engine's start values. Every other field keeps what it holds: zero in
// a new record, or what the program set before the start (pool units, timer
// interval, fader controller, click).
void set_start_values(EngineState& s) noexcept;

inline Pattern& pattern_of(EngineState& s, int pattern) noexcept { return s.track_params.load()[pattern]; }
inline TrackParams& track_of(EngineState& s, int pattern, int track) noexcept {
  return s.track_params.load()[pattern].tracks[track];
}

}  // namespace qvx
