#include "platform/audio_out.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/jack_output.h"
#include "platform/quiet_libraries.h"

namespace qvx::platform {
namespace {

constexpr const char* kJackPortNames[2] = {"left", "right"};

std::string alsa_device_name() {
  const char* env = std::getenv("QUORVEL_AUDIO_DEVICE");
  return env != nullptr && *env != '\0' ? env : "default";
}

jack_client_t* open_jack_client(const char* name) {
  if (jack_dead_clients().load() != 0) return nullptr;
  jack_status_t status{};
  return jack_client_open(name, JackNoStartServer, &status);
}

// ---- JACK

class JackAudioOut final : public AudioOut {
 public:
  JackAudioOut(jack_client_t* client, ClockSource& clock) : client_(client), clock_(clock) {
    rate_ = jack_get_sample_rate(client);
  }
  ~JackAudioOut() override {
    stop();
    if (client_ != nullptr) jack_client_close(client_);
    if (dead_.exchange(false)) jack_dead_clients().fetch_sub(1);
  }

  // Program thread. The two output ports; false when JACK refuses them.
  bool register_ports() { return register_ports(client_); }

  std::uint32_t sample_rate() const noexcept override { return rate_; }
  void on_return(AudioReturn fn) noexcept override { on_return_ = fn; }

  bool start(AudioRender render, void* user, std::string& error) override {
    render_ = render;
    user_ = user;
    take_callbacks(client_);
    if (jack_activate(client_) != 0) {
      error = "the JACK server refuses to run the synth's client";
      return false;
    }
    active_ = true;
    connect_to_playback();
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      stop_watch_ = false;
    }
    watch_ = std::thread([this] { watch_loop(); });
    return true;
  }

  void stop() noexcept override {
    if (!active_) return;
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      stop_watch_ = true;
    }
    watch_wake_.notify_all();
    if (watch_.joinable()) watch_.join();
    active_ = false;
    // A server that went away has stopped calling us already.
    if (!lost_.load() && client_ != nullptr) jack_deactivate(client_);
  }

  bool lost() const noexcept override { return lost_.load(); }
  std::string name() const override { return "JACK"; }

