#include "files/midi_import.h"

#include <algorithm>
#include <cstring>

#include "files/file_buffer.h"
#include "files/song_document.h"
#include "model/chain_edit.h"
#include "model/pool.h"
#include "model/song_tables.h"
#include "model/time_base.h"

namespace qvx {

namespace {

constexpr int kMaxChunks = 66;
constexpr int kMaxTextBytes = 200;
constexpr int kMaxVlqBytes = 5;
constexpr int kHeaderScanBytes = 200;
constexpr int kLastLoadPattern = kUserPatterns - 1;
constexpr char kDefaultTrackName[] = " Midifile ";

class MemoryReader {
 public:
  MemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool u8(std::uint8_t& v) {
    if (next_ >= size_) return false;
    v = data_[next_++];
    return true;
  }
  [[nodiscard]] bool read(void* out, std::size_t n) {
    if (n > size_ - next_) {
      next_ = size_;
      return false;
    }
    if (n > 0) std::memcpy(out, data_ + next_, n);
    next_ += n;
    return true;
  }
  [[nodiscard]] bool skip(std::uint64_t n) {
    if (n > size_ - next_) {
      next_ = size_;
      return false;
    }
    next_ += static_cast<std::size_t>(n);
    return true;
  }
  std::uint64_t remaining() const noexcept { return size_ - next_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

template <class In>
[[nodiscard]] bool read_be(In& in, int bytes, std::uint32_t& v) {
  v = 0;
  for (int i = 0; i < bytes; ++i) {
    std::uint8_t b = 0;
    if (!in.u8(b)) return false;
    v = (v << 8) | b;
  }
  return true;
}

enum class ChunkEnd { done, error, out_of_memory };

// What a chunk would store, from a first pass over its bytes that stores
// nothing.
struct ChunkCount {
  std::uint64_t slots = 0;         // event and continuation slots of the new chain
  std::uint64_t music_events = 0;  // channel and system-exclusive messages
  std::uint64_t notes = 0;         // note ons with a velocity
};

std::int32_t song_position(std::uint64_t file_ticks, std::uint32_t division) noexcept {
  // Wide arithmetic: delta times of up to 35 bits are legal in a file, and
  // anything past the end of the time line is kept at its end.
  const std::uint64_t p = static_cast<std::uint64_t>(kSongStart) + file_ticks * kTicksPerQuarter / division;
  return p > static_cast<std::uint64_t>(kEndOfTimeline) ? kEndOfTimeline : static_cast<std::int32_t>(p);
}

bool two_data_bytes(std::uint8_t status) noexcept { return status < 0xC0 || status >= 0xE0; }

template <class In>
class Importer {
 public:
  Importer(EngineState& s, In& in, const MidiImportOptions& o) : s_(s), pool_(s.pool), in_(in), options_(o) {}

  MidiImportResult run(const std::string& path) {
    if (!find_header()) return fail(kMidiNoHeader);
    std::uint32_t header_length = 0;
    std::uint32_t format = 0;
    std::uint32_t declared = 0;
    std::uint32_t division = 0;
    if (!read_be(in_, 4, header_length) || !read_be(in_, 2, format) || !read_be(in_, 2, declared) ||
        !read_be(in_, 2, division))
      return fail(kMidiUnknownMessage);
    if ((division & 0x8000u) != 0 || format > 1) return fail(kMidiWrongFormat);
    result_.format = static_cast<int>(format);
    if (division == 0) return fail(kMidiUnknownMessage);  // no time base at all
    if (header_length > 6 && !in_.skip(header_length - 6)) return fail(kMidiUnknownMessage);
    format_ = static_cast<int>(format);
    division_ = division;

    if (options_.erase) {
      clear_song(s_);
      s_.left_locator = kSongStart;
      result_.song_file_name = path.size() >= 3 ? path.substr(0, path.size() - 3) + "SNG" : path;
    }

    // Format 0 counts its chunk as the second; format 1 begins with the
    // tempo chunk.
    int number = format_ == 0 ? 2 : 1;
    const std::uint64_t announced = static_cast<std::uint64_t>(declared) + (format_ == 0 ? 1 : 0);
    std::uint32_t i = 0;
    for (; i < declared && number <= kMaxChunks; ++i, ++number) {
      std::uint32_t length = 0;
      if (!next_track_chunk(length)) break;  // the file holds fewer chunks than it announced
      // A chunk cut off by the end of the file is refused before anything
      // of it is used.
      if (length > in_.remaining()) return fail(kMidiUnknownMessage);
      chunk_.resize(length);
      if (!in_.read(chunk_.data(), length)) return fail(kMidiUnknownMessage);
      // The format 0 chunk and the first chunk of a format 1 file give the
      // tempo and signatures. A format 1 file's first chunk is a music
      // chunk as well when it holds channel or system-exclusive messages:
      // a file of one chunk keeps its notes there.
      const bool tempo_chunk = format_ == 0 || i == 0;
      const ChunkCount count = count_chunk(length);
      result_.notes_in_file += count.notes;
      const bool music = !(format_ == 1 && i == 0) || count.music_events > 0;
      if (music && !fits(count.slots)) {
        too_big_ = true;
        ++result_.chunks_not_loaded;
        continue;
      }
      const ChunkEnd end = read_chunk(length, music, tempo_chunk);
      if (end == ChunkEnd::error) return fail(error_);
      if (end == ChunkEnd::out_of_memory) {
        too_big_ = true;
        // Its track is lost whole: the chain being read stays free space.
        if (music) ++result_.chunks_not_loaded;
      } else if (music) {
        result_.notes_loaded += count.notes;
      }
    }
    finish_meta();
    count_notes_not_read(i, declared);
    if (too_big_) result_.messages.push_back(kMidiTooBig);
    if (spilled_) result_.messages.push_back(kMidiSpilled);
    if (announced > static_cast<std::uint64_t>(kMaxChunks)) {
      result_.messages.push_back(kMidiTooManyChunks);
      result_.chunks_not_loaded += static_cast<int>(std::min<std::uint64_t>(announced - kMaxChunks, 0xFFFF));
    }
    if (options_.erase) set_locators();
    result_.loaded = true;
    return result_;
  }

 private:
  MidiImportResult fail(const FileMessage& m) {
    finish_meta();
    result_.messages.push_back(m);
    result_.loaded = false;
    return result_;
  }

  // The notes of the chunks after the last one read: those over the limit
  // and those the header does not announce (which are not read either).
  void count_notes_not_read(std::uint32_t read, std::uint32_t declared) {
    std::uint32_t length = 0;
    for (std::uint64_t n = read; next_track_chunk(length) && length <= in_.remaining(); ++n) {
      chunk_.resize(length);
      if (!in_.read(chunk_.data(), length)) break;
      result_.notes_in_file += count_chunk(length).notes;
      if (n >= declared) ++result_.chunks_not_announced;
    }
  }

  // "MThd" starting within the first bytes (a RIFF or MacBinary wrapper
  // comes before it); a 0xFF byte ends the scan.
  bool find_header() {
    constexpr std::uint32_t kMagic = 0x4D546864;  // "MThd"
    std::uint32_t window = 0;
    for (int i = 0; i < kHeaderScanBytes + 3; ++i) {
      std::uint8_t b = 0;
      if (!in_.u8(b) || b == 0xFF) return false;
      window = (window << 8) | b;
      if (i >= 3 && window == kMagic) return true;
    }
    return false;
  }

  // Skips chunks that are not "MTrk" by their length.
  bool next_track_chunk(std::uint32_t& length) {
    for (;;) {
      std::uint8_t id[4];
      for (auto& b : id)
        if (!in_.u8(b)) return false;
      if (!read_be(in_, 4, length)) return false;
      if (std::memcmp(id, "MTrk", 4) == 0) return true;
      if (!in_.skip(length)) return false;
    }
  }

  // --- chunk bytes ---------------------------------------------------------

  bool byte(std::uint8_t& b) {
    if (left_ == 0) return false;
    --left_;
    return chunk_in_.u8(b);
  }
  bool vlq(std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < kMaxVlqBytes; ++i) {
      std::uint8_t b = 0;
      if (!byte(b)) return false;
      v = (v << 7) | (b & 0x7Fu);  // five bytes hold 35 bits
      if ((b & 0x80) == 0) return true;
    }
    return false;  // more than five bytes
  }
  bool skip_bytes(std::uint64_t n) {
    if (n > left_) return false;
    left_ -= n;
    return chunk_in_.skip(n);
  }

  // Whether a chain of `slots` slots and its end fits the free list
  // without its last block, which is never written.
  bool fits(std::uint64_t slots) const noexcept {
    if (slots == 0) return true;
    const std::int32_t free_blocks = pool_.free_block_count;
    const Event* start = pool_.free_first_event;
    const int before = start != nullptr ? std::max(0, slot_index(start) - kFirstEventSlot) : 0;
    const std::uint64_t with_end = static_cast<std::uint64_t>(before) + slots + 1;
    const std::uint64_t blocks = (with_end + kEventsPerBlock - 1) / kEventsPerBlock;
    return free_blocks >= 1 && blocks <= static_cast<std::uint64_t>(free_blocks - 1);
  }

  // --- writing the new chain -----------------------------------------------

  // The last free block is never written, so terminating stays possible and
  // the free list never runs empty; false when the chain cannot grow.
  bool store(const std::uint8_t (&b)[6]) {
    if (counting_) {
      ++count_.slots;
      return true;
    }
    if (!filling_) {
      if (pool_.free_head.load() == pool_.free_tail.load()) return false;
      write_ = begin_fill(pool_);
      fill_first_ = write_;
      filling_ = true;
      fill_blocks_ = 1;
    }
    if (block_of(write_) == pool_.free_tail.load()) return false;
    for (int i = 0; i < 6; ++i) set_slot_byte(write_, i, b[i]);
    Event* next = fill_advance(pool_, write_);
    if (block_of(next) != block_of(write_)) ++fill_blocks_;
    write_ = next;
    return true;
  }
  bool store_event(std::uint8_t kind, std::uint8_t d1, std::uint8_t d2, std::uint32_t attr = 0) {
    Event e{{d1, d2, 0, 0, static_cast<std::uint8_t>(attr), kind}};
    set_event_time(&e, static_cast<std::uint32_t>(position_));
    return store(e.bytes);
  }
  // Head event with the first two bytes, continuation slots of six; the
  // terminator (F7 or zero) is part of `bytes`.
  bool store_multi(std::uint8_t kind, const std::uint8_t* bytes, std::size_t n, std::uint8_t attr) {
    if (!store_event(kind, bytes[0], n > 1 ? bytes[1] : 0, attr)) return false;
    for (std::size_t i = 2; i < n; i += 6) {
      std::uint8_t c[6] = {0, 0, 0, 0, 0, 0};
      for (std::size_t k = 0; k < 6 && i + k < n; ++k) c[k] = bytes[i + k];
      if (!store(c)) return false;
    }
    return true;
  }

  // --- one chunk -------------------------------------------------------------

  // A first pass over the chunk's bytes that stores nothing: what the
  // chain would take, and whether the chunk holds music at all.
  ChunkCount count_chunk(std::uint32_t length) {
    count_ = {};
    counting_ = true;
    start_chunk(length);
    // A broken chunk is counted up to the fault; reading it again stops
    // there with the message.
    (void)read_events(true);
    counting_ = false;
    end_of_track_ = false;
    return count_;
  }

  void start_chunk(std::uint32_t length) {
    chunk_in_ = MemoryReader(chunk_.data(), length);
    left_ = length;
    filling_ = false;
    file_ticks_ = 0;
    running_ = 0;
    set_padded_name(name_, kDefaultTrackName);
    name_taken_ = false;
    name_meta_taken_ = false;
    channel_ = kKeepChannel;
    channels_used_ = 0;
  }

  ChunkEnd read_chunk(std::uint32_t length, bool music, bool tempo_chunk) {
    start_chunk(length);
    tempo_chunk_ = tempo_chunk;
    ChunkEnd end = read_events(music);
    if (end == ChunkEnd::done && music && filling_) end = finish_track();
    // Bytes after the end of track, or the rest of a chunk that did not fit.
    if (end != ChunkEnd::error) (void)skip_bytes(left_);
    filling_ = false;
    return end;
  }

  ChunkEnd error(const FileMessage& m) {
    error_ = m;
    return ChunkEnd::error;
  }

  ChunkEnd read_events(bool music) {
    for (;;) {
      // A chunk that ends cleanly between events has ended, even without
      // its end-of-track event.
      if (left_ == 0) return ChunkEnd::done;
      std::uint64_t delta = 0;
      if (!vlq(delta)) return error(kMidiUnknownMessage);
      file_ticks_ = std::min<std::uint64_t>(file_ticks_ + delta, std::uint64_t{1} << 40);
      position_ = song_position(file_ticks_, division_);
      std::uint8_t b = 0;
      if (!byte(b)) return error(kMidiUnknownMessage);
      if (b == 0xFF) {
        const ChunkEnd e = read_meta(music);
        if (e != ChunkEnd::done) return e;
        if (end_of_track_) {
          end_of_track_ = false;
          return ChunkEnd::done;
        }
        continue;
      }
      if (b == EV_SYSEX) {
        const ChunkEnd e = read_sysex(music);
        if (e != ChunkEnd::done) return e;
        continue;
      }
      if (b > EV_SYSEX) return error(kMidiUnknownMessage);
      std::uint8_t status = b;
      std::uint8_t d1 = 0;
      if (b < 0x80) {
        if (running_ == 0) return error(kMidiUnknownMessage);
        status = running_;
        d1 = b;
      } else if (!byte(d1)) {
        return error(kMidiUnknownMessage);
      }
      std::uint8_t d2 = 0;
      if (two_data_bytes(status) && !byte(d2)) return error(kMidiUnknownMessage);
      running_ = status;
      channels_used_ |= 1u << (status & 0x0F);
      if (counting_) {
        ++count_.music_events;
        if ((status & 0xF0) == 0x90 && (d2 & 0x7F) != 0) ++count_.notes;
      }
      // Bit 7 of a stored data byte is an attribute bit: a broken file's
      // status byte where a data byte belongs must not set it.
      if (music && !store_event(status, d1 & 0x7F, d2 & 0x7F)) return ChunkEnd::out_of_memory;
    }
  }

  ChunkEnd read_sysex(bool music) {
    std::uint64_t ignored = 0;
    if (!vlq(ignored)) return error(kMidiUnknownMessage);
    sysex_.clear();
    for (;;) {
      std::uint8_t b = 0;
      if (!byte(b)) return error(kMidiUnknownMessage);  // no F7 inside the chunk
      if (b == kSysexEnd) {
        sysex_.push_back(b);
        break;
      }
      // Only the terminator may have bit 7 set: a continuation slot's last
      // byte doubles as its kind, which must stay below 0x80.
      sysex_.push_back(static_cast<std::uint8_t>(b & 0x7F));
    }
    if (counting_) ++count_.music_events;
    if (music && !store_multi(EV_SYSEX, sysex_.data(), sysex_.size(), 0)) return ChunkEnd::out_of_memory;
    return ChunkEnd::done;
  }

  ChunkEnd read_meta(bool music) {
    std::uint8_t type = 0;
    std::uint64_t wide = 0;
    if (!byte(type) || !vlq(wide) || wide > left_) return error(kMidiUnknownMessage);
    auto length = static_cast<std::uint32_t>(wide);  // at most the chunk length
    switch (type) {
      case 0x01:
      case 0x02:
      case 0x05:
      case 0x06:
      case 0x07:
        return read_text(music, type == 0x05, length);
      case 0x03:
      case 0x04:
        return read_name(length);
      case 0x20: {
        std::uint8_t c = 0;
        if (length >= 1) {
          if (!byte(c)) return error(kMidiUnknownMessage);
          if (c < kKeepChannel) channel_ = c;
          --length;
        }
        return skip_bytes(length) ? ChunkEnd::done : error(kMidiUnknownMessage);
      }
      case 0x2F:
        end_of_track_ = true;
        return skip_bytes(length) ? ChunkEnd::done : error(kMidiUnknownMessage);
      case 0x51:
      case 0x58:
        return read_tempo_or_signature(type, length);
      default:
        return skip_bytes(length) ? ChunkEnd::done : error(kMidiUnknownMessage);
    }
  }

  ChunkEnd read_text(bool music, bool lyric, std::uint32_t length) {
    std::uint8_t text[kMaxTextBytes + 1];
    std::size_t n = 0;
    bool ended = false;
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint8_t b = 0;
      if (!byte(b)) return error(kMidiUnknownMessage);
      if (b == 0) ended = true;
      if (ended || n >= static_cast<std::size_t>(kMaxTextBytes)) continue;
      text[n++] = (b & 0x80) != 0 ? static_cast<std::uint8_t>('?') : b;
    }
    if (!name_taken_ && file_ticks_ == 0 && n > 0) {
      char name[kNameLength + 1] = {};
      for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(kNameLength); ++i)
        name[i] = static_cast<char>(text[i]);
      set_padded_name(name_, name);
      name_taken_ = true;
    }
    // A text without characters carries nothing and would not survive a
    // save, so it is not stored.
    if (!music || n == 0) return ChunkEnd::done;
    text[n++] = 0;
    return store_multi(EV_TEXT, text, n, lyric ? kTextLyric : 0) ? ChunkEnd::done : ChunkEnd::out_of_memory;
  }

