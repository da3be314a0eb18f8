#include "peak_model.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "decode/probe.hpp"
#include "engine/peak_memory.hpp"
#include "format_table.hpp"
#include "pixels/resize.hpp"
#include "platform/file.hpp"

namespace fennow::engine {
namespace {

// The peak resident memory of one image, measured with /usr/bin/time on fennow-cli (one item, RSS
// above the idle process) for 36 and 196 megapixel RGB pictures from JPEG, PNG and WebP inputs:
// - decoding holds the file, the picture and what the decoder keeps beside it (a progressive JPEG's
//   coefficients: 2.0 times the picture), plus up to a tenth;
// - shrinking holds the source and the result at once;
// - encoding holds, with the picture it encodes, 3.2 times that picture for JPEG (mozjpeg's
//   progressive passes), 4.1 for WebP and 6.0 for PNG (the optimiser's trials), the same with a
//   target size (its encodes run one after another);
// - after a shrink the heap still holds the freed source while the encoder works beside it, so
//   the encoder's part adds to the larger of the first two.
constexpr double kDecodeSlack = 1.1;
constexpr double kJpegEncode = 3.25;
constexpr double kWebpEncode = 4.1;
constexpr double kPngEncode = 6.0;
// Libraries' own tables and buffers that do not grow with the picture.
constexpr std::uint64_t kFixedBytes = std::uint64_t{8} << 20;

// Bytes a pixel in the encoder's layout (8 bits after the shrink step, whatever the source).
unsigned encoder_pixel_bytes(EncodeFormat encoder, PixelLayout source) {
  const unsigned channels = channel_count(source);
  switch (encoder) {
    case EncodeFormat::Jpeg: return channels <= 2 ? 1 : 3;
    case EncodeFormat::Webp: return has_alpha(source) ? 4 : 3;
    case EncodeFormat::Png: return channels;
  }
  return 4;
}

double encode_factor(EncodeFormat encoder) {
  switch (encoder) {
    case EncodeFormat::Jpeg: return kJpegEncode;
    case EncodeFormat::Webp: return kWebpEncode;
    case EncodeFormat::Png: return kPngEncode;
  }
  return kPngEncode;
}

std::uint64_t scaled(std::uint64_t bytes, double factor) {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(bytes) * factor));
}

std::uint64_t area(PictureSize size) { return std::uint64_t{size.width} * size.height; }

}  // namespace

std::uint64_t expected_peak_bytes(const PictureHeader& header, InputFormat format, std::uint64_t file_bytes,
                                  const ProcessOptions& options) {
  // A picture beyond the allocation limit in any layout is refused before anything of it is
  // allocated. (The layout stated may be larger than the one decoded, so only the pixel count tells.)
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  if (pixels > kMaxAllocationBytes) return file_bytes + kFixedBytes;
  const std::uint64_t decoded = pixels * channel_count(header.layout) * bytes_per_sample(sample_type(header.layout));
  const std::uint64_t decode = scaled(file_bytes + decoded + header.decoder_extra_bytes, kDecodeSlack);

  // The orientation is not read here: the larger of both ways up.
  const std::uint64_t out_pixels = std::max(area(target_size(header.width, header.height, options.resize)),
                                            area(target_size(header.height, header.width, options.resize)));
  const EncodeFormat encoder = encoder_for(options.format, format);
  const std::uint64_t encoded_picture = out_pixels * encoder_pixel_bytes(encoder, header.layout);
  const double factor = encode_factor(encoder);

  // A picture already 8 bits at its size goes to the encoder as it is; any other gets a new one.
  const bool same_picture = out_pixels == pixels && sample_type(header.layout) == SampleType::U8;
  const std::uint64_t peak = same_picture
                                 ? std::max(decode, scaled(std::max(decoded, encoded_picture), factor))
                                 : std::max(decode, decoded + encoded_picture) + scaled(encoded_picture, factor - 1);
  return peak + kFixedBytes;
}

std::uint64_t expected_peak_memory(const std::filesystem::path& path, const ProcessOptions& options) {
  auto file = platform::open_regular_file(path);
  if (!file) return kFixedBytes;
  struct stat info {};
  const std::uint64_t file_bytes =
      ::fstat(file->fd(), &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  FileSource source(std::move(*file));

  std::optional<InputFormat> format = extension_kind(path);
  if (format != InputFormat::Heic) {
    std::array<std::uint8_t, kSignatureBytes> head{};
    const std::size_t got = source.read_at(0, head);
    const Signature signature = match_signature(std::span(head).first(got));
    if (signature != Signature::None) format = format_of(signature);
  }
  if (!format) return file_bytes + kFixedBytes;
  const std::optional<PictureHeader> header = read_picture_header(source, *format);
  if (!header) return file_bytes + kFixedBytes;
  return expected_peak_bytes(*header, *format, file_bytes, options);
}

}  // namespace fennow::engine