 private:
  bool register_ports(jack_client_t* client) {
    for (int c = 0; c < 2; ++c) {
      ports_[c] = jack_port_register(client, kJackPortNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      if (ports_[c] == nullptr) return false;
    }
    return true;
  }
  void take_callbacks(jack_client_t* client) {
    jack_set_process_callback(client, &JackAudioOut::process, this);
    jack_on_shutdown(client, &JackAudioOut::shutdown, this);
  }

  // Program or watch thread. The system's playback ports, when the server has any.
  void connect_to_playback() {
    const char** playback =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (playback == nullptr) return;
    for (int c = 0; c < 2 && playback[0] != nullptr; ++c) {
      const char* target = playback[c == 1 && playback[1] != nullptr ? 1 : 0];
      jack_connect(client_, jack_port_name(ports_[c]), target);
    }
    jack_free(playback);
  }

  // The watch thread: four times a second, a server that went away is
  // looked for again.
  void watch_loop() {
    std::unique_lock<std::mutex> lock(watch_mutex_);
    while (!stop_watch_) {
      watch_wake_.wait_for(lock, std::chrono::milliseconds(250));
      if (stop_watch_ || !lost_.load()) continue;
      lock.unlock();
      come_back();
      lock.lock();
    }
  }

  // Watch thread, with the server gone: the dead client is closed (all JACK
  // allows after a shutdown) and one is opened on a server that runs now,
  // never starting one. A server at another rate than the synth's (made for
  // its rate) is asked again only every 20 rounds, so as not to open and
  // close a client on it four times a second.
  void come_back() {
    if (wrong_rate_rounds_ > 0) {
      --wrong_rate_rounds_;
      return;
    }
    if (client_ != nullptr) {
      jack_client_close(client_);
      client_ = nullptr;
      ports_[0] = ports_[1] = nullptr;
      if (dead_.exchange(false)) jack_dead_clients().fetch_sub(1);
    }
    if (jack_dead_clients().load() != 0) return;
    jack_client_t* c = open_jack_client(kSynthName);
    if (c == nullptr) return;
    if (jack_get_sample_rate(c) != rate_ || !register_ports(c)) {
      if (jack_get_sample_rate(c) != rate_) wrong_rate_rounds_ = 20;
      jack_client_close(c);
      ports_[0] = ports_[1] = nullptr;
      return;
    }
    // No render runs until the client is active.
    if (on_return_ != nullptr) on_return_(user_);
    take_callbacks(c);
    client_ = c;
    lost_.store(false);
    if (jack_activate(c) != 0) {
      lost_.store(true);
      return;  // closed on the next round
    }
    connect_to_playback();
  }

  // JACK's process thread: no allocation, no locks.
  static int process(jack_nframes_t frames, void* arg) noexcept {
    auto* a = static_cast<JackAudioOut*>(arg);
    jack_client_t* client = a->client_.load(std::memory_order_relaxed);
    auto* left = static_cast<float*>(jack_port_get_buffer(a->ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(a->ports_[1], frames));
    FrameClock clock;
    clock.rate = a->rate_;
    jack_nframes_t cycle_frames = 0;
    jack_time_t cycle_us = 0, next_us = 0;
    float period_us = 0;
    // JACK's microseconds may come from another clock than the engine's;
    // the two stay a fixed distance apart, which is measured here.
    const auto engine_now = static_cast<std::int64_t>(a->clock_.now_us());
    std::int64_t cycle_start = engine_now;
    if (jack_get_cycle_times(client, &cycle_frames, &cycle_us, &next_us, &period_us) == 0)
      cycle_start = static_cast<std::int64_t>(cycle_us) + engine_now - static_cast<std::int64_t>(jack_get_time());
    // As the JACK MIDI output does: a message is placed one period and the
    // timer thread's 1 ms wake-up margin after its delivery time, since the
    // engine hands it over up to that much before the cycle that plays it.
    const auto block_us = static_cast<std::int64_t>(frames) * 1000000 / a->rate_;
    clock.origin_us =
        static_cast<std::uint64_t>(cycle_start - block_us - static_cast<std::int64_t>(JackOutput::kWakeMarginUs));
    a->render_(a->user_, left, right, frames, clock);
    return 0;
  }

  // JACK's thread, when the server goes away.
  static void shutdown(void* arg) noexcept {
    auto* a = static_cast<JackAudioOut*>(arg);
    a->lost_.store(true);
    if (!a->dead_.exchange(true)) jack_dead_clients().fetch_add(1);
  }

  // The process thread reads it; the watch thread changes it only while no
  // process callback runs.
  std::atomic<jack_client_t*> client_;
  ClockSource& clock_;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  std::uint32_t rate_ = 48000;
  AudioRender render_ = nullptr;
  AudioReturn on_return_ = nullptr;
  void* user_ = nullptr;
  bool active_ = false;
  std::atomic<bool> lost_{false};
  // The shutdown callback counted this client in jack_dead_clients().
  std::atomic<bool> dead_{false};
  int wrong_rate_rounds_ = 0;  // watch thread: rounds to wait before asking again
  std::thread watch_;
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool stop_watch_ = false;
};

// ---- ALSA

class AlsaAudioOut final : public AudioOut {
 public:
  AlsaAudioOut(snd_pcm_t* pcm, std::string device, ClockSource& clock) noexcept
      : pcm_(pcm), device_(std::move(device)), clock_(clock) {}
  ~AlsaAudioOut() override {
    stop();
    snd_pcm_close(pcm_);
  }

  // Program thread. Interleaved stereo, floats where the device takes them,
  // at `rate` (ALSA's plug layer converts what the hardware lacks), about
  // 20 ms of buffer. False with the reason when the device refuses.
  bool configure(std::uint32_t rate, std::string& error) {
    int rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 20000);
    float_samples_ = rc == 0;
    if (rc != 0) rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 20000);
    if (rc != 0) {
      error = "the ALSA device '" + device_ + "' refuses stereo at " + std::to_string(rate) + " Hz (" +
              snd_strerror(rc) + ")";
      return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm_, &buffer, &period) != 0 || period == 0) period = 256;
    period_ = static_cast<std::uint32_t>(period);
    buffer_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(buffer), period_);
    rate_ = rate;
    left_.assign(period_, 0.0f);
    right_.assign(period_, 0.0f);
    interleaved_float_.assign(2 * period_, 0.0f);
    interleaved_s16_.assign(2 * period_, 0);
    return true;
  }

  std::uint32_t sample_rate() const noexcept override { return rate_; }

  bool start(AudioRender render, void* user, std::string& error) override {
    render_ = render;
    user_ = user;
    if (const int rc = snd_pcm_prepare(pcm_); rc < 0) {
      error = "the ALSA device '" + device_ + "' does not start (" + std::string(snd_strerror(rc)) + ")";
      return false;
    }
    stop_.store(false);
    if (pthread_create(&thread_, nullptr, &AlsaAudioOut::run, this) != 0) {
      error = "the synth's audio thread does not start";
      return false;
    }
    running_ = true;
    return true;
  }

  void stop() noexcept override {
    if (!running_) return;
    stop_.store(true);
    pthread_join(thread_, nullptr);
    running_ = false;
    snd_pcm_drop(pcm_);
  }

  bool lost() const noexcept override { return lost_.load(); }
  std::string name() const override { return "ALSA device '" + device_ + "'"; }

 private:
  // The audio thread: renders a period whenever the device has room for
  // one. Waits are bounded, so that stop() is seen within 100 ms.
  static void* run(void* arg) noexcept {
    auto* a = static_cast<AlsaAudioOut*>(arg);
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
    while (!a->stop_.load(std::memory_order_relaxed)) {
      const int ready = snd_pcm_wait(a->pcm_, 100);
      if (ready < 0) {
        if (!a->recover(ready)) break;
        continue;
      }
      snd_pcm_sframes_t avail = snd_pcm_avail_update(a->pcm_);
      if (avail < 0) {
        if (!a->recover(static_cast<int>(avail))) break;
        continue;
      }
      std::uint32_t wrote = 0;
      while (avail >= static_cast<snd_pcm_sframes_t>(a->period_) && !a->stop_.load(std::memory_order_relaxed)) {
        if (!a->write_period()) break;
        avail -= a->period_;
        wrote += a->period_;
      }
      // A device that keeps nothing of what it is given (ALSA's "null")
      // has room at once again: without a pause this thread would render
      // as fast as it can at real-time priority and take a whole core.
      // Such a sink is paced by the clock instead.
      if (wrote > 0 && snd_pcm_avail_update(a->pcm_) >= static_cast<snd_pcm_sframes_t>(a->buffer_)) {
        const std::int64_t ns = static_cast<std::int64_t>(wrote) * 1000000000 / a->rate_;
        const timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
      }
    }
    return nullptr;
  }

  // Audio thread: no allocation, no locks. False when the device failed.
  bool write_period() noexcept {
    render_(user_, left_.data(), right_.data(), period_, block_clock());
    const void* data = nullptr;
    if (float_samples_) {
      for (std::uint32_t i = 0; i < period_; ++i) {
        interleaved_float_[2 * i] = left_[i];
        interleaved_float_[2 * i + 1] = right_[i];
      }
      data = interleaved_float_.data();
    } else {
      auto s16 = [](float v) noexcept {
        const float x = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
        return static_cast<std::int16_t>(x * 32767.0f);
      };
      for (std::uint32_t i = 0; i < period_; ++i) {
        interleaved_s16_[2 * i] = s16(left_[i]);
        interleaved_s16_[2 * i + 1] = s16(right_[i]);
      }
      data = interleaved_s16_.data();
    }
    const snd_pcm_sframes_t wrote = snd_pcm_writei(pcm_, data, period_);
    if (wrote < 0) return recover(static_cast<int>(wrote));
    return true;
  }

  // Audio thread. Underruns and suspends are recovered; anything else (the
  // device was unplugged) loses it.
  bool recover(int err) noexcept {
    if (err == -EAGAIN) return true;
    if (snd_pcm_recover(pcm_, err, 1) == 0) return true;
    lost_.store(true);
    return false;
  }

  // Audio thread. Where the block starts on the engine's clock: the ideal
  // frame clock, pulled gently towards the clock readings and set anew
  // after a gap (an underrun, a stall).
  FrameClock block_clock() noexcept {
    const auto now = static_cast<std::int64_t>(clock_.now_us());
    const std::int64_t period_us = static_cast<std::int64_t>(period_) * 1000000 / rate_;
    const std::int64_t expected = last_origin_ + period_us;
    const std::int64_t off = now - expected;
    last_origin_ = (!clock_set_ || off > 2 * period_us || off < -2 * period_us) ? now : expected + off / 16;
    clock_set_ = true;
    FrameClock c;
    c.origin_us = static_cast<std::uint64_t>(last_origin_);
    c.rate = rate_;
    return c;
  }

  snd_pcm_t* pcm_;
  std::string device_;
  ClockSource& clock_;
  std::uint32_t rate_ = 48000;
  std::uint32_t period_ = 256;
  std::uint32_t buffer_ = 1024;  // frames the device holds
  bool float_samples_ = true;
  std::vector<float> left_, right_, interleaved_float_;
  std::vector<std::int16_t> interleaved_s16_;
  AudioRender render_ = nullptr;
  void* user_ = nullptr;
  pthread_t thread_{};
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::int64_t last_origin_ = 0;
  bool clock_set_ = false;
};