  ChunkEnd read_name(std::uint32_t length) {
    char name[kNameLength + 1] = {};
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint8_t b = 0;
      if (!byte(b)) return error(kMidiUnknownMessage);
      if (i < static_cast<std::uint32_t>(kNameLength)) name[i] = b == 0 ? ' ' : static_cast<char>(b);
    }
    if (name_meta_taken_) return ChunkEnd::done;
    name_meta_taken_ = true;
    name_taken_ = true;
    set_padded_name(name_, name);
    if (std::strspn(name_, " ") == static_cast<std::size_t>(kNameLength)) set_padded_name(name_, kDefaultTrackName);
    return ChunkEnd::done;
  }

  // --- tempo and signatures ----------------------------------------------------

  ChunkEnd read_tempo_or_signature(std::uint8_t type, std::uint32_t length) {
    std::uint8_t d[4] = {0, 0, 0, 0};
    const std::uint32_t take = std::min<std::uint32_t>(length, 4);
    for (std::uint32_t i = 0; i < take; ++i)
      if (!byte(d[i])) return error(kMidiUnknownMessage);
    if (!skip_bytes(length - take)) return error(kMidiUnknownMessage);
    if (counting_ || !options_.load_tempo || !tempo_chunk_) return ChunkEnd::done;
    if (type == 0x51) {
      if (length < 3) return ChunkEnd::done;
      const std::uint32_t us = (std::uint32_t{d[0]} << 16) | (std::uint32_t{d[1]} << 8) | d[2];
      return add_tempo(tempo_from_microseconds(us)) ? ChunkEnd::done : ChunkEnd::out_of_memory;
    }
    if (length < 2) return ChunkEnd::done;
    const int numerator = std::clamp<int>(d[0], 1, 32);
    const int denominator = 1 << std::min<int>(d[1], 5);
    return add_signature(numerator, denominator) ? ChunkEnd::done : ChunkEnd::out_of_memory;
  }

