#pragma once
// For the tests that need a JACK server (label `jack`): scripts/jack-dummy
// starts one with the dummy driver and sets QVX_REQUIRE_JACK=1; without it
// the tests skip when no server answers.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qvx::test {

inline bool jack_server_answers() {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("qvx-probe", JackNoStartServer, &status);
  if (c == nullptr) return false;
  jack_client_close(c);
  return true;
}

#define QVX_NEED_JACK()                                                           \
  do {                                                                            \
    if (!::qvx::test::jack_server_answers()) {                                    \
      const char* req = std::getenv("QVX_REQUIRE_JACK");                          \
      if (req != nullptr && std::string(req) == "1") FAIL() << "no JACK server";  \
      GTEST_SKIP() << "no JACK server (run through scripts/jack-dummy)";          \
    }                                                                             \
  } while (0)

// A JACK client of the test's own with one MIDI port: deactivated before it
// closes, so that its port never goes away under a running process
// callback. Its port can go away and come back under the same name, as a
// synth's client that restarts or a USB interface unplugged and plugged in.
class JackClient {
 public:
  explicit JackClient(const std::string& name) {
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                               &status);
    if (client_ == nullptr) throw std::runtime_error("cannot open JACK client " + name);
    name_ = jack_get_client_name(client_);
  }
  virtual ~JackClient() { close(); }
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  const std::string& port_name() const { return port_name_; }
  // Cycles the server reported late since this client started: a test that
  // judges timing to the frame cannot judge a run in which cycles were lost.
  int xruns() const { return xruns_.load(); }
  // The server's cycle in milliseconds.
  double period_ms() const { return 1000.0 * jack_get_buffer_size(client_) / jack_get_sample_rate(client_); }
  void unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_port_.store(nullptr);
    jack_port_unregister(client_, port_);
    port_ = nullptr;
  }
  // The port is registered before the process callback is given it, so
  // that the callback never waits on the lock through the server's round
  // trip: a device reads its port from the first cycle another client can
  // connect to it in, and a cycle it skipped would lose what it carried.
  void plug() {
    jack_port_t* p = register_port();
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = p;
    latency_port_.store(port_);
  }

 protected:
  void add_port(const char* port, unsigned long flags) {
    short_name_ = port;
    flags_ = flags;
    port_ = register_port();
    latency_port_.store(port_);
    port_name_ = name_ + ":" + port;
  }
  // Before activate(): the port reports `frames` of latency, as a hardware
  // port's driver does: for an output port a capture latency (what its
  // buffer holds came in that long before), for an input port a playback
  // latency (what is written to it is heard that much later).
  void declare_latency(jack_nframes_t frames) {
    latency_mode_.store((flags_ & JackPortIsOutput) != 0 ? JackCaptureLatency : JackPlaybackLatency);
    latency_frames_.store(frames);
    jack_set_latency_callback(client_, &JackClient::latency_thunk, this);
  }
  void activate() {
    jack_set_process_callback(client_, &JackClient::process_thunk, this);
    jack_set_xrun_callback(client_, &JackClient::xrun_thunk, this);
    if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate JACK client");
  }
  // Derived destructors call this first, so that no process callback runs
  // on a half-destroyed object.
  void close() {
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
  }
  // JACK's process thread, holding mutex_, with the port there.
  virtual void process(jack_nframes_t frames) = 0;
  jack_client_t* client_ = nullptr;
  std::string name_;
  jack_port_t* port_ = nullptr;
  std::mutex mutex_;

 private:
  jack_port_t* register_port() {
    jack_port_t* p = jack_port_register(client_, short_name_.c_str(), JACK_DEFAULT_MIDI_TYPE, flags_, 0);
    if (p == nullptr) throw std::runtime_error("cannot register JACK port");
    return p;
  }
  // JACK's notification thread, which reads only atomics (its order with
  // this thread goes through the server, unseen by ThreadSanitizer), and no
  // lock, since JACK may call it while unplug() holds mutex_ and waits for
  // the server.
  static void latency_thunk(jack_latency_callback_mode_t mode, void* self) {
    auto* c = static_cast<JackClient*>(self);
    jack_port_t* port = c->latency_port_.load();
    if (mode != c->latency_mode_.load() || port == nullptr) return;
    const jack_nframes_t frames = c->latency_frames_.load();
    jack_latency_range_t range{frames, frames};
    jack_port_set_latency_range(port, mode, &range);
  }
  static int xrun_thunk(void* self) {
    static_cast<JackClient*>(self)->xruns_.fetch_add(1);
    return 0;
  }
  static int process_thunk(jack_nframes_t frames, void* self) {
    auto* c = static_cast<JackClient*>(self);
    std::lock_guard<std::mutex> lock(c->mutex_);
    if (c->port_ != nullptr) c->process(frames);
    return 0;
  }
  std::string short_name_;
  unsigned long flags_ = 0;
  std::string port_name_;
  std::atomic<int> xruns_{0};
  std::atomic<jack_port_t*> latency_port_{nullptr};
  std::atomic<jack_latency_callback_mode_t> latency_mode_{JackCaptureLatency};
  std::atomic<jack_nframes_t> latency_frames_{0};
};

