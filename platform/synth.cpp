#include "platform/synth.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvx::platform {
namespace {

// FluidSynth would print its warnings (a preset missing for a bank, say) on
// stderr, also from the audio thread; our callers report what matters.
void silent_log(int, const char*, void*) {}
// FluidSynth's loader for other formats (through libinstpatch) complains
// through GLib about a file it cannot read, too.
void silent_glib(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void silence_fluidsynth() noexcept {
  static const bool done = [] {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, &silent_log, nullptr);
    return true;
  }();
  (void)done;
}

constexpr int kChannelsPerGroup = 16;
constexpr int kDrumChannel = 9;

}  // namespace

std::string default_soundfont_path() {
  if (const char* env = std::getenv("QUORVEL_SOUNDFONT"); env != nullptr && *env != '\0') return env;
  return kDefaultSoundFont;
}

std::string soundfont_problem(const std::string& path) {
  if (path.empty()) return "no SoundFont is named";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "no SoundFont at " + path;
    return "cannot read the SoundFont " + path + ": " + std::strerror(errno);
  }
  unsigned char head[12] = {};
  const ssize_t got = read(fd, head, sizeof head);
  const int read_errno = errno;
  close(fd);
  if (got < 0) return "cannot read the SoundFont " + path + ": " + std::strerror(read_errno);
  // A SoundFont, version 2 or 3, is a RIFF file of form "sfbk".
  if (got != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
    return path + " is not a SoundFont (.sf2 or .sf3)";
  return {};
}

struct Synth::Fluid {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  ~Fluid() {
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }
};

std::unique_ptr<Synth> Synth::create(const SynthConfig& config, std::string& error) {
  silence_fluidsynth();
  if (config.sample_rate < kSynthMinRate || config.sample_rate > kSynthMaxRate) {
    error = "the synth plays at 8000 to 96000 Hz, not at " + std::to_string(config.sample_rate) + " Hz";
    return nullptr;
  }
  if (std::string problem = soundfont_problem(config.soundfont); !problem.empty()) {
    error = std::move(problem);
    return nullptr;
  }
  std::unique_ptr<Synth> s(new Synth());
  auto fluid = std::make_unique<Fluid>();
  fluid->settings = new_fluid_settings();
  if (fluid->settings == nullptr) {
    error = "the synth cannot start (out of memory)";
    return nullptr;
  }
  fluid_settings_t* st = fluid->settings;
  fluid_settings_setnum(st, "synth.sample-rate", config.sample_rate);
  // One thread renders and calls the synth; FluidSynth's own lock is not needed.
  fluid_settings_setint(st, "synth.threadsafe-api", 0);
  fluid_settings_setint(st, "synth.cpu-cores", 1);
  fluid_settings_setint(st, "synth.lock-memory", config.lock_memory ? 1 : 0);
  fluid_settings_setint(st, "synth.dynamic-sample-loading", 0);
  fluid_settings_setint(st, "synth.midi-channels", kSynthGroups * kChannelsPerGroup);
  fluid->synth = new_fluid_synth(st);
  if (fluid->synth == nullptr) {
    error = "the synth cannot start at " + std::to_string(config.sample_rate) + " Hz";
    return nullptr;
  }
  const GLogFunc glib_log = g_log_set_default_handler(&silent_glib, nullptr);
  const int loaded = fluid_synth_sfload(fluid->synth, config.soundfont.c_str(), 1);
  g_log_set_default_handler(glib_log, nullptr);
  if (loaded == FLUID_FAILED) {
    error = "the SoundFont " + config.soundfont + " does not load (it is damaged or not a SoundFont)";
    return nullptr;
  }
  // Every group keeps General MIDI's drums on its tenth channel.
  for (int g = 0; g < kSynthGroups; ++g) {
    const int channel = g * kChannelsPerGroup + kDrumChannel;
    fluid_synth_set_channel_type(fluid->synth, channel, CHANNEL_TYPE_DRUM);
    fluid_synth_bank_select(fluid->synth, channel, 128);
    fluid_synth_program_change(fluid->synth, channel, 0);
  }
  s->fluid_ = fluid.release();
  s->rate_ = config.sample_rate;
  return s;
}

Synth::~Synth() { delete fluid_; }

// Rendering thread: no allocation, no locks.
void Synth::write(float* left, float* right, std::uint32_t offset, std::uint32_t frames) noexcept {
  if (frames == 0) return;
  fluid_synth_write_float(fluid_->synth, static_cast<int>(frames), left, static_cast<int>(offset), 1, right,
                          static_cast<int>(offset), 1);
  frame_ += frames;
}

// Sending thread: no allocation, no locks.
bool Synth::post(const std::uint8_t* record, std::uint32_t n, DueTime due) noexcept {
  bool queued = false;
  if (due == kSendNow) {
    queued = now_.push(0, record, n);
  } else {
    const std::uint64_t t = due == kSendInOrder ? last_time_ : std::max<std::uint64_t>(due, last_time_);
    last_time_ = t;
    queued = timed_.push(t, record, n);
  }
  if (!queued) dropped_.fetch_add(1, std::memory_order_relaxed);
  return queued;
}

// Sending thread: no allocation, no locks.
bool Synth::post_short(int group, std::uint32_t message, DueTime due) noexcept {
  const std::uint8_t record[4] = {static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(message),
                                  static_cast<std::uint8_t>(message >> 8), static_cast<std::uint8_t>(message >> 16)};
  return post(record, sizeof record, due);
}

