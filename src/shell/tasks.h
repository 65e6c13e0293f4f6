// The async task runtime: one process-wide pool of worker threads for command bodies and
// background work, and one pool for work that blocks (D-Bus calls, file and network I/O).
// Both are GLib thread pools, created on first use and kept for the life of the process; a
// user may make a pool of its own with fewer threads.
#pragma once

#include <functional>
#include <future>
#include <memory>

typedef struct _GThreadPool GThreadPool;

namespace halvane {

// Runs `job` on a worker thread. Any thread. A job that throws is a panic.
void spawn(std::function<void()> job);

// Runs `job` on the blocking pool, which grows to many more threads than there are cores.
// Any thread. A job that throws is a panic.
void spawn_blocking(std::function<void()> job);

// A pool of its own of at most `threads` threads, for work whose memory must stay bounded however
// many jobs come: the others wait their turn. Its threads live as long as the process and are
// never waited for (the program's end does not wait on a job under way). Any thread; a job that
// throws is a panic.
class LimitedPool {
 public:
  explicit LimitedPool(int threads);
  LimitedPool(const LimitedPool&) = delete;
  LimitedPool& operator=(const LimitedPool&) = delete;
  void spawn(std::function<void()> job) const;

 private:
  GThreadPool* pool_;
};

// Runs `job` on a worker thread and waits for its value (or its exception). For plain threads
// of their own only: never the main thread (the loop would stop) and never a pool thread
// (the pool could run out of threads waiting on itself).
template <class T>
T block_on(std::function<T()> job) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
  std::future<T> result = task->get_future();
  spawn([task] { (*task)(); });
  return result.get();
}

}  // namespace halvane