// Nonblocking, so that a device another program holds answers at once.
int open_alsa(snd_pcm_t** pcm, const std::string& device) {
  return snd_pcm_open(pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

// Empty when the synth plays at a JACK server's rate; otherwise why not.
std::string jack_rate_problem(std::uint32_t rate) {
  if (rate >= kSynthMinRate && rate <= kSynthMaxRate) return {};
  return "the JACK server runs at " + std::to_string(rate) + " Hz; the synth plays at 8000 to 96000 Hz";
}

std::string no_device_reason(const std::string& device, int alsa_error) {
  return "no JACK server runs and the ALSA device '" + device + "' does not open (" + snd_strerror(alsa_error) + ")";
}

}  // namespace

std::unique_ptr<AudioOut> open_audio_out(ClockSource& clock, std::uint32_t preferred_rate, std::string& error) {
  quiet_alsa_and_jack();
  if (jack_client_t* client = open_jack_client(kSynthName)) {
    if (std::string problem = jack_rate_problem(jack_get_sample_rate(client)); !problem.empty()) {
      jack_client_close(client);
      error = std::move(problem);
      return nullptr;
    }
    auto out = std::make_unique<JackAudioOut>(client, clock);
    if (!out->register_ports()) {
      error = "the JACK server refuses the synth's audio ports";
      return nullptr;
    }
    return out;
  }
  const std::string device = alsa_device_name();
  snd_pcm_t* pcm = nullptr;
  if (const int rc = open_alsa(&pcm, device); rc < 0) {
    error = no_device_reason(device, rc);
    return nullptr;
  }
  auto out = std::make_unique<AlsaAudioOut>(pcm, device, clock);
  if (!out->configure(preferred_rate, error)) return nullptr;
  return out;
}

std::string audio_out_problem() {
  quiet_alsa_and_jack();
  if (jack_client_t* client = open_jack_client("Quorvel probe")) {
    const std::uint32_t rate = jack_get_sample_rate(client);
    jack_client_close(client);
    return jack_rate_problem(rate);
  }
  const std::string device = alsa_device_name();
  snd_pcm_t* pcm = nullptr;
  if (const int rc = open_alsa(&pcm, device); rc < 0) return no_device_reason(device, rc);
  snd_pcm_close(pcm);
  return {};
}

}  // namespace qvx::platform
