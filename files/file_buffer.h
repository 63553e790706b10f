#pragma once
// Buffered file reading and writing in 8192-byte transfers. Readers treat
// every file as hostile: a read past the end never touches memory outside
// the buffer, it returns false and leaves the reader at the end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qvx {

inline constexpr std::size_t kFileBufferBytes = 8192;

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  [[nodiscard]] bool open(const std::string& path);
  void close() noexcept;
  bool is_open() const noexcept { return file_ != nullptr; }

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
  std::uint8_t buffer_[kFileBufferBytes] = {};
  std::size_t have_ = 0;  // bytes in the buffer
  std::size_t next_ = 0;  // next byte to hand out
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
};

class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  [[nodiscard]] bool create(const std::string& path);
  // Writes out what is buffered and closes; false when any write failed.
  [[nodiscard]] bool close();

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
  bool ok() const noexcept { return ok_; }

 private:
  void flush();

  std::FILE* file_ = nullptr;
  std::uint8_t buffer_[kFileBufferBytes] = {};
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;
  bool ok_ = true;
};

}  // namespace qvx
