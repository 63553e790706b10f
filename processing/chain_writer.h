#pragma once
// Writing a new chain into the free blocks at the head of the free list
// (the fill protocol) without ever passing the end of the free list: when
// the blocks run out the writer stops, cuts nothing, and the free list is
// as it was. Program thread, nothing being captured.

#include <cstdint>

#include "model/event.h"
#include "model/pool.h"

namespace qvx {

class ChainWriter {
 public:
  explicit ChainWriter(PoolState& pool) noexcept;
  ChainWriter(const ChainWriter&) = delete;
  ChainWriter& operator=(const ChainWriter&) = delete;

  // Appends one slot; false (nothing written) once the free blocks are used up.
  bool put(const Event& e) noexcept;
  // Appends the event at p with its continuation slots.
  bool put_group(const Event* p) noexcept;
  // Ends the chain, detaches it from the free list and counts its blocks
  // into `holder_blocks`. nullptr, with the free list untouched, when the
  // blocks ran out at any point.
  [[nodiscard]] Event* finish(std::uint16_t& holder_blocks) noexcept;
  bool ok() const noexcept { return ok_; }

 private:
  PoolState& pool_;
  Event* first_;
  Event* last_ = nullptr;  // the slot written last
  std::int32_t blocks_ = 1;
  bool ok_;
};

// A copy of the whole chain at `first` (every slot up to EV_END), counted
// into `holder_blocks`; nullptr, nothing changed, when it does not fit.
[[nodiscard]] Event* copy_chain(PoolState& pool, const Event* first, std::uint16_t& holder_blocks) noexcept;

}  // namespace qvx
