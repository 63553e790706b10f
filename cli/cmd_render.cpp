// qvx render FILE OUT.wav: plays a song or MIDI file through the engine's
// own scheduler on a simulated clock, as fast as the machine goes, into the
// built-in synth, and writes the sound as a WAV file.
//
// The clock moves on in 2 ms steps, one engine step each; before every step
// the synth is scheduled up to the last whole synth block before the step's
// time. Every message is due a fixed latency after its tick's exact moment,
// which keeps it ahead of what is scheduled, so that it lands on the block
// boundary nearest its due time. Every port plays on the synth, each on its
// own 16 channels, whatever MIDI devices a song file names (its device
// section is left alone: they are for playing). After the last event every note is released and the
// render goes on until the sound stays below the silence threshold.
//
// The synth renders offline (platform/synth.h): kRenderParts FluidSynth
// instances on up to as many threads, behind the engine, which runs at
// most as far ahead as they may render. The sound comes back in chunks;
// the file ends at the first step after the release whose time has been
// silent for kSilentTailUs, judged on the parts' sum once it is there.
//
// The WAV goes through the writer every save uses: a temporary file beside
// OUT, renamed over it only when complete, so a failed or interrupted
// render leaves OUT as it was. The engine is the library's, run on the
// program's own services (EngineState::own_midi, own_timer).

#include <sched.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/play_plan.h"
#include "cli/song_io.h"
#include "cli/stop_signal.h"
#include "engine/exports.h"
#include "engine/halt.h"
#include "engine/program_start.h"
#include "engine/transport.h"
#include "files/file_buffer.h"
#include "files/messages.h"
#include "files/song_file.h"
#include "platform/manual_timer.h"
#include "platform/synth.h"
#include "platform/synth_midi.h"

namespace qvx::cli {
namespace {

constexpr std::uint64_t kStepUs = 2000;
// Every message of a tick is due this long after the tick's moment: more
// than the 2 ms a tick waits for its step, the up to 2 ms until the step's
// call and the half block by which rendering runs ahead, so that none is
// due before the place the synth has rendered up to.
constexpr std::uint32_t kRenderLatencyUs = 8000;
// Below this on both channels counts as silence: -80 dBFS, three steps of
// a 16-bit file.
constexpr float kSilence = 1e-4f;
// The sound must stay below the threshold this long before the file ends.
constexpr std::uint64_t kSilentTailUs = 20000;
// A sound that never fades (a looped sample with no release) is cut here.
constexpr std::uint64_t kMaxFadeUs = 30'000'000;

struct RenderOptions {
  std::string file;
  std::string out;
  bool song = false;
  PositionText from{false, kSongStart, 0, 0, 0};
  std::string soundfont;
  std::uint32_t rate = 44100;
  int bits = 16;
  double seconds = 0;  // > 0: the material ends there (a track may loop forever)
  bool verbose = false;  // say how the synth renders
};

// The synth's parts: FluidSynth instances, each with its share of the
// channels' notes, rendered side by side. A fixed number, so that the file
// is the same on every machine; the threads only decide how many render at
// once.
constexpr int kRenderParts = 4;

// The processors this process may run on.
int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// 0 when the arguments are good; otherwise the exit status.
int parse(const Args& args, RenderOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value =
        a == "--from" || a == "--soundfont" || a == "--rate" || a == "--bits" || a == "--seconds";
    std::string v;
    if (takes_value) {
      const auto value = option_value(args, i);
      if (!value) {
        return missing_value(a, a == "--from"        ? "ticks or bar:beat[:tick]"
                                : a == "--soundfont" ? "a .sf2 or .sf3 file"
                                : a == "--rate"      ? "44100 or 48000"
                                : a == "--seconds"   ? "a number of seconds"
                                                     : "16 or 24");
      }
      v = *value;
    }
    if (a == "--song") {
      o.song = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--from") {
      const auto p = parse_position(v);
      if (!p) return usage_error("--from takes ticks (0-1044480) or bar:beat[:tick]");
      if (!p->musical && p->ticks > kEndOfTimeline) return usage_error(position_problem(PositionFault::past_end));
      o.from = *p;
    } else if (a == "--soundfont") {
      o.soundfont = v;
    } else if (a == "--rate") {
      char* end = nullptr;
      const long rate = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0') return usage_error("--rate takes 44100 or 48000");
      if (rate != 44100 && rate != 48000) {
        print_problem({}, "render writes 44100 or 48000 Hz, not " + v + " Hz");
        return 1;
      }
      o.rate = static_cast<std::uint32_t>(rate);
    } else if (a == "--seconds") {
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(o.seconds > 0) || o.seconds > 86400)
        return usage_error("--seconds takes a number of seconds above 0, at most 86400");
    } else if (a == "--bits") {
      if (v != "16" && v != "24") return usage_error("--bits takes 16 or 24");
      o.bits = v == "16" ? 16 : 24;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("render: unexpected argument '" + a + "'");
    } else if (o.file.empty()) {
      o.file = a;
    } else if (o.out.empty()) {
      o.out = a;
    } else {
      return usage_error("render takes one file and one WAV file");
    }
  }
  if (o.out.empty()) return usage_error("render takes a file and the WAV file to write");
  return 0;
}

