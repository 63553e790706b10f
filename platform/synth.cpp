#include "platform/synth.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// A synth without its SoundFont; null with `error` set when FluidSynth
// does not start.
std::unique_ptr<Synth::Fluid> new_fluid(const SynthConfig& config, std::string& error) {
  auto fluid = std::make_unique<Synth::Fluid>();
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
  return fluid;
}

// Loads the SoundFont and sets up the drum channels; false when it does not load.
bool load_soundfont(fluid_synth_t* synth, const std::string& soundfont) {
  if (fluid_synth_sfload(synth, soundfont.c_str(), 1) == FLUID_FAILED) return false;
  // Every group keeps General MIDI's drums on its tenth channel.
  for (int g = 0; g < kSynthGroups; ++g) {
    const int channel = g * kChannelsPerGroup + kDrumChannel;
    fluid_synth_set_channel_type(synth, channel, CHANNEL_TYPE_DRUM);
    fluid_synth_bank_select(synth, channel, 128);
    fluid_synth_program_change(synth, channel, 0);
  }
  return true;
}

// Any thread that renders `s`: no allocation, no locks.
void apply_short(fluid_synth_t* s, int group, std::uint32_t message) noexcept {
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

// The short message in a ring's record (its channel group, then up to three bytes).
std::uint32_t short_message(const std::uint8_t* record, std::uint32_t length) noexcept {
  std::uint32_t message = 0;
  for (std::uint32_t i = 1; i < length && i < 4; ++i) message |= static_cast<std::uint32_t>(record[i]) << (8 * (i - 1));
  return message;
}

// Any thread that renders `s`: no allocation, no locks. `bytes` from F0 to F7.
void apply_sysex(fluid_synth_t* s, const std::uint8_t* bytes, std::uint32_t n) noexcept {
  fluid_synth_sysex(s, reinterpret_cast<const char*>(bytes + 1), static_cast<int>(n - 2), nullptr, nullptr, nullptr, 0);
}

}  // namespace

// The offline synth's hand-over: the program thread schedules messages and
// frames, the parts' threads render chunks of them, the program thread
// adds the chunks up. Everything below `mutex` is guarded by it.
struct Synth::Offline {
  struct Event {
    std::uint64_t frame = 0;
    int group = 0;
    std::uint32_t message = 0;        // a short message, when `sysex` is empty
    std::vector<std::uint8_t> sysex;  // a whole system-exclusive message, F0 to F7
  };
  struct Part {
    std::vector<Event> staged;  // program thread: scheduled, not handed over yet
    std::deque<Event> events;   // handed over, in frame order
    std::uint64_t chunks = 0;   // chunks rendered
    bool busy = false;          // a thread renders its next chunk
    // kSynthChunksAhead chunks of sound, chunk k at k % kSynthChunksAhead;
    // written by the thread that renders the chunk, read by the program thread.
    std::vector<float> left, right;
  };

  std::vector<std::thread> threads;
  std::vector<float> left, right;      // program thread: the last chunk's sum
  std::uint64_t published_chunks = 0;  // program thread: whole chunks handed over

  std::mutex mutex;
  std::condition_variable work;      // the parts' threads wait on it
  std::condition_variable rendered;  // the program thread waits on it
  std::uint64_t published = 0;       // frames whose messages are all handed over
  bool ended = false;                // no frames after `published`
  bool stopping = false;
  std::uint64_t taken = 0;  // chunks added up and given back
  Part parts[kSynthMaxParts];
};

Synth::Synth() = default;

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
  s->rate_ = config.sample_rate;
  s->parts_ = config.offline ? std::clamp(config.parts, 1, kSynthMaxParts) : 1;
  std::unique_ptr<Fluid> fluids[kSynthMaxParts];
  for (int p = 0; p < s->parts_; ++p) {
    fluids[p] = new_fluid(config, error);
    if (fluids[p] == nullptr) return nullptr;
  }
  // The first part loads the samples; FluidSynth keeps them for the other
  // parts, which load the rest of the SoundFont meanwhile on threads.
  const GLogFunc glib_log = g_log_set_default_handler(&silent_glib, nullptr);
  bool loaded[kSynthMaxParts] = {};
  loaded[0] = load_soundfont(fluids[0]->synth, config.soundfont);
  if (loaded[0]) {
    std::vector<std::thread> loaders;
    for (int p = 1; p < s->parts_; ++p) {
      auto load = [&, p] { loaded[p] = load_soundfont(fluids[p]->synth, config.soundfont); };
      try {
        loaders.emplace_back(load);
      } catch (const std::system_error&) {
        load();  // no thread to spare: here, then
      }
    }
    for (std::thread& t : loaders) t.join();
  }
  g_log_set_default_handler(glib_log, nullptr);
  for (int p = 0; p < s->parts_; ++p)
    if (!loaded[p]) {
      error = "the SoundFont " + config.soundfont + " does not load (it is damaged or not a SoundFont)";
      return nullptr;
    }
  for (int p = 0; p < s->parts_; ++p) s->fluid_[p] = fluids[p].release();
  if (config.offline) {
    s->offline_ = std::make_unique<Offline>();
    Offline& o = *s->offline_;
    o.left.resize(kSynthChunk);
    o.right.resize(kSynthChunk);
    for (int p = 0; p < s->parts_; ++p) {
      o.parts[p].left.resize(std::size_t{kSynthChunk} * kSynthChunksAhead);
      o.parts[p].right.resize(std::size_t{kSynthChunk} * kSynthChunksAhead);
    }
    const int threads = std::clamp(config.threads, 1, s->parts_);
    try {
      for (int t = 0; t < threads; ++t) o.threads.emplace_back([synth = s.get()] { synth->work(); });
    } catch (const std::system_error&) {
      // Fewer threads render the same parts, only more slowly.
    }
    if (o.threads.empty()) {
      error = "the synth cannot start a thread to render on";
      return nullptr;
    }
  }
  return s;
}

