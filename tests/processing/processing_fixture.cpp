/*
 * Builds event lists for the processing tests and inspects the chains that come back. Lists from
 * notes() can be combined by merged() and then filled into a track, while note_spans() reads a
 * chain back as ticks. The other helpers use up the block pool and check its bookkeeping.
 */
#include "processing_fixture.h"

#include <algorithm>

#include "model/chain_edit.h"

namespace qvx::test {

std::vector<Event> notes(const std::vector<N>& list) {
  std::vector<Event> out;
  for (const N& n : list) {
    out.push_back(note_on(n.start, n.note, n.velocity, n.channel));
    out.push_back(note_off(n.start + n.length, n.note, n.channel));
  }
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
    if (event_time(&a) != event_time(&b)) return event_time(&a) < event_time(&b);
    // At one tick stops go first, so a note ending at 3840 is closed before the next one starts
    // there. A length of 0 would put a stop before its own start.
    return is_note_stop(&a) && !is_note_stop(&b);
  });
  return out;
}

std::vector<Event> merged(std::vector<std::vector<Event>> parts) {
  // Groups (an event with its continuation slots) keep together.
  std::vector<std::vector<Event>> groups;
  for (const auto& part : parts)
    for (const Event& e : part) {
      // A slot that is no event kind joins the group before it, so each part has to begin with a
      // real event.
      if (is_event_kind(event_kind(&e)) || groups.empty())
        groups.push_back({e});
      else
        groups.back().push_back(e);
    }
  // Compares the first slot of each group; at equal ticks the earlier part stays in front.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return event_time(&a[0]) < event_time(&b[0]); });
  std::vector<Event> out;
  for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> note_spans(Event* first) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (Event* q = first; event_kind(q) != EV_END; q = next_event(q)) {
    if (!is_note_start(q)) continue;
    const NoteStop ns = note_stop_of(q);
    out.emplace_back(event_time(q), ns.open == 0 ? event_time(ns.stop) : 0xFFFFFFFFu);
  }
  return out;
}

void ProcessingTest::leave_free(int n) {
  const int used = s().pool.free_block_count - n;
  ASSERT_GT(used, 0);
  // The chain takes one block more than its events fill, hence used - 1: with 10 free and n = 1,
  // events for 8 blocks occupy 9.
  std::vector<Event> filler(static_cast<std::size_t>((used - 1) * kEventsPerBlock),
                            slot(0xB0, 7, 100, 4000));
  fill(kParallelPattern, kTracks - 1, filler);
  ASSERT_EQ(s().pool.free_block_count, n);
}

::testing::AssertionResult ledger_ok(const EngineState& s, const ProcessingState& state) {
  // The undo copy belongs to ProcessingState, which the engine state doesn't know, so its chain is
  // handed over separately.
  const ChainHolder undo = undo_holder(state.undo);
  std::string why;
  if (check_ledger(s, &why, {&undo, 1})) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

::testing::AssertionResult ProcessingTest::ledger() { return ledger_ok(s(), state); }

}  // namespace qvx::test
