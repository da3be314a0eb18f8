#pragma once
// The one road from any thread to the main loop. Task replies and events travel together, so the
// page receives them in the order they were produced: a batch's last progress event can never
// arrive after the batch's answer. Once closed (the window is gone), everything is dropped.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace fennow::shell {

using CallId = std::uint64_t;

struct ReplyDelivery {
  CallId id = 0;
  std::string envelope;  // {"ok":true,"value":…} or {"ok":false,"error":"…"}
};
struct EventDelivery {
  std::string name;
  std::string payload;  // compact JSON
};
struct HandOverDelivery {
  std::vector<std::string> arguments;  // program path first
  std::string working_directory;
};
struct ExitDelivery {
  int code = 0;
};
using Delivery = std::variant<ReplyDelivery, EventDelivery, HandOverDelivery, ExitDelivery>;

class MainQueue {
 public:
  // `wake` is called (from the posting thread) when the queue needs a drain on the main loop; it is
  // not called again until a drain has found the queue empty.
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. Dropped once closed.
  void post(Delivery delivery);

  // Main thread: hands up to `max_items` deliveries, oldest first, to `handle`; answers whether more
  // are waiting (the caller drains again soon).
  bool drain(const std::function<void(Delivery&)>& handle, std::size_t max_items);

  // Drops what is waiting and everything posted later.
  void close();
  [[nodiscard]] bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Delivery> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace fennow::shell
