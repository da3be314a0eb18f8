#include <sys/stat.h>

#include "command_support.hpp"
#include "commands.hpp"
#include "platform/text.hpp"

namespace fennow::shell {

namespace {

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string> existing_paths(const std::vector<std::string>& arguments, const std::filesystem::path& base) {
  std::vector<std::string> kept;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || !platform::is_valid_utf8(argument) || argument.find('\0') != std::string::npos) continue;
    std::filesystem::path candidate(argument);
    // Joined and then normalised by the text alone ("." and ".." folded, links untouched): one file
    // named two ways from the same folder is one path, so the page keeps one row for it.
    if (candidate.is_relative() && !base.empty()) {
      candidate = (base / candidate).lexically_normal();
      if (!candidate.has_filename() && candidate.has_relative_path()) candidate = candidate.parent_path();  // "a/."
    }
    if (path_exists(candidate)) kept.push_back(base.empty() ? argument : candidate.string());
  }
  return kept;
}

CommandOutcome startup_paths(const CommandServices& services) {
  return CommandOutcome{true, json_string_list(existing_paths(services.command_line))};
}

}  // namespace fennow::shell