// The WAV file while it is written: libsndfile writes through the one
// writer every save goes through (files/file_buffer.h), which puts the file
// in the target's place only when it is complete.
class WavFile {
 public:
  ~WavFile() {
    if (file_ != nullptr) sf_close(file_);
  }

  // False with the problem printed.
  bool create(const std::string& target, std::uint32_t rate, int bits) {
    target_ = target;
    if (!writer_.create(target)) {
      print_problem(target, kFileCannotCreate.text, writer_.failure().reason());
      return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    file_ = sf_open_virtual(&io_, SFM_WRITE, &info, this);
    if (file_ == nullptr) {
      print_problem(target, kFileCannotCreate.text, sf_strerror(nullptr));
      writer_.discard();
      return false;
    }
    // Peaks above full scale are clipped, not wrapped round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
  }

  // Interleaved stereo frames. False once a write failed.
  bool write(const float* frames, std::size_t n) {
    if (sf_writef_float(file_, frames, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) failed_ = true;
    return !failed_ && writer_.ok();
  }

  // Completes the header and puts the file in the target's place; false
  // with the problem printed (the target is then as it was).
  bool commit() {
    const bool closed = sf_close(file_) == 0;
    file_ = nullptr;
    if (closed && !failed_ && writer_.commit()) return true;
    print_problem(target_, save_message(writer_.failure(), kFileCannotCreate).text,
                  writer_.ok() ? "the sound could not be encoded" : writer_.failure().reason());
    writer_.discard();
    return false;
  }
  // Drops the file; the target is left alone.
  void discard() noexcept {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    writer_.discard();
  }
  std::string problem() const { return writer_.ok() ? "the sound could not be encoded" : writer_.failure().reason(); }

 private:
  // libsndfile's file operations over the writer: appends go through its
  // buffer, the header written again at the end goes over what is there.
  static WavFile& of(void* user) { return *static_cast<WavFile*>(user); }
  static sf_count_t length(void* user) { return static_cast<sf_count_t>(of(user).writer_.position()); }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    WavFile& w = of(user);
    const sf_count_t base = whence == SEEK_CUR ? w.at_ : whence == SEEK_END ? length(user) : 0;
    w.at_ = std::max<sf_count_t>(0, base + offset);
    return w.at_;
  }
  static sf_count_t read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t write(const void* data, sf_count_t n, void* user) {
    WavFile& w = of(user);
    const auto end = static_cast<sf_count_t>(w.writer_.position());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    sf_count_t done = 0;
    if (w.at_ < end) {
      done = std::min(n, end - w.at_);
      w.writer_.patch(static_cast<std::uint64_t>(w.at_), bytes, static_cast<std::size_t>(done));
    }
    if (done < n) w.writer_.write(bytes + done, static_cast<std::size_t>(n - done));
    w.at_ += n;
    return w.writer_.ok() ? n : 0;
  }
  static sf_count_t tell(void* user) { return of(user).at_; }

  SF_VIRTUAL_IO io_{&WavFile::length, &WavFile::seek, &WavFile::read, &WavFile::write, &WavFile::tell};
  FileWriter writer_;
  std::string target_;
  SNDFILE* file_ = nullptr;
  sf_count_t at_ = 0;
  bool failed_ = false;
};

// The engine library's engine, run on the simulated clock and the synth,
// which the program brings to it in the record. The synth renders behind
// the engine, on its parts' threads: each step schedules its frames, and
// the sound comes back in chunks, which go into the file.
class Renderer {
 public:
  Renderer(platform::Synth& synth, WavFile& wav)
      : synth_(synth), wav_(wav), midi_(synth, clock_), s_(*GET_POINTER_TO_DLL_DATA()) {
    rate_ = synth.sample_rate();
  }
  ~Renderer() {
    if (started_) CLEANUP_FUNC_IN_DLL();
    s_.own_midi = nullptr;
    s_.own_timer = nullptr;
    s_.wait_pump = nullptr;
    if (current_ == this) current_ = nullptr;
  }

