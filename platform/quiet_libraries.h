#pragma once
// ALSA and JACK print their complaints (no sequencer, no sound card, no
// server) on stderr; for us a missing system is an ordinary answer that
// the caller reports in its own words. Any thread; the first call wins.
// JACK's first complaint after a clear is kept, for the words of a step that
// failed.

#include <string>

namespace qvx::platform {

void quiet_alsa_and_jack() noexcept;

// Program thread: forgets JACK's latest complaint, before a step whose
// failure should say what JACK said.
void clear_jack_message() noexcept;
// JACK's first complaint since the last clear ("" for none).
std::string last_jack_message();

}  // namespace qvx::platform
