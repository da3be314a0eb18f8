// WebP encoder: libwebp's lossy encoder at its default preset, alpha kept (and compressed) when present.
#include <webp/encode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encode/encode.hpp"
#include "encode/packed_samples.hpp"

namespace fennow::engine {
namespace {

// The format's 14-bit size fields.

const char* error_name(WebPEncodingError error) noexcept {
  // Maps each libwebp encoding error to its enumerator's name for the message; VP8_ENC_ERROR_LAST
  // and values outside the enum give the unknown name.
  switch (error) {
    case VP8_ENC_OK: return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE: return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT: return "VP8_ENC_ERROR_USER_ABORT";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "VP8_ENC_ERROR_UNKNOWN";
}

// Every failure goes out under the encode_failed code, with the enumerator's name as its message.
AppError webp_error(WebPEncodingError error) { return make_error("encode_failed", error_name(error)); }

// Owns the picture's pixel planes once an import has allocated them.
struct Picture {
  WebPPicture pic{};
  Picture() = default;
  // Copies are deleted so that exactly one owner frees the planes.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() { WebPPictureFree(&pic); }
};

struct MemoryWriter {
  WebPMemoryWriter writer{};
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  // Frees the encoded bytes, so they must be copied out before this object is destroyed.
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_webp(const RasterImage& image, std::uint8_t quality) {
  FENNOW_TRY(check_encodable_size(EncodeFormat::Webp, image.width, image.height));
  const bool alpha = image.layout == PixelLayout::Rgba8;
  // Only packed RGB8 and RGBA8 are accepted, and the alpha flag picks the import below.
  if (!alpha && image.layout != PixelLayout::Rgb8) return make_error("encode_failed", "Unexpected WebP pixel layout");
  const std::vector<std::uint8_t>* samples = packed_u8_samples(image);
  if (samples == nullptr) return make_error("encode_failed", "WebP pixel buffer does not match the picture size");

  WebPConfig config;
  if (!WebPConfigInit(&config)) return make_error("encode_failed", "WebP encoder could not be initialised");
  config.lossless = 0;
  // Lossy only, at the caller's quality; alpha_compression compresses the alpha plane as well.
  config.quality = static_cast<float>(quality);
  config.alpha_compression = 1;

  Picture picture;
  if (!WebPPictureInit(&picture.pic)) return make_error("encode_failed", "WebP picture could not be initialised");
  picture.pic.use_argb = 1;
  picture.pic.width = static_cast<int>(image.width);  // both at most 16383 here
  picture.pic.height = static_cast<int>(image.height);
  // Bytes per row for tightly packed samples: width 100 in RGBA gives 400.
  const int stride = static_cast<int>(image.width * image.channels());
  const int imported = alpha ? WebPPictureImportRGBA(&picture.pic, samples->data(), stride)
                             : WebPPictureImportRGB(&picture.pic, samples->data(), stride);
  if (!imported) {
    // An import fails only when it cannot allocate the picture's planes.
    return webp_error(picture.pic.error_code != VP8_ENC_OK ? picture.pic.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY);
  }

  if (!WebPValidateConfig(&config)) return webp_error(VP8_ENC_ERROR_INVALID_CONFIGURATION);
  MemoryWriter output;
  picture.pic.writer = WebPMemoryWrite;
  // WebPMemoryWrite appends each piece of output to the writer named by custom_ptr, so output must
  // outlive WebPEncode.
  picture.pic.custom_ptr = &output.writer;
  // On failure, WebPEncode records the reason in the picture's error_code.
  if (!WebPEncode(&config, &picture.pic)) return webp_error(picture.pic.error_code);
  // Copies the bytes out while output still owns them.
  return std::vector<std::uint8_t>(output.writer.mem, output.writer.mem + output.writer.size);
}

}  // namespace fennow::engine
