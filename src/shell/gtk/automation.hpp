#pragma once
// The test switch: FENNOW_AUTOMATION=1 with --automation lets WebKitWebDriver drive the window;
// under FENNOW_AUTOMATION the page's log and first paint are printed. Outside it the remote
// inspector cannot be started.

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "gtk/main_window.hpp"

namespace fennow::shell {

// Removes every "--automation" after the program path when the test switch is set; answers whether
// there was one. Every other argument is a path.
[[nodiscard]] bool take_automation_switch(std::vector<std::string>& command_line);

// WebKit's remote inspector serves the page, and with it every command, to whoever reaches its
// address: outside automation no variable of the environment may start it, in this process or in
// the web processes that inherit the environment. Before any thread and before WebKit starts.
void clear_inspector_variables();

// The bridge's options: the test seam under `automation`, the log and the first paint (measured
// from `started`) under the test switch.
[[nodiscard]] Bridge::Options bridge_options(bool automation, std::chrono::steady_clock::time_point started);

// Lets a test session drive `window`'s view in `web_context`.
void allow_automation(WebKitWebContext* web_context, const GtkMainWindow& window);

}  // namespace fennow::shell
