#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace qvx::shell {

SingleInstance::SingleInstance(const std::string& folder) {
  if (!folder.empty()) {
    path_ = folder + "/quorvel.lock";
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    path_ = std::string(run) + "/quorvel.lock";
  } else {
    path_ = "/tmp/quorvel-" + std::to_string(getuid()) + ".lock";
  }
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::acquire() {
  if (fd_ >= 0) return true;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file to hold (a read-only folder) nothing can be checked:
  // the program runs rather than refusing to start at all.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace qvx::shell
