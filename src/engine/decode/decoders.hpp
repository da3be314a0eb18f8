#pragma once
// What each format decoder reads and hands back to load_image. Decoders refuse empty or over-limit
// pictures with decode_failed before allocating them, and never print.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decode/probe.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// What one decode may take on: the engine's limits by default; tests and fuzzers lower them so that
// a hostile file is refused cheaply.
struct DecodeLimits {
  std::size_t max_allocation_bytes = kMaxAllocationBytes;   // the picture, and any one buffer for it
  std::uint64_t max_chunk_bytes = std::uint64_t{64} << 20;  // one PNG chunk
  // The JPEG APP1 and APP2 segments kept before the first scan: a profile's 255 segments and an EXIF
  // block fit many times over.
  std::uint64_t max_saved_marker_bytes = std::uint64_t{64} << 20;
  // More JPEG scans than any encoder writes; a crafted progressive file with thousands of tiny scans
  // would otherwise cost minutes of CPU.
  int max_scans = 500;
};

// The file a decoder reads: its bytes in memory (a file read whole), or a source streamed through an
// 8 KiB buffer (a file too big to hold). A streamed file may shrink or fail while it is read: its
// reads then come up short of `size`, which the decoders take as the end of the data.
class DecoderInput {
 public:
  explicit DecoderInput(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {}) noexcept
      : bytes_(bytes), memory_(bytes), source_(&memory_), size_(bytes.size()), limits_(limits) {}
  DecoderInput(ByteSource& source, std::uint64_t size, const DecodeLimits& limits = {}) noexcept
      : memory_({}), source_(&source), size_(size), limits_(limits) {}
  DecoderInput(const DecoderInput&) = delete;
  DecoderInput& operator=(const DecoderInput&) = delete;

  // The whole file, when it is in memory.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> bytes() const noexcept {
    if (source_ != &memory_) return std::nullopt;  // streamed
    return bytes_;
  }
  // Reads either kind (the bytes in memory through a MemorySource).
  [[nodiscard]] ByteSource& source() const noexcept { return *source_; }
  // The file's size when it was opened.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  [[nodiscard]] const DecodeLimits& limits() const noexcept { return limits_; }

 private:
  std::span<const std::uint8_t> bytes_;
  mutable MemorySource memory_;
  ByteSource* source_;
  std::uint64_t size_;
  DecodeLimits limits_;
};

struct DecoderOutput {
  RasterImage image;                              // as stored: not yet turned upright or colour-converted
                                                  // (unless orientation is 1 or color_converted says so)
  std::optional<std::vector<std::uint8_t>> icc;   // embedded ICC profile
  std::optional<std::vector<std::uint8_t>> exif;  // EXIF block in TIFF form
  std::uint16_t orientation = 1;                  // EXIF orientation 1..8 (1 where the format has none)
  bool color_converted = false;                   // the decoder already went through the profile to sRGB
};

[[nodiscard]] Result<DecoderOutput> decode_jpeg(const DecoderInput& input);
[[nodiscard]] Result<DecoderOutput> decode_png(const DecoderInput& input);
[[nodiscard]] Result<DecoderOutput> decode_webp(const DecoderInput& input);
[[nodiscard]] Result<DecoderOutput> decode_gif(const DecoderInput& input);
[[nodiscard]] Result<DecoderOutput> decode_bmp(const DecoderInput& input);
[[nodiscard]] Result<DecoderOutput> decode_tiff(const DecoderInput& input);

}  // namespace fennow::engine
