#include "manifest_fetch.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "https_get.hpp"

namespace fennow::update {
namespace {

constexpr std::string_view kManifestName = "latest.json";

AppError failure(std::string text) { return make_error("update_check", std::move(text)); }

// A real manifest is a few hundred bytes: a body past this is refused as it arrives, so that
// whatever a server sends costs little memory and time.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// The response body as the JSON reader pulls it, up to the bound.
class BodySource final : public json::TextSource {
 public:
  explicit BodySource(HttpsGet& get) : get_(get) {}
  Result<std::size_t> read(std::span<char> out) override {
    // One byte past the bound is enough to know the body is too long.
    const std::size_t room = kMaxManifestBytes + 1 - received_;
    Result<std::size_t> got = get_.read(out.first(std::min(out.size(), room)));
    if (!got) return got;
    received_ += *got;
    if (received_ > kMaxManifestBytes) {
      return make_error(kBodyFailedCode, "the manifest is longer than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    return got;
  }

 private:
  HttpsGet& get_;
  std::size_t received_ = 0;
};

}  // namespace

Result<UpdateManifest> fetch_update_manifest(const UpdaterSettings& settings) {
  const std::string url = settings.base_url + std::string(kManifestName);
  Result<std::unique_ptr<HttpsGet>> get = HttpsGet::start(url, settings.manifest_timeout, settings.ca_file);
  if (!get) return failure("Could not check for updates: " + get.error().message);

  Result<UpdateManifest> manifest = [&get] {
    BodySource body(**get);
    return read_update_manifest_text(body);
  }();
  get->reset();  // the connection goes before validation
  if (!manifest) {
    const AppError& error = manifest.error();
    // A deadline passing mid-body is the client's own text; everything else failed as JSON.
    if (error.code == kTimedOutCode) return failure("Invalid update manifest: " + error.message);
    return failure("Invalid update manifest: Failed to read JSON: " + error.message);
  }
  if (!validate_update_manifest(*manifest, settings)) return failure("Update manifest failed validation");
  return manifest;
}

}  // namespace fennow::update