// A JACK client with one MIDI input port that keeps every message it gets
// with the frame time it arrived at; with `playback_latency`, the port
// reports it as a hardware playback port does.
class Recorder : public JackClient {
 public:
  explicit Recorder(const std::string& client = "qvx-recorder", jack_nframes_t playback_latency = 0)
      : JackClient(client) {
    add_port("in", JackPortIsInput);
    if (playback_latency != 0) declare_latency(playback_latency);
    activate();
  }
  ~Recorder() override { close(); }

  std::vector<std::vector<unsigned char>> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Waits (up to 3 s) until at least n messages came.
  std::vector<std::vector<unsigned char>> wait_for(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.size() >= n) return messages_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return messages();
  }
  // The frame time each message arrived at, and the server's rate.
  std::vector<std::uint64_t> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  double rate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
  }
  // Seconds between each message and the one before (0 for the first).
  std::vector<double> deltas() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> d;
    for (std::size_t i = 0; i < frames_.size(); ++i)
      d.push_back(i == 0 ? 0.0 : static_cast<double>(frames_[i] - frames_[i - 1]) / rate_);
    return d;
  }

 private:
  void process(jack_nframes_t frames) override {
    void* buf = jack_port_get_buffer(port_, frames);
    const jack_nframes_t start = jack_last_frame_time(client_);
    const std::uint32_t n = jack_midi_get_event_count(buf);
    rate_ = jack_get_sample_rate(client_);
    for (std::uint32_t i = 0; i < n; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buf, i) != 0) continue;
      messages_.emplace_back(ev.buffer, ev.buffer + ev.size);
      frames_.push_back(static_cast<std::uint64_t>(start) + ev.time);
    }
  }
  std::vector<std::vector<unsigned char>> messages_;
  std::vector<std::uint64_t> frames_;
  double rate_ = 48000.0;
};

// A JACK client with one MIDI output port the test sends from; each message
// goes out at the start of the next cycle.
class Sender : public JackClient {
 public:
  explicit Sender(const std::string& client = "qvx-sender") : JackClient(client) {
    add_port("out", JackPortIsOutput);
    activate();
  }
  ~Sender() override { close(); }
  void send(const std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(bytes);
  }

 private:
  void process(jack_nframes_t frames) override {
    void* buf = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buf);
    for (const auto& m : pending_) jack_midi_event_write(buf, 0, m.data(), m.size());
    pending_.clear();
  }
  std::vector<std::vector<unsigned char>> pending_;
};

// A JACK client with one MIDI output port that sends each message at the
// frame time it was given (a late one at the start of the next cycle);
// with `capture_latency`, the port reports it as a hardware capture port
// does.
class TimedSender : public JackClient {
 public:
  explicit TimedSender(const std::string& client, jack_nframes_t capture_latency = 0) : JackClient(client) {
    add_port("out", JackPortIsOutput);
    rate_ = jack_get_sample_rate(client_);
    if (capture_latency != 0) declare_latency(capture_latency);
    activate();
  }
  ~TimedSender() override { close(); }
  double rate() const { return rate_; }
  std::uint64_t frame_now() { return jack_frame_time(client_); }
  // The first frame of the latest cycle and its length, to place messages
  // inside one cycle.
  std::uint64_t cycle_start() const { return cycle_start_.load(); }
  jack_nframes_t period() { return jack_get_buffer_size(client_); }
  // Whether another client reads from the port.
  bool connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_ != nullptr && jack_port_connected(port_) > 0;
  }
  // The capture latency JACK gave the first port reading from ours, or -1
  // while none does.
  long reader_capture_latency() {
    std::lock_guard<std::mutex> lock(mutex_);
    const char** names = port_ != nullptr ? jack_port_get_connections(port_) : nullptr;
    if (names == nullptr) return -1;
    jack_port_t* reader = jack_port_by_name(client_, names[0]);
    jack_free(names);
    if (reader == nullptr) return -1;
    jack_latency_range_t range{};
    jack_port_get_latency_range(reader, JackCaptureLatency, &range);
    return static_cast<long>(range.max);
  }
  void at(std::uint64_t frame, std::vector<unsigned char> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({frame, std::move(bytes)});
  }
  bool idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.empty();
  }

 private:
  struct Timed {
    std::uint64_t frame;
    std::vector<unsigned char> bytes;
  };
  void process(jack_nframes_t frames) override {
    void* buf = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buf);
    const std::uint64_t start = jack_last_frame_time(client_);
    cycle_start_.store(start);
    std::vector<Timed> later;
    // In frame order, as JACK wants them; messages of one frame in the order given.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
    for (Timed& t : pending_) {
      if (t.frame >= start + frames) {
        later.push_back(std::move(t));
        continue;
      }
      const auto offset = static_cast<jack_nframes_t>(t.frame > start ? t.frame - start : 0);
      jack_midi_event_write(buf, offset, t.bytes.data(), t.bytes.size());
    }
    pending_.swap(later);
  }
  double rate_ = 48000.0;
  std::vector<Timed> pending_;
  std::atomic<std::uint64_t> cycle_start_{0};
};