  EngineState& s() noexcept { return s_; }

  // The program's start of the engine, every port on the synth; 0 or the
  // exit status.
  int start(int memory_units) {
    set_program_defaults(s_);
    s_.pool.segments_requested = static_cast<std::int16_t>(memory_units);
    for (int port = 0; port < kPorts; ++port) s_.out_device_choice[port] = platform::kSynthDevice + 1;
    s_.in_device_choice = 0;
    s_.timer_interval = 2;
    s_.output_latency_us = kRenderLatencyUs;
    s_.own_midi = &midi_;
    s_.own_timer = &clock_;
    const std::uint16_t started = INIT_FUNC_IN_DLL();
    started_ = true;
    if (started != 0) {
      print_message(engine_start_error(started).c_str());
      return 1;
    }
    if (!program_engine_start(s_)) {
      print_message("the event pool cannot hold the tempo and signature tracks");
      return 1;
    }
    // The program's waits for the engine move the simulated clock on.
    current_ = this;
    s_.wait_pump = [](EngineState&) {
      if (current_ != nullptr) current_->advance(1000);
    };
    return 0;
  }

  // Frame 0 of the file is when the first tick sounds. False when the
  // engine did not pause for the locate.
  [[nodiscard]] bool play(std::int32_t position) {
    // The locate inside may wait for the engine (the clock moves on
    // meanwhile, with nothing to play); the first tick falls due at the
    // next step's time and is delivered the latency later.
    if (!transport_play(s_, position)) return false;
    origin_us_ = std::uint64_t{s_.next_step_time.load()} * 1000u + kRenderLatencyUs;
    return true;
  }

  // Schedules the synth up to the clock's next time, then lets the engine
  // run there.
  void advance(std::uint64_t us) {
    const std::uint64_t next = clock_.time_get_time_us() + us;
    const std::uint64_t target = frame_at(next) / platform::kSynthBlock * platform::kSynthBlock;
    if (target > scheduled_) {
      platform::FrameClock fc;
      fc.origin_us = origin_us_;
      fc.origin_frame = -static_cast<std::int64_t>(scheduled_);
      fc.rate = rate_;
      synth_.schedule(static_cast<std::uint32_t>(target - scheduled_), fc);
      // Once a chunk more is scheduled its sound may be there; the engine
      // waits for the parts only when it is as far ahead as they may be.
      if (target / platform::kSynthChunk > scheduled_ / platform::kSynthChunk) take(target - taken_ >= kMostAhead);
      scheduled_ = target;
    }
    clock_.set_time_us(next);
    clock_.fire();
  }

  // From here on the file may end at every step: at the first whose time
  // has the sound below the threshold for `tail` frames before it, or at
  // the first at `cap` frames or later.
  void begin_fade(std::uint64_t tail, std::uint64_t cap) {
    fading_ = true;
    tail_ = tail;
    cap_ = cap;
  }
  // While fading, after each step: whether the file has ended, here or at
  // an earlier step whose end the sound taken since shows.
  bool faded() {
    if (!ended_) {
      checks_.push_back(scheduled_);
      take(false);
    }
    if (!ended_ && scheduled_ >= cap_) {
      // This step ends it if no earlier one did: all the sound before it decides.
      synth_.end_schedule();
      platform::SynthChunk chunk;
      while (!ended_ && synth_.next_chunk(chunk, true)) consume(chunk);
      if (!ended_) decide(taken_);
    }
    return ended_;
  }

  std::uint64_t rendered() const noexcept { return scheduled_; }
  std::uint64_t last_loud() const noexcept { return last_loud_; }
  std::uint64_t frames_for(std::uint64_t us) const noexcept { return us * rate_ / 1000000; }
  bool write_failed() const noexcept { return failed_; }
  double seconds() const noexcept { return static_cast<double>(scheduled_) / rate_; }

