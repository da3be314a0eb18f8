/*
 * Implements the shared budget. The first of overlapping BatchScopes measures the capacity, and
 * reserve queues callers by ticket and grants them strictly in arrival order. Each Hold gives its
 * bytes back when destroyed or move-assigned over. One mutex guards every counter, and changed_ is
 * notified after each change so that waiters check again. Waiters also wake every kCancelPoll to
 * ask their cancel test.
 */
#include "memory_budget.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/system.hpp"

namespace fennow::batch {
namespace {

// How soon a waiting worker sees the batch's cancel flag, which cannot wake it itself.
constexpr std::chrono::milliseconds kCancelPoll{10};

}  // namespace

MemoryBudget::BatchScope::BatchScope(MemoryBudget& budget) : budget_(budget) {
  const std::lock_guard lock(budget_.mutex_);
  // Measures only when the count goes from 0 to 1. With no measure function, or no measured value,
  // the capacity is UINT64_MAX, which means no limit.
  if (budget_.batches_++ == 0) {
    const std::optional<std::uint64_t> measured = budget_.measure_ ? budget_.measure_() : std::nullopt;
    budget_.capacity_ = measured.value_or(UINT64_MAX);
  }
}

MemoryBudget::BatchScope::~BatchScope() {
  {
    const std::lock_guard lock(budget_.mutex_);
    --budget_.batches_;
  }
  budget_.changed_.notify_all();
}

MemoryBudget::Hold& MemoryBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->release(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

MemoryBudget::Hold::~Hold() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<MemoryBudget::Hold> MemoryBudget::reserve(std::uint64_t bytes, const CancelledFn& cancelled) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  for (;;) {
    // When held_ is 0, an item larger than the whole capacity still runs, alone. Testing held_ <=
    // capacity_ first keeps the subtraction from wrapping. Example: with capacity 100, held 60 and
    // a request of 50, 50 <= 40 is false, so the caller waits.
    const bool fits = held_ == 0 || (held_ <= capacity_ && bytes <= capacity_ - held_);
    if (waiting_.front() == ticket && fits) {
      waiting_.pop_front();
      held_ += bytes;
      lock.unlock();
      changed_.notify_all();  // the next in line may fit too
      return Hold(this, bytes);
    }
    if (cancelled && cancelled()) {
      // Dropping its own ticket lets the ticket behind it reach the front, and the notify wakes
      // that caller to check again.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      lock.unlock();
      changed_.notify_all();
      return std::nullopt;
    }
    changed_.wait_for(lock, kCancelPoll);
  }
}

std::uint64_t MemoryBudget::capacity() const {
  const std::lock_guard lock(mutex_);
  return capacity_;
}

std::size_t MemoryBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

void MemoryBudget::release(std::uint64_t bytes) noexcept {
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  changed_.notify_all();
}

MemoryBudget& process_memory_budget() {
  static MemoryBudget budget([]() -> std::optional<std::uint64_t> {
    const std::optional<std::uint64_t> available = platform::available_memory();
    if (!available) return std::nullopt;
    // Half of what the platform reports as available; nothing reported means no limit.
    return *available / 2;
  });
  return budget;
}

}  // namespace fennow::batch
