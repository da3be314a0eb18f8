/*
 * Writes the diagnostics report into a folder the page names. diagnostics_text builds six fixed
 * lines, with the architecture chosen at compile time. export_diagnostics creates a new file under
 * the first free numbered name and answers the file's path as a JSON string, or else a rejection
 * text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "app_config.hpp"
#include "commands.hpp"
#include "json/json_form.hpp"
#include "json/json_writer.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace fennow::shell {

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
  // open takes a C string, which would end at an embedded NUL and name a different file, so such a
  // folder is refused with EINVAL's text.
  if (folder->find('\0') != std::string::npos) return json::rejection(platform::os_error_text(EINVAL));

  // "/tmp" gets a slash and "/tmp/" gets none; an empty folder leaves the bare name, which is
  // relative to the working directory.
  const std::string separator = folder->empty() || folder->back() == '/' ? "" : "/";
  const std::string text = diagnostics_text();
  int last_error = EEXIST;
  for (int number = 1; number <= 999; ++number) {
    // Number 1 has no suffix; the later names run from fennow-diagnostics-2.txt to
    // fennow-diagnostics-999.txt.
    const std::string name =
        number == 1 ? "fennow-diagnostics.txt" : "fennow-diagnostics-" + std::to_string(number) + ".txt";
    const std::string target = *folder + separator + name;
    // Create-new and no-follow: a name that exists in any form, a dangling link included, is
    // never written through; the numbering moves on instead.
    platform::FileHandle file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
      last_error = errno;
      if (last_error == EEXIST) continue;
      return json::rejection(platform::os_error_text(last_error));
    }
    Status written =
        platform::write_fully(file.fd(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // A failed close counts as a failed write, so the file is removed in that case too.
    if (written) written = file.close();
    if (!written) {
      ::unlink(target.c_str());  // no half report left behind
      return json::rejection(written.error().message);
    }
    return CommandOutcome{true, [&] {
                            std::string out;
                            json::append_json_string(out, target);
                            return out;
                          }()};
  }
  // Reached only when all 999 names already exist, so the text is EEXIST's.
  return json::rejection(platform::os_error_text(last_error));
}

}  // namespace fennow::shell
