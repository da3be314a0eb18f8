#pragma once
// The transfers alive now, so that stop_transfers() (update.hpp) can wake each from its wait. A
// stopped transfer fails with the client's text: request_failed before the head, body_failed after it.

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <set>

namespace fennow::update {

struct Transfers {
  std::mutex mutex;
  std::set<CURLM*> running;
  std::atomic<bool> stopped{false};
};

[[nodiscard]] Transfers& transfers();

}  // namespace fennow::update
