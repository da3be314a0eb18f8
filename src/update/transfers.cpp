/*
 * Keeps the one shared Transfers record. A stop sets its flag and wakes each registered multi
 * handle while the mutex is held, so the set cannot change during the walk.
 */
#include "transfers.hpp"

#include "update/update.hpp"

namespace fennow::update {

Transfers& transfers() {
  static Transfers all;
  return all;
}

void stop_transfers() noexcept {
  Transfers& all = transfers();
  const std::lock_guard lock(all.mutex);
  all.stopped.store(true);
  for (CURLM* multi : all.running) curl_multi_wakeup(multi);
}

}  // namespace fennow::update
