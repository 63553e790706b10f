/*
 * Reads and writes files through a fixed buffer, with the integer forms of both byte orders on
 * top. The reader takes a regular file or a block of memory and checks each request against the
 * size found on opening. The writer collects everything in a temporary file beside the target, and
 * only a commit renames it into place, so a failure before the rename leaves the old file as it
 * was. Write errors are not returned by each call: the first is kept, the temporary file is
 * dropped, and the commit and the failure record report it.
 */
#include "files/file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvx {

FileReader::~FileReader() { close(); }

// Closes what was open before, then accepts regular files only. The check is needed since on Linux
// fopen can open a folder for reading, and only the reads would fail; a folder gives EISDIR here.
bool FileReader::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  error_ = file_ == nullptr ? errno : 0;
  if (file_ == nullptr) return false;
  struct stat st {};
  // Only a regular file has a size to check the contents against.
  if (::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = !S_ISREG(st.st_mode) ? (S_ISDIR(st.st_mode) ? EISDIR : ENXIO) : errno;
    close();
    error_ = why;
    return false;
  }
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    // Saved first, because closing the file can change errno.
    const int why = errno;
    close();
    error_ = why;
    return false;
  }
  const long size = std::ftell(file_);
  std::rewind(file_);
  size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  position_ = 0;
  have_ = next_ = 0;
  return true;
}

// Reads from the caller's bytes without taking them over: they must stay valid while the reader
// uses them.
void FileReader::open_bytes(const std::uint8_t* data, std::size_t size) noexcept {
  close();
  error_ = 0;
  memory_ = data;
  memory_read_ = 0;
  size_ = size;
}

// Forgets both sources and the buffered bytes, so nothing of an old source is read from the next.
// error_ is left alone and still tells why an open failed.
void FileReader::close() noexcept {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_ = nullptr;
  memory_read_ = 0;
  have_ = next_ = 0;
  position_ = size_ = 0;
}

// Replaces the buffer's contents, so it may be called only when all of it is used up (next_ ==
// have_). False means that no byte was left or that nothing is open.
bool FileReader::fill() {
  if (memory_ != nullptr) {
    have_ = static_cast<std::size_t>(std::min<std::uint64_t>(kFileBufferBytes, size_ - memory_read_));
    std::memcpy(buffer_, memory_ + memory_read_, have_);
    memory_read_ += have_;
    next_ = 0;
    return have_ > 0;
  }
  if (file_ == nullptr) return false;
  have_ = std::fread(buffer_, 1, kFileBufferBytes, file_);
  next_ = 0;
  return have_ > 0;
}