Synth::~Synth() {
  if (offline_ != nullptr) {
    {
      std::lock_guard lock(offline_->mutex);
      offline_->stopping = true;
    }
    offline_->work.notify_all();
    for (std::thread& t : offline_->threads) t.join();
  }
  for (Fluid* f : fluid_) delete f;
}

int Synth::threads() const noexcept { return offline_ != nullptr ? static_cast<int>(offline_->threads.size()) : 1; }

// Rendering thread: no allocation, no locks.
void Synth::write(float* left, float* right, std::uint32_t offset, std::uint32_t frames) noexcept {
  if (frames == 0) return;
  fluid_synth_write_float(fluid_[0]->synth, static_cast<int>(frames), left, static_cast<int>(offset), 1, right,
                          static_cast<int>(offset), 1);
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

// Rendering thread (live) or program thread (offline): no allocation and
// no locks of its own.
template <class Write, class Apply>
void Synth::walk(std::uint32_t frames, const FrameClock& clock, Write&& write, Apply&& apply) {
  const std::uint64_t start = frame_;
  const std::uint64_t end = start + frames;
  auto advance = [&](std::uint64_t to) {
    if (to > frame_) write(static_cast<std::uint32_t>(frame_ - start), static_cast<std::uint32_t>(to - frame_));
    frame_ = to;
  };
  SpscRing::Header h{};
  // Undated messages go at the block's start, after the dated ones due
  // there and before those due later.
  bool now_done = false;
  // Its own header: `h` still holds the dated message taken out next.
  auto drain_now = [&]() {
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
    advance(at);
    apply(timed_, h);
    timed_.pop(h);
  }
  if (!now_done) drain_now();
  advance(end);
  frames_out_.store(frame_, std::memory_order_relaxed);
}

// Rendering thread: no allocation, no locks.
void Synth::render(float* left, float* right, std::uint32_t frames, const FrameClock& clock) noexcept {
  walk(
      frames, clock,
      [&](std::uint32_t offset, std::uint32_t n) noexcept { write(left, right, offset, n); },
      [&](SpscRing& ring, const SpscRing::Header& h) noexcept { apply(ring, h); });
}

// Offline, program thread.
void Synth::schedule(std::uint32_t frames, const FrameClock& clock) {
  walk(
      frames, clock, [](std::uint32_t, std::uint32_t) noexcept {},
      [&](SpscRing& ring, const SpscRing::Header& h) { route(ring, h); });
  if (frame_ / kSynthChunk > offline_->published_chunks) publish(false);
}

// Offline, program thread.
void Synth::end_schedule() { publish(true); }

// Offline, program thread.
void Synth::publish(bool last) {
  Offline& o = *offline_;
  {
    std::lock_guard lock(o.mutex);
    for (int p = 0; p < parts_; ++p) {
      Offline::Part& part = o.parts[p];
      for (Offline::Event& e : part.staged) part.events.push_back(std::move(e));
      part.staged.clear();
    }
    o.published = frame_;
    o.ended = o.ended || last;
  }
  o.published_chunks = frame_ / kSynthChunk;
  o.work.notify_all();
}

// Offline, program thread.
void Synth::route(SpscRing& ring, const SpscRing::Header& h) {
  if (h.length < 2 || h.length > sizeof record_) return;
  ring.copy_out(0, record_, h.length);
  Offline& o = *offline_;
  if (record_[0] == kLongRecord) {
    feed_sysex(record_ + 1, h.length - 1, [&](const std::uint8_t* bytes, std::uint32_t n) {
      for (int p = 0; p < parts_; ++p) o.parts[p].staged.push_back({frame_, 0, 0, {bytes, bytes + n}});
    });
    return;
  }
  const std::uint32_t message = short_message(record_, h.length);
  const int group = record_[0] % kSynthGroups;
  // A note is its channel's part's alone; everything else sets a state that
  // every part keeps for all channels.
  const auto status = static_cast<std::uint8_t>(message);
  const int kind = status & 0xF0;
  if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
    const int part = synth_part_of(group * kChannelsPerGroup + (status & 0x0F), parts_);
    o.parts[part].staged.push_back({frame_, group, message, {}});
    return;
  }
  for (int p = 0; p < parts_; ++p) o.parts[p].staged.push_back({frame_, group, message, {}});
}

