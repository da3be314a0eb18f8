#pragma once
// The memory a process's batch workers share. Before a worker decodes an item it reserves what the
// item is expected to hold at its peak, and waits while that does not fit beside what the others
// hold; an item larger than the whole budget still runs, alone. Waiters are served in the order they
// came, so a large item is never passed over for ever by smaller ones behind it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace fennow::batch {

class MemoryBudget {
 public:
  // The bytes for batches starting now; nothing: no limit.
  using MeasureFn = std::function<std::optional<std::uint64_t>()>;
  using CancelledFn = std::function<bool()>;

  explicit MemoryBudget(MeasureFn measure) : measure_(std::move(measure)) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Held for a batch's length: the first of overlapping batches measures the budget.
  class BatchScope {
   public:
    explicit BatchScope(MemoryBudget& budget);
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;
    ~BatchScope();

   private:
    MemoryBudget& budget_;
  };

  // What one item holds until it ends.
  class Hold {
   public:
    Hold() noexcept = default;  // nothing held
    Hold(Hold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class MemoryBudget;
    Hold(MemoryBudget* budget, std::uint64_t bytes) noexcept : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit, or until nothing else is held when they never will; nothing once
  // `cancelled` answers true (asked every few milliseconds while waiting).
  [[nodiscard]] std::optional<Hold> reserve(std::uint64_t bytes, const CancelledFn& cancelled);

  [[nodiscard]] std::uint64_t capacity() const;
  // Workers waiting now (for tests to see a worker blocked).
  [[nodiscard]] std::size_t waiting() const;

 private:
  void release(std::uint64_t bytes) noexcept;

  MeasureFn measure_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t capacity_ = UINT64_MAX;  // guarded by mutex_, as everything below
  std::uint64_t held_ = 0;
  unsigned batches_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> waiting_;
};

// The process's own: half of what the process can still take when a batch starts.
[[nodiscard]] MemoryBudget& process_memory_budget();

}  // namespace fennow::batch
