/*
 * Queues tasks and manages the pool's threads under the shared State mutex. submit first joins the
 * threads that have ended. It then queues the task and either wakes an idle thread or starts a new
 * one. busy and wait_idle read the running and queued counts that the worker loops keep. The
 * destructor sets stopping and joins every thread.
 */
#include "command_pool.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include "command_pool_state.hpp"
#include "platform/os_error.hpp"

namespace fennow::shell {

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
  for (CommandPoolWorker& worker : state_->workers) worker.thread.join();
}

Status CommandPool::submit(std::function<void()> task) {
  const std::lock_guard lock(state_->mutex);
  state_->reap();
  state_->tasks.push_back(std::move(task));
  // idle counts only threads that are waiting. With one thread waiting and two tasks queued before
  // it wakes, 1 < 2, so a second thread is started instead of leaving the second task to wait.
  if (state_->idle >= state_->tasks.size()) {
    state_->work.notify_one();
    return {};
  }
  try {
    if (state_->refuse_threads) throw std::system_error(EAGAIN, std::generic_category());
    CommandPoolWorker& worker = state_->workers.emplace_back();
    try {
      // Workers live in a std::list, whose elements never move, so the reference captured here
      // stays valid while the list grows.
      worker.thread = std::thread([state = state_.get(), &worker] { state->serve(worker); });
    } catch (...) {
      state_->workers.pop_back();
      throw;
    }
    return {};
  } catch (const std::system_error& failure) {
    // The lock is still held, so the task at the back is the one just pushed; it is dropped unrun.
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

}  // namespace fennow::shell
