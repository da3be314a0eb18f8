/*
 * A thread pool that grows on demand. submit queues a task, then either wakes an idle thread or
 * starts a detached one. Each thread runs tasks until it has waited the linger time with nothing
 * to do, or until stopping is set and the queue is empty. The threads share State through a
 * shared_ptr, so it outlives the TaskPool object.
 */
#include "shell/task_pool.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"

namespace fennow::shell {

struct TaskPool::State {
  std::chrono::milliseconds linger;
  mutable std::mutex mutex;
  std::condition_variable work;
  mutable std::condition_variable quiet;
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
  bool refuse_threads = false;

  void serve(const std::shared_ptr<State>& self) {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      // The wait returns false only on a timeout with no work. When stopping is set but tasks
      // remain, they are still run before the thread exits.
      const bool woken = work.wait_for(lock, linger, [this] { return stopping || !tasks.empty(); });
      --idle;
      if (!woken || tasks.empty()) return;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      ++running;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Command tasks answer their own failures; nothing may escape a thread.
      }
      // The captures are destroyed before the decrement, so a true return from wait_idle means
      // they are already gone.
      task = nullptr;  // the task's captures go before the pool counts it done
      lock.lock();
      --running;
      if (running == 0 && tasks.empty()) quiet.notify_all();
    }
    (void)self;
  }
};

TaskPool::TaskPool(std::chrono::milliseconds idle_linger) : state_(std::make_shared<State>()) {
  state_->linger = idle_linger;
}

// The destructor joins nothing: threads finish the queued tasks and exit on their own.
TaskPool::~TaskPool() {
  const std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
}

Status TaskPool::submit(std::function<void()> task) {
  const std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  // With 2 idle threads and a queue of 2, one is woken. With 1 idle and a queue of 2, a new thread
  // is started.
  if (state_->idle >= state_->tasks.size()) {
    state_->work.notify_one();
    return {};
  }
  try {
    if (state_->refuse_threads) throw std::system_error(EAGAIN, std::generic_category());
    std::thread([state = state_] { state->serve(state); }).detach();
    return {};
  } catch (const std::system_error& failure) {
    state_->tasks.pop_back();
    return platform::os_error(failure.code().value(), "task_failed");
  } catch (...) {
    state_->tasks.pop_back();
    return platform::os_error(EAGAIN, "task_failed");
  }
}

std::size_t TaskPool::busy() const {
  const std::lock_guard lock(state_->mutex);
  return state_->running + state_->tasks.size();
}

bool TaskPool::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->quiet.wait_for(lock, limit, [this] { return state_->running == 0 && state_->tasks.empty(); });
}

void TaskPool::refuse_threads_for_testing() {
  const std::lock_guard lock(state_->mutex);
  state_->refuse_threads = true;
}

}  // namespace fennow::shell
