#pragma once
// What the updater's tests share: a JSON text source in small pieces, the loopback server with its
// settings, SHA-256 of test bodies and a scratch folder.

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json_text_record.hpp"
#include "platform/file.hpp"
#include "support/https_test_server.hpp"
#include "support/test_certificates.hpp"
#include "update/update.hpp"

namespace fennow::update::testing {

// A JSON text handed out a few bytes at a time, optionally failing where it ends.
class StringSource final : public json::TextSource {
 public:
  explicit StringSource(std::string text, std::size_t piece = 3, std::optional<AppError> failure_at_end = std::nullopt)
      : text_(std::move(text)), piece_(piece), failure_(std::move(failure_at_end)) {}

  Result<std::size_t> read(std::span<char> out) override {
    if (at_ == text_.size()) {
      if (failure_) return *failure_;
      return std::size_t{0};
    }
    const std::size_t count = std::min({piece_, out.size(), text_.size() - at_});
    std::copy_n(text_.data() + at_, count, out.data());
    at_ += count;
    return count;
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::optional<AppError> failure_;
  std::size_t at_ = 0;
};

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// A fresh folder below the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "fennow-update-test.XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; "(unreadable)" when it is not a readable regular file.
inline std::string read_file(const std::filesystem::path& path) {
  const Result<std::vector<std::uint8_t>> bytes = platform::read_whole_file(path, std::size_t{1} << 30);
  if (!bytes) return "(unreadable)";
  return {bytes->begin(), bytes->end()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The server with the test CA's certificate for 127.0.0.1.
inline std::unique_ptr<HttpsTestServer> start_server() {
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);  // a proxy of the environment must not carry loopback traffic
  const TestCertificates& certificates = test_certificates();
  return std::make_unique<HttpsTestServer>(certificates.server_chain, certificates.server_key);
}

// Settings for a server: its downloads area, the test CA, short deadlines.
inline UpdaterSettings settings_for(const HttpsTestServer& server,
                                    std::optional<std::filesystem::path> data_folder = {}) {
  UpdaterSettings settings;
  settings.base_url = server.url("/downloads/");
  settings.platform = std::string(kUpdatePlatform);
  settings.data_folder = std::move(data_folder);
  settings.manifest_timeout = std::chrono::milliseconds(3000);
  settings.download_timeout = std::chrono::milliseconds(5000);
  settings.ca_file = test_certificates().ca;
  return settings;
}

}  // namespace fennow::update::testing