 private:
  // The engine runs at most this far ahead of the sound taken back: as far
  // as the synth's parts may render ahead of it.
  static constexpr std::uint64_t kMostAhead = std::uint64_t{platform::kSynthChunk} * platform::kSynthChunksAhead;

  std::uint64_t frame_at(std::uint64_t us) const noexcept {
    if (us <= origin_us_) return 0;
    return ((us - origin_us_) * rate_ + 500000) / 1000000;
  }

  // Takes the chunks rendered so far; with `wait`, the next one at least.
  void take(bool wait) {
    platform::SynthChunk chunk;
    if (wait && !ended_ && synth_.next_chunk(chunk, true)) consume(chunk);
    while (!ended_ && synth_.next_chunk(chunk, false)) consume(chunk);
  }

  // The chunk's frames in order: their loudness, the fade's checks at
  // their frames, and the file up to where it certainly goes on.
  void consume(const platform::SynthChunk& chunk) {
    for (std::uint32_t i = 0; i < chunk.frames; ++i) {
      if (!checks_.empty() && checks_.front() == taken_ && decide(taken_)) return;
      pending_.push_back(chunk.left[i]);
      pending_.push_back(chunk.right[i]);
      if (std::fabs(chunk.left[i]) > kSilence || std::fabs(chunk.right[i]) > kSilence) last_loud_ = taken_ + 1;
      ++taken_;
    }
    if (!checks_.empty() && checks_.front() == taken_ && decide(taken_)) return;
    // Before the fade every frame goes into the file, in it up to the last
    // step that did not end it.
    flush(fading_ ? settled_ : taken_);
  }

  // The fade's checks at `frame` (the sound before it taken): true when the
  // file ends there, with what is in it written.
  bool decide(std::uint64_t frame) {
    while (!checks_.empty() && checks_.front() == frame) checks_.pop_front();
    if (frame >= last_loud_ + tail_ || frame >= cap_) {
      ended_ = true;
      flush(frame);
      return true;
    }
    settled_ = frame;
    return false;
  }

  // Writes the frames before `frame` not yet in the file.
  void flush(std::uint64_t frame) {
    if (frame <= written_) return;
    const auto n = static_cast<std::size_t>(frame - written_);
    if (!wav_.write(pending_.data(), n)) failed_ = true;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(2 * n));
    written_ = frame;
  }

  static inline Renderer* current_ = nullptr;

  platform::Synth& synth_;
  WavFile& wav_;
  platform::ManualTimer clock_;
  platform::SynthMidiService midi_;
  EngineState& s_;
  bool started_ = false;
  std::uint32_t rate_ = 44100;
  std::uint64_t origin_us_ = UINT64_MAX;  // nothing renders before play()
  std::uint64_t scheduled_ = 0;           // the synth's frames so far
  std::uint64_t taken_ = 0;               // of these, the frames taken back
  std::uint64_t written_ = 0;             // of these, the frames in the file
  std::uint64_t last_loud_ = 0;
  std::vector<float> pending_;  // frames from written_ to taken_, interleaved
  bool fading_ = false;
  std::uint64_t tail_ = 0;
  std::uint64_t cap_ = UINT64_MAX;
  std::deque<std::uint64_t> checks_;  // the steps' frames the fade has not decided at
  std::uint64_t settled_ = 0;         // the last such frame that did not end the file
  bool ended_ = false;
  bool failed_ = false;
};

