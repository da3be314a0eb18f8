#include "second_launch.hpp"

#include "commands.hpp"
#include "json/json_writer.hpp"

namespace fennow::shell {

Status setup_main_window(MainWindow& window) {
  if (!window.exists()) return {};
  if (Status centred = window.center(); !centred) return centred;
  return window.set_zoom(1.0);
}

void on_second_instance(const std::vector<std::string>& arguments, const std::string& working_directory,
                        MainWindow& window, const json::EventSink& events) {
  try {
    std::vector<std::string> candidates = arguments;
    const bool placed = !working_directory.empty() && working_directory.front() == '/';
    if (!placed) {
      // Without a usable working directory a relative path cannot be placed: it is left out.
      std::erase_if(candidates, [first = candidates.empty() ? nullptr : &candidates.front()](const std::string& path) {
        return &path != first && (path.empty() || path.front() != '/');
      });
    }
    const std::vector<std::string> paths = existing_paths(candidates, placed ? working_directory : "/");
    if (!window.exists()) return;
    window.unminimize();
    window.focus();
    if (paths.empty() || !events) return;
    std::string payload;
    json::append_json_array(payload, paths,
                            [](std::string& out, const std::string& path) { json::append_json_string(out, path); });
    events("open-paths", payload);
  } catch (...) {
    // A hand-over that fails is dropped; the running instance goes on.
  }
}

}  // namespace fennow::shell
