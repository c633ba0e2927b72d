#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// One ParallelFor call. Workers and the caller take indices from Next until none
// is left or an index at or above the lowest failure would come next.
struct TJob {
  const std::function<void(int64_t)>* Body = nullptr;
  int64_t Count = 0;
  std::atomic<int64_t> Next{0};
  std::atomic<int64_t> FirstFailure{INT64_MAX};
  std::mutex Lock;
  std::condition_variable Done;
  int Active = 0;  // helpers inside Run, under Lock
  std::exception_ptr Error;

  void Run() {
    for (;;) {
      const int64_t i = Next.fetch_add(1, std::memory_order_relaxed);
      if (i >= Count || i > FirstFailure.load(std::memory_order_acquire)) return;
      try {
        (*Body)(i);
      } catch (...) {
        std::lock_guard<std::mutex> guard(Lock);
        if (i < FirstFailure.load(std::memory_order_relaxed)) {
          FirstFailure.store(i, std::memory_order_release);
          Error = std::current_exception();
        }
      }
    }
  }
};

class TPool {
public:
  // A system that gives fewer threads (a limit on processes or on address space)
  // leaves the pool with those it gave: callers work on their own thread too.
  explicit TPool(int Threads) {
    try {
      for (int i = 0; i < Threads; ++i) FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {}
  }
  // The pool lives until the process ends: workers may still be parked then.
  ~TPool() = delete;

  // Asks up to Helpers idle workers to join Job; the job must outlive their Run.
  void Offer(const std::shared_ptr<TJob>& Job, int Helpers) {
    Helpers = std::min(Helpers, int(FThreads.size()));
    if (Helpers <= 0) return;
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (int i = 0; i < Helpers; ++i) FQueue.push_back(Job);
    }
    if (Helpers == 1) FWake.notify_one();
    else FWake.notify_all();
  }

private:
  void Work() {
    for (;;) {
      std::shared_ptr<TJob> job;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [this] { return !FQueue.empty(); });
        job = std::move(FQueue.front());
        FQueue.pop_front();
      }
      {
        std::lock_guard<std::mutex> guard(job->Lock);
        ++job->Active;
      }
      job->Run();
      {
        std::lock_guard<std::mutex> guard(job->Lock);
        --job->Active;
      }
      job->Done.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::shared_ptr<TJob>> FQueue;
  std::vector<std::thread> FThreads;
};

int ConfiguredThreads() {
  if (const char* env = std::getenv("CORVANE_THREADS"); env && *env) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end && *end == 0 && v >= 1) return static_cast<int>(std::min<long>(v, 256));
  }
#if defined(__linux__)
  // The cores this process may run on (taskset, a container's cpuset): more
  // threads than that only take turns.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::min(CPU_COUNT(&set), 256);
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? static_cast<int>(std::min(cores, 256u)) : 1;
}

TPool& Pool() {
  // The caller is one of the threads, so the pool holds one fewer.
  static TPool* pool = new TPool(WorkerThreads() - 1);
  return *pool;
}

}  // namespace

int WorkerThreads() {
  static const int threads = ConfiguredThreads();
  return threads;
}

void ParallelFor(int64_t Count, const std::function<void(int64_t)>& Body, int MaxThreads) {
  if (Count <= 0) return;
  int threads = MaxThreads > 0 ? std::min(MaxThreads, WorkerThreads()) : WorkerThreads();
  if (Count < threads) threads = static_cast<int>(Count);
  if (threads <= 1) {
    for (int64_t i = 0; i < Count; ++i) Body(i);
    return;
  }
  auto job = std::make_shared<TJob>();
  job->Body = &Body;
  job->Count = Count;
  Pool().Offer(job, threads - 1);
  job->Run();
  // Helpers that have not started will find no index left; wait only for those
  // inside Run, which may still be using Body.
  std::unique_lock<std::mutex> lock(job->Lock);
  job->Done.wait(lock, [&] { return job->Active == 0; });
  // Taken out of the job, which a worker may be the last to release.
  std::exception_ptr error = std::move(job->Error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}
