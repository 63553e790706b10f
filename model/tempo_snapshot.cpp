#include "model/tempo_snapshot.h"

#include <time.h>

namespace qvx {

TempoCopy::TempoCopy() : storage_(new std::uint8_t[(2 * kBlocks + 1) * sizeof(EventBlock)]()) {
  // Blocks sit at multiples of their size, as in the pool, so that a slot's
  // place in its block follows from its address.
  auto a = reinterpret_cast<std::uintptr_t>(storage_.get());
  a += (sizeof(EventBlock) - a % sizeof(EventBlock)) % sizeof(EventBlock);
  tempo_blocks_ = reinterpret_cast<EventBlock*>(a);
  signature_blocks_ = tempo_blocks_ + kBlocks;
  take(TempoMap{});
}

bool TempoCopy::copy_chain(const Event* first, std::uint8_t kind, EventBlock* blocks, MetaChain& into) noexcept {
  set_prev_block(&blocks[0], nullptr);
  set_next_block(&blocks[0], nullptr);
  // Slots are counted over the blocks' event slots; the end takes one.
  constexpr int kSlots = kBlocks * kEventsPerBlock;
  int i = 0;
  bool whole = true;
  auto slot_at = [&](int k) { return &blocks[k / kEventsPerBlock].slots[kFirstEventSlot + k % kEventsPerBlock]; };
  for (const Event* e = first; e != nullptr && event_kind(e) == kind; e = next_slot(e)) {
    if (i == kSlots - 1) {
      whole = false;
      break;
    }
    copy_slot(slot_at(i), e);
    ++i;
    if (i % kEventsPerBlock == 0) {
      EventBlock* b = &blocks[i / kEventsPerBlock - 1];
      set_next_block(b, b + 1);
      set_prev_block(b + 1, b);
      set_next_block(b + 1, nullptr);
    }
  }
  write_end(slot_at(i));
  Event* f = first_slot(&blocks[0]);
  into.first_event = f;
  into.current_event = f;
  into.block_count = static_cast<std::uint16_t>(i / kEventsPerBlock + 1);
  return whole;
}

void TempoCopy::take(const TempoMap& from) noexcept {
  const Event* tempo = from.tempo != nullptr ? from.tempo->first_event.load() : nullptr;
  const Event* signature = from.signature != nullptr ? from.signature->first_event.load() : nullptr;
  complete_ = copy_chain(tempo, EV_TEMPO, tempo_blocks_, tempo_);
  complete_ = copy_chain(signature, EV_SIGNATURE, signature_blocks_, signature_) && complete_;
  map_.tempo = from.tempo != nullptr ? &tempo_ : nullptr;
  map_.fixed_tempo = from.fixed_tempo;
  map_.signature = &signature_;
}

bool TempoSnapshots::publish(const TempoMap& from) noexcept {
  const int next = 1 - current_.load(std::memory_order_relaxed);
  // A reader holds a copy for one callback: microseconds.
  for (int waited = 0; readers_[next].load(std::memory_order_seq_cst) != 0; ++waited) {
    if (waited >= 1000) return false;
    timespec ts{0, 100'000};
    nanosleep(&ts, nullptr);
  }
  copies_[next].take(from);
  current_.store(next, std::memory_order_seq_cst);
  return true;
}

TempoSnapshots::Reader::Reader(TempoSnapshots& s) noexcept : s_(s) {
  // Counted first, then checked: a copy that became unpublished meanwhile
  // may be overwritten, so the reader moves to the published one.
  for (;;) {
    held_ = s_.current_.load(std::memory_order_seq_cst);
    s_.readers_[held_].fetch_add(1, std::memory_order_seq_cst);
    if (s_.current_.load(std::memory_order_seq_cst) == held_) return;
    s_.readers_[held_].fetch_sub(1, std::memory_order_seq_cst);
  }
}

TempoSnapshots::Reader::~Reader() { s_.readers_[held_].fetch_sub(1, std::memory_order_seq_cst); }

}  // namespace qvx
