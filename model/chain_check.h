#pragma once
// Structural check of one event chain, used by the tests after every change
// and by the file readers before a chain is handed to the engine.

#include <cstdint>
#include <string>

#include "model/event.h"
#include "model/pool.h"

namespace qvx {

struct ChainReport {
  bool ok = true;
  std::string why;       // the first fault found
  std::int32_t blocks = 0;
  std::int32_t slots = 0;  // up to, not including, EV_END
};

// Checks packing (every block but the last full), links both ways and inside
// the pool, EV_END in the last block, no link or never-written kinds among the
// slots, time order, continuation slots only behind their 0xF0 / 0xF3 event
// and ending with F7 / a zero byte, and, when expected_blocks >= 0, the
// holder's block count.
ChainReport check_chain(const PoolState& pool, const Event* first, int expected_blocks = -1);

}  // namespace qvx
