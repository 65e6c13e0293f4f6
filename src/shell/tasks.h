// The async task runtime: one process-wide pool of worker threads for command bodies and
// background work, and one pool for work that blocks (D-Bus calls, file and network I/O).
// Both are GLib thread pools, created on first use and kept for the life of the process.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace halvane {

// Runs `job` on a worker thread. Any thread. A job that throws is a panic.
void spawn(std::function<void()> job);

// Runs `job` on the blocking pool, which grows to many more threads than there are cores.
// Any thread. A job that throws is a panic.
void spawn_blocking(std::function<void()> job);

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
