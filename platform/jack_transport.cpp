/*
 * Bridges JACK's transport to the engine's link. Each process cycle turns JACK's state and
 * position into one snapshot and publishes it, while the sync callback compares the engine's ready
 * frame with the one JACK wants to start from. Requests go the other way, straight to the client,
 * and report false while none is attached.
 */
#include "platform/jack_transport.h"

#include "platform/jack_output.h"

namespace qvx::platform {

void JackTransport::attach(jack_client_t* client) noexcept {
  client_.store(client, std::memory_order_release);
  jack_set_sync_callback(client, &JackTransport::on_sync, this);
}

// JACK's process thread: no locks, no allocation.
int JackTransport::on_sync(jack_transport_state_t state, jack_position_t* pos, void* self) noexcept {
  auto* t = static_cast<JackTransport*>(self);
  // A locate while stopped only asks once; holding it back would gain nothing.
  if (!t->following() || state != JackTransportStarting || pos == nullptr) return 1;
  return t->ready_frame() == pos->frame ? 1 : 0;
}

// JACK's process thread: no locks, no allocation.
void JackTransport::cycle(jack_client_t* client, std::uint64_t cycle_start, jack_nframes_t frames,
                          JackClock& clock) noexcept {
  jack_position_t pos{};
  const jack_transport_state_t state = jack_transport_query(client, &pos);
  TransportSnapshot t;
  switch (state) {
    case JackTransportRolling:
      t.state = TransportState::rolling;
      break;
    case JackTransportStarting:
      t.state = TransportState::starting;
      break;
    default:
      t.state = TransportState::stopped;
      break;
  }
  t.frame = pos.frame;
  t.cycle_us = clock.frames_to_us(cycle_start);
  t.period_frames = frames;
  // The position may carry no rate, in which case the clock's rate stands in.
  t.sample_rate = pos.frame_rate != 0 ? pos.frame_rate : clock.sample_rate();
  // Without a timebase master these fields hold nothing usable, so the snapshot keeps its
  // defaults.
  if ((pos.valid & JackPositionBBT) != 0) {
    t.bbt = true;
    t.beats_per_minute = pos.beats_per_minute;
    t.bar = pos.bar;
    t.beat = pos.beat;
    t.tick = pos.tick;
    t.ticks_per_beat = pos.ticks_per_beat;
  }
  publish(t);
}

bool JackTransport::request_start() noexcept {
  jack_client_t* c = client_.load(std::memory_order_acquire);
  if (c == nullptr) return false;
  jack_transport_start(c);
  return true;
}

bool JackTransport::request_stop() noexcept {
  jack_client_t* c = client_.load(std::memory_order_acquire);
  if (c == nullptr) return false;
  jack_transport_stop(c);
  return true;
}

bool JackTransport::request_locate(std::uint64_t frame) noexcept {
  jack_client_t* c = client_.load(std::memory_order_acquire);
  if (c == nullptr) return false;
  return jack_transport_locate(c, static_cast<jack_nframes_t>(frame)) == 0;
}

}  // namespace qvx::platform