// All or nothing for the caller: a request beyond remaining() copies nothing and moves the reader
// to its end, so a truncated file is not read on from the middle of a field.
bool FileReader::read(void* out, std::size_t n) {
  if (n > remaining()) {
    position_ = size_;
    next_ = have_;
    return false;
  }
  auto* dst = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    // Reached when the file gives fewer bytes than its size promised, for example after it was
    // shortened meanwhile. `out` may then be partly filled.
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

// Goes through the buffer instead of seeking, so the buffer and position_ stay in step and memory
// sources work the same way.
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

// The bytes 34 12 give 0x1234. As in the other integer readers, `v` is left unchanged on failure.
bool FileReader::u16le(std::uint16_t& v) {
  std::uint8_t b[2];
  if (!read(b, 2)) return false;
  v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool FileReader::u32le(std::uint32_t& v) {
  std::uint8_t b[4];
  if (!read(b, 4)) return false;
  // Widened to unsigned before the shift: a byte of 0x80 or more moved up by 24 bits would not fit
  // a signed int.
  v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

// Most significant byte first: 12 34 gives 0x1234.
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

namespace {

// The seam's setting for the writers this thread creates.
thread_local std::uint64_t t_write_limit = ~std::uint64_t{0};
// The error a writer reports on reaching the limit; by default the one a full disk gives.
thread_local int t_write_limit_error = ENOSPC;

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link is replaced by what it names, so the link survives.
std::string resolve_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // With a null second argument realpath allocates the result, which has to be freed here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;  // a dangling link: the link itself is replaced
  std::string out(real);
  std::free(real);
  return out;
}

// Linux reports EINVAL for file systems that cannot sync a folder; there is
// nothing more to wait for there.
bool sync_folder(const std::string& folder, int& error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // errno is read before the close below, which could change it.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  error = ok ? 0 : errno;
  ::close(fd);
  return ok;
}

}  // namespace

// Says what became of the target as well as what failed. After a failed folder sync the new file
// is already in place, so that text must not claim the old one is unchanged.
std::string SaveFailure::reason() const {
  const std::string why = std::strerror(error);
  const char* kept = target_existed ? "; the previous file is unchanged" : "; nothing was saved";
  switch (step) {
    case Step::none:
      return {};
    case Step::create:
      return "cannot create a file in its folder: " + why;
    case Step::write:
      return "writing failed: " + why + kept;
    case Step::sync:
      return "writing to the disk failed: " + why + kept;
    case Step::replace:
      return "replacing the file failed: " + why + kept;
    case Step::sync_folder:
      return "saved, but its folder could not be written to the disk: " + why;
    case Step::read_only:
      return "the file is read-only; it was not changed";
    case Step::not_a_file:
      return "not a regular file; it was not changed";
  }
  return why;
}

FileWriter::~FileWriter() { discard(); }

// Drops unfinished work: closes and deletes the temporary file and lets go of a memory target,
// whose bytes stay with the caller. It can be called repeatedly, and failure_ is kept. The
// destructor relies on it, so a writer that is never committed leaves the target untouched.
void FileWriter::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  used_ = 0;
}

// Only the first failure counts; later ones would hide the cause. After the discard there is no
// output any more, so further writes have no effect.
void FileWriter::fail(SaveFailure::Step step, int error) noexcept {
  if (!failure_.ok()) return;
  failure_.step = step;
  failure_.error = error;
  discard();
}

bool FileWriter::create(const std::string& path) {
  discard();
  failure_ = SaveFailure{};
  used_ = 0;
  position_ = 0;
  // Copied here, so a ScopedWriteLimit has to be in force on this thread when the file is created.
  limit_ = t_write_limit;
  target_ = resolve_target(path);

  struct stat old {};
  const bool existed = ::stat(target_.c_str(), &old) == 0;
  failure_.target_existed = existed;
  // A link that names no path of its own (a descriptor's entry in /proc)
  // cannot be replaced by a file beside its target.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && (!existed || named.st_dev != old.st_dev || named.st_ino != old.st_ino)) {
    fail(SaveFailure::Step::not_a_file, 0);
    return false;
  }
  if (existed && !S_ISREG(old.st_mode)) {
    fail(SaveFailure::Step::not_a_file, 0);
    return false;
  }
  // Checked explicitly, since a rename needs write permission for the folder only and would
  // replace a read-only file.
  if (existed && ::access(target_.c_str(), W_OK) != 0) {
    fail(SaveFailure::Step::read_only, errno);
    return false;
  }
  // A name of our own beside the target: the rename stays in one file system.
  static std::atomic<unsigned> counter{0};
  const std::string stem = folder_of(target_) + "/." + name_of(target_) + ".";
  // O_EXCL refuses a name that exists, so no other file is overwritten. Only that case is worth
  // another try with the next counter value; any other error ends the loop and is reported.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        stem + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = candidate;
      break;
    }
    if (errno != EEXIST) break;
  }
  if (fd_ < 0) {
    fail(SaveFailure::Step::create, errno);
    return false;
  }
  if (existed) {
    // The replaced file's owner and mode, as far as this user may keep them
    // (the owner first: a change of owner clears the set-id bits).
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    }
    (void)::fchmod(fd_, old.st_mode & 07777);
  }
  return true;
}

// Sends the output to `bytes`, which is emptied first and must live until the commit or discard.
// The write limit does not apply here.
void FileWriter::create_in_memory(std::vector<std::uint8_t>& bytes) {
  discard();
  failure_ = SaveFailure{};
  position_ = 0;
  limit_ = ~std::uint64_t{0};
  bytes.clear();
  memory_ = &bytes;
}

