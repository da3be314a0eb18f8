#pragma once
// The page's web context: its local storage in the data folder (the origin and identifier never
// change), the page's scheme, and automation when the test switch asks for it.

#include <webkit2/webkit2.h>

#include "app_config.hpp"
#include "gtk/gtk_handles.hpp"
#include "gtk/main_window.hpp"

namespace fennow::shell {

// `context` and `window` outlive the web context.
[[nodiscard]] GObjectPtr<WebKitWebContext> new_web_context(const AppContext& context, bool automation,
                                                           const GtkMainWindow& window);

}  // namespace fennow::shell
