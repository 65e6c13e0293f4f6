#include "shell/tasks.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <string>

#include "shell/panic.h"

namespace halvane {
namespace {

constexpr int BLOCKING_THREADS = 64;

void run_job(gpointer data, gpointer) noexcept {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  try {
    (*job)();
  } catch (const std::exception& e) {
    panic(std::string("a task failed: ") + e.what());
  } catch (...) {
    panic("a task failed");
  }
}

// Created once, on first use; never freed, like the threads they own.
GThreadPool* make_pool(int threads) {
  GError* error = nullptr;
  GThreadPool* pool = g_thread_pool_new(run_job, nullptr, threads, FALSE, &error);
  if (!pool) panic(std::string("cannot start the task runtime: ") + error->message);
  return pool;
}

void push(GThreadPool* pool, std::function<void()> job) {
  GError* error = nullptr;
  // On failure only a new thread could not start: the job is queued all the same and runs
  // on a thread of the pool that exists.
  if (!g_thread_pool_push(pool, new std::function<void()>(std::move(job)), &error))
    g_error_free(error);
}

}  // namespace

LimitedPool::LimitedPool(int threads) : pool_(make_pool(threads)) {}

void LimitedPool::spawn(std::function<void()> job) const { push(pool_, std::move(job)); }

void spawn(std::function<void()> job) {
  static GThreadPool* const workers =
      make_pool(static_cast<int>(std::max(2u, g_get_num_processors())));
  push(workers, std::move(job));
}

void spawn_blocking(std::function<void()> job) {
  static GThreadPool* const blocking = make_pool(BLOCKING_THREADS);
  push(blocking, std::move(job));
}

}  // namespace halvane
