#pragma once
// The engine's pool of worker threads, shared by every caller bound to it (the PNG optimiser's trials,
// the JPEG encoder's and the resize's bands; batch workers and the preview). A caller hands over a group
// of tasks and works on its own group too while it waits, so a group always finishes even when every
// worker is busy with other callers' tasks, or stopped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "threads/idle_cores.hpp"

namespace fennow::engine {

class SplitPool {
 public:
  // The pool this thread's engine calls split their work on: the one bound here, or the pool this
  // thread works for; none (every task on the caller) otherwise.
  [[nodiscard]] static SplitPool* bound() noexcept;
  // Binds `pool` to this thread; answers the one bound before.
  [[nodiscard]] static SplitPool* rebind(SplitPool* pool) noexcept;

  // Binds a pool (none: every task on the caller) to this thread for its lifetime, then the one before.
  class Binding {
   public:
    explicit Binding(SplitPool* pool) noexcept;
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    SplitPool* previous_;
  };

  explicit SplitPool(std::size_t workers);
  ~SplitPool();  // stop()
  SplitPool(const SplitPool&) = delete;
  SplitPool& operator=(const SplitPool&) = delete;

  // Runs task(0) .. task(count - 1), at most max_parallel of them at once (0: no limit), and returns
  // when all have ended. A task that throws counts as failed; the answer is true when none failed.
  [[nodiscard]] bool run(std::size_t count, std::size_t max_parallel, const std::function<void(std::size_t)>& task);

  // Joins every worker once its current task ends; groups still running finish on their callers.
  void stop() noexcept;

  // The cores the callers of this pool use and lend.
  [[nodiscard]] CoreBudget& cores() noexcept { return cores_; }

 private:
  struct Group;

  void work(const std::stop_token& stop);
  // Claims the next task of group under the lock; false when it has none to give out now.
  static bool claim(Group& group, std::size_t& index);
  void run_claimed(Group& group, std::size_t index, std::unique_lock<std::mutex>& lock);

  CoreBudget cores_;
  std::mutex mutex_;
  std::condition_variable_any work_ready_;
  std::deque<Group*> queue_;  // groups with tasks not yet given out
  std::vector<std::jthread> workers_;
};

// Runs the tasks on the bound pool, or all on the calling thread when none is bound or the pool cannot
// take the group. True when no task threw.
[[nodiscard]] bool run_tasks(std::size_t count, std::size_t max_parallel,
                             const std::function<void(std::size_t)>& task) noexcept;

}  // namespace fennow::engine
