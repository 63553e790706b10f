#pragma once
// Running the qvx binary from a test: in the background while the test
// plays its part over JACK, or to its end.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvx::test {

struct QvxRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string err;  // what it wrote on stderr
  double seconds = 0;
};

// The qvx the tests run: this build's, or another one named in
// QVX_OTHER_BINARY (bench/sync_timing.sh measures a build of before a
// change through the same tests).
inline const char* qvx_binary() {
  const char* other = std::getenv("QVX_OTHER_BINARY");
  return other != nullptr && *other != '\0' ? other : QVX_BINARY;
}

// In a forked child: becomes qvx with the arguments.
[[noreturn]] inline void exec_qvx(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  const char* binary = qvx_binary();
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  _exit(127);
}

// qvx running in the background; its stdout goes nowhere, its stderr is kept.
class QvxProcess {
 public:
  explicit QvxProcess(const std::vector<std::string>& args)
      : err_path_(::testing::TempDir() + "qvx-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++count())),
        t0_(std::chrono::steady_clock::now()) {
    // What the test printed so far goes out once, not again from the child.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen(err_path_.c_str(), "w", stderr);
      exec_qvx(args);
    }
  }
  ~QvxProcess() {
    if (!done_) (void)wait(std::chrono::milliseconds(0));
  }
  QvxProcess(const QvxProcess&) = delete;
  QvxProcess& operator=(const QvxProcess&) = delete;

  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }
  void signal(int sig) {
    if (!done_) kill(pid_, sig);
  }
  // Waits for the end; after `limit` qvx is killed.
  QvxRun wait(std::chrono::milliseconds limit) {
    int wstatus = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (waitpid(pid_, &wstatus, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done_ = true;
    QvxRun r;
    r.seconds = seconds();
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    std::ifstream in(err_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    std::remove(err_path_.c_str());
    return r;
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::string err_path_;
  std::chrono::steady_clock::time_point t0_;
  pid_t pid_ = -1;
  bool done_ = false;
};

// Runs qvx with the arguments; `sig` (if not 0) is sent after `after`.
// qvx is killed after `limit`.
inline QvxRun run_qvx(const std::vector<std::string>& args, int sig = 0,
                      std::chrono::milliseconds after = std::chrono::milliseconds(0),
                      std::chrono::seconds limit = std::chrono::seconds(40)) {
  QvxProcess p(args);
  if (sig != 0) {
    while (p.seconds() < std::chrono::duration<double>(after).count()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    p.signal(sig);
  }
  return p.wait(limit);
}

// What `qvx dump` shows of one track ("1.1"): its event lines, without
// their indent.
inline std::vector<std::string> dumped_events(const std::string& song, const std::string& track) {
  const std::string command = std::string(qvx_binary()) + " dump '" + song + "'";
  std::FILE* p = popen(command.c_str(), "r");
  std::vector<std::string> out;
  if (p == nullptr) return out;
  char line[512];
  bool in_track = false;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string l(line);
    if (l.rfind("  track ", 0) == 0) in_track = l.rfind("  track " + track + " ", 0) == 0;
    else if (l.rfind("    ", 0) == 0 && in_track) out.push_back(l.substr(4, l.size() - 5));
    else if (l.rfind("  ", 0) != 0) in_track = false;
  }
  pclose(p);
  return out;
}

// The server's cycle in milliseconds.
inline double jack_period_ms() {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("qvx-period-probe", JackNoStartServer, &status);
  if (c == nullptr) return 0;
  const double ms = 1000.0 * jack_get_buffer_size(c) / jack_get_sample_rate(c);
  jack_client_close(c);
  return ms;
}

}  // namespace qvx::test
