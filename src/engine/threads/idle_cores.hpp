#pragma once
// The side of the idle-core budget that splits work: a loan of the cores an operation (an encode, a
// resize) may add to its own thread.

#include <cstddef>

#include "engine/batch_worker_slot.hpp"

namespace fennow::engine {

// Takes, for its lifetime, the idle cores the calling thread may use: all of them outside a batch,
// and a batch worker's even share of what the workers leave idle (all of them for the last worker).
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
  std::size_t borrowed_ = 0;
};

}  // namespace fennow::engine
