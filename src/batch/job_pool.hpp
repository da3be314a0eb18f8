#pragma once
// Stands in for an asynchronous runtime's blocking pool: each job runs on a thread of its own, its
// value or its exception delivered through a future. Finished threads are joined as new jobs come;
// stop() refuses new jobs and waits a bounded time for the running ones. One lives in batch::Runtime.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace fennow::batch {

class BlockingPool {
 public:
  BlockingPool() = default;
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool() = default;  // the jthreads join

  // Throws std::system_error when no thread can be started, std::runtime_error once stopped.
  template <class Job>
  [[nodiscard]] std::future<std::invoke_result_t<Job&>> spawn(Job job) {
    using Value = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Value()>>(std::move(job));
    std::future<Value> future = task->get_future();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::lock_guard lock(mutex_);
    if (stopped_) throw std::runtime_error("the program is ending");
    reap_finished();
    threads_.emplace_back(done, std::jthread([this, task, done] {
                            (*task)();
                            {
                              const std::lock_guard ending(mutex_);
                              done->store(true, std::memory_order_release);
                            }
                            ended_.notify_all();
                          }));
    return future;
  }

  // Refuses new jobs and waits until `deadline` for the running ones to end. True when none runs;
  // otherwise the pool must outlive the jobs still running.
  [[nodiscard]] bool stop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    return ended_.wait_until(lock, deadline, [this] {
      reap_finished();
      return threads_.empty();
    });
  }

 private:
  void reap_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      it = it->first->load(std::memory_order_acquire) ? threads_.erase(it) : std::next(it);
    }
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool stopped_ = false;
  std::list<std::pair<std::shared_ptr<std::atomic<bool>>, std::jthread>> threads_;
};

}  // namespace fennow::batch
