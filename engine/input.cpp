#include "engine/lifecycle.h"

namespace qvx {

// Either callback, holding the busy flag: no locks, no allocation, no logging.
void post_returned_buffers(Engine& e) noexcept {
  const std::uint16_t pending = e.run.buffers_to_post.exchange(0, std::memory_order_acq_rel);
  for (std::uint32_t k = 0; k < kInputBuffers; ++k)
    if ((pending >> k) & 1u) e.messages.post(kMsgInputBufferDone, k, 0);
}

// MIDI input thread: no locks, no allocation, no logging.
// Long buffers that come back are reported to the program, which hands them
// back to the input. Short messages are not captured yet.
void MIDIINFUNC(std::uint16_t, std::uint32_t message, std::uintptr_t user, std::uintptr_t param1,
                std::uintptr_t) noexcept {
  if (message != platform::kMimLongData) return;
  auto* e = reinterpret_cast<Engine*>(user);
  const auto* h = reinterpret_cast<const platform::MidiHeader*>(param1);
  if (h == nullptr || h->user >= kInputBuffers) return;
  const auto bit = static_cast<std::uint16_t>(1u << h->user);
  e->s->in_sysex_done_mask.fetch_or(bit);
  e->run.buffers_to_post.fetch_or(bit, std::memory_order_acq_rel);
  std::uint8_t idle = 0;
  if (!e->s->engine_busy.compare_exchange(idle, 1)) return;  // the timer callback posts them
  post_returned_buffers(*e);
  e->s->engine_busy.store_release(0);
}

}  // namespace qvx
