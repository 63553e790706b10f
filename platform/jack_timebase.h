#pragma once
// Quorvel as the JACK transport's timebase master: a JACK client of its
// own that publishes bar, beat and tick, the signature and the tempo for
// every cycle the transport rolls (and for every new position), and starts,
// stops and locates the transport for the program.
//
// What the position is comes from the layer above through `Hooks`: this
// layer knows frames, not songs. The hooks run on JACK's process thread.
//
// The role ends when another client takes the timebase. JACK says nothing
// then; our timebase callback is just no longer called. The process
// callback notices that while the transport rolls (a cycle with no call)
// and the role is given up: `leading` turns false and `lost` says so once.

#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qvx::platform {

// A position as the timebase publishes it (JACK's BBT fields).
struct TransportBbt {
  std::int32_t bar = 1;
  std::int32_t beat = 1;
  std::int32_t tick = 0;
  double tick_fraction = 0;  // the part of a tick past `tick`, [0, 1)
  double bar_start_tick = 0;
  float beats_per_bar = 4;
  float beat_type = 4;
  double ticks_per_beat = 192;
  double beats_per_minute = 120;  // beats of `beat_type` a minute
};

// One cycle as the transport runs it.
struct TransportCycle {
  bool rolling = false;
  // Not rolling yet: starting, or moving to a new position while it rolled
  // (JACK passes through this state for a cycle or more at every locate of
  // a rolling transport).
  bool starting = false;
  std::uint32_t frame = 0;        // the transport's frame at the cycle's first frame
  std::uint32_t cycle_start = 0;  // the server's frame time of that frame
  std::uint32_t frames = 0;       // frames in the cycle
  std::uint32_t rate = 0;
};

class JackTimebase {
 public:
  struct Hooks {
    void* user = nullptr;
    // JACK's process thread: no locks, no allocation. The position at the
    // transport's frame `frame`.
    void (*position)(void* user, std::uint32_t frame, std::uint32_t rate, TransportBbt& out) noexcept = nullptr;
    // JACK's process thread: no locks, no allocation. Once a cycle, before
    // the position is asked for.
    void (*cycle)(void* user, const TransportCycle& c) noexcept = nullptr;
  };

  // A client on the running server, active, not yet master; nullptr and
  // `why` when none answers.
  static std::unique_ptr<JackTimebase> open(const std::string& client_name, Hooks hooks, std::string& why);
  ~JackTimebase();
  JackTimebase(const JackTimebase&) = delete;
  JackTimebase& operator=(const JackTimebase&) = delete;

  // Program thread: becomes the timebase master, whoever was before. False
  // and `why` when JACK refuses.
  bool take(std::string& why);
  // Program thread: gives the role back (nothing when not leading).
  void release();
  // Any thread: whether the timebase is ours.
  bool leading() const noexcept { return leading_.load(std::memory_order_acquire); }
  // Program thread: true once after another client took the timebase.
  bool take_lost() noexcept { return lost_.exchange(false, std::memory_order_acq_rel); }
  // Any thread: the server went away (the role with it).
  bool server_gone() const noexcept { return gone_.load(std::memory_order_acquire); }

  // Any thread (JACK: realtime-safe). The transport takes them at the start
  // of a later cycle.
  void start() noexcept;
  void stop() noexcept;
  void locate(std::uint32_t frame) noexcept;
  // Any thread: whether the transport rolls or is starting to, and its
  // frame now.
  bool rolling(std::uint32_t& frame) noexcept;
  std::uint32_t sample_rate() const noexcept { return rate_.load(std::memory_order_relaxed); }

  // Cycles the transport rolled with no timebase call before the role
  // counts as lost (one cycle may pass while a new master takes over).
  static constexpr std::uint32_t kMissedCycles = 3;

 private:
  JackTimebase(jack_client_t* client, Hooks hooks);
  // JACK's process thread: no locks, no allocation.
  static int process(jack_nframes_t frames, void* self) noexcept;
  static void timebase(jack_transport_state_t state, jack_nframes_t frames, jack_position_t* pos, int new_pos,
                       void* self) noexcept;
  static void on_shutdown(void* self) noexcept;

  jack_client_t* client_;
  Hooks hooks_;
  std::atomic<std::uint32_t> rate_{48000};
  std::atomic<bool> leading_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> gone_{false};
  // Cycles run (written by the process thread only), cycles rolled in a
  // row (process thread), the cycle of the last timebase call.
  std::atomic<std::uint32_t> cycles_{0};
  std::uint32_t rolled_ = 0;
  std::atomic<std::uint32_t> last_timebase_cycle_{0};
};

}  // namespace qvx::platform
