#pragma once
// A copy of the tempo and signature chains that another thread can read
// while the program edits the originals: the program takes a copy into the
// buffer no reader holds and publishes it; a reader (a JACK callback) holds
// the published one for the length of its call. No locks: each buffer
// counts its readers, and a copy waits until the buffer it overwrites has
// none.

#include <atomic>
#include <cstdint>
#include <memory>

#include "model/tempo_map.h"

namespace qvx {

// One copy: the events of both chains in blocks of its own, linked as in
// the pool, so every TempoMap function reads it as it reads the originals.
class TempoCopy {
 public:
  // Room for this many events of each chain; more are left out (and
  // `complete` says so).
  static constexpr int kBlocks = 256;
  static constexpr int kCapacity = kBlocks * kEventsPerBlock - 1;

  TempoCopy();
  TempoCopy(const TempoCopy&) = delete;
  TempoCopy& operator=(const TempoCopy&) = delete;

  // Program thread: copies the chains `from` reads (each its tempo and
  // signature events up to the first end); no allocation.
  void take(const TempoMap& from) noexcept;
  // The map over the copy.
  const TempoMap& map() const noexcept { return map_; }
  // False when a chain held more events than the copy has room for.
  bool complete() const noexcept { return complete_; }

 private:
  // Copies one chain's events of `kind` into `blocks`; false when cut short.
  static bool copy_chain(const Event* first, std::uint8_t kind, EventBlock* blocks, MetaChain& into) noexcept;
  std::unique_ptr<std::uint8_t[]> storage_;
  EventBlock* tempo_blocks_ = nullptr;
  EventBlock* signature_blocks_ = nullptr;
  MetaChain tempo_;
  MetaChain signature_;
  TempoMap map_;
  bool complete_ = true;
};

// Two copies, one published.
class TempoSnapshots {
 public:
  // Program thread: copies the chains into the copy not published (after its
  // last reader left, waiting a bounded time) and publishes it. False when a
  // reader held on past the bound (nothing changed then).
  bool publish(const TempoMap& from) noexcept;

  // Any thread, no locks: holds the published copy until release.
  class Reader {
   public:
    explicit Reader(TempoSnapshots& s) noexcept;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    const TempoMap& map() const noexcept { return s_.copies_[held_].map(); }

   private:
    TempoSnapshots& s_;
    int held_;
  };

  // Whether the published copy holds every event.
  bool complete() const noexcept { return copies_[current_.load(std::memory_order_acquire)].complete(); }

 private:
  TempoCopy copies_[2];
  std::atomic<int> current_{0};
  std::atomic<int> readers_[2] = {};
};

}  // namespace qvx
