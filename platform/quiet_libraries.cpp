#include "platform/quiet_libraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstring>
#include <mutex>

namespace qvx::platform {
namespace {

void silent_alsa(const char*, int, const char*, int, const char*, ...) {}

// JACK's first complaint since the last clear, kept for the reason of a
// failed step (the first says what went wrong; later ones are what the
// cleaning up after it met). JACK may
// complain on its own threads, also the process thread: the text goes into
// a fixed buffer, and a complaint that finds the buffer taken is dropped
// rather than waited for.
std::mutex jack_message_mutex;
char jack_message[256] = {};

void keep_jack(const char* text) {
  std::unique_lock<std::mutex> lock(jack_message_mutex, std::try_to_lock);
  if (!lock.owns_lock() || text == nullptr || jack_message[0] != '\0') return;
  std::strncpy(jack_message, text, sizeof jack_message - 1);
  jack_message[sizeof jack_message - 1] = '\0';
}
void silent_jack(const char*) {}

}  // namespace

void quiet_alsa_and_jack() noexcept {
  static const bool done = [] {
    snd_lib_error_set_handler(&silent_alsa);
    jack_set_error_function(&keep_jack);
    jack_set_info_function(&silent_jack);
    return true;
  }();
  (void)done;
}

void clear_jack_message() noexcept {
  std::lock_guard<std::mutex> lock(jack_message_mutex);
  jack_message[0] = '\0';
}

std::string last_jack_message() {
  std::lock_guard<std::mutex> lock(jack_message_mutex);
  return jack_message;
}

}  // namespace qvx::platform
