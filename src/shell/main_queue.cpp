/*
 * Posting appends under the mutex and calls the wake function only for the first item since a
 * drain last found the queue empty. Draining moves a batch out under the lock and handles it
 * outside the lock, so handlers can post again without deadlocking.
 */
#include "main_queue.hpp"

#include <utility>

namespace fennow::shell {

void MainQueue::post(Delivery delivery) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(delivery));
    if (!scheduled_) {
      scheduled_ = true;
      wake = true;
    }
  }
  // Called after the lock is released, so the wake function may take its own locks.
  if (wake && wake_) wake_();
}

bool MainQueue::drain(const std::function<void(Delivery&)>& handle, std::size_t max_items) {
  std::vector<Delivery> batch;
  bool more = false;
  {
    const std::lock_guard lock(mutex_);
    while (!items_.empty() && batch.size() < max_items) {
      batch.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    more = !items_.empty();
    if (!more) scheduled_ = false;
  }
  for (Delivery& delivery : batch) {
    // A handler may close the queue, and the rest of the batch is then dropped.
    if (closed()) break;
    handle(delivery);
  }
  return more && !closed();
}

void MainQueue::close() {
  std::deque<Delivery> dropped;
  const std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(items_);
}

bool MainQueue::closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace fennow::shell