// A bar on a terminal, redrawn at most ten times a second.
class Progress {
 public:
  Progress() : shown_(isatty(STDOUT_FILENO) != 0) {}
  void update(double fraction, double music_s, bool fading, bool last = false) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_ && !last) return;
    next_ = now + std::chrono::milliseconds(100);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    const int m = static_cast<int>(music_s) / 60;
    const int sec = static_cast<int>(music_s) % 60;
    std::printf("\r[%s] %3d%%  %d:%02d %s", bar, static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100), m, sec,
                fading ? "fading out" : "          ");
    std::fflush(stdout);
  }
  // The bar full, and the line ended.
  void finish(double music_s) {
    if (!shown_) return;
    update(1.0, music_s, false, true);
    std::puts("");
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace

int run_render(const GlobalOptions& global, const Args& args) {
  RenderOptions o;
  if (const int rc = parse(args, o); rc != 0) return rc;
  if (o.soundfont.empty()) o.soundfont = synth_soundfont(global);
  // The cheap refusals first: a song or a SoundFont that is not there, a
  // target that cannot be written; loading the SoundFont takes a while.
  if (const int rc = check_readable(o.file); rc != 0) return rc;
  if (const std::string problem = platform::soundfont_problem(o.soundfont); !problem.empty()) {
    print_problem({}, problem);
    return 1;
  }
  install_stop_handlers();
  WavFile wav;
  if (!wav.create(o.out, o.rate, o.bits)) return 1;

  platform::SynthConfig config;
  config.soundfont = o.soundfont;
  config.sample_rate = o.rate;
  config.lock_memory = false;
  config.offline = true;
  config.parts = kRenderParts;
  config.threads = std::min(kRenderParts, usable_cpus());
  std::string error;
  const std::unique_ptr<platform::Synth> synth = platform::Synth::create(config, error);
  if (synth == nullptr) {
    print_problem({}, error);
    return 1;
  }
  if (o.verbose)
    std::fprintf(stderr,
                 "qvx: the synth renders in %d parts (FluidSynth instances, the channels dealt out in turn) on %d "
                 "thread%s\n",
                 synth->parts(), synth->threads(), synth->threads() == 1 ? "" : "s");

  Renderer r(*synth, wav);
  if (const int rc = r.start(global.memory_units); rc != 0) return rc;
  EngineState& s = r.s();
  SongSettings settings;
  if (!halt_engine(s).paused) {
    print_message(kEngineNotPaused.text);
    return 1;
  }
  if (const int rc = load_song_file(s, settings, o.file); rc != 0) return rc;
  const ResolvedPosition position = resolve_position(s.signature_play, o.from);
  if (position.fault != PositionFault::none) return usage_error(position_problem(position.fault));
  const std::int32_t from = position.position;
  s.song_mode = o.song ? 1 : 0;
  // A render plays the material once: no cycle, no punch.
  s.cycle_on = 0;
  s.auto_punch = 0;
  const std::int32_t end = material_end(s, from);
  if (end < 0) {
    print_problem(o.file, "nothing to play from tick " + std::to_string(from) + "; " + o.out + " was not written");
    return 1;
  }
  if (end == kEndless && o.seconds <= 0) {
    print_problem(o.file, "a track loops without end; give --seconds to render it");
    return 1;
  }

  if (!r.play(from)) {
    print_message(kEngineNotPaused.text);
    return 1;
  }
  Progress progress;
  const double span = static_cast<double>(end - from + 1);
  // The material ends at its last event or after --seconds, whichever is first.
  auto done = [&]() -> double {
    const double by_ticks = end == kEndless ? 0.0 : (s.song_position.load() - from) / span;
    const double by_time = o.seconds > 0 ? r.seconds() / o.seconds : 0.0;
    return std::max(by_ticks, by_time);
  };
  while (g_stop_signal == 0 && !r.write_failed() && s.stopped.load_acquire() == 0 &&
         (end == kEndless || s.song_position.load() <= end) && !(o.seconds > 0 && r.seconds() >= o.seconds)) {
    r.advance(kStepUs);
    progress.update(std::min(done(), 1.0), r.seconds(), false);
  }
  const bool released = transport_stop(s);
  r.begin_fade(r.frames_for(kSilentTailUs), r.rendered() + r.frames_for(kMaxFadeUs));
  while (g_stop_signal == 0 && !r.write_failed() && !r.faded()) {
    r.advance(kStepUs);
    progress.update(1.0, r.seconds(), true);
  }
  progress.finish(r.seconds());

  if (g_stop_signal != 0) {
    print_problem(o.out, "the render was stopped; the file was not written");
    return 1;
  }
  if (r.write_failed()) {
    print_problem(o.out, kFileCannotCreate.text, wav.problem());
    return 1;
  }
  if (r.last_loud() == 0) {
    print_problem(o.file, "sounds no note from tick " + std::to_string(from) + "; " + o.out + " was not written");
    return 1;
  }
  if (!released) {
    print_problem(o.out, "the engine did not confirm the release of every note; the file was not written");
    return 1;
  }
  return wav.commit() ? 0 : 1;
}

}  // namespace qvx::cli