  // Blocks for the meta chains come from the free tail; the new track chain
  // grows from the head, and the two must never meet.
  bool tail_block_to_spare() const noexcept {
    const std::int32_t in_fill = filling_ ? fill_blocks_ : 0;
    return pool_.free_block_count - in_fill >= 2;
  }

  // After the events at t or before; t is on the time line.
  bool insert_meta(MetaChain& m, std::int32_t t, Event*& inserted) {
    if (!tail_block_to_spare()) return false;
    Event* p = find_after(m.first_event, t);
    if (insert_slot(pool_, m.block_count, p) < 0) return false;
    inserted = p;
    return true;
  }

  void delete_from(MetaChain& m, std::int32_t t, bool keep_first) {
    Event* p = find_at_or_after(m.first_event, t);
    if (keep_first && p == m.first_event.load()) p = next_event(p);
    while (event_kind(p) != EV_END && slot_index(p) != kLinkNextSlot) (void)delete_slot(pool_, m.block_count, p);
  }

  bool add_tempo(int tempo) {
    MetaChain& m = s_.tempo_play;
    if (!tempo_seen_) {
      if (!tail_block_to_spare()) return false;
      tempo_seen_ = true;
      if (options_.keep_old) {
        tempo_offset_ = row_start_of_song_row() - kSongStart;
        delete_from(m, tempo_offset_ + kSongStart, true);
      } else {
        // A new tempo track whose start event holds the file's first tempo.
        s_.tempo = static_cast<std::int16_t>(tempo);
        if (m.block_count > 0 && m.first_event.load() != nullptr) release_chain(pool_, m.first_event);
        EventBlock* b = take_tail_block(pool_);
        Event* first = first_slot(b);
        write_tempo_event(first, 0, tempo);
        write_end(first + 1);
        m.first_event = first;
        m.current_event = first;
        m.cycle_event = first;
        m.block_count = 1;
      }
    }
    Event* p = nullptr;
    const std::int32_t t = std::clamp<std::int32_t>(position_ + tempo_offset_, 0, kEndOfTimeline);
    if (!insert_meta(m, t, p)) return false;
    write_tempo_event(p, static_cast<std::uint32_t>(t), tempo);
    return true;
  }

