#include "installer_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "https_get.hpp"
#include "json/json_writer.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"
#include "sha256.hpp"

namespace fennow::update {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr mode_t kPartialMode = 0600;    // the user's own data, not yet runnable
constexpr mode_t kInstallerMode = 0700;  // verified: the user may run it

AppError failure(std::string text) { return make_error("update_download", std::move(text)); }
AppError os_failure(int error_number) { return failure(platform::os_error_text(error_number)); }

void send_progress(const json::EventSink& events, std::uint64_t downloaded, std::uint64_t total) noexcept {
  if (!events) return;
  try {
    events(kDownloadProgressEvent, download_progress(downloaded, total));
  } catch (...) {
    // An event that cannot be sent is dropped; the transfer goes on.
  }
}

bool path_exists(const std::filesystem::path& path) noexcept {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string download_progress(std::uint64_t downloaded, std::uint64_t total) {
  double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  if (!(percent <= 100.0)) percent = 100.0;  // more than announced, or nothing announced
  std::string out;
  json::JsonObjectWriter object(out);
  object.unsigned_number("downloaded", downloaded);
  object.unsigned_number("total", total);
  object.double_number("percent", percent);
  object.finish();
  return out;
}

Result<std::string> download_installer(const InstallerTransfer& transfer, const json::EventSink& events,
                                       const UpdaterSettings& settings) {
  Result<std::unique_ptr<HttpsGet>> get = HttpsGet::start(transfer.url, settings.download_timeout, settings.ca_file);
  if (!get) return failure("Could not start update download: " + get.error().message);
  HttpsGet& body = **get;

  const std::filesystem::path& partial = transfer.partial_path;
  if (Status checked = platform::check_path(partial); !checked) return failure(checked.error().message);
  // Create-new and no-follow: the name was cleared before the request, so anything found there now
  // (a link planted meanwhile above all) was put there by someone else and is never written through.
  platform::FileHandle file(
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kPartialMode));
  if (!file.valid()) return os_failure(errno);

  std::vector<char> buffer(kPieceBytes);
  Sha256 digest;
  std::uint64_t count = 0;
  while (true) {
    Result<std::size_t> got = body.read(buffer);
    if (!got) return failure(std::move(got).error().message);
    if (*got == 0) break;
    const std::span<const char> piece(buffer.data(), *got);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    if (Status written = platform::write_fully(file.fd(), bytes); !written) {
      return failure(std::move(written).error().message);
    }
    digest.add(piece);
    count += *got;
    send_progress(events, count, transfer.total);
  }
  get->reset();
  // On disk before it takes the installer's name: a crash must not leave a verified name on a
  // file whose bytes never arrived.
  if (::fsync(file.fd()) != 0) return os_failure(errno);

  if (digest.finish_hex() != transfer.expected_digest) {
    (void)file.close();
    ::unlink(partial.c_str());  // a failure to delete leaves it for the next download to remove
    return failure("Downloaded installer SHA-256 verification failed");
  }
  const std::filesystem::path& installer = transfer.installer_path;
  if (path_exists(installer) && ::unlink(installer.c_str()) != 0) return os_failure(errno);
  // Only verified bytes ever become runnable, and only right before they take the installer's name.
  if (::fchmod(file.fd(), kInstallerMode) != 0) return os_failure(errno);
  if (Status closed = file.close(); !closed) return failure(std::move(closed).error().message);
  if (::rename(partial.c_str(), installer.c_str()) != 0) return os_failure(errno);
  return platform::path_text(installer);
}

}  // namespace fennow::update
