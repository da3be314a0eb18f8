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
  ~Deliveries();
  Deliveries(const Deliveries&) = delete;
  Deliveries& operator=(const Deliveries&) = delete;

  // Events are gathered for a moment and go to the page in one script, before anything that comes
  // after them.
  void operator()(ReplyDelivery& delivery);
  void operator()(EventDelivery& delivery);
  void operator()(HandOverDelivery& delivery);
  void operator()(ExitDelivery& delivery);

  // The code the last exit asked for; 0 when none did.
  [[nodiscard]] int exit_code() const { return exit_code_; }

 private:
  PageCalls& calls_;
  GtkMainWindow& window_;
  // Sends the events gathered so far.
  void flush_events();
  static gboolean on_flush_timer(gpointer self);

  json::EventSink events_;
  std::string events_json_;  // the gathered events as a JSON array: name, payload, name, payload…
  guint flush_timer_ = 0;
  int exit_code_ = 0;
};

}  // namespace fennow::shell