  bool add_signature(int numerator, int denominator) {
    MetaChain& track = s_.signature_chain_b;
    if (!signature_seen_) {
      signature_seen_ = true;
      if (options_.keep_old) {
        const std::int32_t row = row_start_of_song_row();
        const Event* in_force = signature_at(s_.signature_play, row);
        const std::int32_t since = row - static_cast<std::int32_t>(event_time(in_force));
        std::int32_t boundary = row;
        if (since < 0 || since % bar_ticks(signature_numerator(in_force), signature_denominator(in_force)) != 0) {
          boundary = bar_start_at_or_after(s_.signature_play, row);
          result_.messages.push_back(kMidiTimeShift);
        }
        signature_offset_ = boundary - kSongStart;
        delete_from(track, boundary, true);
        // The track keeps its first event at the song start: a file
        // signature that falls there replaces it.
        overwrite_first_ = static_cast<std::int32_t>(event_time(track.first_event)) == boundary;
      } else {
        write_signature_event(s_.signature_chain_a.first_event, kSongStart, numerator, denominator);
        delete_from(track, 0, true);
        write_signature_event(track.first_event, kSongStart, numerator, denominator);
        return true;
      }
    }
    const std::int32_t t = std::clamp<std::int32_t>(position_ + signature_offset_, 0, kEndOfTimeline);
    if (overwrite_first_) {
      overwrite_first_ = false;
      if (t == static_cast<std::int32_t>(event_time(track.first_event))) {
        write_signature_event(track.first_event, static_cast<std::uint32_t>(t), numerator, denominator);
        return true;
      }
    }
    Event* p = nullptr;
    if (!insert_meta(track, t, p)) return false;
    write_signature_event(p, static_cast<std::uint32_t>(t), numerator, denominator);
    return true;
  }