// Sending thread: no allocation, no locks.
bool Synth::post_long(const std::uint8_t* bytes, std::uint32_t n, DueTime due) noexcept {
  if (bytes == nullptr || n == 0 || n > kMaxLong) return false;
  long_record_[0] = kLongRecord;
  std::memcpy(long_record_ + 1, bytes, n);
  return post(long_record_, n + 1, due);
}

// Rendering thread: no allocation, no locks.
void Synth::render(float* left, float* right, std::uint32_t frames, const FrameClock& clock) noexcept {
  const std::uint64_t start = frame_;
  const std::uint64_t end = start + frames;
  SpscRing::Header h{};
  // Undated messages go at the block's start, after the dated ones due
  // there and before those due later.
  bool now_done = false;
  // Its own header: `h` still holds the dated message taken out next.
  auto drain_now = [&]() noexcept {
    SpscRing::Header n{};
    while (now_.front(n)) {
      apply(now_, n);
      now_.pop(n);
    }
    now_done = true;
  };
  while (timed_.front(h)) {
    std::uint64_t at = frame_;
    const std::int64_t want = static_cast<std::int64_t>(start) + clock.frame_at(h.time);
    if (want > static_cast<std::int64_t>(frame_)) {
      // The block boundary nearest the wanted frame.
      at = (static_cast<std::uint64_t>(want) + kSynthBlock / 2) / kSynthBlock * kSynthBlock;
      if (at < frame_) at = frame_;
    }
    if (at >= end) break;
    if (!now_done && at > frame_) drain_now();
    write(left, right, static_cast<std::uint32_t>(frame_ - start), static_cast<std::uint32_t>(at - frame_));
    apply(timed_, h);
    timed_.pop(h);
  }
  if (!now_done) drain_now();
  write(left, right, static_cast<std::uint32_t>(frame_ - start), static_cast<std::uint32_t>(end - frame_));
  frames_out_.store(frame_, std::memory_order_relaxed);
}

// Rendering thread (or none running): no allocation, no locks.
void Synth::silence() noexcept {
  SpscRing::Header h{};
  for (SpscRing* ring : {&timed_, &now_})
    while (ring->front(h)) {
      ring->pop(h);
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  sysex_open_ = false;
  sysex_lost_ = false;
  sysex_length_ = 0;
  fluid_synth_all_sounds_off(fluid_->synth, -1);
}

// Rendering thread: no allocation, no locks.
void Synth::apply(SpscRing& ring, const SpscRing::Header& h) noexcept {
  if (h.length < 2 || h.length > sizeof record_) return;
  ring.copy_out(0, record_, h.length);
  if (record_[0] == kLongRecord) {
    feed_sysex(record_ + 1, h.length - 1);
    return;
  }
  std::uint32_t message = 0;
  for (std::uint32_t i = 1; i < h.length && i < 4; ++i) message |= static_cast<std::uint32_t>(record_[i]) << (8 * (i - 1));
  apply_short(record_[0] % kSynthGroups, message);
}

// Rendering thread: no allocation, no locks.
void Synth::apply_short(int group, std::uint32_t message) noexcept {
  fluid_synth_t* s = fluid_->synth;
  const auto status = static_cast<std::uint8_t>(message);
  const int d1 = static_cast<int>((message >> 8) & 0x7F);
  const int d2 = static_cast<int>((message >> 16) & 0x7F);
  if (status >= 0xF0) {
    // Of the system messages only the reset concerns a synth; the clock,
    // start and stop bytes are for sequencers.
    if (status == 0xFF) fluid_synth_system_reset(s);
    return;
  }
  const int ch = group * kChannelsPerGroup + (status & 0x0F);
  switch (status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(s, ch, d1);
      break;
    case 0x90:
      if (d2 == 0)
        fluid_synth_noteoff(s, ch, d1);
      else
        fluid_synth_noteon(s, ch, d1, d2);
      break;
    case 0xA0:
      fluid_synth_key_pressure(s, ch, d1, d2);
      break;
    case 0xB0:
      fluid_synth_cc(s, ch, d1, d2);
      break;
    case 0xC0:
      fluid_synth_program_change(s, ch, d1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(s, ch, d1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(s, ch, d1 | (d2 << 7));
      break;
    default:
      break;
  }
}

// Rendering thread: no allocation, no locks.
void Synth::feed_sysex(const std::uint8_t* bytes, std::uint32_t n) noexcept {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == 0xF0) {
      sysex_open_ = true;
      sysex_length_ = 0;
      sysex_lost_ = false;
    }
    if (!sysex_open_ || b >= 0xF8) continue;  // real-time bytes may sit inside a message
    if (b >= 0x80 && b != 0xF0 && b != 0xF7) {
      sysex_open_ = false;  // a status byte ends an unfinished message
      continue;
    }
    if (sysex_length_ < kSysexMax)
      sysex_[sysex_length_++] = b;
    else
      sysex_lost_ = true;
    if (b != 0xF7) continue;
    sysex_open_ = false;
    if (!sysex_lost_ && sysex_length_ > 2)
      fluid_synth_sysex(fluid_->synth, reinterpret_cast<const char*>(sysex_ + 1), static_cast<int>(sysex_length_ - 2),
                        nullptr, nullptr, nullptr, 0);
  }
}

}  // namespace qvx::platform
