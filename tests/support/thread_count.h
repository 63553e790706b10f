#pragma once
// Threads of this process, counted from /proc/self/task.

#include <dirent.h>

#include <chrono>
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

// The count once it has come down to `expected`, or after 500 ms. A joined
// thread wakes its joiner a moment before the kernel drops it from the list.
inline int thread_count_settled(int expected) {
  int n = thread_count();
  for (int i = 0; i < 100 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = thread_count();
  }
  return n;
}

}  // namespace qvx::test