// Writes at an absolute offset, so flushing and patching share it and neither depends on a file
// position. In memory the vector grows as needed; writing over earlier bytes leaves its size
// alone.
bool FileWriter::put(const std::uint8_t* data, std::size_t n, std::uint64_t at) {
  if (memory_ != nullptr) {
    const auto end = static_cast<std::size_t>(at) + n;
    if (memory_->size() < end) memory_->resize(end);
    std::memcpy(memory_->data() + at, data, n);
    return true;
  }
  while (n > 0) {
    if (at >= limit_) {
      fail(SaveFailure::Step::write, t_write_limit_error);
      return false;
    }
    // A limit inside the block still lets the part before it through: with limit 10, at = 8 and n
    // = 5, two bytes are written and the next round fails.
    const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit_ - at));
    const ssize_t done = ::pwrite(fd_, data, allowed, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    // pwrite may write less than asked, and the loop goes on with the rest. A result of 0 is
    // treated as a full disk, as retrying might never end.
    if (done <= 0) {
      fail(SaveFailure::Step::write, done < 0 ? errno : ENOSPC);
      return false;
    }
    data += done;
    at += static_cast<std::uint64_t>(done);
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

void FileWriter::flush() {
  // Without an output, as after a failure, the buffer is still emptied; otherwise the loop in
  // write would find it full forever.
  if (used_ == 0 || (fd_ < 0 && memory_ == nullptr)) {
    used_ = 0;
    return;
  }
  (void)put(buffer_, used_, position_ - used_);
  // position_ counts the buffered bytes too, so the block just written began at position_ - used_.
  used_ = 0;
}

// The order matters: flush, sync the file, close it, rename it, sync the folder. False after the
// last step still means that the target was replaced. For memory, only the flush is needed.
bool FileWriter::commit() {
  if (memory_ != nullptr) {
    flush();
    memory_ = nullptr;
    return ok();
  }
  if (fd_ < 0) return false;
  flush();
  if (!ok()) return false;
  // Before the rename, so that after a crash the target's name does not stand for contents that
  // never reached the disk.
  if (::fsync(fd_) != 0) {
    fail(SaveFailure::Step::sync, errno);
    return false;
  }
  // Given up before the close, so that the discard inside fail does not close the same descriptor
  // again.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail(SaveFailure::Step::sync, errno);
    return false;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail(SaveFailure::Step::replace, errno);
    return false;
  }
  temporary_.clear();
  int error = 0;
  if (!sync_folder(folder_of(target_), error)) {
    // Set directly instead of through fail: the new file has taken the target's place, and there
    // is nothing left to discard.
    failure_.step = SaveFailure::Step::sync_folder;
    failure_.error = error;
    return false;
  }
  return true;
}

// Returns nothing; errors show up in ok() and commit. A full buffer is flushed only when more
// bytes follow, so the last block waits for the commit.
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

// Low byte first: 0x1234 is written as 34 12. The casts keep the low eight bits of each shifted
// value.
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

// Writes in pieces of up to 64 bytes: 150 zeros go out as 64, 64 and 22.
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
  patch(at, b, sizeof b);
}

// Overwrites bytes already written, without moving position_. The range must end at or before
// position_, since the copy into the buffer does not check it.
void FileWriter::patch(std::uint64_t at, const void* data, std::size_t n) {
  if ((fd_ < 0 && memory_ == nullptr) || n == 0) return;
  const auto* b = static_cast<const std::uint8_t*>(data);
  // What went to the file already is written over there; what is still in
  // the buffer is patched in place.
  const std::uint64_t buffered_from = position_ - used_;
  const std::uint64_t end = at + n;
  // The range may straddle the border. With position_ 100 and used_ 30 the buffer starts at 70, so
  // four bytes at 68 are split: two go to the file and two to the start of the buffer.
  if (at < buffered_from) {
    const auto k = static_cast<std::size_t>(std::min(end, buffered_from) - at);
    if (!put(b, k, at)) return;
    b += k;
    at += k;
  }
  if (at < end) std::memcpy(buffer_ + (at - buffered_from), b, static_cast<std::size_t>(end - at));
}

// The results of the single steps can be ignored, because the writer keeps the first failure and
// that is what is returned.
SaveFailure save_file_bytes(const std::string& path, const void* data, std::size_t size) {
  FileWriter w;
  if (w.create(path)) {
    w.write(data, size);
    (void)w.commit();
  }
  return w.failure();
}

// Steps that fail before any data is written get the caller's message, the others kSaveFailed.
// Step::none would get it too, so ask ok() first, as save_result does.
const FileMessage& save_message(const SaveFailure& f, const FileMessage& cannot_create) noexcept {
  switch (f.step) {
    case SaveFailure::Step::create:
    case SaveFailure::Step::read_only:
    case SaveFailure::Step::not_a_file:
      return cannot_create;
    default:
      return kSaveFailed;
  }
}

FileResult save_result(const SaveFailure& f, const FileMessage& cannot_create) {
  if (f.ok()) return FileResult::success();
  return FileResult::refused(save_message(f, cannot_create), f.reason());
}

// Remembers the previous setting so that scopes can nest. They must end in reverse order, on the
// thread that opened them, because the setting belongs to the thread.
ScopedWriteLimit::ScopedWriteLimit(std::uint64_t bytes, int error)
    : saved_bytes_(t_write_limit), saved_error_(t_write_limit_error) {
  t_write_limit = bytes;
  t_write_limit_error = error;
}

ScopedWriteLimit::~ScopedWriteLimit() {
  t_write_limit = saved_bytes_;
  t_write_limit_error = saved_error_;
}

}  // namespace qvx
