/*
 * The updater's two commands, each run through run_update_job under its label. The check fetches
 * the manifest and writes it back as JSON. The download reads the manifest the page passes in and
 * validates it against the settings. It then creates the updates folder and claims the installer
 * path in a process-wide set, refusing a second transfer to the same path. Next it clears any old
 * partial file and downloads, answering with the installer path. DownloadClaim releases the path
 * when the job's lambda returns, on success or failure.
 */
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

#include "installer_download.hpp"
#include "json/json_form.hpp"
#include "json/json_writer.hpp"
#include "manifest.hpp"
#include "manifest_fetch.hpp"
#include "platform/file_ops.hpp"
#include "update/update.hpp"
#include "update_job.hpp"

namespace fennow::update {
namespace {

constexpr std::string_view kFailedValidation = "Update manifest failed validation";
constexpr std::string_view kAlreadyInProgress = "Update download already in progress";

// The installers whose transfers are running: two transfers into one partial file would only
// produce garbage, so a second one is refused while the first runs.
class RunningDownloads {
 public:
  // std::set::insert reports false when the path is already there, and that false is the refusal.
  [[nodiscard]] bool claim(const std::string& installer) {
    const std::lock_guard lock(mutex_);
    return paths_.insert(installer).second;
  }
  void release(const std::string& installer) noexcept {
    const std::lock_guard lock(mutex_);
    paths_.erase(installer);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

RunningDownloads& running_downloads() {
  static RunningDownloads downloads;
  return downloads;
}

class DownloadClaim {
 public:
  explicit DownloadClaim(std::string installer) : installer_(std::move(installer)) {
    claimed_ = running_downloads().claim(installer_);
  }
  DownloadClaim(const DownloadClaim&) = delete;
  DownloadClaim& operator=(const DownloadClaim&) = delete;
  // Only a successful claim releases, so a refused second download never erases the first one's
  // entry.
  ~DownloadClaim() {
    if (claimed_) running_downloads().release(installer_);
  }
  [[nodiscard]] bool claimed() const noexcept { return claimed_; }

 private:
  std::string installer_;
  bool claimed_ = false;
};

// Only A–F change: "AB12" becomes "ab12", and every other character is left as it is.
std::string lower_hex(std::string digits) {
  for (char& ch : digits) {
    if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return digits;
}

}  // namespace

json::CommandOutcome check_for_update(const nlohmann::json& /*args: none are read*/, const UpdaterSettings& settings) {
  return run_update_job("Update", [&settings] {
    Result<UpdateManifest> manifest = fetch_update_manifest(settings);
    if (!manifest) return json::rejection(std::move(manifest).error().message);
    return json::CommandOutcome{true, write_update_manifest(*manifest)};
  });
}

json::CommandOutcome download_update(const nlohmann::json& args, const json::EventSink& events,
                                     const UpdaterSettings& settings) {
  return run_update_job("Update download", [&] {
    Result<UpdateManifest> manifest =
        json::read_argument<UpdateManifest>("download_update", args, "manifest", read_update_manifest);
    if (!manifest) return json::rejection(std::move(manifest).error().message);
    // A manifest with a byte count of zero is refused with the same wording as a failed
    // validation.
    if (!validate_update_manifest(*manifest, settings) || manifest->bytes == 0) {
      return json::rejection(std::string(kFailedValidation));
    }

    Result<std::filesystem::path> folder = updates_folder(settings);
    if (!folder) return json::rejection(std::move(folder).error().message);
    if (Status created = platform::system_file_ops().create_directories(*folder); !created) {
      return json::rejection(std::move(created).error().message);
    }

    InstallerTransfer transfer;
    transfer.installer_path = *folder / installer_file_name(manifest->version);
    // The partial file sits beside the installer, named with kPartialSuffix appended.
    transfer.partial_path = transfer.installer_path;
    transfer.partial_path += kPartialSuffix;
    const DownloadClaim claim(transfer.installer_path.native());
    // Only after the claim succeeds is the partial file unlinked, so a running transfer's partial
    // file is never removed. The unlink result is ignored, because a missing file is the usual
    // case.
    if (!claim.claimed()) return json::rejection(std::string(kAlreadyInProgress));

    ::unlink(transfer.partial_path.c_str());  // whatever is in the way, the transfer meets it
    transfer.url = std::move(manifest->url);
    // The digest is lowercased so that uppercase hex from the manifest compares equal.
    transfer.expected_digest = lower_hex(std::move(manifest->sha256));
    transfer.total = manifest->bytes;

    Result<std::string> installer = download_installer(transfer, events, settings);
    if (!installer) return json::rejection(std::move(installer).error().message);
    std::string answer;
    // The answer is the installer path from download_installer, as a JSON string.
    json::append_json_string(answer, *installer);
    return json::CommandOutcome{true, std::move(answer)};
  });
}

}  // namespace fennow::update