// Offline: a part's thread. Takes the next chunk of any part that may
// render it (its frames scheduled, its place in the part's buffer taken
// back), renders it outside the lock, and says so.
void Synth::work() {
  Offline& o = *offline_;
  std::vector<Offline::Event> batch;
  std::unique_lock lock(o.mutex);
  int next = 0;  // where the search starts: the parts in turn
  while (!o.stopping) {
    int p = -1;
    std::uint64_t begin = 0, end = 0;
    for (int k = 0; k < parts_ && p < 0; ++k) {
      const int q = (next + k) % parts_;
      const Offline::Part& part = o.parts[q];
      if (part.busy || part.chunks >= o.taken + kSynthChunksAhead) continue;
      begin = part.chunks * kSynthChunk;
      end = std::min(begin + kSynthChunk, o.published);
      if (end == begin + kSynthChunk || (o.ended && end > begin)) p = q;
    }
    if (p < 0) {
      o.work.wait(lock);
      continue;
    }
    next = (p + 1) % parts_;
    Offline::Part& part = o.parts[p];
    part.busy = true;
    batch.clear();
    while (!part.events.empty() && part.events.front().frame < end) {
      batch.push_back(std::move(part.events.front()));
      part.events.pop_front();
    }
    const std::size_t slot = static_cast<std::size_t>(part.chunks % kSynthChunksAhead) * kSynthChunk;
    lock.unlock();

    fluid_synth_t* s = fluid_[p]->synth;
    float* left = part.left.data() + slot;
    float* right = part.right.data() + slot;
    std::uint64_t at = begin;
    auto write_to = [&](std::uint64_t to) {
      if (to <= at) return;
      const auto offset = static_cast<int>(at - begin);
      fluid_synth_write_float(s, static_cast<int>(to - at), left, offset, 1, right, offset, 1);
      at = to;
    };
    for (const Offline::Event& e : batch) {
      write_to(e.frame);
      if (e.sysex.empty())
        apply_short(s, e.group, e.message);
      else
        apply_sysex(s, e.sysex.data(), static_cast<std::uint32_t>(e.sysex.size()));
    }
    write_to(end);

    lock.lock();
    part.busy = false;
    ++part.chunks;
    o.rendered.notify_one();
  }
}

// Offline, program thread.
bool Synth::next_chunk(SynthChunk& chunk, bool wait) {
  Offline& o = *offline_;
  std::unique_lock lock(o.mutex);
  const std::uint64_t index = o.taken;
  const std::uint64_t begin = index * kSynthChunk;
  const std::uint64_t end = std::min(begin + kSynthChunk, o.published);
  if (end <= begin || (end < begin + kSynthChunk && !o.ended)) return false;
  auto ready = [&] {
    for (int p = 0; p < parts_; ++p)
      if (o.parts[p].chunks <= index) return false;
    return true;
  };
  if (!ready()) {
    if (!wait) return false;
    o.rendered.wait(lock, ready);
  }
  lock.unlock();
  // The parts added up in their order, whichever thread rendered them.
  const std::size_t slot = static_cast<std::size_t>(index % kSynthChunksAhead) * kSynthChunk;
  const auto frames = static_cast<std::uint32_t>(end - begin);
  std::copy_n(o.parts[0].left.data() + slot, frames, o.left.data());
  std::copy_n(o.parts[0].right.data() + slot, frames, o.right.data());
  for (int p = 1; p < parts_; ++p) {
    const float* l = o.parts[p].left.data() + slot;
    const float* r = o.parts[p].right.data() + slot;
    for (std::uint32_t i = 0; i < frames; ++i) {
      o.left[i] += l[i];
      o.right[i] += r[i];
    }
  }
  lock.lock();
  ++o.taken;
  lock.unlock();
  o.work.notify_all();
  chunk.left = o.left.data();
  chunk.right = o.right.data();
  chunk.frames = frames;
  return true;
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
  for (int p = 0; p < parts_; ++p) fluid_synth_all_sounds_off(fluid_[p]->synth, -1);
}

// Rendering thread: no allocation, no locks.
void Synth::apply(SpscRing& ring, const SpscRing::Header& h) noexcept {
  if (h.length < 2 || h.length > sizeof record_) return;
  ring.copy_out(0, record_, h.length);
  if (record_[0] == kLongRecord) {
    feed_sysex(record_ + 1, h.length - 1, [this](const std::uint8_t* bytes, std::uint32_t n) noexcept {
      apply_sysex(fluid_[0]->synth, bytes, n);
    });
    return;
  }
  const std::uint32_t message = short_message(record_, h.length);
  apply_short(fluid_[0]->synth, record_[0] % kSynthGroups, message);
}

// Rendering thread (live) or program thread (offline): no allocation of its own.
template <class Deliver>
void Synth::feed_sysex(const std::uint8_t* bytes, std::uint32_t n, Deliver&& deliver) {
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
    if (!sysex_lost_ && sysex_length_ > 2) deliver(sysex_, sysex_length_);
  }
}

}  // namespace qvx::platform
