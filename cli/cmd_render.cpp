// qvx render FILE OUT.wav: plays a song or MIDI file through the engine's
// own scheduler on a simulated clock, as fast as the machine goes, into the
// built-in synth, and writes the sound as a WAV file.
//
// The clock moves on in 2 ms steps, one engine step each; before every step
// the synth renders up to the last whole synth block before the step's
// time, so that a message sent in the step can still land on the block
// boundary nearest its due time. Every port plays on the synth, each on its
// own 16 channels. After the last event every note is released and the
// render goes on until the sound stays below the silence threshold.
//
// The WAV is written to a temporary file beside OUT and renamed over it
// only when complete: a failed or interrupted render leaves OUT as it was.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/play_plan.h"
#include "cli/song_io.h"
#include "cli/stop_signal.h"
#include "engine/engine.h"
#include "engine/halt.h"
#include "engine/lifecycle.h"
#include "engine/program_start.h"
#include "engine/transport.h"
#include "files/song_file.h"
#include "platform/manual_timer.h"
#include "platform/synth.h"
#include "platform/synth_midi.h"

namespace qvx::cli {
namespace {

constexpr std::uint64_t kStepUs = 2000;
// Below this on both channels counts as silence: about -80 dBFS, under a
// 16-bit file's fourth bit.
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
};

// 0 when the arguments are good; otherwise the exit status.
int parse(const Args& args, RenderOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--song") {
      o.song = true;
    } else if (a == "--from" && has_value) {
      const auto p = parse_position(args[++i]);
      if (!p) return usage_error("--from takes ticks (0-1044480) or bar:beat[:tick]");
      o.from = *p;
    } else if (a == "--soundfont" && has_value) {
      o.soundfont = args[++i];
    } else if (a == "--rate" && has_value) {
      const std::string& v = args[++i];
      char* end = nullptr;
      const long rate = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0') return usage_error("--rate takes 44100 or 48000");
      if (rate != 44100 && rate != 48000) {
        std::fprintf(stderr, "qvx: render writes 44100 or 48000 Hz, not %s Hz\n", v.c_str());
        return 1;
      }
      o.rate = static_cast<std::uint32_t>(rate);
    } else if (a == "--bits" && has_value) {
      const std::string& v = args[++i];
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

// The WAV file while it is written: a temporary beside the target, renamed
// over it by commit(); removed when not committed.
class WavFile {
 public:
  ~WavFile() { discard(); }

  // False with the reason on stderr.
  bool create(const std::string& target, std::uint32_t rate, int bits) {
    target_ = target;
    temp_ = target + ".tmp-XXXXXX";
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) {
      std::fprintf(stderr, "qvx: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
      temp_.clear();
      return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
      std::fprintf(stderr, "qvx: cannot write %s: %s\n", target.c_str(), sf_strerror(nullptr));
      return false;
    }
    // Peaks above full scale are clipped, not wrapped round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
  }

  // Interleaved stereo frames. False once a write failed.
  bool write(const float* frames, std::size_t n) {
    if (failed_) return false;
    if (sf_writef_float(file_, frames, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      error_ = sf_strerror(file_);
      failed_ = true;
    }
    return !failed_;
  }

  // Completes the file and puts it in the target's place; false with the
  // reason on stderr (the target is then untouched).
  bool commit() {
    if (!failed_ && sf_close(file_) != 0) {
      error_ = "the file does not close";
      failed_ = true;
    }
    file_ = nullptr;
    if (!failed_) {
      // The target keeps its permissions; a new one gets what the user's
      // umask allows, rather than mkstemp's owner-only mode.
      struct stat st {};
      mode_t mode = 0666;
      if (stat(target_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
      } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
      }
      if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0) {
        error_ = std::strerror(errno);
        failed_ = true;
      }
    }
    close(fd_);
    fd_ = -1;
    if (!failed_ && std::rename(temp_.c_str(), target_.c_str()) != 0) {
      error_ = std::strerror(errno);
      failed_ = true;
    }
    if (failed_) {
      std::fprintf(stderr, "qvx: cannot write %s: %s\n", target_.c_str(), error_.c_str());
      discard();
      return false;
    }
    temp_.clear();
    return true;
  }

  void discard() noexcept {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
  }

  const std::string& error() const noexcept { return error_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

// The engine on the simulated clock and the synth it plays into.
class Renderer {
 public:
  Renderer(platform::Synth& synth, WavFile& wav) : synth_(synth), wav_(wav), midi_(synth, clock_) {
    engine_.s = state_.get();
    engine_.midi = &midi_;
    engine_.timer = &clock_;
    rate_ = synth.sample_rate();
  }
  ~Renderer() {
    if (started_) engine_cleanup(engine_);
    if (current_ == this) current_ = nullptr;
  }

  EngineState& s() noexcept { return *state_; }

  // The program's start of the engine, every port on the synth; 0 or the
  // exit status.
  int start(int memory_units) {
    EngineState& s = *state_;
    set_program_defaults(s);
    s.pool.segments_requested = static_cast<std::int16_t>(memory_units);
    for (int port = 0; port < kPorts; ++port) s.out_device_choice[port] = platform::kSynthDevice + 1;
    s.in_device_choice = 0;
    s.timer_interval = 2;
    const std::uint16_t started = engine_init(engine_);
    started_ = true;
    if (started != kInitOk) {
      print_message(engine_start_error(started).c_str());
      return 1;
    }
    if (!program_engine_start(s)) {
      print_message("the event pool cannot hold the tempo and signature tracks");
      return 1;
    }
    // The program's waits for the engine move the simulated clock on.
    current_ = this;
    s.wait_pump = [](EngineState&) {
      if (current_ != nullptr) current_->advance(1000);
    };
    return 0;
  }

  // Frame 0 of the file is the first step after this call.
  void play(std::int32_t position) {
    // The locate inside may wait for the engine (the clock moves on
    // meanwhile, with nothing to play); the first tick plays after it.
    transport_play(*state_, position);
    origin_us_ = clock_.time_get_time_us() + kStepUs;
  }

  // Renders up to the clock's next time, then lets the engine run there.
  void advance(std::uint64_t us) {
    const std::uint64_t next = clock_.time_get_time_us() + us;
    const std::uint64_t target = frame_at(next) / platform::kSynthBlock * platform::kSynthBlock;
    while (rendered_ < target) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - rendered_, kChunk));
      emit(n);
    }
    clock_.set_time_us(next);
    clock_.fire();
  }

  std::uint64_t rendered() const noexcept { return rendered_; }
  std::uint64_t last_loud() const noexcept { return last_loud_; }
  std::uint64_t frames_for(std::uint64_t us) const noexcept { return us * rate_ / 1000000; }
  bool write_failed() const noexcept { return failed_; }
  double seconds() const noexcept { return static_cast<double>(rendered_) / rate_; }

 private:
  static constexpr std::uint32_t kChunk = 1024;

  std::uint64_t frame_at(std::uint64_t us) const noexcept {
    if (us <= origin_us_) return 0;
    return ((us - origin_us_) * rate_ + 500000) / 1000000;
  }

  void emit(std::uint32_t n) {
    platform::FrameClock fc;
    fc.origin_us = origin_us_;
    fc.origin_frame = -static_cast<std::int64_t>(rendered_);
    fc.rate = rate_;
    synth_.render(left_, right_, n, fc);
    for (std::uint32_t i = 0; i < n; ++i) {
      interleaved_[2 * i] = left_[i];
      interleaved_[2 * i + 1] = right_[i];
      if (std::fabs(left_[i]) > kSilence || std::fabs(right_[i]) > kSilence) last_loud_ = rendered_ + i + 1;
    }
    if (!wav_.write(interleaved_, n)) failed_ = true;
    rendered_ += n;
  }

  static inline Renderer* current_ = nullptr;

  platform::Synth& synth_;
  WavFile& wav_;
  platform::ManualTimer clock_;
  platform::SynthMidiService midi_;
  std::unique_ptr<EngineState> state_ = std::make_unique<EngineState>();
  Engine engine_;
  bool started_ = false;
  std::uint32_t rate_ = 44100;
  std::uint64_t origin_us_ = UINT64_MAX;  // nothing renders before play()
  std::uint64_t rendered_ = 0;
  std::uint64_t last_loud_ = 0;
  bool failed_ = false;
  float left_[kChunk] = {};
  float right_[kChunk] = {};
  float interleaved_[2 * kChunk] = {};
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
  if (o.soundfont.empty()) o.soundfont = platform::soundfont_path();
  install_stop_handlers();

  // The cheap refusals first: a SoundFont that is not there, a target that
  // cannot be written; loading the SoundFont takes a while.
  if (const std::string problem = platform::soundfont_problem(o.soundfont); !problem.empty()) {
    std::fprintf(stderr, "qvx: %s\n", problem.c_str());
    return 1;
  }
  WavFile wav;
  if (!wav.create(o.out, o.rate, o.bits)) return 1;

  platform::SynthConfig config;
  config.soundfont = o.soundfont;
  config.sample_rate = o.rate;
  config.lock_memory = false;
  std::string error;
  const std::unique_ptr<platform::Synth> synth = platform::Synth::create(config, error);
  if (synth == nullptr) {
    std::fprintf(stderr, "qvx: %s\n", error.c_str());
    return 1;
  }

  Renderer r(*synth, wav);
  if (const int rc = r.start(global.memory_units); rc != 0) return rc;
  EngineState& s = r.s();
  SongSettings settings;
  (void)halt_engine(s);
  if (const int rc = load_song_file(s, settings, o.file); rc != 0) return rc;
  const std::optional<std::int32_t> position = resolve_position(s.signature_play, o.from);
  if (!position) return usage_error("--from names a beat or tick outside its bar");
  s.song_mode = o.song ? 1 : 0;
  // A render plays the material once: no cycle, no punch.
  s.cycle_on = 0;
  s.auto_punch = 0;
  const std::int32_t end = material_end(s, *position);
  if (end < 0) {
    std::fprintf(stderr, "qvx: %s has nothing to play from tick %d\n", o.file.c_str(), *position);
    return 1;
  }
  if (end == kEndless) {
    std::fprintf(stderr, "qvx: %s loops without end; a render needs material that ends\n", o.file.c_str());
    return 1;
  }

  Progress progress;
  r.play(*position);
  const double span = static_cast<double>(end - *position + 1);
  while (g_stop_signal == 0 && !r.write_failed() && s.stopped.load_acquire() == 0 && s.song_position.load() <= end) {
    r.advance(kStepUs);
    progress.update((s.song_position.load() - *position) / span, r.seconds(), false);
  }
  const bool released = transport_stop(s);
  const std::uint64_t fade_end = r.rendered() + r.frames_for(kMaxFadeUs);
  const std::uint64_t tail = r.frames_for(kSilentTailUs);
  while (g_stop_signal == 0 && !r.write_failed() && r.rendered() < r.last_loud() + tail && r.rendered() < fade_end) {
    r.advance(kStepUs);
    progress.update(1.0, r.seconds(), true);
  }
  progress.finish(r.seconds());

  if (g_stop_signal != 0) {
    std::fprintf(stderr, "qvx: render stopped; %s was not written\n", o.out.c_str());
    return 1;
  }
  if (r.write_failed()) {
    std::fprintf(stderr, "qvx: cannot write %s: %s\n", o.out.c_str(), wav.error().c_str());
    return 1;
  }
  if (r.last_loud() == 0) {
    std::fprintf(stderr, "qvx: %s sounds no note from tick %d; nothing was written\n", o.file.c_str(), *position);
    return 1;
  }
  if (!released) {
    std::fputs("qvx: the engine did not confirm the release of every note\n", stderr);
    return 1;
  }
  return wav.commit() ? 0 : 1;
}

}  // namespace qvx::cli
