#pragma once
// The command pool's state, shared by its threads: private to the pool and its test hooks
// (testing/command_pool_hooks.hpp).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "command_pool.hpp"

namespace fennow::shell {

struct CommandPoolWorker {
  std::thread thread;
  bool ended = false;  // its loop has returned: joining it waits for nothing but its exit
};

struct CommandPool::State {
  std::chrono::milliseconds linger;
  mutable std::mutex mutex;
  std::condition_variable work;
  mutable std::condition_variable quiet;
  std::deque<std::function<void()>> tasks;
  std::list<CommandPoolWorker> workers;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
  bool refuse_threads = false;

  void serve(CommandPoolWorker& self) {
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

}  // namespace fennow::shell
