#include "engine/transport_lead.h"

#include <cmath>

#include "engine/halt.h"
#include "engine/locate.h"

namespace qvx {

namespace {

// Cycles a start waits for the transport to come to its frame before
// another client's move is assumed.
constexpr int kArmedCycles = 16;
// How far ahead of a rolling transport an armed start may lie and still be
// on its way.
constexpr int kApproachSeconds = 2;
// How far ahead of the transport an engine located after another client's
// move starts again: the program's next look (50 ms in the window) and the
// locate.
constexpr std::uint32_t kRelocateLeadMs = 120;

}  // namespace

std::unique_ptr<TransportLead> TransportLead::open(EngineState& s, const std::string& client_name, std::string& why) {
  std::unique_ptr<TransportLead> t(new TransportLead(s));
  t->publish_tempo();
  platform::JackTimebase::Hooks hooks;
  hooks.user = t.get();
  hooks.position = &TransportLead::on_position;
  hooks.cycle = &TransportLead::on_cycle;
  t->timebase_ = platform::JackTimebase::open(client_name, hooks, why);
  if (t->timebase_ == nullptr || !t->timebase_->take(why)) return nullptr;
  t->callbacks_timebase_.store(t->timebase_.get(), std::memory_order_release);
  return t;
}

TransportLead::TransportLead(EngineState& s) : s_(s) {}

TransportLead::~TransportLead() {
  armed_.store(kNone);
  running_.store(false);
  // The client closes with the timebase: no callback of it runs after this.
  callbacks_timebase_.store(nullptr, std::memory_order_seq_cst);
  timebase_.reset();
}

TempoMap TransportLead::song_map() const noexcept {
  return TempoMap{s_.tempo_track_on != 0 ? &s_.tempo_play : nullptr, s_.tempo, &s_.signature_play};
}

std::uint64_t TransportLead::song_map_fingerprint() const noexcept {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(static_cast<std::uint64_t>(s_.tempo_track_on.load()));
  mix(static_cast<std::uint64_t>(s_.tempo.load()));
  for (const MetaChain* chain : {&s_.tempo_play, &s_.signature_play}) {
    const Event* first = chain->first_event.load();
    mix(reinterpret_cast<std::uintptr_t>(first));
    for (const Event* e = first; e != nullptr && event_kind(e) != EV_END && slot_index(e) != kLinkNextSlot;
         e = next_event(e))
      for (int i = 0; i < 6; ++i) mix(slot_byte(e, i));
  }
  return h;
}

void TransportLead::publish_tempo() {
  const std::int32_t p = s_.song_position;
  // A count-in has no frames: the transport still waits at 0 for bar 1.
  if (running_.load() && p >= kTransportOriginTick && timebase_ != nullptr) {
    // Anchored on the snapshot still published, so that a cycle reading
    // either snapshot with the new anchor gets the same position up to it.
    const std::uint32_t rate = timebase_->sample_rate();
    const std::uint64_t before = anchor_.load();
    std::uint32_t frame = 0;
    {
      TempoSnapshots::Reader r(snapshots_);
      if (before == kNoAnchor) {
        frame = transport_frame_of(r.map(), p, rate);
      } else {
        const auto from_frame = static_cast<std::uint32_t>(before >> 32);
        const auto from_tick = static_cast<std::int32_t>(static_cast<std::uint32_t>(before));
        frame = from_frame + static_cast<std::uint32_t>(ticks_to_frames(r.map(), from_tick, p, rate));
      }
    }
    anchor_.store((std::uint64_t{frame} << 32) | static_cast<std::uint32_t>(p), std::memory_order_seq_cst);
  }
  // Not taken (a reader held on): the next tick tries again.
  if (snapshots_.publish(song_map())) published_fingerprint_ = song_map_fingerprint();
}

void TransportLead::publish_tempo_if_changed() {
  if (leading() && song_map_fingerprint() != published_fingerprint_) publish_tempo();
}

double TransportLead::ticks_at(const TempoMap& map, std::uint32_t f, std::uint32_t rate, std::uint64_t anchor) noexcept {
  if (anchor == kNoAnchor) return transport_ticks_at(map, f, rate);
  const auto from_frame = static_cast<std::uint32_t>(anchor >> 32);
  const auto from_tick = static_cast<std::int32_t>(static_cast<std::uint32_t>(anchor));
  return frames_to_ticks(map, from_tick, std::int64_t{f} - std::int64_t{from_frame}, rate);
}

std::uint32_t TransportLead::frame_of(std::int32_t p) {
  TempoSnapshots::Reader r(snapshots_);
  return transport_frame_of(r.map(), p, timebase_->sample_rate());
}

bool TransportLead::play(std::int32_t position, const SyncSettings& sync) {
  if (!leading()) return transport_play(s_, position, sync);
  stop_transport_only();
  const Halt h = halt_engine(s_);
  if (!h.paused) return false;
  if (!qvx::locate(s_, position)) return false;
  clock_out_start(s_, s_.song_position, sync);
  s_.song_end_reached = 0;
  s_.position_overflow = 0;
  start_located();
  return true;
}

void TransportLead::stop_transport_only() {
  armed_.store(kNone, std::memory_order_seq_cst);
  running_.store(false, std::memory_order_seq_cst);
  // The program's own command wins over what another client did before it.
  located_by_other_.store(false);
  stopped_by_other_.store(false);
  s_.start_at_pending = 0;
  if (leading()) timebase_->stop();
}

void TransportLead::follow_position() {
  if (!leading() || running_.load() || armed_.load() != kNone) return;
  clear_anchor();
  publish_tempo();
  timebase_->locate(frame_of(s_.song_position));
}

void TransportLead::start_located() {
  if (!leading()) {
    run_engine();
    return;
  }
  armed_.store(kNone, std::memory_order_seq_cst);
  running_.store(false, std::memory_order_seq_cst);
  located_by_other_.store(false);
  stopped_by_other_.store(false);
  clear_anchor();
  publish_tempo();
  const std::int32_t at = s_.song_position;
  if (at < kTransportOriginTick) {
    // The count-in has no frames: the transport waits at 0 for bar 1.
    std::uint32_t rolling_frame = 0;
    if (timebase_->rolling(rolling_frame)) timebase_->stop();
    timebase_->locate(0);
    {
      TempoSnapshots::Reader r(snapshots_);
      count_in_frames_.store(
          static_cast<std::uint32_t>(ticks_to_frames(r.map(), at, kTransportOriginTick, timebase_->sample_rate())));
    }
    armed_.store(kBeforeBarOne, std::memory_order_seq_cst);
  } else {
    const std::uint32_t frame = frame_of(at);
    armed_frame_.store(frame);
    armed_.store(kAtFrame, std::memory_order_seq_cst);
    timebase_->locate(frame);
    timebase_->start();
  }
}

bool TransportLead::stop() {
  stop_transport_only();
  return transport_stop(s_);
}

bool TransportLead::pause() {
  stop_transport_only();
  const Halt halt = halt_engine(s_);
  if (halt.was_running) clock_out_stop(s_, true);
  const bool released = request_and_wait(s_, s_.req_release_all);
  return halt.paused && released;
}

bool TransportLead::locate(std::int32_t position) {
  if (!leading()) return qvx::locate(s_, position);
  if (running_.load() || armed_.load() != kNone) return play(position);
  clear_anchor();
  publish_tempo();
  if (!qvx::locate(s_, position)) return false;
  timebase_->locate(frame_of(s_.song_position));
  return true;
}

TransportLead::Change TransportLead::poll() {
  if (timebase_->take_lost()) return Change::lost;
  if (stopped_by_other_.exchange(false)) {
    (void)transport_stop(s_);
    return Change::stopped_by_other;
  }
  if (located_by_other_.exchange(false)) {
    // The other client's frame counts from bar 1, as ours do after it.
    clear_anchor();
    publish_tempo();
    std::uint32_t frame = 0;
    const bool rolling = timebase_->rolling(frame);
    const std::uint32_t rate = timebase_->sample_rate();
    double ticks = 0;
    {
      TempoSnapshots::Reader r(snapshots_);
      const std::uint32_t ahead = rolling ? static_cast<std::uint32_t>(std::uint64_t{rate} * kRelocateLeadMs / 1000) : 0;
      ticks = transport_ticks_at(r.map(), frame + ahead, rate);
    }
    // The first whole tick the transport reaches after the lead.
    const auto tick = static_cast<std::int32_t>(std::ceil(ticks));
    if (!qvx::locate(s_, tick)) return Change::located_by_other;
    if (rolling) {
      armed_frame_.store(frame_of(tick));
      armed_.store(kAtFrame, std::memory_order_seq_cst);
    }
    return Change::located_by_other;
  }
  return Change::none;
}

void TransportLead::start_engine_at(std::uint32_t server_frame) noexcept {
  s_.start_at_frame = server_frame;
  s_.start_at_pending.store_release(1);
  run_engine();
}

void TransportLead::run_engine() noexcept {
  s_.stopped.store_seq_cst(0);
  // A recording armed for the start captures from it, never before.
  if (s_.capture_on_clock != 0) {
    s_.capture_on_clock = 0;
    s_.capture_on.store_release(1);
  }
}

void TransportLead::halt_from_transport() noexcept {
  s_.stopped.store_seq_cst(1);
  s_.req_release_all.store_release(1);
}

void TransportLead::on_cycle(void* self, const platform::TransportCycle& c) noexcept {
  auto* t = static_cast<TransportLead*>(self);
  platform::JackTimebase* tb = t->callbacks_timebase_.load(std::memory_order_acquire);
  if (tb == nullptr) return;
  int& waited = t->waited_;
  bool& awaiting_roll = t->awaiting_roll_;
  if (!tb->leading()) {
    // The role is gone: a start still waiting for the transport plays now.
    const int a = t->armed_.exchange(kNone);
    if (a == kAtFrame) t->run_engine();
    t->running_.store(false);
    return;
  }
  const int a = t->armed_.load(std::memory_order_acquire);
  if (a != kBeforeBarOne) t->bar_one_placed_ = false;
  if (a == kAtFrame) {
    if (!c.rolling) {
      waited = 0;
      return;
    }
    const std::int64_t off = std::int64_t{t->armed_frame_.load()} - c.frame;
    if (off >= 0 && off < c.frames) {
      t->armed_.store(kNone);
      t->running_.store(true);
      awaiting_roll = false;
      waited = 0;
      t->expected_frame_ = c.frame + c.frames;
      t->start_engine_at(c.cycle_start + static_cast<std::uint32_t>(off));
    } else if (off > 0 && off < std::int64_t{c.rate} * kApproachSeconds) {
      waited = 0;  // on its way
    } else if (++waited > kArmedCycles) {
      // The transport went elsewhere before it came to the start.
      waited = 0;
      t->located_by_other_.store(true);
      t->armed_.store(kNone);
    }
    return;
  }
  if (a == kBeforeBarOne) {
    if (!t->bar_one_placed_) {
      // The count-in's first tick on the next cycle's first frame, bar 1
      // the count-in's length later.
      const std::uint32_t first = c.cycle_start + c.frames;
      t->bar_one_frame_ = first + t->count_in_frames_.load();
      t->bar_one_placed_ = true;
      t->start_engine_at(first);
    }
    // A start asked for in this cycle rolls `start_cycles_` cycles later
    // (JACK passes a cycle in its Starting state first): asked in the cycle
    // for which bar 1 comes nearest the first rolling frame.
    const auto left = static_cast<std::int32_t>(t->bar_one_frame_ - (c.cycle_start + t->start_cycles_ * c.frames));
    if (left <= static_cast<std::int32_t>(c.frames / 2)) {
      t->bar_one_placed_ = false;
      t->armed_.store(kNone);
      t->running_.store(true);
      awaiting_roll = true;
      waited = 0;
      t->cycles_to_roll_ = 0;
      tb->start();
    }
    return;
  }
  if (!t->running_.load(std::memory_order_acquire)) return;
  if (awaiting_roll) {
    ++t->cycles_to_roll_;
    if (!c.rolling) {
      if (++waited > kArmedCycles) {
        awaiting_roll = false;
        t->stopped_by_other_.store(true);
        t->running_.store(false);
        t->halt_from_transport();
      }
      return;
    }
    awaiting_roll = false;
    // What this server took from the start to the first rolling cycle is
    // what the next count-in counts on.
    if (t->cycles_to_roll_ >= 1 && t->cycles_to_roll_ <= 4) t->start_cycles_ = t->cycles_to_roll_;
    t->cycles_to_roll_ = 0;
    t->expected_frame_ = c.frame + c.frames;
    return;
  }
  if (!c.rolling) {
    // Starting while it rolled: another client's locate (or a new slow
    // client) holds the transport; Quorvel starts again where it rolls on.
    // The flag first: the program takes a stopped engine with no flag for
    // the end of playback.
    (c.starting ? t->located_by_other_ : t->stopped_by_other_).store(true);
    t->running_.store(false);
    t->halt_from_transport();
  } else if (c.frame != t->expected_frame_) {
    t->located_by_other_.store(true);
    t->running_.store(false);
    t->halt_from_transport();
  } else {
    t->expected_frame_ = c.frame + c.frames;
  }
}

void TransportLead::on_position(void* self, std::uint32_t frame, std::uint32_t rate,
                                platform::TransportBbt& out) noexcept {
  auto* t = static_cast<TransportLead*>(self);
  TempoSnapshots::Reader r(t->snapshots_);
  const TempoMap& map = r.map();
  const double ticks = ticks_at(map, frame, rate, t->anchor_.load(std::memory_order_acquire));
  const auto whole = static_cast<std::int32_t>(std::floor(ticks));
  const BarBeatTick b = tick_to_bbt(map, whole);
  out.bar = b.bar;
  out.beat = b.beat;
  out.tick = b.tick;
  out.tick_fraction = ticks - whole;
  // JACK counts ticks from frame 0, which is bar 1.
  out.bar_start_tick = b.bar_start_tick - kTransportOriginTick;
  out.beats_per_bar = static_cast<float>(b.beats_per_bar);
  out.beat_type = static_cast<float>(b.beat_type);
  out.ticks_per_beat = b.ticks_per_beat;
  out.beats_per_minute = b.beats_per_minute();
}

}  // namespace qvx
