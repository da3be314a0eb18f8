#pragma once
// The page's own scheme: its embedded files served with their headers, the scheme secure and
// CORS-enabled.

#include <webkit2/webkit2.h>

#include "app_config.hpp"

namespace fennow::shell {

// Serves the scheme in `web_context` from `context`'s assets and policy; `context` outlives it.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace fennow::shell
