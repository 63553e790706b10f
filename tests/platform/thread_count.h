#pragma once
// Threads of this process, counted from /proc/self/task.

#include <dirent.h>

namespace qvx::test {

inline int thread_count() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace qvx::test
