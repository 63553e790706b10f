/*
 * Rewrites the tempo events of the open tempo chain whose time lies from p.from up to but not
 * including p.to. Scaling and offsetting change values in place, while a ramp builds the whole
 * event list in memory, writes it as a new chain and swaps it in for the old one. Both paths take
 * the undo copy and then work between begin_chain_change and end_chain_change, so a return after a
 * successful begin has to pass through the end call.
 */
#include "editors/eventlist/tempo_process.h"

#include <algorithm>
#include <vector>

#include "model/chain_edit.h"

namespace qvx::editors {

namespace {

inline constexpr Message kEmptyRange{Icon::warning, Buttons::ok, "The range is empty!"};

int clamp_tempo(long t) noexcept { return static_cast<int>(std::clamp<long>(t, kMinTempo, kMaxTempo)); }

}  // namespace

ProcResult process_tempo(EditorContext& c, const TempoProcess& p) {
  EngineState& s = c.s();
  if (c.ed.kind != ChainKind::tempo) return ProcResult::invalid();
  if (p.to <= p.from) return ProcResult::refused(kEmptyRange);
  MetaChain& m = s.tempo_play;
  // The cursor is kept as a time, because the ramp releases the chain it points into; -1 stands
  // for the chain's end.
  const std::int32_t at_time = event_kind(c.ed.edit_cursor) == EV_END
                                   ? -1
                                   : static_cast<std::int32_t>(event_time(c.ed.edit_cursor));
  if (p.mode != TempoProcessMode::ramp) {
    if (const Message* w = save_undo_copy(c)) (void)c.pc.ask(*w);
    if (!begin_chain_change(c)) return ProcResult::refused(msg::kEngineNotPaused);
    for (Event* e = m.first_event; event_kind(e) == EV_TEMPO; e = next_event(e)) {
      const auto t = static_cast<std::int32_t>(event_time(e));
      if (t < p.from || t >= p.to) continue;
      const long now = tempo_value(e);
      // Tempos are in hundredths: 12000 at 90 percent gives 10800, and with an offset of -500
      // gives 11500.
      const long next = p.mode == TempoProcessMode::scale ? now * std::clamp(p.percent, 10, 1000) / 100 : now + p.offset;
      write_tempo_event(e, event_time(e), clamp_tempo(next));
    }
    end_chain_change(c);
    return ProcResult::done();
  }
  // The ramp: a new chain with the events before the range, the ramp, the
  // tempo in force at the range's end again at its end, and the rest.
  std::vector<Event> out;
  // Follows the last tempo met before p.to, replaced events included, so that the song goes on at
  // its former tempo after the ramp.
  int tempo_after = kDefaultTempo;
  bool after_written = false;
  const std::int32_t step = std::max(p.ramp_step, 1);
  auto add = [&](std::int32_t t, int tempo) {
    Event e{};
    write_tempo_event(&e, static_cast<std::uint32_t>(t), clamp_tempo(tempo));
    out.push_back(e);
  };
  auto ramp = [&] {
    const std::int64_t span = p.to - p.from;
    // p.to is exclusive, so ramp_to itself is not written: 12000 to 14000 over 768 ticks with a
    // step of 192 gives 12000, 12500, 13000 and 13500.
    for (std::int32_t t = p.from; t < p.to; t += step)
      add(t, static_cast<int>(p.ramp_from + (static_cast<std::int64_t>(p.ramp_to) - p.ramp_from) * (t - p.from) / span));
  };
  bool ramped = false;
  for (const Event* e = m.first_event; event_kind(e) == EV_TEMPO; e = next_event(e)) {
    const auto t = static_cast<std::int32_t>(event_time(e));
    if (t < p.from) {
      out.push_back(*e);
      tempo_after = tempo_value(e);
      continue;
    }
    if (!ramped) {
      ramp();
      ramped = true;
    }
    if (t < p.to) {
      tempo_after = tempo_value(e);
      continue;
    }
    // An event exactly at p.to already sets the tempo there, so the extra one is added just for a
    // later event.
    if (!after_written && t > p.to) add(p.to, tempo_after);
    after_written = true;
    out.push_back(*e);
  }
  if (!ramped) ramp();
  if (!after_written && p.to < kEndOfTimeline) add(p.to, tempo_after);
  if (out.size() > static_cast<std::size_t>(s.pool.free_block_count - 2) * kEventsPerBlock)
    return ProcResult::refused(msg::kNotEnoughMemory);
  if (const Message* w = save_undo_copy(c)) (void)c.pc.ask(*w);
  if (!begin_chain_change(c)) return ProcResult::refused(msg::kEngineNotPaused);
  std::uint16_t blocks = 0;
  // Written before the old chain is released, so a failure leaves the old chain in place.
  Event* fresh = write_new_chain(s.pool, out.data(), out.size(), blocks);
  if (fresh == nullptr) {
    end_chain_change(c);
    return ProcResult::refused(msg::kNotEnoughMemory);
  }
  const int released = release_chain(s.pool, m.first_event);
  m.block_count = static_cast<std::uint16_t>(m.block_count - released + blocks);
  m.first_event = fresh;
  m.current_event = fresh;
  m.cycle_event = fresh;
  end_chain_change(c);
  Event* e = at_time < 0 ? chain_end(fresh) : find_at_or_after(fresh, at_time);
  c.ed.edit_cursor = e != nullptr ? e : chain_end(fresh);
  c.ed.redraw_list = true;
  return ProcResult::done();
}

}  // namespace qvx::editors
