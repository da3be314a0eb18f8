#include "threads/split_pool.hpp"

#include <algorithm>
#include <utility>

namespace fennow::engine {
namespace {

// Callers beyond this many waiting groups run their tasks alone instead of queueing them.
constexpr std::size_t kMaxQueuedGroups = 64;

thread_local SplitPool* bound_pool = nullptr;

}  // namespace

struct SplitPool::Group {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::size_t max_parallel = 0;
  std::size_t next = 0;
  std::size_t running = 0;
  std::size_t ended = 0;
  bool failed = false;
  std::condition_variable_any changed;  // a task of this group ended
};

SplitPool* SplitPool::bound() noexcept { return bound_pool; }

SplitPool* SplitPool::rebind(SplitPool* pool) noexcept { return std::exchange(bound_pool, pool); }

SplitPool::Binding::Binding(SplitPool* pool) noexcept : previous_(rebind(pool)) {}

SplitPool::Binding::~Binding() { (void)rebind(previous_); }

bool run_tasks(std::size_t count, std::size_t max_parallel, const std::function<void(std::size_t)>& task) noexcept {
  try {
    if (SplitPool* pool = SplitPool::bound()) return pool->run(count, max_parallel, task);
    SplitPool alone(0);
    return alone.run(count, max_parallel, task);
  } catch (...) {
    // The group's bookkeeping could not be made (the pool throws before giving out any task): every
    // task runs here instead.
  }
  bool ok = true;
  for (std::size_t index = 0; index < count; ++index) {
    try {
      task(index);
    } catch (...) {
      ok = false;
    }
  }
  return ok;
}

SplitPool::SplitPool(std::size_t workers) {
  try {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
    }
  } catch (...) {
    // Fewer workers (even none) only make the callers do more of their own tasks.
  }
}

SplitPool::~SplitPool() { stop(); }

void SplitPool::stop() noexcept {
  std::vector<std::jthread> stopping;
  {
    const std::lock_guard lock(mutex_);
    stopping.swap(workers_);  // run() sees no workers from now on and queues nothing more
  }
  for (auto& worker : stopping) worker.request_stop();
  work_ready_.notify_all();
  stopping.clear();  // joins
}

bool SplitPool::claim(Group& group, std::size_t& index) {
  if (group.next == group.count) return false;
  if (group.max_parallel != 0 && group.running >= group.max_parallel) return false;
  index = group.next++;
  ++group.running;
  return true;
}

void SplitPool::run_claimed(Group& group, std::size_t index, std::unique_lock<std::mutex>& lock) {
  if (group.next == group.count) {
    const auto it = std::find(queue_.begin(), queue_.end(), &group);
    if (it != queue_.end()) queue_.erase(it);
  }
  lock.unlock();
  bool ok = true;
  try {
    (*group.task)(index);
  } catch (...) {
    ok = false;
  }
  lock.lock();
  group.failed = group.failed || !ok;
  --group.running;
  ++group.ended;
  group.changed.notify_all();
  // A group held back by its parallel limit may have a task to give out again.
  if (group.max_parallel != 0 && group.next < group.count) work_ready_.notify_one();
}

void SplitPool::work(const std::stop_token& stop) {
  const Binding own(this);  // tasks that split their work again split it here
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    Group* group = nullptr;
    std::size_t index = 0;
    for (Group* candidate : queue_) {
      if (claim(*candidate, index)) {
        group = candidate;
        break;
      }
    }
    if (group == nullptr) {
      work_ready_.wait(lock, stop, [this] {
        return std::any_of(queue_.begin(), queue_.end(), [](const Group* g) {
          return g->next < g->count && (g->max_parallel == 0 || g->running < g->max_parallel);
        });
      });
      continue;
    }
    run_claimed(*group, index, lock);
  }
}

bool SplitPool::run(std::size_t count, std::size_t max_parallel, const std::function<void(std::size_t)>& task) {
  if (count == 0) return true;
  Group group;
  group.task = &task;
  group.count = count;
  group.max_parallel = max_parallel;

  std::unique_lock lock(mutex_);
  if (!workers_.empty() && count > 1 && queue_.size() < kMaxQueuedGroups) {
    queue_.push_back(&group);
    work_ready_.notify_all();
  }
  std::size_t index = 0;
  while (group.ended < group.count) {
    if (claim(group, index)) {
      run_claimed(group, index, lock);
    } else {
      group.changed.wait(lock);
    }
  }
  // Every task was given out, so the group has left the queue before it goes out of scope.
  return !group.failed;
}

}  // namespace fennow::engine
