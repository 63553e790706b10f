#pragma once
// JACK's transport seen through our client: each cycle's state, frame and
// (from a timebase master) bars and tempo published to a TransportLink, a
// sync callback that holds a start or a locate until the engine is located
// there (while following), and the program's start, stop and locate
// requests.

#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <cstdint>

#include "platform/transport_link.h"

namespace qvx::platform {

class JackClock;

class JackTransport final : public TransportLink {
 public:
  // Program or watch thread, before `client` is activated: its callbacks
  // and requests go through this client from now on.
  void attach(jack_client_t* client) noexcept;
  // Program or watch thread, with no callback of the client running.
  void detach() noexcept { client_.store(nullptr, std::memory_order_release); }

  // JACK's process thread, at the start of each cycle whose first frame is
  // `cycle_start` (unwrapped): no locks, no allocation.
  void cycle(jack_client_t* client, std::uint64_t cycle_start, jack_nframes_t frames, JackClock& clock) noexcept;

  bool request_start() noexcept override;
  bool request_stop() noexcept override;
  bool request_locate(std::uint64_t frame) noexcept override;

 private:
  // JACK's process thread: ready once the engine is located at the frame
  // asked for; always ready while not following.
  static int on_sync(jack_transport_state_t state, jack_position_t* pos, void* self) noexcept;
  std::atomic<jack_client_t*> client_{nullptr};
};

}  // namespace qvx::platform
