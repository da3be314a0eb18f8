#pragma once
// The command tasks' threads: a pool that grows when every thread is busy, so that a batch, a
// download and a few previews never wait for each other, and whose idle threads end after a while.
// Every thread is joined: the destructor waits for the tasks still running, so whoever owns a task
// that can block for long (a download) stops it first. No thread may still be ending while the
// process runs its exit handlers.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/result.hpp"

namespace fennow::shell {

namespace testing {
struct CommandPoolHooks;
}

class CommandPool {
 public:
  explicit CommandPool(std::chrono::milliseconds idle_linger = std::chrono::seconds(30));
  CommandPool(const CommandPool&) = delete;
  CommandPool& operator=(const CommandPool&) = delete;
  // Runs what is queued, then joins every thread.
  ~CommandPool();

  // Runs the task on an idle thread or a new one; fails with the system's text when no thread can
  // be started (the task is then dropped unrun).
  [[nodiscard]] Status submit(std::function<void()> task);

  // Tasks running or waiting to run.
  [[nodiscard]] std::size_t busy() const;
  // Waits until no task runs or waits, at most `limit`; answers whether that happened.
  [[nodiscard]] bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  friend struct testing::CommandPoolHooks;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fennow::shell
