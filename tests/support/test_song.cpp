/*
 * Builds event chains for tests and reads them back as plain vectors to compare. sysex_slots and
 * text_slots split a message into a head slot with two data bytes and continuation slots of six.
 * fill_chain writes such a list into the song's pool, and fill_track and set_signature_track then
 * store the chain's first event and block count in its holder. chain_slots, captured_slots and
 * event_times walk the stored slots without changing them.
 */
#include "support/test_song.h"

#include "engine/song_model.h"
#include "model/chain_edit.h"
#include "model/pool.h"
#include "model/time_base.h"

namespace qvx::test {

std::vector<Event> sysex_slots(std::uint32_t time, const std::vector<std::uint8_t>& data) {
  std::vector<Event> out;
  // Empty data still gives one head, with kSysexEnd as its first byte.
  Event head = slot(EV_SYSEX, data.size() > 0 ? data[0] : kSysexEnd, data.size() > 1 ? data[1] : 0, time);
  out.push_back(head);
  std::size_t i = 2;
  // A message that ends within the head gets no continuation slot.
  if (data.size() > 0 && (data[0] == kSysexEnd || (data.size() > 1 && data[1] == kSysexEnd))) return out;
  while (i < data.size()) {
    // Zeroed first, so a short last slot is padded: 9 data bytes give the head 2, one slot 6 and a
    // last slot 1 byte and five zeros.
    Event c{{0, 0, 0, 0, 0, 0}};
    for (int k = 0; k < 6 && i < data.size(); ++k, ++i) c.bytes[k] = data[i];
    out.push_back(c);
  }
  return out;
}

std::vector<Event> text_slots(std::uint32_t time, const std::string& text, bool lyric) {
  std::string t = text;
  t.push_back('\0');
  std::vector<Event> out;
  Event head = slot(EV_TEXT, static_cast<std::uint8_t>(t[0]), t.size() > 1 ? static_cast<std::uint8_t>(t[1]) : 0, time);
  if (lyric) set_text_subtype(&head, kTextLyric);
  out.push_back(head);
  // "a" fits in the head with its zero, but "ab" needs one more slot just for the terminator.
  if (t.size() <= 2 || t[0] == '\0' || t[1] == '\0') return out;
  for (std::size_t i = 2; i < t.size();) {
    Event c{{0, 0, 0, 0, 0, 0}};
    for (int k = 0; k < 6 && i < t.size(); ++k, ++i) c.bytes[k] = static_cast<std::uint8_t>(t[i]);
    out.push_back(c);
  }
  return out;
}

std::vector<SlotView> chain_slots(const Event* first) {
  std::vector<SlotView> out;
  for (const Event* q = first; event_kind(q) != EV_END && slot_index(q) != kLinkNextSlot; q = next_slot(q)) {
    SlotView v{};
    for (int i = 0; i < 6; ++i) v.b[i] = slot_byte(q, i);
    out.push_back(v);
  }
  return out;
}

std::vector<SlotView> captured_slots(const Event* from, const Event* end) {
  std::vector<SlotView> out;
  // `end` is exclusive and tested before the link check, so a capture that stops on a link slot
  // doesn't follow it.
  for (const Event* q = from; q != nullptr && q != end;) {
    if (slot_index(q) == kLinkNextSlot) {
      q = first_slot(link_target(q));
      continue;
    }
    SlotView v{};
    for (int i = 0; i < 6; ++i) v.b[i] = slot_byte(q, i);
    out.push_back(v);
    ++q;
  }
  return out;
}

std::vector<std::uint32_t> event_times(const Event* first) {
  std::vector<std::uint32_t> out;
  // Steps by event, not by slot, so a long message gives one time.
  for (const Event* q = first; event_kind(q) != EV_END; q = next_event(q)) {
    if (slot_index(q) == kLinkNextSlot) break;
    out.push_back(event_time(q));
  }
  return out;
}

TestSong::TestSong(int units) {
  std::string why;
  doc_ = SongDocument::create(units, &why);
  // Throwing here means state() can dereference doc_ unchecked.
  if (doc_ == nullptr) throw std::runtime_error(why);
}

Event* TestSong::fill_chain(const std::vector<Event>& slots, std::uint16_t& blocks) {
  blocks = 0;
  Event* first = write_new_chain(state().pool, slots.data(), slots.size(), blocks);
  if (first == nullptr) throw std::runtime_error("pool too small for the test chain");
  return first;
}

void TestSong::set_signature_track(const std::vector<std::array<int, 3>>& signatures) {
  EngineState& s = state();
  release_meta_chain(s.pool, s.signature_chain_b);
  std::vector<Event> evs;
  for (const auto& g : signatures) {
    Event e{};
    write_signature_event(&e, static_cast<std::uint32_t>(g[0]), g[1], g[2]);
    evs.push_back(e);
  }
  std::uint16_t blocks = 0;
  s.signature_chain_b.first_event = fill_chain(evs, blocks);
  s.signature_chain_b.block_count = blocks;
  // Copied last, so that it takes the new first event and count.
  s.signature_play = s.signature_chain_b;
}

Event* TestSong::fill_track(int pattern, int t, const std::vector<Event>& slots) {
  TrackParams& tp = track(pattern, t);
  std::uint16_t blocks = 0;
  Event* first = fill_chain(slots, blocks);
  // The old pointer is overwritten without releasing its chain, hence the need for an empty track.
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
  end_track_rebuild(tp);
  return first;
}

::testing::AssertionResult chain_ok(const PoolState& pool, const Event* first, int blocks) {
  const ChainReport r = check_chain(pool, first, blocks);
  if (r.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.why;
}

::testing::AssertionResult ledger_ok(const EngineState& s) {
  std::string why;
  if (check_ledger(s, &why)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

}  // namespace qvx::test
