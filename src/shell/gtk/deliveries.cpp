#include "gtk/deliveries.hpp"

#include <string>
#include <string_view>

#include "json/json_writer.hpp"
#include "second_launch.hpp"

namespace fennow::shell {

json::EventSink queued_event_sink(std::shared_ptr<MainQueue> queue) {
  return [queue = std::move(queue)](std::string_view name, std::string_view payload) {
    queue->post(EventDelivery{std::string(name), std::string(payload)});
  };
}

void Deliveries::operator()(ReplyDelivery& delivery) {
  flush_events();
  calls_.answer(delivery);
}

// One script per drain instead of one per event: a batch brings two events per image, and each
// script is a round trip to the web process.
void Deliveries::operator()(EventDelivery& delivery) {
  script_ += "window.__fennow && window.__fennow.dispatch(";
  json::append_json_string(script_, delivery.name);
  script_ += ',';
  script_ += delivery.payload;
  script_ += ");";
}

void Deliveries::flush_events() {
  if (script_.empty()) return;
  std::string script;
  script.swap(script_);
  WebKitWebView* view = window_.view();
  if (view == nullptr) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Deliveries::operator()(HandOverDelivery& delivery) {
  flush_events();
  on_second_instance(delivery.arguments, delivery.working_directory, window_, events_);
}

void Deliveries::operator()(ExitDelivery& delivery) {
  flush_events();
  exit_code_ = delivery.code;
  window_.close();
}

}  // namespace fennow::shell
