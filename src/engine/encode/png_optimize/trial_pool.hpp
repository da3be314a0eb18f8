#pragma once
// One process-wide pool of worker threads for the optimiser's trials, shared by every caller (batch
// workers and the preview). A caller hands over a group of tasks and works on its own group too while
// it waits, so a group always finishes even when every worker is busy with other callers' trials.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fennow::engine::png_optimize {

class TrialPool {
 public:
  // The shared pool, created with one worker per usable processor on first use.
  static TrialPool& shared();

  explicit TrialPool(std::size_t workers);
  ~TrialPool();
  TrialPool(const TrialPool&) = delete;
  TrialPool& operator=(const TrialPool&) = delete;

  // Runs task(0) .. task(count - 1), at most max_parallel of them at once (0: no limit), and returns
  // when all have ended. A task that throws counts as failed; the answer is true when none failed.
  [[nodiscard]] bool run(std::size_t count, std::size_t max_parallel, const std::function<void(std::size_t)>& task);

  [[nodiscard]] std::size_t worker_count() const noexcept { return workers_.size(); }

 private:
  struct Group;

  void work(const std::stop_token& stop);
  // Claims the next task of group under the lock; false when it has none to give out now.
  static bool claim(Group& group, std::size_t& index);
  void run_claimed(Group& group, std::size_t index, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable_any work_ready_;
  std::deque<Group*> queue_;  // groups with tasks not yet given out
  std::vector<std::jthread> workers_;
};

}  // namespace fennow::engine::png_optimize
