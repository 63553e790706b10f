#include "platform/quiet_libraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace qvx::platform {
namespace {

void silent_alsa(const char*, int, const char*, int, const char*, ...) {}
void silent_jack(const char*) {}

}  // namespace

void quiet_alsa_and_jack() noexcept {
  static const bool done = [] {
    snd_lib_error_set_handler(&silent_alsa);
    jack_set_error_function(&silent_jack);
    jack_set_info_function(&silent_jack);
    return true;
  }();
  (void)done;
}

}  // namespace qvx::platform
