#include "files/file_buffer.h"

#include <cstring>

namespace qvx {

FileReader::~FileReader() { close(); }

bool FileReader::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    close();
    return false;
  }
  const long size = std::ftell(file_);
  std::rewind(file_);
  size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  position_ = 0;
  have_ = next_ = 0;
  return true;
}

void FileReader::close() noexcept {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  have_ = next_ = 0;
  position_ = size_ = 0;
}

bool FileReader::fill() {
  if (file_ == nullptr) return false;
  have_ = std::fread(buffer_, 1, kFileBufferBytes, file_);
  next_ = 0;
  return have_ > 0;
}

bool FileReader::read(void* out, std::size_t n) {
  if (n > remaining()) {
    position_ = size_;
    next_ = have_;
    return false;
  }
  auto* dst = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    if (next_ == have_ && !fill()) {
      position_ = size_;
      return false;
    }
    const std::size_t take = std::min(n, have_ - next_);
    std::memcpy(dst, buffer_ + next_, take);
    dst += take;
    next_ += take;
    position_ += take;
    n -= take;
  }
  return true;
}

bool FileReader::skip(std::uint64_t n) {
  if (n > remaining()) {
    position_ = size_;
    next_ = have_;
    return false;
  }
  while (n > 0) {
    if (next_ == have_ && !fill()) return false;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, have_ - next_));
    next_ += take;
    position_ += take;
    n -= take;
  }
  return true;
}

bool FileReader::u16le(std::uint16_t& v) {
  std::uint8_t b[2];
  if (!read(b, 2)) return false;
  v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool FileReader::u32le(std::uint32_t& v) {
  std::uint8_t b[4];
  if (!read(b, 4)) return false;
  v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

bool FileReader::u16be(std::uint16_t& v) {
  std::uint8_t b[2];
  if (!read(b, 2)) return false;
  v = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool FileReader::u32be(std::uint32_t& v) {
  std::uint8_t b[4];
  if (!read(b, 4)) return false;
  v = (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
      (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
  return true;
}

FileWriter::~FileWriter() {
  if (file_ != nullptr) (void)close();
}

bool FileWriter::create(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  used_ = 0;
  position_ = 0;
  ok_ = file_ != nullptr;
  return ok_;
}

void FileWriter::flush() {
  if (used_ == 0) return;
  if (file_ == nullptr || std::fwrite(buffer_, 1, used_, file_) != used_) ok_ = false;
  used_ = 0;
}

bool FileWriter::close() {
  flush();
  if (file_ != nullptr && std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

void FileWriter::write(const void* data, std::size_t n) {
  const auto* src = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (used_ == kFileBufferBytes) flush();
    const std::size_t take = std::min(n, kFileBufferBytes - used_);
    std::memcpy(buffer_ + used_, src, take);
    used_ += take;
    src += take;
    n -= take;
    position_ += take;
  }
}

void FileWriter::u16le(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write(b, 2);
}

void FileWriter::u32le(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  write(b, 4);
}

void FileWriter::u16be(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  write(b, 2);
}

void FileWriter::u32be(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  write(b, 4);
}

void FileWriter::zeros(std::size_t n) {
  static constexpr std::uint8_t kZero[64] = {};
  while (n > 0) {
    const std::size_t take = std::min<std::size_t>(n, sizeof kZero);
    write(kZero, take);
    n -= take;
  }
}

void FileWriter::patch_u32be(std::uint64_t at, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  // Still in the buffer: patch in place; otherwise seek the file.
  const std::uint64_t buffered_from = position_ - used_;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t p = at + static_cast<std::uint64_t>(i);
    if (p >= buffered_from) {
      buffer_[p - buffered_from] = b[i];
    } else if (file_ != nullptr) {
      const long here = std::ftell(file_);
      if (std::fseek(file_, static_cast<long>(p), SEEK_SET) != 0 || std::fputc(b[i], file_) == EOF) ok_ = false;
      if (std::fseek(file_, here, SEEK_SET) != 0) ok_ = false;
    }
  }
}

}  // namespace qvx
