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

void Deliveries::operator()(EventDelivery& delivery) {
  WebKitWebView* view = window_.view();
  if (view == nullptr) return;
  std::string script = "window.__fennow && window.__fennow.dispatch(";
  json::append_json_string(script, delivery.name);
  script += ',';
  script += delivery.payload;
  script += ')';
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Deliveries::operator()(HandOverDelivery& delivery) {
  on_second_instance(delivery.arguments, delivery.working_directory, window_, events_);
}

void Deliveries::operator()(ExitDelivery& delivery) {
  exit_code_ = delivery.code;
  window_.close();
}

}  // namespace fennow::shell
