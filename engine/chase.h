#pragma once
// The program's half of chasing: after a locate, the last program, bank,
// volume, reverb, chorus, pan, expression and sustain value that every port
// and channel received before the locate point, for the engine to send.
// Program thread.

#include <cstdint>

#include "engine/engine_state.h"

namespace qvx {

// Which of the nine chase items an event sets (program, bank MSB, bank LSB,
// volume, reverb, chorus, pan, expression, sustain); -1 for none.
int chase_item_of(std::uint8_t kind, std::uint8_t data1) noexcept;

// Program thread, after `locate(position)`. Fills `chase_table` from the
// tracks that may sound (has data, not muted, enabled, not muted in their
// row): in pattern mode the playing row's pattern before the position, in
// song mode every row from the first up to the position with its own
// pattern, mute bits and pickup, and the parallel pattern. A later event
// wins. Then sets `chase_request`. A chase the engine has not sent yet is
// waited for (bounded): the table is written only while the engine cannot
// read it, so when that wait times out nothing is written and the result is
// false.
[[nodiscard]] bool chase_fill(EngineState& s, std::int32_t position) noexcept;

}  // namespace qvx
