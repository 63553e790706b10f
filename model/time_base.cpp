/*
 * Splits tick counts into bars, beats and ticks, finds the signature or tempo in force at a tick,
 * and writes, releases and rebuilds the chains these answers come from. Position queries walk the
 * signature chain from its first event, add up the bars up to each change, and split what remains
 * after the last one. They read the first event without a null test, so the chain must hold one.
 * The reset checks the pool before it releases anything, then builds chains of a single event.
 */
#include "model/time_base.h"

#include "model/chain_edit.h"

namespace qvx {

// Truncating division takes the bars, then the beats, and leaves the ticks. In 3/4 a bar is 576
// ticks, so d = 1000 gives 1 bar, rest 424, then 2 beats of 192 and 40 ticks.
Duration split_duration(std::int32_t d, int numerator, int denominator) noexcept {
  const std::int32_t bar = bar_ticks(numerator, denominator);
  const std::int32_t beat = beat_ticks(denominator);
  Duration r{};
  r.bars = d / bar;
  const std::int32_t rest = d - r.bars * bar;
  r.beats = rest / beat;
  r.ticks = rest - r.beats * beat;
  return r;
}

void write_tempo_event(Event* p, std::uint32_t time, int tempo) noexcept {
  for (int i = 0; i < 6; ++i) set_slot_byte(p, i, 0);
  // The tempo is split over two bytes that tempo_value joins again: 12345 is kept as 123 and 45.
  // The largest allowed tempo, 25000, gives 250 and still fits.
  set_event_data1_raw(p, static_cast<std::uint8_t>(tempo / 100));
  set_event_data2_raw(p, static_cast<std::uint8_t>(tempo % 100));
  set_event_time(p, time);
  set_event_kind(p, EV_TEMPO);
}

void write_signature_event(Event* p, std::uint32_t time, int numerator, int denominator) noexcept {
  for (int i = 0; i < 6; ++i) set_slot_byte(p, i, 0);
  set_event_data1_raw(p, static_cast<std::uint8_t>(numerator));
  set_event_data2_raw(p, static_cast<std::uint8_t>(denominator));
  set_event_time(p, time);
  set_event_kind(p, EV_SIGNATURE);
}

const Event* signature_at(const MetaChain& signature, std::int32_t p) noexcept {
  return last_at_or_before(signature.first_event, p);
}

const Event* tempo_at(const MetaChain& tempo, std::int32_t p) noexcept {
  return last_at_or_before(tempo.first_event, p);
}

MusicalPosition position_to_musical(const MetaChain& signature, std::int32_t p,
                                    std::int32_t sub_beat_ticks) noexcept {
  const Event* first = signature.first_event;
  const auto first_time = static_cast<std::int32_t>(event_time(first));
  std::int32_t bars = 0;
  std::int32_t beats = 0;
  std::int32_t ticks = 0;
  if (p >= first_time) {
    // A signature change always starts a new bar at its own time, even when
    // the bar before it was incomplete.
    const Event* s = first;
    for (const Event* n = next_slot(s); event_kind(n) == EV_SIGNATURE &&
                                        static_cast<std::int32_t>(event_time(n)) <= p;
         n = next_slot(n)) {
      bars += static_cast<std::int32_t>(event_time(n) - event_time(s)) /
              bar_ticks(signature_numerator(s), signature_denominator(s));
      s = n;
    }
    const Duration d = split_duration(p - static_cast<std::int32_t>(event_time(s)),
                                      signature_numerator(s), signature_denominator(s));
    bars += d.bars;
    beats = d.beats;
    ticks = d.ticks;
  } else {
    // Pre-start: count from tick 0 in the first signature, then take off the
    // four whole notes before bar 1, borrowing a bar when the beats go negative.
    const int n0 = signature_numerator(first);
    const int d0 = signature_denominator(first);
    const Duration d = split_duration(p, n0, d0);
    // In 3/4 four whole notes are 16 beats, or 5 bars and 1 beat. Tick 0 therefore starts at bars
    // -5 and beats -1; the borrow makes that -6 and 2, shown as bar -5, beat 3.
    bars = d.bars - (4 * d0) / n0;
    beats = d.beats - (4 * d0) % n0;
    ticks = d.ticks;
    if (beats < 0) {
      beats += n0;
      bars -= 1;
    }
  }

  MusicalPosition m{};
  m.bar = bars + 1;
  m.beat = beats + 1;
  m.tick_in_beat = ticks;
  // A length of zero or less falls back to 48, which also keeps the divisions below from dividing
  // by zero. With 48, 100 ticks into the beat is sub-beat 3, tick 5.
  const std::int32_t len = sub_beat_ticks > 0 ? sub_beat_ticks : 48;
  m.sub_beat = ticks / len + 1;
  m.tick = ticks % len + 1;
  return m;
}

std::int32_t bar_start_at_or_after(const MetaChain& signature, std::int32_t p) noexcept {
  const Event* s = signature_at(signature, p);
  const auto t = static_cast<std::int32_t>(event_time(s));
  const std::int32_t bar = bar_ticks(signature_numerator(s), signature_denominator(s));
  if (p <= t) return t;
  // Rounds up to a whole bar counted from the signature's own time. With 4/4 at 3072, p = 3073
  // gives 3840, and p = 3840 stays there.
  const std::int32_t boundary = t + (p - t + bar - 1) / bar * bar;
  // A signature change before that boundary starts a bar of its own.
  const Event* n = next_slot(s);
  if (event_kind(n) == EV_SIGNATURE && static_cast<std::int32_t>(event_time(n)) < boundary)
    return static_cast<std::int32_t>(event_time(n));
  return boundary;
}

namespace {

Event* one_event_chain(PoolState& pool, std::uint16_t& block_count) noexcept {
  EventBlock* b = take_tail_block(pool);
  block_count = 1;
  Event* first = first_slot(b);
  write_end(first + 1);
  return first;
}

}  // namespace

void release_meta_chain(PoolState& pool, MetaChain& m) noexcept {
  if (m.block_count > 0 && m.first_event.load() != nullptr) release_chain(pool, m.first_event);
  m.first_event = nullptr;
  m.current_event = nullptr;
  m.cycle_event = nullptr;
  m.block_count = 0;
}

bool reset_tempo_and_signatures(PoolState& pool, MetaChain& signature_a, MetaChain& signature_b,
                                MetaChain& signature_play, MetaChain& tempo) noexcept {
  // The played signature shares its chain with A or B: never released twice.
  const int released = signature_a.block_count + signature_b.block_count + tempo.block_count;
  // Blocks about to come back count as free, so even a pool with none left passes if these chains
  // hold four.
  if (pool.free_block_count + released < 4) return false;
  release_meta_chain(pool, signature_a);
  release_meta_chain(pool, signature_b);
  release_meta_chain(pool, tempo);

  for (MetaChain* m : {&signature_a, &signature_b}) {
    Event* e = one_event_chain(pool, m->block_count);
    write_signature_event(e, kSongStart, 4, 4);
    m->first_event = e;
    m->current_event = e;
  }
  Event* t = one_event_chain(pool, tempo.block_count);
  write_tempo_event(t, 0, kDefaultTempo);
  tempo.first_event = t;
  tempo.current_event = t;
  // Copies the record, not the events, so it must follow the building of A's new chain.
  signature_play = signature_a;
  return true;
}

}  // namespace qvx
