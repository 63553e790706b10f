#pragma once
// Buffered file reading and writing in 8192-byte transfers. Readers treat
// every file as hostile: a read past the end never touches memory outside
// the buffer, it returns false and leaves the reader at the end. Writers
// replace a file only once the new one is complete on the disk.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/messages.h"

namespace qvx {

inline constexpr std::size_t kFileBufferBytes = 8192;

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // False when the file cannot be opened; error() gives errno then.
  [[nodiscard]] bool open(const std::string& path);
  // Reads `size` bytes in memory as if they were a file; they must outlive
  // the reading.
  void open_bytes(const std::uint8_t* data, std::size_t size) noexcept;
  void close() noexcept;
  int error() const noexcept { return error_; }
  bool is_open() const noexcept { return file_ != nullptr || memory_ != nullptr; }

  // Each read returns false, with nothing read, when the file holds fewer
  // bytes than asked for.
  [[nodiscard]] bool read(void* out, std::size_t n);
  [[nodiscard]] bool u8(std::uint8_t& v) { return read(&v, 1); }
  [[nodiscard]] bool u16le(std::uint16_t& v);
  [[nodiscard]] bool u32le(std::uint32_t& v);
  [[nodiscard]] bool u16be(std::uint16_t& v);
  [[nodiscard]] bool u32be(std::uint32_t& v);
  [[nodiscard]] bool skip(std::uint64_t n);

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t remaining() const noexcept { return size_ - position_; }
  bool at_end() const noexcept { return position_ >= size_; }

 private:
  bool fill();

  std::FILE* file_ = nullptr;
  const std::uint8_t* memory_ = nullptr;  // open_bytes: the bytes, and how far they were buffered
  std::size_t memory_read_ = 0;
  std::uint8_t buffer_[kFileBufferBytes] = {};
  std::size_t have_ = 0;  // bytes in the buffer
  std::size_t next_ = 0;  // next byte to hand out
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  int error_ = 0;
};

// How a save ended: `Step::none`, or the step that failed with the system's
// reason (errno). Every step before the replace leaves the previous file
// exactly as it was.
struct SaveFailure {
  enum class Step { none, create, write, sync, replace, sync_folder, read_only, not_a_file };
  Step step = Step::none;
  int error = 0;                // errno of the failed call
  bool target_existed = false;  // a previous file was there (and is kept)

  bool ok() const noexcept { return step == Step::none; }
  // What happened, in words, without the file name: "writing failed: No
  // space left on device; the previous file is unchanged".
  std::string reason() const;
};

// The one writer every save goes through; it never destroys the previous
// file. create() opens a new temporary file in the target's folder; the
// writes fill it through the 8192-byte buffer; commit() writes out the rest,
// fsyncs it, renames it over the target and fsyncs the folder. A writer that
// fails, or is destroyed or discarded before commit(), removes its temporary
// file, so the target keeps its old contents (or stays absent). A symbolic
// link is followed: the file it names is replaced, the link stays. A new file
// gets the permissions the umask allows, a replaced one keeps its mode.
//
// Failures are sticky: after the first one the writes do nothing and
// commit() returns false; failure() says which step and why.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  [[nodiscard]] bool create(const std::string& path);
  // Writes into `bytes` (emptied first) instead of a file: the bytes a save
  // would write, with nothing on the disk. commit() completes them.
  void create_in_memory(std::vector<std::uint8_t>& bytes);
  // True when every byte is on the disk under the target's name.
  [[nodiscard]] bool commit();
  // Drops everything written; the target is left alone.
  void discard() noexcept;

  void write(const void* data, std::size_t n);
  void u8(std::uint8_t v) { write(&v, 1); }
  void u16le(std::uint16_t v);
  void u32le(std::uint32_t v);
  void u16be(std::uint16_t v);
  void u32be(std::uint32_t v);
  void zeros(std::size_t n);

  std::uint64_t position() const noexcept { return position_; }
  // Overwrites 4 bytes already written (big-endian), e.g. a chunk length.
  void patch_u32be(std::uint64_t at, std::uint32_t v);
  // Overwrites n bytes already written, from `at` (a header filled in last).
  void patch(std::uint64_t at, const void* data, std::size_t n);
  bool ok() const noexcept { return failure_.ok(); }
  const SaveFailure& failure() const noexcept { return failure_; }

 private:
  void flush();
  void fail(SaveFailure::Step step, int error) noexcept;
  bool put(const std::uint8_t* data, std::size_t n, std::uint64_t at);

  int fd_ = -1;
  std::vector<std::uint8_t>* memory_ = nullptr;  // create_in_memory's bytes
  std::string target_;     // the file being replaced (symbolic links resolved)
  std::string temporary_;  // its temporary sibling while writing
  std::uint8_t buffer_[kFileBufferBytes] = {};
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t limit_ = ~std::uint64_t{0};  // bytes the test seam lets through
  SaveFailure failure_;
};

// A save's outcome as the file operations report it: `cannot_create` when no
// file could be made (or the target may not be replaced), "The file could not
// be saved!" for everything after, each with the reason as detail.
FileResult save_result(const SaveFailure& failure, const FileMessage& cannot_create);
const FileMessage& save_message(const SaveFailure& failure, const FileMessage& cannot_create) noexcept;

// Saves `size` bytes as the file `path` through FileWriter.
[[nodiscard]] SaveFailure save_file_bytes(const std::string& path, const void* data, std::size_t size);

// Test seam: while one lives, every FileWriter this thread creates fails its
// writes with `error` once `bytes` bytes have gone to its file, as a full
// disk does. The writers behave exactly as on the real failure.
class ScopedWriteLimit {
 public:
  explicit ScopedWriteLimit(std::uint64_t bytes, int error = ENOSPC);
  ~ScopedWriteLimit();
  ScopedWriteLimit(const ScopedWriteLimit&) = delete;
  ScopedWriteLimit& operator=(const ScopedWriteLimit&) = delete;

 private:
  std::uint64_t saved_bytes_;
  int saved_error_;
};

}  // namespace qvx
