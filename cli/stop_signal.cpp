#include "cli/stop_signal.h"

#include <signal.h>

namespace qvx::cli {

volatile std::sig_atomic_t g_stop_signal = 0;

namespace {

// Signal handler: only sets the flag.
extern "C" void on_stop_signal(int) { g_stop_signal = 1; }

}  // namespace

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace qvx::cli
