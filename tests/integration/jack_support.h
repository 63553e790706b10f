#pragma once
// For the tests that need a JACK server (label `jack`): scripts/jack-dummy
// starts one with the dummy driver and sets QVX_REQUIRE_JACK=1; without it
// the tests skip when no server answers.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <RtMidi.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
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

// A JACK client with one MIDI input port that keeps every message it gets.
class Recorder {
 public:
  explicit Recorder(const std::string& client = "qvx-recorder") : midi_(RtMidi::UNIX_JACK, client) {
    midi_.ignoreTypes(false, false, false);
    midi_.setCallback(&Recorder::on_message, this);
    midi_.openVirtualPort("in");
    port_name_ = client + ":in";
  }
  const std::string& port_name() const { return port_name_; }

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

  // Seconds between each message and the one before, from JACK's frame times.
  std::vector<double> deltas() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deltas_;
  }

 private:
  static void on_message(double delta, std::vector<unsigned char>* m, void* self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> lock(r->mutex_);
    r->messages_.push_back(*m);
    r->deltas_.push_back(delta);
  }
  RtMidiIn midi_;
  std::string port_name_;
  std::mutex mutex_;
  std::vector<std::vector<unsigned char>> messages_;
  std::vector<double> deltas_;
};

// A JACK client with one MIDI output port the test sends from.
class Sender {
 public:
  explicit Sender(const std::string& client = "qvx-sender") : midi_(RtMidi::UNIX_JACK, client) {
    midi_.openVirtualPort("out");
    port_name_ = client + ":out";
  }
  const std::string& port_name() const { return port_name_; }
  void send(const std::vector<unsigned char>& bytes) { midi_.sendMessage(bytes.data(), bytes.size()); }

 private:
  RtMidiOut midi_;
  std::string port_name_;
};

template <class List>
int index_of(const List& devices, const std::string& name) {
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace qvx::test
