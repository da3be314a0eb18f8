#pragma once
// The side of the idle-core budget that splits work: a loan of the cores an operation (an encode, a
// resize) may add to its own thread, from the budget of the workers bound to that thread.

#include <cstddef>
#include <mutex>

#include "engine/batch_worker_slot.hpp"

namespace fennow::engine {

class SplitPool;

// The cores the callers of one pool use: its batch workers and what is lent to encodes.
struct CoreBudget {
  std::mutex mutex;
  std::size_t workers = 0;  // batch workers taking items
  std::size_t lent = 0;     // cores lent to encodes now
};

// Counts the calling thread as one of the budget's batch workers (BatchWorkerSlot), until it leaves.
void join_batch_workers(CoreBudget& budget) noexcept;
void leave_batch_workers(CoreBudget& budget) noexcept;

// Takes, for its lifetime, the idle cores the calling thread may use: all of them outside a batch,
// and a batch worker's even share of what the workers leave idle (all of them for the last worker).
// None where no workers are bound: every task runs on the calling thread anyway.
class IdleCoreLoan {
 public:
  IdleCoreLoan() noexcept;
  // Whatever is idle now, shares aside: for a short burst of work (cores a worker leaves idle while it
  // decodes go to whichever operation is splitting its work at that moment).
  struct IdleNow {};
  explicit IdleCoreLoan(IdleNow) noexcept;
  ~IdleCoreLoan();
  IdleCoreLoan(const IdleCoreLoan&) = delete;
  IdleCoreLoan& operator=(const IdleCoreLoan&) = delete;

  // The calling thread plus the borrowed cores, at least 1.
  [[nodiscard]] std::size_t threads() const noexcept { return 1 + borrowed_; }

 private:
  SplitPool* pool_;
  std::size_t borrowed_ = 0;
};

}  // namespace fennow::engine
