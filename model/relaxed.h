#pragma once
// Cross-thread field types shared by the program and the engine.
//
// Every record field that one thread writes while the other may read it is a
// Relaxed<T>: a std::atomic<T> whose plain reads and writes are relaxed. The
// hand-over points (request bytes, `stopped`, `has_data`, `capture_on`) use
// the explicit acquire / release or seq_cst forms. Compound assignment is a load
// followed by a store, not a read-modify-write: it is only for the field's
// single writer. Fields that both sides modify bit by bit use fetch_or /
// fetch_and.

#include <atomic>
#include <cstdint>

namespace qvx {

template <class T>
class Relaxed {
 public:
  static_assert(std::atomic<T>::is_always_lock_free);

  constexpr Relaxed() noexcept : v_{} {}
  constexpr Relaxed(T x) noexcept : v_(x) {}  // NOLINT: implicit on purpose
  Relaxed(const Relaxed& o) noexcept : v_(o.load()) {}
  Relaxed& operator=(const Relaxed& o) noexcept {
    store(o.load());
    return *this;
  }
  Relaxed& operator=(T x) noexcept {
    store(x);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT: implicit on purpose

  T load() const noexcept { return v_.load(std::memory_order_relaxed); }
  void store(T x) noexcept { v_.store(x, std::memory_order_relaxed); }
  T load_acquire() const noexcept { return v_.load(std::memory_order_acquire); }
  void store_release(T x) noexcept { v_.store(x, std::memory_order_release); }
  // For the halt protocol, where each side stores one flag and then reads the
  // other's (`stopped` against the engine's busy flag).
  T load_seq_cst() const noexcept { return v_.load(std::memory_order_seq_cst); }
  void store_seq_cst(T x) noexcept { v_.store(x, std::memory_order_seq_cst); }
  T exchange(T x) noexcept { return v_.exchange(x, std::memory_order_acq_rel); }
  bool compare_exchange(T& expected, T desired) noexcept {
    return v_.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
  }
  T fetch_or(T x) noexcept { return v_.fetch_or(x, std::memory_order_acq_rel); }
  T fetch_and(T x) noexcept { return v_.fetch_and(x, std::memory_order_acq_rel); }

  template <class U>
  Relaxed& operator+=(U d) noexcept {
    store(static_cast<T>(load() + d));
    return *this;
  }
  template <class U>
  Relaxed& operator-=(U d) noexcept {
    store(static_cast<T>(load() - d));
    return *this;
  }
  Relaxed& operator++() noexcept { return *this += 1; }
  Relaxed& operator--() noexcept { return *this -= 1; }

 private:
  std::atomic<T> v_;
};

// Relaxed access to a byte of a plain record that the other thread may read
// at the same time (event slots).
inline std::uint8_t relaxed_byte(const std::uint8_t& b) noexcept {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(b))
      .load(std::memory_order_relaxed);
}
inline void set_relaxed_byte(std::uint8_t& b, std::uint8_t v) noexcept {
  std::atomic_ref<std::uint8_t>(b).store(v, std::memory_order_relaxed);
}
static_assert(std::atomic_ref<std::uint8_t>::required_alignment == 1);

}  // namespace qvx
