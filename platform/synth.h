#pragma once
// The built-in General MIDI synth: FluidSynth playing a SoundFont. The
// engine's sending thread posts messages with their delivery times into
// lock-free rings (platform/spsc_ring.h) and never calls FluidSynth; one
// rendering thread (the audio callback) takes them out and applies each at
// the frame its time names while it renders. After `create`, only that
// rendering thread touches FluidSynth.
//
// As the MIDI outputs do: kSendNow goes at the start of the next block,
// ahead of what is not due yet; kSendInOrder at once but after everything
// handed over before; a dated message at its time, never before one handed
// over before it. FluidSynth starts and changes voices only on its own grid
// of 64-frame blocks, so a message lands on the block boundary nearest its
// frame (at most 32 frames early or late).
//
// Offline (a render faster than real time) the program thread takes the
// messages off the rings instead (schedule), span by span, and hands each
// to the synth's parts: several FluidSynth instances with the same
// SoundFont (whose samples FluidSynth loads once for all), each playing the
// notes of its own channels and taking every other message, so that each
// holds the state of all 64 channels. The parts render on threads of their
// own, up to kSynthChunksAhead chunks ahead of the sound taken back
// (next_chunk), which is their sum, added in part order: the same bytes for
// any number of threads. Reverb and chorus are linear, so the parts' sum is
// the sound of one instance up to float rounding, but for the first block
// of some voices: FluidSynth ramps a new voice's gains from those of the
// voice its slot held before, and the slots' histories differ.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi_service.h"
#include "platform/spsc_ring.h"

namespace qvx::platform {

inline constexpr const char* kSynthName = "Quorvel Synth";
inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr std::uint32_t kSynthBlock = 64;
// The sample rates FluidSynth plays at.
inline constexpr std::uint32_t kSynthMinRate = 8000;
inline constexpr std::uint32_t kSynthMaxRate = 96000;
// Each port that opens the synth plays its own 16 channels of it.
inline constexpr int kSynthGroups = 4;

// The SoundFont the synth loads when the program names none:
// QUORVEL_SOUNDFONT, else Debian's General MIDI SoundFont. Program thread.
[[nodiscard]] std::string default_soundfont_path();
// Empty when `path` is a readable SoundFont (.sf2 or .sf3) by its header;
// otherwise a sentence saying what is wrong. Program thread.
[[nodiscard]] std::string soundfont_problem(const std::string& path);

// Where a block of frames lies on the engine's clock: the block's frame
// `origin_frame` (counted from the block's first frame, may be negative)
// falls at `origin_us`.
struct FrameClock {
  std::uint64_t origin_us = 0;
  std::int64_t origin_frame = 0;
  std::uint32_t rate = 48000;

  // The frame of the block (negative when before it) at which a message due
  // at `due` is to sound, rounded to the nearest frame.
  [[nodiscard]] std::int64_t frame_at(DueTime due) const noexcept {
    const std::int64_t us = static_cast<std::int64_t>(due - origin_us);
    const std::int64_t scaled = us * static_cast<std::int64_t>(rate);
    const std::int64_t frames = scaled >= 0 ? (scaled + 500000) / 1000000 : -((-scaled + 500000) / 1000000);
    return origin_frame + frames;
  }
};

// Offline: the most parts; the sound comes back in chunks of kSynthChunk
// frames (64 blocks), and a part renders at most kSynthChunksAhead chunks
// ahead of the one taken last.
inline constexpr int kSynthMaxParts = 16;
inline constexpr std::uint32_t kSynthChunk = 4096;
inline constexpr std::uint32_t kSynthChunksAhead = 16;

// Offline: the part (0 to parts - 1) that plays the notes of the synth's
// channel `channel` (0 to 63): the channels dealt out in turn.
[[nodiscard]] constexpr int synth_part_of(int channel, int parts) noexcept { return channel % parts; }

struct SynthConfig {
  std::string soundfont;
  std::uint32_t sample_rate = 48000;
  // Real time: keep the samples in memory, so that no note waits for a page.
  bool lock_memory = true;
  // Rendered through schedule and next_chunk instead of render, in `parts`
  // parts (1 to kSynthMaxParts) on up to `threads` threads at once (at
  // most one a part).
  bool offline = false;
  int parts = 1;
  int threads = 1;
};

// Offline: frames of the sound, valid until the next call that gives one.
struct SynthChunk {
  const float* left = nullptr;
  const float* right = nullptr;
  std::uint32_t frames = 0;
};

class Synth {
 public:
  // Program thread. Loads the SoundFont; nullptr with `error` set when the
  // rate is outside what the synth plays or the SoundFont does not load.
  [[nodiscard]] static std::unique_ptr<Synth> create(const SynthConfig& config, std::string& error);
  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  std::uint32_t sample_rate() const noexcept { return rate_; }

