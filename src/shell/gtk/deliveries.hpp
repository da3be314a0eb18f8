#pragma once
// What the main queue brings to the main thread, each to its part: answers to the page's calls,
// events into the page, a second launch's hand-over, and the exit a command asked for.

#include <memory>
#include <string>

#include "gtk/main_window.hpp"
#include "gtk/page_calls.hpp"
#include "json/command.hpp"
#include "main_queue.hpp"

namespace fennow::shell {

// Events from any thread, posted to `queue` for the page.
[[nodiscard]] json::EventSink queued_event_sink(std::shared_ptr<MainQueue> queue);

class Deliveries {
 public:
  Deliveries(PageCalls& calls, GtkMainWindow& window, json::EventSink events)
      : calls_(calls), window_(window), events_(std::move(events)) {}

  // Events are gathered and go to the page in one script, before anything that comes after them.
  void operator()(ReplyDelivery& delivery);
  void operator()(EventDelivery& delivery);
  void operator()(HandOverDelivery& delivery);
  void operator()(ExitDelivery& delivery);

  // Sends the events gathered since the last call; the main queue's drain calls it when it ends.
  void flush_events();

  // The code the last exit asked for; 0 when none did.
  [[nodiscard]] int exit_code() const { return exit_code_; }

 private:
  PageCalls& calls_;
  GtkMainWindow& window_;
  json::EventSink events_;
  std::string script_;  // the gathered events' dispatch calls
  int exit_code_ = 0;
};

}  // namespace fennow::shell
