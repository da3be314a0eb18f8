#pragma once
// The page's calls through the script message handler "fennow": each is handed to the bridge with
// a Reply, held until its answer comes back through the main queue, and answered with the
// envelope's JSON text. WebKit's objects are released on the main thread only.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "bridge.hpp"
#include "gtk/gtk_handles.hpp"
#include "gtk/main_window.hpp"
#include "main_queue.hpp"

namespace fennow::shell {

class PageCalls {
 public:
  PageCalls(Bridge& bridge, std::shared_ptr<MainQueue> queue, const GtkMainWindow& window)
      : bridge_(bridge), queue_(std::move(queue)), window_(window) {}
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  // A content manager whose handler brings the page's calls here.
  [[nodiscard]] GObjectPtr<WebKitUserContentManager> new_content_manager();
  // Answers the waiting call, if it still waits.
  void answer(const ReplyDelivery& delivery);
  // Drops every waiting call unanswered: the page is gone.
  void drop_all();

 private:
  // A call waiting for its answer.
  struct Pending {
    GObjectPtr<JSCContext> context;
    ScriptReplyPtr reply;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  // Holds the call and hands it to the bridge; `taken` once it is answered or held.
  void take(JSCValue* value, WebKitScriptMessageReply* reply, bool& taken);

  Bridge& bridge_;
  std::shared_ptr<MainQueue> queue_;
  const GtkMainWindow& window_;
  std::map<CallId, Pending> pending_;
  CallId next_call_ = 0;
};

}  // namespace fennow::shell