  // The engine's sending thread (one at a time): no allocation, no locks,
  // no FluidSynth. False when the ring is full (the message is lost and
  // counted). `group` is the port's channel group, 0 to kSynthGroups - 1.
  bool post_short(int group, std::uint32_t message, DueTime due) noexcept;
  // A system-exclusive message, or one part of it (the parts of one message
  // follow each other; the synth joins them); at most kMaxLong bytes.
  bool post_long(const std::uint8_t* bytes, std::uint32_t n, DueTime due) noexcept;
  static constexpr std::uint32_t kMaxLong = 4096;
  // Any thread: messages refused so far for want of room.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  // Rendering thread: no allocation, no locks. Renders `frames` frames into
  // the two buffers and applies, in order, every waiting message due before
  // the block's end (kSendNow and past ones at its start). Later ones wait.
  // Not for an offline synth.
  void render(float* left, float* right, std::uint32_t frames, const FrameClock& clock) noexcept;

  // Offline, program thread: takes every waiting message due before the end
  // of the next `frames` frames off the rings, at the frame render() would
  // apply it, and hands it to its parts, which may then render these frames.
  void schedule(std::uint32_t frames, const FrameClock& clock);
  // Offline, program thread: the next kSynthChunk frames of the sound (the
  // last ones fewer, after end_schedule). False when they are not all
  // scheduled yet, or not all rendered yet and `wait` is false; otherwise
  // waits until the parts have rendered them.
  [[nodiscard]] bool next_chunk(SynthChunk& chunk, bool wait);
  // Offline, program thread: nothing more will be scheduled (and nothing
  // may be after this), so the last chunk may be short.
  void end_schedule();
  int parts() const noexcept { return parts_; }
  // Offline: the threads the parts render on.
  int threads() const noexcept;

  // The rendering thread, or another while no render runs: drops every
  // waiting message (counted as refused) and cuts every voice. For an audio
  // device that comes back: what was sent while it was away is late, and
  // what sounded when it went would otherwise ring on.
  void silence() noexcept;

  // Any thread: frames rendered (offline: scheduled) since the synth was
  // made, as of the last finished render or schedule call.
  std::uint64_t frames_rendered() const noexcept { return frames_out_.load(std::memory_order_relaxed); }

  struct Fluid;
  struct Offline;

 private:
  Synth();
  bool post(const std::uint8_t* record, std::uint32_t n, DueTime due) noexcept;
  // The rings' messages due in the next `frames` frames, in order: `write`
  // is given the spans between them (offset from the first frame, length),
  // `apply` each message, with frame_ at its frame.
  template <class Write, class Apply>
  void walk(std::uint32_t frames, const FrameClock& clock, Write&& write, Apply&& apply);
  void apply(SpscRing& ring, const SpscRing::Header& h) noexcept;
  // Offline: the message, for its parts.
  void route(SpscRing& ring, const SpscRing::Header& h);
  // Joins system-exclusive parts; `deliver` gets each whole message.
  template <class Deliver>
  void feed_sysex(const std::uint8_t* bytes, std::uint32_t n, Deliver&& deliver);
  void write(float* left, float* right, std::uint32_t offset, std::uint32_t frames) noexcept;
  // Offline: what a part's thread does until the synth goes.
  void work();
  // Offline: hands the scheduled messages over, and with them the frames.
  void publish(bool last);

  // The real-time synth is part 0 alone.
  Fluid* fluid_[kSynthMaxParts] = {};
  int parts_ = 1;
  std::unique_ptr<Offline> offline_;
  std::uint32_t rate_ = 0;
  std::uint64_t frame_ = 0;  // rendering thread (offline: program thread)
  std::atomic<std::uint64_t> frames_out_{0};
  // Records: the channel group (or kLongRecord) and the message's bytes.
  static constexpr std::uint8_t kLongRecord = 0xFF;
  SpscRing timed_{1u << 18};
  SpscRing now_{1u << 16};
  // Sending thread: the latest time handed over, so that order is kept; the
  // record of a long message being built.
  std::uint64_t last_time_ = 0;
  std::uint8_t long_record_[kMaxLong + 1] = {};
  std::atomic<std::uint64_t> dropped_{0};
  // A system-exclusive message being joined from its parts (rendering
  // thread, offline the program thread).
  static constexpr std::uint32_t kSysexMax = 4096;
  std::uint8_t record_[kMaxLong + 1] = {};
  std::uint8_t sysex_[kSysexMax] = {};
  std::uint32_t sysex_length_ = 0;
  bool sysex_open_ = false;
  bool sysex_lost_ = false;  // longer than kSysexMax: dropped at its end
};

}  // namespace qvx::platform
