/*
 * Creates the page's web context. Its storage and cache go under "webview" folders in the
 * application's data and cache folders, and WebKit's defaults are used when either folder is
 * unknown. It then registers the page's scheme and, when asked, automation.
 */
#include "gtk/web_context.hpp"

#include "gtk/automation.hpp"
#include "gtk/page_scheme.hpp"
#include "platform/user_folders.hpp"

namespace fennow::shell {

GObjectPtr<WebKitWebContext> new_web_context(const AppContext& context, bool automation, const GtkMainWindow& window) {
  GObjectPtr<WebKitWebsiteDataManager> data;
  auto data_folder = platform::application_data_folder();
  auto cache_folder = platform::application_cache_folder();
  if (data_folder && cache_folder) {
    data.reset(webkit_website_data_manager_new("base-data-directory", (*data_folder / "webview").c_str(),
                                               "base-cache-directory", (*cache_folder / "webview").c_str(), nullptr));
  }
  GObjectPtr<WebKitWebContext> web_context(data ? webkit_web_context_new_with_website_data_manager(data.get())
                                                : webkit_web_context_new());
  // The web context keeps its own reference to the data manager, so the local one is dropped.
  data.reset();

  register_page_scheme(web_context.get(), context);
  if (automation) allow_automation(web_context.get(), window);
  return web_context;
}

}  // namespace fennow::shell
