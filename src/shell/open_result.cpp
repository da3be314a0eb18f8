/*
 * Answers the page's request to open a result. It reads "path" and "reveal", makes the path
 * canonical, then has the file manager reveal the file or the default program open it. Both routes
 * answer through the same callback, which wraps a failure in the "Could not open result" text.
 */
#include <sys/stat.h>

#include "command_support.hpp"
#include "commands.hpp"
#include "json/json_form.hpp"

namespace fennow::shell {

void open_result(const nlohmann::json& args, Desktop& desktop, std::function<void(const CommandOutcome&)> answer) {
  constexpr std::string_view command = "open_result";
  auto path = json::read_argument<std::string>(command, args, "path", json::read_string);
  if (!path) return answer(json::rejection(path.error().message));
  auto reveal = json::read_argument<bool>(command, args, "reveal", json::read_bool);
  if (!reveal) return answer(json::rejection(reveal.error().message));

  auto canonical = canonical_path(*path);
  if (!canonical) return answer(json::rejection(std::string(kResultMissing)));
  const auto answer_start = [answer = std::move(answer)](const Status& started) {
    answer(started ? CommandOutcome{true, "null"}
                   : json::rejection("Could not open result: " + started.error().message));
  };
  struct stat info {};
  // Revealing applies only to an existing regular file; a folder, or a failed stat, falls through
  // to opening with the default program.
  if (*reveal && ::stat(canonical->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    desktop.reveal_in_file_manager(*canonical, answer_start);
    return;
  }
  answer_start(desktop.open_with_default_program(*canonical));
}

}  // namespace fennow::shell
