// Any body a download site could send as "latest.json", in pieces of any size: the text reader must
// answer a manifest or an error, never crash; an error must stay writable as JSON, and a manifest
// must read back the same from its own written form through the argument reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "manifest.hpp"

namespace {

class PieceSource final : public fennow::json::TextSource {
 public:
  PieceSource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  fennow::Result<std::size_t> read(std::span<char> out) override {
    const std::size_t count = std::min({piece_, out.size(), text_.size()});
    std::copy_n(text_.data(), count, out.data());
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fennow::update;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;  // piece boundaries anywhere in the text
  PieceSource source(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), piece);
  const fennow::Result<UpdateManifest> manifest = read_update_manifest_text(source);
  if (!manifest) {
    (void)fennow::json::Json(manifest.error().message).dump();
    return 0;
  }
  const fennow::Result<UpdateManifest> again =
      read_update_manifest(fennow::json::Json::parse(write_update_manifest(*manifest)));
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
