/*
 * Small command bodies of the shell: the app info reply, the command-line paths that exist,
 * opening or revealing a result, writing a diagnostics report, and vetting an installer path
 * before it is started. Paths from the page are resolved through canonical_path, which runs the
 * platform's path check before realpath. String lists go out through json_string_list. Most
 * commands return a CommandOutcome; open_result answers through a callback instead, because
 * revealing may finish later. checked_installer compares the resolved installer with the updater's
 * resolved updates folder, so links cannot lead it outside that folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "app_config.hpp"
#include "commands.hpp"
#include "engine/formats.hpp"
#include "json/json_form.hpp"
#include "json/json_writer.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"

namespace fennow::shell {

namespace {

std::string json_string_list(const std::vector<std::string>& items) {
  std::string out;
  json::append_json_array(out, items,
                          [](std::string& text, const std::string& item) { json::append_json_string(text, item); });
  return out;
}

// realpath: absolute, links and dot segments resolved; fails when the path does not exist.
Result<std::filesystem::path> canonical_path(const std::string& path) {
  // A path the platform check rejects returns that error unchanged, and realpath is never reached.
  if (auto checked = platform::check_path(path); !checked) return std::move(checked).error();
  return platform::system_file_ops().canonical(path);
}

// stat follows links, so a link to a missing target counts as absent, as does any path stat cannot
// reach.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// heic is always true here, and the engine's extension views are copied into strings because
// json_string_list takes std::string items.
std::string app_info_json() {
  std::string out;
  json::JsonObjectWriter object(out);
  object.string("version", kVersion);
  object.boolean("heic", true);
  std::vector<std::string> extensions;
  for (const std::string_view extension : engine::supported_extensions()) extensions.emplace_back(extension);
  // raw inserts text that is already JSON, so the array is not quoted a second time.
  object.raw("supportedExtensions", json_string_list(extensions));
  object.finish();
  return out;
}

// arguments[0] is the program path and is skipped. Empty arguments, invalid UTF-8 and embedded
// NULs are dropped. Without a base, each argument is kept as given. With a base, relative
// arguments are joined and normalised: base "/home/u" and "pics/../a.jpg" give "/home/u/a.jpg".
// Duplicates are not removed here, and the order follows the command line.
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
      // Base "/x" and "a/." normalise to "/x/a/", which has an empty filename, so the trailing
      // slash is dropped to give "/x/a". The relative-path test leaves a bare "/" as it is.
      if (!candidate.has_filename() && candidate.has_relative_path()) candidate = candidate.parent_path();  // "a/."
    }
    if (path_exists(candidate)) kept.push_back(base.empty() ? argument : candidate.string());
  }
  return kept;
}

CommandOutcome startup_paths(const CommandServices& services) {
  return CommandOutcome{true, json_string_list(existing_paths(services.command_line))};
}

// Each return path calls answer exactly once, either directly or through answer_start. Any
// canonicalisation failure is reported as kResultMissing, whatever its cause.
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
  // Only a regular file is revealed. A folder, or a failed stat, falls through to opening with the
  // default program even when reveal is true.
  if (*reveal && ::stat(canonical->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    desktop.reveal_in_file_manager(*canonical, answer_start);
    return;
  }
  answer_start(desktop.open_with_default_program(*canonical));
}

// The architecture is fixed when the code is compiled, from the compiler's target macros. Every
// other line is constant text apart from the version.
std::string diagnostics_text() {
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  std::string text = "Fennow diagnostics\n";
  text += "version=" + std::string(kVersion) + "\n";
  text += "os=linux\n";
  text += "arch=" + std::string(arch) + "\n";
  text += "heic=true\n";
  text += "privacy=No image content or file paths included\n";
  return text;
}

CommandOutcome export_diagnostics(const nlohmann::json& args) {
  auto folder = json::read_argument<std::string>("export_diagnostics", args, "outputDir", json::read_string);
  if (!folder) return json::rejection(folder.error().message);
  // open takes a C string, so a NUL would cut the path short. It is refused with the EINVAL text
  // instead.
  if (folder->find('\0') != std::string::npos) return json::rejection(platform::os_error_text(EINVAL));

  // "/tmp" gives "/tmp/fennow-diagnostics.txt" and "/tmp/" gives the same, with no doubled slash.
  // An empty folder names the file relative to the working directory.
  const std::string separator = folder->empty() || folder->back() == '/' ? "" : "/";
  const std::string text = diagnostics_text();
  int last_error = EEXIST;
  // Tries fennow-diagnostics.txt, then -2 up to -999. When all 999 names exist, last_error is
  // still EEXIST and its text is the answer.
  for (int number = 1; number <= 999; ++number) {
    const std::string name =
        number == 1 ? "fennow-diagnostics.txt" : "fennow-diagnostics-" + std::to_string(number) + ".txt";
    const std::string target = *folder + separator + name;
    // Create-new and no-follow: a name that exists in any form, a dangling link included, is
    // never written through; the numbering moves on instead.
    platform::FileHandle file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
      last_error = errno;
      if (last_error == EEXIST) continue;
      // Any other open error, such as a missing folder or no permission, ends the search at once.
      return json::rejection(platform::os_error_text(last_error));
    }
    Status written =
        platform::write_fully(file.fd(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // A failing close also counts as a failed write, so the file is removed as well.
    if (written) written = file.close();
    if (!written) {
      ::unlink(target.c_str());  // no half report left behind
      return json::rejection(written.error().message);
    }
    // The answer is the written path as a JSON string.
    return CommandOutcome{true, [&] {
                            std::string out;
                            json::append_json_string(out, target);
                            return out;
                          }()};
  }
  return json::rejection(platform::os_error_text(last_error));
}

Result<std::filesystem::path> checked_installer(const std::string& path, const Updater& updater) {
  auto installer = canonical_path(path);
  if (!installer) return make_error("io_error", std::string(kInstallerMissing));
  auto updates = updater.updates_folder();
  if (!updates) return std::move(updates).error();
  auto folder = platform::system_file_ops().canonical(*updates);
  if (!folder) return std::move(folder).error();

  // Component by component: "/x/updates2/…" is not inside "/x/updates".
  auto inside = installer->begin();
  bool contained = true;
  // Each component of the updates folder must match the installer's leading components in order.
  // With folder /x/updates, the installer /x/updates2/f fails on "updates2".
  for (const auto& component : *folder) {
    if (inside == installer->end() || *inside != component) {
      contained = false;
      break;
    }
    ++inside;
  }
  // At least one component must follow the folder, so the folder itself is never accepted.
  contained = contained && inside != installer->end();
  if (!contained || !is_installer_file_name(installer->filename().native())) {
    return make_error("io_error", std::string(kInvalidInstaller));
  }
  // Only what the download left there runs: a regular file of this user, named directly (a link
  // in its place was put there by someone else).
  struct stat as_named {};
  struct stat resolved {};
  // The first lstat checks the path as named and refuses a link there. The second checks the
  // resolved file: it must be a regular file owned by the effective user.
  if (::lstat(path.c_str(), &as_named) != 0 || S_ISLNK(as_named.st_mode) ||
      ::lstat(installer->c_str(), &resolved) != 0 || !S_ISREG(resolved.st_mode) || resolved.st_uid != ::geteuid()) {
    return make_error("io_error", std::string(kInvalidInstaller));
  }
  return installer;
}

}  // namespace fennow::shell
