#pragma once
// The batch commands running now. They run on their callers' threads; leaving the program refuses new
// ones and waits a bounded time for these to answer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace fennow::batch {

class RunningCommands {
 public:
  // Counts one command for its lifetime.
  class Entry {
   public:
    Entry(Entry&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Entry& operator=(Entry&&) = delete;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      if (owner_ != nullptr) owner_->leave();
    }

   private:
    friend class RunningCommands;
    explicit Entry(RunningCommands& owner) noexcept : owner_(&owner) {}
    RunningCommands* owner_;
  };

  RunningCommands() = default;
  RunningCommands(const RunningCommands&) = delete;
  RunningCommands& operator=(const RunningCommands&) = delete;
  ~RunningCommands() = default;

  // Nothing once stopped: the program is ending.
  [[nodiscard]] std::optional<Entry> enter() {
    const std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    ++running_;
    return Entry(*this);
  }

  // Refuses new commands and waits until `deadline` for the running ones to end. True when none runs;
  // otherwise whatever they use must outlive them.
  [[nodiscard]] bool stop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
  }

 private:
  void leave() noexcept {
    const std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();  // under the lock: a waiter that wakes may destroy this at once
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
  bool stopped_ = false;
};

}  // namespace fennow::batch