  std::int32_t row_start_of_song_row() const noexcept {
    const ArrangementRow* row = s_.song_row;
    const ArrangementRow* arr = s_.arrangement;
    if (row == nullptr || arr == nullptr) return kSongStart;
    return row_start(arr, row->index);
  }

  void finish_meta() {
    if (tempo_seen_) {
      s_.tempo_play.current_event = s_.tempo_play.first_event.load();
      s_.tempo_track_on = 1;
    }
    if (signature_seen_) {
      s_.signature_chain_b.current_event = s_.signature_chain_b.first_event.load();
      s_.signature_play = s_.signature_chain_b;
      s_.signature_track_on = 1;
    }
    tempo_seen_ = false;
    signature_seen_ = false;
  }

  // --- the finished chunk ---------------------------------------------------------

  TrackParams* free_track() {
    Pattern* patterns = s_.track_params;
    const int current = std::clamp<int>(s_.current_pattern, 0, kPatterns - 1);
    for (int p = current; p <= std::max(current, kLastLoadPattern); ++p)
      for (int t = 0; t < kTracks; ++t) {
        TrackParams& tp = patterns[p].tracks[t];
        if (tp.has_data.load_acquire() != 0) continue;
        if (p != current) spilled_ = true;
        return &tp;
      }
    return nullptr;
  }

