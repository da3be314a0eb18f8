#include "gtk/deliveries.hpp"

#include <string>
#include <string_view>

#include "callback_guard.hpp"
#include "gtk/gtk_handles.hpp"
#include "json/json_writer.hpp"
#include "second_launch.hpp"

namespace fennow::shell {

json::EventSink queued_event_sink(std::shared_ptr<MainQueue> queue) {
  return [queue = std::move(queue)](std::string_view name, std::string_view payload) {
    queue->post(EventDelivery{std::string(name), std::string(payload)});
  };
}

namespace {

// How long events wait to be sent together. Every call into the page costs the web process about
// a millisecond whatever it carries, and a batch of quick items brings thousands of events a second.
constexpr guint kEventGatheringMs = 16;

// The events arrive as one JSON text in the argument `events`: read with JSON.parse, which is far
// faster than compiling the same values written as script.
constexpr char kDispatchEvents[] =
    "const e=JSON.parse(events);for(let i=0;i<e.length;i+=2)window.__fennow&&window.__fennow.dispatch(e[i],e[i+1]);";

}  // namespace

Deliveries::~Deliveries() {
  if (flush_timer_ != 0) g_source_remove(flush_timer_);
}

void Deliveries::operator()(ReplyDelivery& delivery) {
  flush_events();
  calls_.answer(delivery);
}

void Deliveries::operator()(EventDelivery& delivery) {
  events_json_ += events_json_.empty() ? '[' : ',';
  json::append_json_string(events_json_, delivery.name);
  events_json_ += ',';
  events_json_ += delivery.payload;
  if (flush_timer_ == 0) flush_timer_ = g_timeout_add(kEventGatheringMs, on_flush_timer, this);
}

void Deliveries::flush_events() {
  if (flush_timer_ != 0) {
    g_source_remove(flush_timer_);
    flush_timer_ = 0;
  }
  if (events_json_.empty()) return;
  std::string events;
  events.swap(events_json_);
  events += ']';
  WebKitWebView* view = window_.view();
  if (view == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "events", g_variant_new_take_string(g_strndup(events.data(), events.size())));
  // WebKit only borrows the arguments: the floating reference is sunk here and dropped after the call.
  const GVariantPtr argument_dict(g_variant_ref_sink(g_variant_dict_end(&arguments)));
  webkit_web_view_call_async_javascript_function(view, kDispatchEvents, -1, argument_dict.get(), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

gboolean Deliveries::on_flush_timer(gpointer self) {
  static CallbackSite site("sending events to the page");
  auto* deliveries = static_cast<Deliveries*>(self);
  deliveries->flush_timer_ = 0;  // this source ends with the callback
  // Out of memory while sending: those events are lost, the program goes on.
  (void)guarded(site, [deliveries] { deliveries->flush_events(); });
  return G_SOURCE_REMOVE;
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
