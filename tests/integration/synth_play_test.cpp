// qvx play on the built-in synth over a real JACK server: with no device
// named for port A the song sounds from "Quorvel Synth", each note where the
// same note sent to a JACK MIDI port with it arrives; a server that stops
// under the synth hangs nothing; a rate the synth cannot play is said.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/song_file.h"
#include "jack_support.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

// A JACK client with two audio inputs that keeps the louder of the two
// channels for every frame, by the server's frame time. Deactivated before
// it closes.
class AudioRecorder {
 public:
  static constexpr std::size_t kFrames = 48000 * 30;
  AudioRecorder() : level_(kFrames, 0.0f) {
    jack_status_t status{};
    client_ = jack_client_open("qvx-audio-recorder", JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("cannot open the JACK audio recorder");
    for (int c = 0; c < 2; ++c) {
      ports_[c] = jack_port_register(client_, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
      if (ports_[c] == nullptr) throw std::runtime_error("cannot register JACK audio port");
    }
    jack_set_process_callback(client_, &AudioRecorder::process, this);
    if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate the JACK audio recorder");
  }
  ~AudioRecorder() {
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Waits (up to 10 s) for the synth's ports to be there and active, and
  // joins them to ours.
  bool connect_to_synth() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool left = false, right = false;
    while (!(left && right) && std::chrono::steady_clock::now() < until) {
      left = left || jack_connect(client_, "Quorvel Synth:left", jack_port_name(ports_[0])) == 0;
      right = right || jack_connect(client_, "Quorvel Synth:right", jack_port_name(ports_[1])) == 0;
      if (!(left && right)) std::this_thread::sleep_for(1ms);
    }
    return left && right;
  }
  // The first frame from `from` (a frame time) on whose level passes
  // `threshold`; 0 for none.
  std::uint64_t onset(std::uint64_t from, float threshold) const {
    const std::uint64_t first = first_frame_.load(std::memory_order_acquire);
    const std::uint64_t n = recorded_.load(std::memory_order_acquire);
    for (std::uint64_t i = from > first ? from - first : 0; i < n; ++i)
      if (level_[i] > threshold) return first + i;
    return 0;
  }
  float peak(std::uint64_t from, std::uint64_t to) const {
    const std::uint64_t first = first_frame_.load(std::memory_order_acquire);
    float p = 0;
    for (std::uint64_t f = std::max(from, first); f < to && f - first < recorded_.load(); ++f)
      p = std::max(p, level_[f - first]);
    return p;
  }

 private:
  // JACK's process thread: no allocation, no locks.
  static int process(jack_nframes_t frames, void* arg) {
    auto* a = static_cast<AudioRecorder*>(arg);
    const auto* l = static_cast<const float*>(jack_port_get_buffer(a->ports_[0], frames));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(a->ports_[1], frames));
    const std::uint64_t start = jack_last_frame_time(a->client_);
    if (a->recorded_.load(std::memory_order_relaxed) == 0) a->first_frame_.store(start, std::memory_order_release);
    const std::uint64_t at = start - a->first_frame_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && at + i < kFrames; ++i)
      a->level_[at + i] = std::max(std::fabs(l[i]), std::fabs(r[i]));
    a->recorded_.store(std::min<std::uint64_t>(at + frames, kFrames), std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  std::vector<float> level_;
  std::atomic<std::uint64_t> first_frame_{0};
  std::atomic<std::uint64_t> recorded_{0};
};

pid_t start_qvx(const std::vector<std::string>& args) {
  std::fflush(stdout);  // printed once, not again from the child
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QVX_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QVX_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or -1 when qvx did not end by itself within `limit`
// (it is killed then).
int wait_qvx(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

double jack_period_frames() {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("qvx-synth-probe", JackNoStartServer, &status);
  if (c == nullptr) return 0;
  const double frames = jack_get_buffer_size(c);
  jack_client_close(c);
  return frames;
}

TEST(SynthPlay, port_a_sounds_from_the_synth_within_a_period_of_the_notes) {
  QVX_NEED_JACK();
  // Woodblock notes a second apart from bar 2 (after 2 s, while the
  // recorder joins the synth's ports), on track 1 for port A and the same
  // on track 2 for port B, whose MIDI port tells when the engine sent them.
  const std::string file = ::testing::TempDir() + "qvx-synth-play-" + std::to_string(getpid()) + ".sng";
  {
    test::TestSong song;
    std::vector<Event> notes = {test::slot(0xC0, 115, 0, kSongStart)};
    for (int k = 0; k < 6; ++k) {
      const auto t = static_cast<std::uint32_t>(kSongStart + 768 + k * 384);
      notes.push_back(test::note_on(t, 76, 120));
      notes.push_back(test::note_off(t + 24, 76));
    }
    song.fill_track(0, 0, notes);
    song.fill_track(0, 1, notes);
    song.track(0, 1).port = 1;
    ASSERT_TRUE(save_song(song.state(), SongSettings{}, file).ok());
  }
  test::Recorder midi("qvx-synth-midi");
  AudioRecorder audio;
  const pid_t pid = start_qvx({"play", file, "--midi-api", "jack", "--port", "B=" + midi.port_name()});
  ASSERT_TRUE(audio.connect_to_synth()) << "Quorvel Synth's ports appear";
  EXPECT_EQ(wait_qvx(pid, 20s), 0);

  const std::vector<std::uint64_t> sent = midi.frames();
  const auto messages = midi.messages();
  const double period = jack_period_frames();
  std::vector<std::uint64_t> note_frames;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if ((messages[i][0] & 0xF0) == 0x90 && messages[i][2] != 0) note_frames.push_back(sent[i]);
  ASSERT_EQ(note_frames.size(), 6u);
  double lo = 1e9, hi = -1e9;
  for (std::size_t k = 0; k < note_frames.size(); ++k) {
    const std::uint64_t f = note_frames[k];
    const auto from = static_cast<std::uint64_t>(f - 2 * period);
    EXPECT_LT(audio.peak(from - 4800, from), 0.01f) << "quiet before note " << k;
    const std::uint64_t onset = audio.onset(from, 0.01f);
    ASSERT_NE(onset, 0u) << "note " << k << " sounds";
    // The two copies left in one engine step with one delivery time. The
    // woodblock's own attack takes under 3 ms.
    const double late = static_cast<double>(onset) - static_cast<double>(f);
    EXPECT_GE(late, -period) << "note " << k;
    EXPECT_LE(late, period + 0.003 * 48000) << "note " << k << " (period " << period << " frames)";
    lo = std::min(lo, late);
    hi = std::max(hi, late);
  }
  // Both outputs place each message at its delivery time: the synth on the
  // nearest of its 64-frame blocks, so the notes differ by less than one.
  EXPECT_LE(hi - lo, 64.0) << "from " << lo << " to " << hi << " frames after the MIDI notes";
  std::remove(file.c_str());
}

TEST(SynthPlay, a_server_that_stops_under_the_synth_hangs_nothing) {
  QVX_NEED_JACK();
  test::OwnServer server;
  ASSERT_TRUE(server.wait_up());
  const std::string shared = std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  // Twenty seconds of notes, of which qvx plays five.
  const std::string file = ::testing::TempDir() + "qvx-synth-stop-" + std::to_string(getpid()) + ".sng";
  {
    test::TestSong song;
    std::vector<Event> notes;
    for (int k = 0; k < 80; ++k) {
      const auto t = static_cast<std::uint32_t>(kSongStart + k * 96);
      notes.push_back(test::note_on(t, static_cast<std::uint8_t>(48 + k % 24), 100));
      notes.push_back(test::note_off(t + 90, static_cast<std::uint8_t>(48 + k % 24)));
    }
    song.fill_track(0, 0, notes);
    ASSERT_TRUE(save_song(song.state(), SongSettings{}, file).ok());
  }
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = start_qvx({"play", file, "--seconds", "5"});
  // The server stops under the synth while it plays: once the first note
  // sounds, not a fixed time after its port appears (a sanitized qvx may
  // still be starting then, and a server that goes half way through the
  // start is another case).
  bool sounds = false;
  {
    AudioRecorder audio;
    ASSERT_TRUE(audio.connect_to_synth()) << "the synth started on the server";
    for (int i = 0; i < 1000 && !sounds; ++i) {
      sounds = audio.onset(0, 0.01f) != 0;
      if (!sounds) std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(sounds) << "the song sounds from the synth";
  std::this_thread::sleep_for(500ms);
  server.stop();
  EXPECT_EQ(wait_qvx(pid, 15s), 0) << "qvx plays on silently and ends by itself";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 9s) << "five seconds of play, the start and the end";
  setenv("JACK_DEFAULT_SERVER", shared.c_str(), 1);
  std::remove(file.c_str());
}

// What qvx said on stderr and its exit status.
struct Said {
  int status = -1;
  std::string err;
};
Said run_said(const std::string& args) {
  Said r;
  FILE* p = popen((std::string(QVX_BINARY) + " " + args + " 2>&1 >/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.err += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SynthPlay, a_server_rate_the_synth_cannot_play_is_said_and_nothing_hangs) {
  QVX_NEED_JACK();
  test::OwnServer server(192000);
  ASSERT_TRUE(server.wait_up());
  const std::string shared = std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  const std::string file = ::testing::TempDir() + "qvx-synth-rate-" + std::to_string(getpid()) + ".sng";
  {
    test::TestSong song;
    song.fill_track(0, 0, {test::note_on(kSongStart, 60, 100), test::note_off(kSongStart + 96, 60)});
    ASSERT_TRUE(save_song(song.state(), SongSettings{}, file).ok());
  }
  const std::string why = "the JACK server runs at 192000 Hz; the synth plays at 8000 to 96000 Hz";
  FILE* p = popen((std::string(QVX_BINARY) + " devices 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listed;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) listed += buf;
  pclose(p);
  EXPECT_NE(listed.find("   1  Quorvel Synth (unavailable: " + why + ")\n"), std::string::npos) << listed;

  const Said named = run_said("play " + file + " --port 'A=Quorvel Synth'");
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("qvx: Quorvel Synth is unavailable: " + why), std::string::npos) << named.err;
  // Port A's default: said, then the song plays silently to its end.
  const Said by_default = run_said("play " + file);
  EXPECT_EQ(by_default.status, 0) << by_default.err;
  EXPECT_NE(by_default.err.find("qvx: Quorvel Synth does not open: " + why), std::string::npos) << by_default.err;
  setenv("JACK_DEFAULT_SERVER", shared.c_str(), 1);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace qvx
