#pragma once
// The blocking body of the installer download: stream the installer into its partial file while
// hashing it and reporting progress, then verify the digest and give the file its final name.

#include <cstdint>
#include <filesystem>
#include <string>

#include "json/command.hpp"
#include "platform/result.hpp"
#include "update/update.hpp"

namespace fennow::update {

struct InstallerTransfer {
  std::string url;              // the validated manifest's url
  std::string expected_digest;  // 64 lower-case hexadecimal digits
  std::uint64_t total = 0;      // the manifest's size, for the progress events only
  std::filesystem::path partial_path;
  std::filesystem::path installer_path;
};

// The DownloadProgress payload: {"downloaded":N,"total":N,"percent":P}, percent at most 100.
[[nodiscard]] std::string download_progress(std::uint64_t downloaded, std::uint64_t total);

// The installer path as text once the verified file carries its name, or the failure text. What is
// left on disk: the partial file stays after a failed read or write and after a failed replacement
// of the old installer; a digest mismatch deletes it. The file becomes executable only once verified.
[[nodiscard]] Result<std::string> download_installer(const InstallerTransfer& transfer, const json::EventSink& events,
                                                     const UpdaterSettings& settings);

}  // namespace fennow::update
