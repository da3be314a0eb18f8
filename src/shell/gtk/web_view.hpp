#pragma once
// The page's web view and its guards: it stays on the page's own origin, opens no other window,
// shows no script dialog, keeps only the editing entries of its context menu and reloads when its
// process dies.

#include <webkit2/webkit2.h>

#include "app_config.hpp"

namespace fennow::shell {

// A new view (floating, for the window to take) in `context` with `contents`, painted with `look`'s
// background until the page paints; `automation` lets a test session drive it.
[[nodiscard]] WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* contents,
                                           bool automation, const WindowSettings& look);

}  // namespace fennow::shell
