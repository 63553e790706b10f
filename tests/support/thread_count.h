#pragma once
// Threads of this process, counted from /proc/self/task.

#include <dirent.h>

#include <thread>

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

// The count before a test starts its threads. A sanitizer may start a helper
// thread of its own with the process's first thread, so one is made first.
inline int thread_baseline() {
  std::thread([] {}).join();
  return thread_count();
}

}  // namespace qvx::test
