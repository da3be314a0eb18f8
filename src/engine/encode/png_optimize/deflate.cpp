#include "encode/png_optimize/deflate.hpp"

#include <libdeflate.h>

#include <memory>

namespace fennow::engine::png_optimize {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

}  // namespace

std::size_t zlib_bound(std::size_t size) noexcept {
  // libdeflate's own bound for any level: stored blocks plus the zlib header and trailer.
  return libdeflate_zlib_compress_bound(nullptr, size);
}

std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data, int level) {
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return std::nullopt;
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  const std::size_t written =
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace fennow::engine::png_optimize
