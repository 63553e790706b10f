/*
 * Loads raw F0 ... F7 message files into an empty track. The loader first streams the file through
 * a fixed buffer to validate it, so a wrong or oversized file is refused before it is held in
 * memory. It then reads the file whole, splits it into messages and packs these into staged slots.
 * The engine is halted once those checks have passed, and the pool and the track change only while
 * it is paused. Counting and packing must agree on how many bytes a slot takes.
 */
#include "files/sysex_file.h"

#include <cstring>

#include "engine/halt.h"
#include "files/file_buffer.h"
#include "files/track_files.h"
#include "model/chain_edit.h"

namespace qvx {

namespace {

// Outside a message only F0 may stand; inside one, data bytes and F7.
bool stream_is_valid(FileReader& in) {
  // Both flags outlive the buffer, so a message may span two reads. An empty file never sets `any`
  // and is refused.
  bool inside = false;
  bool any = false;
  std::uint8_t buf[kFileBufferBytes];
  while (!in.at_end()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.remaining(), sizeof buf));
    if (!in.read(buf, n)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = buf[i];
      if (b == 0xF0) {
        inside = true;
      } else if (!inside) {
        return false;
      } else if (b == kSysexEnd) {
        inside = false;
        any = true;
      } else if (b & 0x80) {
        // F0 and F7 have the high bit too, but the tests above took them.
        return false;
      }
    }
  }
  return any && !inside;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> split_sysex_messages(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> current;
  bool inside = false;
  for (std::uint8_t b : bytes) {
    if (b == 0xF0) {
      // Drops an interrupted message: F0 01 F0 02 F7 yields only 02 F7.
      current.clear();
      inside = true;
    } else if (!inside) {
      return {};
    } else if (b == kSysexEnd) {
      current.push_back(b);
      out.push_back(std::move(current));
      // A moved-from vector has unspecified contents until cleared.
      current.clear();
      inside = false;
    } else if (b & 0x80) {
      return {};
    } else {
      current.push_back(b);
    }
  }
  if (inside) return {};
  return out;
}

std::int64_t sysex_slot_count(const std::vector<std::vector<std::uint8_t>>& messages) noexcept {
  std::int64_t n = 0;
  for (const auto& m : messages) {
    const auto size = static_cast<std::int64_t>(m.size());  // F7 included
    // The first slot takes two bytes, each further one up to six: size 8 gives 1 + 11 / 6 = 2
    // slots, size 9 gives 1 + 12 / 6 = 3.
    n += 1 + (size > 2 ? (size - 2 + 5) / 6 : 0);
  }
  return n;
}

FileResult load_sysex_file(EngineState& s, int pattern, int track, const std::string& path) {
  if (FileResult r = check_track_loadable(s, pattern, track); !r.ok()) return r;
  if (s.capture_on.load_acquire() != 0) return FileResult::failed("a recording is running");
  FileReader in;
  if (!in.open(path)) return FileResult::failed(std::strerror(in.error()));
  if (!stream_is_valid(in)) return FileResult::refused(kNotValidSyx);
  const std::uint64_t size = in.size();
  if (static_cast<std::int64_t>((size + 100) / 96) >= s.pool.free_block_count)
    return FileResult::refused(kLoadTooBig);

  // The file is known to be small now; read it again whole.
  FileReader again;
  if (!again.open(path)) return FileResult::failed(std::strerror(again.error()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(again.size()));
  // The file may have changed since it was validated, so its size is compared and the split checks
  // the bytes again.
  if (again.size() != size || !again.read(bytes.data(), bytes.size())) return FileResult::refused(kNotValidSyx);
  const auto messages = split_sysex_messages(bytes);
  if (messages.empty()) return FileResult::refused(kNotValidSyx);
  // Many short messages take more slots than the size estimate allows for.
  const std::int64_t slots = sysex_slot_count(messages);
  // The first test keeps the narrowing cast in range.
  if (slots > 0x7FFFFFFF || blocks_for_slots(static_cast<std::int32_t>(slots)) + 2 > s.pool.free_block_count)
    return FileResult::refused(kLoadTooBig);

  StagedChain chain;
  chain.slots.reserve(static_cast<std::size_t>(slots));
  for (const auto& m : messages) {
    // An empty message is stored as F7 followed by 0. For 01 02 03 F7 the head holds 01 02 and one
    // continuation slot holds 03 F7.
    Event head{{m.size() > 0 ? m[0] : kSysexEnd, m.size() > 1 ? m[1] : std::uint8_t{0}, 0, 0, 0, EV_SYSEX}};
    set_event_time(&head, kSongStart);
    chain.slots.push_back(head);
    for (std::size_t i = 2; i < m.size(); i += 6) {
      // A fresh continuation slot's kind starts as 0, a data byte.
      Event c{{0, 0, 0, 0, 0, 0}};
      for (std::size_t k = 0; k < 6 && i + k < m.size(); ++k) c.bytes[k] = m[i + k];
      chain.slots.push_back(c);
    }
  }

  Halt halt{};
  if (FileResult r = halt_for_loading(s, halt); !r.ok()) return r;
  TrackParams& tp = s.track_params.load()[pattern].tracks[track];
  Event* first = nullptr;
  std::uint16_t blocks = 0;
  if (!install_chain(s.pool, chain, first, blocks)) {
    // The track is still unchanged here, but the engine must not stay halted.
    resume_engine(s, halt.was_running);
    return FileResult::refused(kLoadTooBig);
  }
  set_padded_name(tp.name, kSysexTrackName);
  tp.first_event = first;
  tp.current_event = first;
  tp.block_count = blocks;
  publish_loaded_track(s, pattern, track);
  resume_engine(s, halt.was_running);
  return FileResult::success();
}

}  // namespace qvx