// A JACK server of the test's own, so that it can stop under the service's
// feet or run at a rate and period of the test's choice.
class OwnServer {
 public:
  // `name` empty: one of the rate and period. A server started again under
  // the same name is what a client of the last one finds again.
  explicit OwnServer(int rate = 48000, int period = 256, std::string name = {})
      : name_(name.empty() ? "qvx-own-" + std::to_string(getpid()) + "-" + std::to_string(rate) + "-" + std::to_string(period)
                           : std::move(name)) {
    std::fflush(stdout);  // printed once, not again from the child
    pid_ = fork();
    if (pid_ == 0) {
      setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const std::string r = std::to_string(rate);
      const std::string p = std::to_string(period);
      // Real-time where scripts/jack-dummy found it granted, as its own
      // server: a loaded machine otherwise makes the server lose cycles.
      const char* chosen = std::getenv("QVX_JACKD_SCHEDULING");
      const char* scheduling = chosen != nullptr && std::string(chosen) == "-R" ? "-R" : "-r";
      execlp("jackd", "jackd", scheduling, "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~OwnServer() {
    stop();
    // The clients still connected when the server went leave their
    // semaphores in /dev/shm; they carry the server's name.
    if (DIR* d = opendir("/dev/shm")) {
      const std::string tag = "_" + name_ + "_";
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name).find(tag) != std::string::npos) unlink(("/dev/shm/" + std::string(e->d_name)).c_str());
      closedir(d);
    }
  }
  const std::string& name() const { return name_; }
  bool wait_up() {
    const std::string cmd = "JACK_DEFAULT_SERVER=" + name_ + " jack_wait -w -t 10 >/dev/null 2>&1";
    return pid_ > 0 && std::system(cmd.c_str()) == 0;
  }
  // Stalls the server, as a process the system stopped: no cycle runs, for
  // any client, until resume().
  void pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // Stops the server the way a user does; jackd then removes its shared
  // memory (a killed one would leave it behind and use up JACK's server
  // slots). A server that does not go within 5 s is killed.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a paused one, too
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// The clients a test makes while this lives talk to `server`, whatever
// server the suite runs beside.
class ServerScope {
 public:
  explicit ServerScope(const std::string& server) {
    if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) shared_ = s;
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  }
  ~ServerScope() {
    if (shared_)
      setenv("JACK_DEFAULT_SERVER", shared_->c_str(), 1);
    else
      unsetenv("JACK_DEFAULT_SERVER");
  }
  ServerScope(const ServerScope&) = delete;
  ServerScope& operator=(const ServerScope&) = delete;

 private:
  std::optional<std::string> shared_;
};

// A click a recorder heard: the frame of its note on, and its velocity.
struct Click {
  std::uint64_t frame;
  int velocity;
};

// The frame of a count-in's first click from the clicks heard, `beat`
// frames apart, `beats_per_bar` to a bar whose first click is accented. A
// click sent a step late moves nothing (the earliest places the grid); a
// click lost with a cycle the server dropped (it may drop one while qvx's
// client joins the graph, most often at long periods) is told by the
// accents rather than taken for the first: counting from the first click
// heard would put the whole grid a beat late.
inline double count_in_origin(const std::vector<Click>& heard, double beat, int beats_per_bar) {
  if (heard.empty()) return 0;
  int loudest = 0;
  bool alike = true;
  for (const Click& c : heard) {
    loudest = std::max(loudest, c.velocity);
    alike = alike && c.velocity == heard.front().velocity;
  }
  // The first accented click heard, and which beat of the count-in it is:
  // the first, or the first of a later bar when clicks before it are lost.
  std::size_t accent = 0;
  while (!alike && heard[accent].velocity != loudest) ++accent;
  const auto beat_of = [&](const Click& c) {
    return std::llround((static_cast<double>(c.frame) - static_cast<double>(heard[accent].frame)) / beat);
  };
  // Beats of the clicks heard before the accent count back from it; the
  // accent is the first bar start they leave room for.
  const long long before = -beat_of(heard.front());
  const long long accent_beat = accent == 0 ? 0 : (before + beats_per_bar - 1) / beats_per_bar * beats_per_bar;
  double origin = 1e300;
  for (const Click& c : heard)
    origin = std::min(origin, static_cast<double>(c.frame) - static_cast<double>(beat_of(c) + accent_beat) * beat);
  return origin;
}

template <class List>
int index_of(const List& devices, const std::string& name) {
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace qvx::test
