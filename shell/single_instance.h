#pragma once
// One program per user session: a lock file in $XDG_RUNTIME_DIR (else the
// temporary folder) held with flock for the program's life. The lock goes
// with the process, so a crash never leaves a stale one.

#include <string>

namespace qvx::shell {

class SingleInstance {
 public:
  // `folder` empty: $XDG_RUNTIME_DIR, else /tmp with the user id in the name.
  explicit SingleInstance(const std::string& folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this is the only instance (the lock is held from now on).
  bool acquire();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace qvx::shell
