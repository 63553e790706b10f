#pragma once
// ALSA and JACK print their complaints (no sequencer, no sound card, no
// server) on stderr; for us a missing system is an ordinary answer that
// the caller reports in its own words. Any thread; the first call wins.

namespace qvx::platform {

void quiet_alsa_and_jack() noexcept;

}  // namespace qvx::platform
