#pragma once
// What the command bodies ask of the desktop, the system and the window: small interfaces, so that
// every body runs in a unit test without a window. The GTK layer provides the real ones.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace fennow::shell {

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  virtual ~Desktop() = default;

  // Opens a file or folder with the desktop's default program; not waited for.
  [[nodiscard]] virtual Status open_with_default_program(const std::filesystem::path& canonical) = 0;
  // Whether a start succeeded, told once: at once or later on the main thread.
  using Started = std::function<void(Status)>;
  // Shows a file selected in the file manager, or its folder when none answers; `started` learns
  // whether anything could be started (the program itself is not waited for).
  virtual void reveal_in_file_manager(const std::filesystem::path& canonical, Started started) = 0;
  // Starts a program without arguments, with our environment and working directory; not waited for.
  [[nodiscard]] virtual Status start_program(const std::filesystem::path& canonical) = 0;
  // Ends the application with this code once the answers already given have gone out.
  virtual void request_exit(int code) = 0;
};

class MainWindow {
 public:
  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  virtual ~MainWindow() = default;

  [[nodiscard]] virtual bool exists() const = 0;
  [[nodiscard]] virtual Status center() = 0;
  [[nodiscard]] virtual Status set_zoom(double factor) = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
};

}  // namespace fennow::shell
