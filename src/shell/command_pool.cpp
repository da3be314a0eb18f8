#include "command_pool.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"

namespace fennow::shell {

namespace {

struct Worker {
  std::thread thread;
  bool ended = false;  // its loop has returned: joining it waits for nothing but its exit
};

}  // namespace

struct CommandPool::State {
  std::chrono::milliseconds linger;
  mutable std::mutex mutex;
  std::condition_variable work;
  mutable std::condition_variable quiet;
  std::deque<std::function<void()>> tasks;
  std::list<Worker> workers;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
  bool refuse_threads = false;

  void serve(Worker& self) {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const bool woken = work.wait_for(lock, linger, [this] { return stopping || !tasks.empty(); });
      --idle;
      if (!woken || tasks.empty()) break;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      ++running;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Command tasks answer their own failures; nothing may escape a thread.
      }
      task = nullptr;  // the task's captures go before the pool counts it done
      lock.lock();
      --running;
      if (running == 0 && tasks.empty()) quiet.notify_all();
    }
    self.ended = true;
  }

  // Joins the threads whose loops have returned; called with the lock held.
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
    }
  }
};

CommandPool::CommandPool(std::chrono::milliseconds idle_linger) : state_(std::make_unique<State>()) {
  state_->linger = idle_linger;
}

CommandPool::~CommandPool() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_all();
  }
  // No submit can run now: the list only changes in the workers' own `ended` flags.
  for (Worker& worker : state_->workers) worker.thread.join();
}

Status CommandPool::submit(std::function<void()> task) {
  const std::lock_guard lock(state_->mutex);
  state_->reap();
  state_->tasks.push_back(std::move(task));
  if (state_->idle >= state_->tasks.size()) {
    state_->work.notify_one();
    return {};
  }
  try {
    if (state_->refuse_threads) throw std::system_error(EAGAIN, std::generic_category());
    Worker& worker = state_->workers.emplace_back();
    try {
      worker.thread = std::thread([state = state_.get(), &worker] { state->serve(worker); });
    } catch (...) {
      state_->workers.pop_back();
      throw;
    }
    return {};
  } catch (const std::system_error& failure) {
    state_->tasks.pop_back();
    return platform::os_error(failure.code().value(), "task_failed");
  } catch (...) {
    state_->tasks.pop_back();
    return platform::os_error(EAGAIN, "task_failed");
  }
}

std::size_t CommandPool::busy() const {
  const std::lock_guard lock(state_->mutex);
  return state_->running + state_->tasks.size();
}

bool CommandPool::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->quiet.wait_for(lock, limit, [this] { return state_->running == 0 && state_->tasks.empty(); });
}

void CommandPool::refuse_threads_for_testing() {
  const std::lock_guard lock(state_->mutex);
  state_->refuse_threads = true;
}

}  // namespace fennow::shell
