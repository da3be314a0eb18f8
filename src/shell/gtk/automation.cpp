/*
 * Implements the shell's test switch: it reads FENNOW_AUTOMATION and "--automation" from the
 * command line, clears WEBKIT_INSPECTOR variables, builds the bridge's options with a stderr log
 * and first-paint timing, and lets a WebKit automation session drive the main window.
 * allow_automation connects "automation-started" with the window as signal data. That handler
 * names the application for the session and answers every "create-web-view" with the window's
 * existing view, so the window must outlive the web context's signals.
 */
#include "gtk/automation.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app_config.hpp"
#include "callback_guard.hpp"
#include "gtk/gtk_handles.hpp"

extern char** environ;

namespace fennow::shell {

bool take_automation_switch(std::vector<std::string>& command_line) {
  const char* switch_value = std::getenv("FENNOW_AUTOMATION");
  // Only the exact value "1" counts; "true", "0" or an empty value leave "--automation" in place
  // as an ordinary argument.
  const bool test_switch = switch_value != nullptr && std::string_view(switch_value) == "1";
  bool automation = false;
  if (test_switch) {
    std::erase_if(command_line, [&](const std::string& argument) {
      // The first element is compared by address, so the program path is never removed even if it
      // reads "--automation". For example, {"fennow", "--automation", "a.png"} becomes {"fennow",
      // "a.png"} and the function returns true.
      const bool flag = &argument != &command_line.front() && argument == "--automation";
      automation = automation || flag;
      return flag;
    });
  }
  return automation;
}

void clear_inspector_variables() {
  constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR";
  std::vector<std::string> names;
  // environ can be null when the environment is empty. Names are gathered before any unsetenv,
  // because unsetenv rewrites the array being walked.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // The name is the text before '='; without '=', find gives npos and substr keeps the whole
    // entry.
    if (variable.starts_with(kPrefix)) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

Bridge::Options bridge_options(bool automation, std::chrono::steady_clock::time_point started) {
  Bridge::Options options;
  options.automation = automation;
  // The page's log and first paint are printed under the test switch only.
  if (std::getenv("FENNOW_AUTOMATION") == nullptr) return options;
  options.log = [](std::string_view level, std::string_view message) {
    // string_view is not null-terminated, so each is printed with an explicit length through %.*s.
    std::fprintf(stderr, "page %.*s: %.*s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(message.size()), message.data());
  };
  options.first_paint = [started](double page_ms) {
    const auto since_start =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "fennow: first paint %.1f ms after start (page %.1f ms)\n", since_start, page_ms);
  };
  return options;
}

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static CallbackSite site("starting automation");
  (void)guarded(site, [&] {
    // owned_info drops this function's reference when the guarded block ends.
    const ApplicationInfoPtr owned_info(webkit_application_info_new());
    WebKitApplicationInfo* info = owned_info.get();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
  });
  // Connected outside the guarded block, so the view is still offered if naming the application
  // fails. The unary + turns the captureless lambda into the plain function pointer G_CALLBACK
  // needs.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) {
                     return static_cast<const GtkMainWindow*>(window)->view();
                   }),
                   data);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, const GtkMainWindow& window) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  // gpointer cannot carry const; the handler only reads the window back as const.
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started),
                   const_cast<GtkMainWindow*>(&window));
}

}  // namespace fennow::shell