  ChunkEnd finish_track() {
    TrackParams* tp = free_track();
    if (tp == nullptr) return error(kMidiOutOfTracks);
    // fill_advance already moved into the next block, so write_ is never a
    // forward link slot here; the last free block is refused.
    if (terminate_chain(pool_, write_) == 0) return ChunkEnd::out_of_memory;
    Event* first = fill_first_;
    cut_free_list(pool_);
    if (tp->block_count > 0 && tp->first_event.load() != nullptr) release_chain(pool_, tp->first_event);
    tp->block_count = 0;
    count_filled_blocks(pool_, tp->block_count);
    repair_note_order(first);

    tp->first_event = first;
    tp->current_event = first;
    tp->loop_end = kNoLoop;
    tp->delay = 0;
    tp->velocity = 0;
    tp->mute = 0;
    tp->quantize = 0;
    tp->transpose = 0;
    tp->compress = 0;
    std::memcpy(tp->name, name_, sizeof name_);
    std::uint8_t channel = channel_;
    if (channel == kKeepChannel && channels_used_ != 0 && (channels_used_ & (channels_used_ - 1)) == 0)
      channel = static_cast<std::uint8_t>(__builtin_ctz(channels_used_));
    tp->channel = channel;
    end_track_rebuild(*tp);
    return ChunkEnd::done;
  }

