#pragma once
// What the updater's tests share: a JSON text source in small pieces, the loopback server with its
// settings, a deadline that leaves the TLS handshake out of the case, SHA-256 of test bodies and a
// scratch folder.

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

// For a case about a deadline that passes at one point of the exchange (no head after the request,
// the body held back after the head): the handler marks that point, which must come well inside the
// deadline. On a loaded machine the TLS handshake alone can take most of a short deadline, and the
// transfer then times out before the point and says something else. An attempt whose point came
// after half its deadline proves nothing and runs again with twice the deadline.
class DeadlinePoint {
 public:
  // From the server's thread, at the point the case is about.
  void mark() noexcept { marked_ = ticks(); }

  // `attempt(deadline)` runs the transfer; answers the outcome of the first attempt that reached the
  // point in time (or of the last one: then reached_in_time() is false).
  template <typename Attempt>
  auto run(std::chrono::milliseconds deadline, Attempt attempt) {
    for (int tries = 1;; ++tries, deadline *= 2) {
      marked_ = -1;
      const std::int64_t started = ticks();
      auto outcome = attempt(deadline);
      const std::int64_t marked = marked_;
      in_time_ = marked >= 0 && std::chrono::steady_clock::duration(marked - started) < deadline / 2;
      if (in_time_ || tries == 5) return outcome;
    }
  }
  [[nodiscard]] bool reached_in_time() const noexcept { return in_time_; }

 private:
  static std::int64_t ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  std::atomic<std::int64_t> marked_{-1};
  bool in_time_ = false;
};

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
