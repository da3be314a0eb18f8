#include "gtk/page_calls.hpp"

#include <string>
#include <string_view>

#include "app_config.hpp"
#include "callback_guard.hpp"

namespace fennow::shell {

namespace {

// A string as it is, anything else as its JSON.
std::string message_text(JSCValue* value) {
  const GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

GObjectPtr<WebKitUserContentManager> PageCalls::new_content_manager() {
  GObjectPtr<WebKitUserContentManager> contents(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(contents.get(), "fennow", nullptr);
  g_signal_connect(contents.get(), "script-message-with-reply-received::fennow", G_CALLBACK(on_message), this);
  return contents;
}

gboolean PageCalls::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  static CallbackSite site("a page call");
  bool taken = false;
  // A call neither answered nor held would leave the page's promise waiting for ever.
  if (!guarded(site, [&] { static_cast<PageCalls*>(data)->take(value, reply, taken); }) && !taken) {
    webkit_script_message_reply_return_error_message(reply, "The call could not be taken");
  }
  return TRUE;
}

void PageCalls::take(JSCValue* value, WebKitScriptMessageReply* reply, bool& taken) {
  WebKitWebView* view = window_.view();
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  // Only the main view's own page may call in.
  if (uri == nullptr || !std::string_view(uri).starts_with(std::string(kOrigin) + "/")) {
    taken = true;
    webkit_script_message_reply_return_error_message(reply, "Refused");
    return;
  }
  const std::string message = message_text(value);
  const CallId id = ++next_call_;
  pending_[id] = Pending{GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
                         ScriptReplyPtr(webkit_script_message_reply_ref(reply))};
  taken = true;  // held: answered when its answer comes, or dropped with the page
  try {
    bridge_.handle(message, Reply(queue_, id, "call"));
  } catch (...) {
    // The reply answered itself on the way out.
  }
}

void PageCalls::answer(const ReplyDelivery& delivery) {
  const auto found = pending_.find(delivery.id);
  if (found == pending_.end()) return;
  const Pending call = std::move(found->second);
  pending_.erase(found);
  // Every answer goes as its JSON text, which the page's bridge parses: an object built here
  // would not keep the members in the order written, and parsing on this thread costs more.
  // Given with its length, ASCII text becomes a one-byte string at once; from a C string it is
  // widened to two bytes first: twice the copying for the tens of megabytes of a big batch's answer.
  const GBytesPtr text(g_bytes_new_static(delivery.envelope.data(), delivery.envelope.size()));
  const GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(call.context.get(), text.get()));
  if (value) {
    webkit_script_message_reply_return_value(call.reply.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(call.reply.get(), "Unreadable answer");
  }
}

void PageCalls::drop_all() {
  // In the order the calls came, each reply before its context.
  for (auto& [id, call] : pending_) {
    call.reply.reset();
    call.context.reset();
  }
  pending_.clear();
}

}  // namespace fennow::shell
