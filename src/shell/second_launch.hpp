#pragma once
// The window's set-up hook and what a second launch's hand-over does in the running instance.

#include <string>
#include <vector>

#include "desktop.hpp"
#include "json/command.hpp"

namespace fennow::shell {

// Centres window "main" and sets its zoom to 1.0; an error aborts start-up.
[[nodiscard]] Status setup_main_window(MainWindow& window);

// Restores and focuses the window and sends "open-paths" with the paths that exist. A relative path
// is taken against the second launch's own working directory and sent joined to it, so the page's
// later calls find the same file.
void on_second_instance(const std::vector<std::string>& arguments, const std::string& working_directory,
                        MainWindow& window, const json::EventSink& events);

}  // namespace fennow::shell
