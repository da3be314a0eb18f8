/*
 * Creates the page's web view with fixed settings and handlers that keep it on the page.
 * Navigation goes only to addresses that asset_path_of recognises, and new windows are never
 * opened. The page's script dialogs show nothing, and the context menu keeps only its editing
 * entries. A page process that ends for a reason other than the API is reloaded. The handlers
 * carry no user data and work from their arguments alone.
 */
#include "gtk/web_view.hpp"

#include <cstdio>

#include "callback_guard.hpp"
#include "gtk/gtk_handles.hpp"
#include "page_assets.hpp"

namespace fennow::shell {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only navigation and new-window decisions are made here. Returning FALSE leaves every other
  // kind, such as response decisions, to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static CallbackSite site("a navigation check");
    bool ours = false;
    (void)guarded(site, [&] { ours = uri != nullptr && asset_path_of(uri).has_value(); });
    if (ours) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);  // away from the page, a dropped file, anything else
    }
    // TRUE tells WebKit the decision has been made here.
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link meant for a new window is dropped, not opened in this view.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Returning null creates no new view, whatever the page asked for.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's alert and confirm show nothing; confirm answers false.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Alerts and prompts get no answer set. Returning TRUE marks every dialog as handled, so WebKit
  // shows none of its own.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

// Editing entries stay (copy, paste, spelling); navigation would lose the page's queue.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Walks a copy of the item list, because removing entries from the menu changes the menu's own
  // list.
  const GListLinks items(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: break;
      default: webkit_context_menu_remove(menu, entry);
    }
  }
  // With nothing left, TRUE keeps WebKit from showing an empty menu; otherwise FALSE lets the
  // remaining entries show.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "fennow: the page's process ended (%d); reloading\n", static_cast<int>(reason));
  // An end requested through the API is left alone; any other reason, such as a crash or the
  // memory limit, reloads the page.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// WebKit keeps a few blocks of every view it builds until the process ends, and its own functions
// carry no names the leak check could match: this call is named instead, and makes nothing else.
[[gnu::noinline]] WebKitWebView* construct_page_view(WebKitWebContext* context, WebKitUserContentManager* contents,
                                                     WebKitSettings* settings, bool automation) {
  // "is-controlled-by-automation" is a construct-only property, so it has to be given at
  // construction.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", contents,
                                      "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                      nullptr));
}

}  // namespace

WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* contents, bool automation,
                             const WindowSettings& look) {
  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // Developer tools, swipe navigation and windows opened by script are all switched off.
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  WebKitWebView* view = construct_page_view(context, contents, settings.get(), automation);
  // The colour bytes become fractions: 46, for example, gives about 0.18. This is the same colour
  // the window's CSS uses.
  GdkRGBA background{look.background_red / 255.0, look.background_green / 255.0, look.background_blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

}  // namespace fennow::shell
