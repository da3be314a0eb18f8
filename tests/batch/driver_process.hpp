#pragma once
// The command-line driver as a real process: started on an arguments file with its answer going to
// a log, and the log's last line read back.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#ifndef FENNOW_CLI
#define FENNOW_CLI ""  // the driver is not built: the tests skip
#endif

extern char** environ;

namespace fennow::batch::testing {

// Starts `process_images` on `args` with its output going to `log`; answers the process id, -1 when
// it could not start.
inline pid_t start_driver(const std::filesystem::path& args, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = FENNOW_CLI;
  std::string command = "process_images";
  std::string args_text = args.string();
  char* argv[] = {program.data(), command.data(), args_text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The driver's answer: the last line it wrote, parsed (discarded when it is not JSON).
inline nlohmann::json last_line(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return nlohmann::json::parse(last, nullptr, false);
}

}  // namespace fennow::batch::testing
