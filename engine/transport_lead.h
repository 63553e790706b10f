#pragma once
// Quorvel leading the JACK transport: Play, Stop, Pause and locate drive
// the transport, and the engine plays on the transport's frames, so that a
// client following the transport hears and counts bars where Quorvel does.
//
// Play at p: the engine halts and locates to p, the transport locates to
// p's frame (bar 1 is frame 0, through the tempo track) and starts; in the
// first cycle the transport rolls from that frame, our process callback
// places the engine's start on that cycle's first frame (a placed start,
// EngineState::start_at_frame), so every tick plays one constant latency
// after the transport passes its frame. A start before bar 1 plays the
// count-in first; the transport starts at frame 0 in the cycle Quorvel's
// bar 1 reaches (within one period of it).
//
// While leading, the timebase publishes bar, beat, tick, signature and tempo
// from a snapshot of the tempo and signature tracks (TempoSnapshots), which
// the program takes at every play and locate and whenever it calls
// publish_tempo.
//
// Another client may stop or locate the transport meanwhile: the engine
// then stops at once with every note released, and poll() tells the
// program, which locates the engine again for a locate. When another client
// takes the timebase, Quorvel gives up the role: it leaves the transport
// alone from then on, plays on by itself, and poll() says so once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/transport.h"
#include "model/tempo_snapshot.h"
#include "platform/jack_timebase.h"

namespace qvx {

class TransportLead {
 public:
  // The message when another client takes the timebase.
  static constexpr const char* kLostText = "Another JACK client took over the transport: Quorvel no longer leads it.";

  // Program thread: a transport client named `client_name` on the running
  // server, timebase master; nullptr and `why` when that fails.
  static std::unique_ptr<TransportLead> open(EngineState& s, const std::string& client_name, std::string& why);
  ~TransportLead();
  TransportLead(const TransportLead&) = delete;
  TransportLead& operator=(const TransportLead&) = delete;

  // Whether Quorvel still leads the transport.
  bool leading() const noexcept { return timebase_->leading(); }

  // Program thread. Each false when the engine did not pause (as
  // transport_play and transport_stop). Without the role they do what the
  // plain transport does.
  [[nodiscard]] bool play(std::int32_t position, const SyncSettings& sync = {});
  [[nodiscard]] bool stop();
  // Stops the transport and the engine; play at the song position resumes.
  [[nodiscard]] bool pause();
  // To p at once while playing (the engine starts again when the transport
  // gets there), or as the next start while stopped.
  [[nodiscard]] bool locate(std::int32_t position);
  // Program thread, for a transport of the program's own that halts and
  // locates the engine itself: the engine stands located; it starts with
  // the transport from its song position (as play does after its locate).
  // Without the role it just starts. A recording armed for the start
  // (`capture_on_clock`) captures from the engine's first tick on.
  void start_located();
  // The transport stops (no start waits any more); the engine is left as
  // it is.
  void stop_transport_only();
  // The engine stands located: the standing transport goes to its song
  // position too (a locate while stopped), through the tempo and signature
  // tracks as they are now.
  void follow_position();
  // Program thread: takes a new snapshot of the tempo and signature tracks.
  // While the engine plays with the transport, the snapshot counts on from
  // where the engine is (its song position at the transport frame the old
  // snapshot gave it), so the published position runs on without a jump
  // and at the new tempo; the next start or locate counts from frame 0
  // again.
  void publish_tempo();
  // Program thread, often: publishes when the tempo, the tempo or signature
  // chain or the switches between them changed since the last snapshot.
  void publish_tempo_if_changed();

  // Whether the engine, stopped, waits for the transport (a start, or a
  // move of another client's that poll has yet to follow): no end of play.
  bool waiting() const noexcept {
    return armed_.load() != kNone || located_by_other_.load() || stopped_by_other_.load();
  }

  // Program thread, often (every tick of the window, qvx's loop).
  enum class Change { none, lost, stopped_by_other, located_by_other };
  Change poll();

  // The transport frame of song tick p and back, on the published snapshot.
  std::uint32_t frame_of(std::int32_t p);

 private:
  explicit TransportLead(EngineState& s);
  // JACK's process thread: no locks, no allocation.
  static void on_cycle(void* self, const platform::TransportCycle& c) noexcept;
  static void on_position(void* self, std::uint32_t frame, std::uint32_t rate, platform::TransportBbt& out) noexcept;
  void start_engine_at(std::uint32_t server_frame) noexcept;
  // The engine runs (and an armed recording captures); any thread.
  void run_engine() noexcept;
  void halt_from_transport() noexcept;
  TempoMap song_map() const noexcept;
  // What the snapshot was taken from, to see a change.
  std::uint64_t song_map_fingerprint() const noexcept;
  // The tick at transport frame f, counted from the anchor when one is set.
  static double ticks_at(const TempoMap& map, std::uint32_t f, std::uint32_t rate, std::uint64_t anchor) noexcept;
  // A locate counts from frame 0 (bar 1) again.
  void clear_anchor() noexcept { anchor_.store(kNoAnchor, std::memory_order_seq_cst); }

  EngineState& s_;
  TempoSnapshots snapshots_;
  // P->J: the transport frame (high half) and song tick (low half) the
  // published snapshot counts from after a change while playing; none:
  // frame 0 is bar 1.
  static constexpr std::uint64_t kNoAnchor = ~std::uint64_t{0};
  std::atomic<std::uint64_t> anchor_{kNoAnchor};
  std::uint64_t published_fingerprint_ = 0;
  std::unique_ptr<platform::JackTimebase> timebase_;
  // The same for the callbacks, which start before `timebase_` is set and
  // run until its client closes: null meanwhile.
  std::atomic<platform::JackTimebase*> callbacks_timebase_{nullptr};

  enum Arm : int { kNone = 0, kAtFrame = 1, kBeforeBarOne = 2 };
  // P->J: a start waits for the transport (kAtFrame: for `armed_frame_`;
  // kBeforeBarOne: the engine starts now and the transport at bar 1, which
  // is `count_in_frames_` after the engine's first tick).
  std::atomic<int> armed_{kNone};
  std::atomic<std::uint32_t> armed_frame_{0};
  std::atomic<std::uint32_t> count_in_frames_{0};
  // J: the engine plays on the transport; the frame the next cycle should have.
  std::atomic<bool> running_{false};
  std::uint32_t expected_frame_ = 0;
  // J: the server frame at which the transport is to start rolling from 0
  // (kBeforeBarOne), 0 until the engine's start is placed.
  std::uint32_t bar_one_frame_ = 0;
  bool bar_one_placed_ = false;
  // J: cycles an armed start has waited; whether the transport's first
  // rolling cycle after a count-in is still to come.
  int waited_ = 0;
  bool awaiting_roll_ = false;
  // J: cycles from a start asked for to the first rolling cycle (JACK 2:
  // two), learnt at each count-in's start; and the count of the one under way.
  std::uint32_t start_cycles_ = 2;
  std::uint32_t cycles_to_roll_ = 0;
  // J->P: what another client did.
  std::atomic<bool> stopped_by_other_{false};
  std::atomic<bool> located_by_other_{false};
};

}  // namespace qvx