  void set_locators() {
    const int pattern = std::clamp<int>(s_.current_pattern, 0, kPatterns - 1);
    const std::int32_t end = pattern_end_time(s_.track_params.load()[pattern]);
    if (end < 0) return;
    s_.left_locator = kSongStart;
    // A bar that runs past the end of the time line ends with it.
    s_.right_locator = std::min(bar_start_at_or_after(s_.signature_play, end), kEndOfTimeline);
  }

  EngineState& s_;
  PoolState& pool_;
  In& in_;
  MidiImportOptions options_;
  MidiImportResult result_;
  FileMessage error_ = kMidiUnknownMessage;

  int format_ = 0;
  std::uint32_t division_ = 192;
  bool too_big_ = false;
  bool spilled_ = false;

  // the chunk being read
  std::uint64_t left_ = 0;
  std::uint64_t file_ticks_ = 0;
  std::int32_t position_ = kSongStart;
  std::uint8_t running_ = 0;
  bool end_of_track_ = false;
  bool tempo_chunk_ = true;
  char name_[kNameLength + 1] = {};
  bool name_taken_ = false;
  bool name_meta_taken_ = false;
  std::uint8_t channel_ = kKeepChannel;
  std::uint32_t channels_used_ = 0;
  std::vector<std::uint8_t> sysex_;
  std::vector<std::uint8_t> chunk_;  // the bytes of the chunk being read
  MemoryReader chunk_in_{nullptr, 0};
  bool counting_ = false;
  ChunkCount count_;

  // the chain being written
  bool filling_ = false;
  Event* write_ = nullptr;
  Event* fill_first_ = nullptr;
  std::int32_t fill_blocks_ = 0;

  // tempo and signatures
  bool tempo_seen_ = false;
  bool signature_seen_ = false;
  bool overwrite_first_ = false;
  std::int32_t tempo_offset_ = 0;
  std::int32_t signature_offset_ = 0;
};

}  // namespace

int tempo_from_microseconds(std::uint32_t microseconds) noexcept {
  if (microseconds == 0) return kMaxTempo;
  constexpr std::uint64_t kScale = 6'000'000'000ull;
  std::uint64_t q = kScale / microseconds;
  const std::uint64_t r = kScale % microseconds;
  if (2 * r > microseconds) ++q;
  return static_cast<int>(std::clamp<std::uint64_t>(q, kMinTempo, kMaxTempo));
}

void repair_note_order(Event* first) noexcept {
  std::uint16_t sounding[16][128] = {};
  auto at_end = [](const Event* q) { return event_kind(q) == EV_END || slot_index(q) == kLinkNextSlot; };
  for (Event* e = first; !at_end(e); e = next_event(e)) {
    const std::uint8_t k = event_kind(e);
    const std::uint8_t ch = k & 0x0F;
    const std::uint8_t note = event_data1(e);
    if (is_note_start(e)) {
      // The stop may stand behind lyrics, texts and other events that are
      // not channel messages at the same time (karaoke files put the
      // syllable there).
      Event* n = next_event(e);
      while (!at_end(n) && !is_channel_kind(event_kind(n)) && event_time(n) == event_time(e)) n = next_event(n);
      if (sounding[ch][note] > 0 && !at_end(n) && is_channel_kind(event_kind(n)) && is_note_stop(n) &&
          (event_kind(n) & 0x0F) == ch && event_data1(n) == note && event_time(n) == event_time(e)) {
        Event tmp = *e;
        copy_slot(e, n);
        copy_slot(n, &tmp);
        --sounding[ch][note];
        e = n;  // now the note on
      }
      if (sounding[ch][note] < 0xFFFF) ++sounding[ch][note];
    } else if (is_channel_kind(k) && is_note_stop(e)) {
      if (sounding[ch][note] > 0) --sounding[ch][note];
    }
  }
}

MidiImportResult load_midi_bytes(EngineState& s, const std::uint8_t* data, std::size_t size,
                                 const MidiImportOptions& options) {
  MemoryReader in(data, size);
  Importer<MemoryReader> importer(s, in, options);
  return importer.run("");
}

MidiImportResult load_midi_file(EngineState& s, const std::string& path, const MidiImportOptions& options) {
  FileReader in;
  if (!in.open(path)) {
    MidiImportResult r;
    r.messages.push_back(kFileCannotOpen);
    r.detail = std::strerror(in.error());
    return r;
  }
  Importer<FileReader> importer(s, in, options);
  return importer.run(path);
}

}  // namespace qvx
