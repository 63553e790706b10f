/*
 * Runs a JACK client that can hold the transport's timebase role and publish a musical position
 * through it. The opener gets an active client without the role, and taking the role is a separate
 * step that can be repeated after a loss. The process callback counts cycles, the timebase
 * callback stamps the count it last ran at, and the gap between the two shows when another client
 * has taken over. Position and per-cycle work are delegated to the hooks, and state crosses
 * threads through atomics.
 */
#include "platform/jack_timebase.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/jack_output.h"

namespace qvx::platform {

std::unique_ptr<JackTimebase> JackTimebase::open(const std::string& client_name, Hooks hooks, std::string& why) {
  // A client of ours whose server went away must be closed before any of
  // ours opens on a new server (jack_output.h).
  if (jack_dead_clients().load() > 0) {
    why = "the JACK server went away and its client is not closed yet";
    return nullptr;
  }
  jack_status_t status{};
  jack_client_t* c = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
  if (c == nullptr) {
    why = "no JACK server answers (" + jack_status_text(status) + ")";
    return nullptr;
  }
  // Owned before the callbacks are registered, since they receive its address; if activation
  // fails, the destructor closes the client.
  std::unique_ptr<JackTimebase> t(new JackTimebase(c, hooks));
  t->rate_.store(jack_get_sample_rate(c), std::memory_order_relaxed);
  jack_set_process_callback(c, &JackTimebase::process, t.get());
  jack_on_shutdown(c, &JackTimebase::on_shutdown, t.get());
  if (jack_activate(c) != 0) {
    why = "JACK did not activate the transport client";
    return nullptr;
  }
  return t;
}

JackTimebase::JackTimebase(jack_client_t* client, Hooks hooks) : client_(client), hooks_(hooks) {}

JackTimebase::~JackTimebase() {
  if (client_ == nullptr) return;
  // On a dead server only the close is left to do; otherwise the role goes back and the callbacks
  // stop before the client is closed.
  if (!gone_.load()) {
    release();
    jack_deactivate(client_);
  }
  jack_client_close(client_);
}

bool JackTimebase::take(std::string& why) {
  if (gone_.load()) {
    why = "the JACK server went away";
    return false;
  }
  // Counted from now, so that the cycles before the first call are not a loss.
  last_timebase_cycle_.store(cycles_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // The 0 asks for the role unconditionally, so a current master is displaced instead of making
  // the call fail.
  const int rc = jack_set_timebase_callback(client_, 0, &JackTimebase::timebase, this);
  if (rc != 0) {
    why = std::string("JACK refused the timebase (") + std::strerror(rc) + ")";
    return false;
  }
  lost_.store(false);
  // Set only once JACK has accepted; a timebase call arriving earlier records its cycle but leaves
  // the position alone.
  leading_.store(true, std::memory_order_release);
  return true;
}

void JackTimebase::release() {
  // The exchange makes a second call do nothing, so the destructor may call this whether or not
  // the role was given back before.
  if (!leading_.exchange(false) || gone_.load()) return;
  jack_release_timebase(client_);
}

void JackTimebase::start() noexcept {
  if (!gone_.load()) jack_transport_start(client_);
}

void JackTimebase::stop() noexcept {
  if (!gone_.load()) jack_transport_stop(client_);
}

void JackTimebase::locate(std::uint32_t frame) noexcept {
  if (!gone_.load()) jack_transport_locate(client_, frame);
}

bool JackTimebase::rolling(std::uint32_t& frame) noexcept {
  // With the server gone, `frame` keeps the caller's value.
  if (gone_.load()) return false;
  jack_position_t pos{};
  const jack_transport_state_t state = jack_transport_query(client_, &pos);
  frame = pos.frame;
  return state == JackTransportRolling || state == JackTransportStarting;
}

int JackTimebase::process(jack_nframes_t frames, void* self) noexcept {
  auto* t = static_cast<JackTimebase*>(self);
  const std::uint32_t cycle = t->cycles_.load(std::memory_order_relaxed) + 1;
  t->cycles_.store(cycle, std::memory_order_relaxed);
  jack_position_t pos{};
  const jack_transport_state_t state = jack_transport_query(t->client_, &pos);
  const bool rolling = state == JackTransportRolling;
  t->rolled_ = rolling ? t->rolled_ + 1 : 0;
  // No timebase calls come while stopped, so after a long stop the gap is already large; waiting
  // for the fourth rolling cycle gives the callback time to run again.
  if (t->leading_.load(std::memory_order_acquire) && rolling && t->rolled_ > kMissedCycles) {
    // While the transport rolls the master's callback runs every cycle;
    // when it did not for a few, another client holds the role.
    const std::uint32_t last = t->last_timebase_cycle_.load(std::memory_order_relaxed);
    // The timebase callback runs after this one in a cycle, so a healthy gap is 1. With the last
    // call in cycle 100, cycles 101 to 103 pass and 104 gives 4 > 3: the role is lost. Unsigned
    // subtraction keeps this right when the counter wraps.
    if (cycle - last > kMissedCycles) {
      t->leading_.store(false, std::memory_order_release);
      t->lost_.store(true, std::memory_order_release);
    }
  }
  if (t->hooks_.cycle != nullptr) {
    TransportCycle c;
    c.rolling = rolling;
    c.starting = state == JackTransportStarting;
    c.frame = pos.frame;
    c.cycle_start = jack_last_frame_time(t->client_);
    c.frames = frames;
    c.rate = pos.frame_rate != 0 ? pos.frame_rate : t->rate_.load(std::memory_order_relaxed);
    t->hooks_.cycle(t->hooks_.user, c);
  }
  return 0;
}

void JackTimebase::timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* self) noexcept {
  auto* t = static_cast<JackTimebase*>(self);
  // Stamped before the early return, so that the calls count as received even when there is no
  // position hook.
  t->last_timebase_cycle_.store(t->cycles_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  if (!t->leading_.load(std::memory_order_acquire) || t->hooks_.position == nullptr) return;
  const std::uint32_t rate = pos->frame_rate != 0 ? pos->frame_rate : t->rate_.load(std::memory_order_relaxed);
  TransportBbt b;
  t->hooks_.position(t->hooks_.user, pos->frame, rate, b);
  // Added to the bits already valid, so that other fields stay marked; the second bit announces
  // `tick_double`, e.g. tick 95 and fraction 0.25 give 95.25.
  pos->valid = static_cast<jack_position_bits_t>(pos->valid | JackPositionBBT | JackTickDouble);
  pos->bar = b.bar;
  pos->beat = b.beat;
  pos->tick = b.tick;
  pos->tick_double = b.tick + b.tick_fraction;
  pos->bar_start_tick = b.bar_start_tick;
  pos->beats_per_bar = b.beats_per_bar;
  pos->beat_type = b.beat_type;
  pos->ticks_per_beat = b.ticks_per_beat;
  pos->beats_per_minute = b.beats_per_minute;
}

void JackTimebase::on_shutdown(void* self) noexcept {
  auto* t = static_cast<JackTimebase*>(self);
  t->gone_.store(true, std::memory_order_release);
  // A loss is reported only if the role was held at that moment.
  if (t->leading_.exchange(false)) t->lost_.store(true, std::memory_order_release);
}

}  // namespace qvx::platform
