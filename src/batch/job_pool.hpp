#pragma once
// Stands in for an asynchronous runtime's blocking pool: each job runs on a thread of its own, its
// value or its exception delivered through a future. Finished threads are joined as new jobs come,
// and all of them when the pool ends.

#include <atomic>
#include <future>
#include <list>
#include <memory>
#include <mutex>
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

  // Throws std::system_error when no thread can be started.
  template <class Job>
  [[nodiscard]] std::future<std::invoke_result_t<Job&>> spawn(Job job) {
    using Value = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Value()>>(std::move(job));
    std::future<Value> future = task->get_future();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::lock_guard lock(mutex_);
    reap_finished();
    threads_.emplace_back(done, std::jthread([task, done] {
                            (*task)();
                            done->store(true, std::memory_order_release);
                          }));
    return future;
  }

  // The pool the commands share.
  static BlockingPool& shared();

 private:
  void reap_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      it = it->first->load(std::memory_order_acquire) ? threads_.erase(it) : std::next(it);
    }
  }

  std::mutex mutex_;
  std::list<std::pair<std::shared_ptr<std::atomic<bool>>, std::jthread>> threads_;
};

}  // namespace fennow::batch
