#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "color.hpp"
#include "decode/decoders.hpp"
#include "decode/jpeg_common.hpp"
#include "decode/picture_common.hpp"
#include "engine/engine.hpp"
#include "heic.hpp"
#include "heic_error.hpp"
#include "orientation.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "probe.hpp"
#include "platform/text.hpp"

namespace fennow::engine {

namespace {

AppError unsupported_format() { return make_error("unsupported_format", "Unsupported image format"); }
AppError animated_image() { return make_error("animated_image", "Animated images are not supported yet"); }
AppError out_of_memory() { return make_error("decode_failed", "Not enough memory to decode the image"); }

// A JPEG with CMYK pixels and a CMYK profile is decoded by the colour step from its raw samples;
// only when that answers nothing is the decoder's own rendering made (never both at once). Other
// JPEGs are turned upright while their rows arrive: the colour step works pixel by pixel, so its
// result is the same on the turned picture.
Result<DecoderOutput> decode_jpeg_with_colour(std::span<const std::uint8_t> file, bool& color_converted) {
  auto output = jpeg::decode(file, {.defer_cmyk_with_profile = true, .upright = true});
  if (!output || output->image.width != 0) return output;
  if (auto converted = decode_cmyk_jpeg(file, *output->icc)) {
    output->image = std::move(*converted);
    color_converted = true;
    return output;
  }
  return jpeg::decode(file, {.upright = true});
}

Result<DecoderOutput> run_decoder(InputFormat format, std::span<const std::uint8_t> file, bool& color_converted) {
  switch (format) {
    case InputFormat::Jpeg: return decode_jpeg_with_colour(file, color_converted);
    case InputFormat::Png: return decode_png(file);
    case InputFormat::Webp: return decode_webp(file);
    case InputFormat::Gif: return decode_gif(file);
    case InputFormat::Bmp: return decode_bmp(file);
    case InputFormat::Tiff: return decode_tiff(file);
    case InputFormat::Heic: break;
  }
  return make_error("decode_failed", "No decoder for this image format");
}

// Reads the whole regular file once; a file beyond the allocation limit is still probed so that
// unsupported and animated inputs keep their own codes.
Result<DecodedImage> load_opened_file(platform::FileHandle file, const std::filesystem::path& path,
                                      std::optional<InputFormat> by_extension) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return platform::os_error(errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxAllocationBytes) {
    FileSource source(std::move(file));
    const FormatProbe probe = probe_source(source, by_extension);
    if (!probe.format) return unsupported_format();
    if (probe.animated) return animated_image();
    return make_error("decode_failed", "File is too large to decode (" + std::to_string(size) + " bytes)");
  }
  std::vector<std::uint8_t> bytes = allocate_bytes(static_cast<std::size_t>(size));
  auto got = platform::read_fully(file.fd(), bytes);
  if (!got) return std::move(got).error();
  bytes.resize(*got);
  return load_image_from_memory(bytes, path);
}

}  // namespace

Result<DecodedImage> load_image_from_memory(std::span<const std::uint8_t> file, const std::filesystem::path& path) {
  const std::optional<InputFormat> by_extension = extension_kind(path);
  if (by_extension == InputFormat::Heic) return decode_heic(file, path);

  MemorySource source(file);
  const FormatProbe probe = probe_source(source, by_extension);
  if (!probe.format) return unsupported_format();
  if (probe.animated) return animated_image();

  // The decoder follows the content; only content no signature knows falls back to the extension.
  const Signature signature = match_signature(file);
  if (signature == Signature::Other) return make_error("decode_failed", "The file holds an image format that is not supported");
  const std::optional<InputFormat> decoder = signature == Signature::None ? by_extension : format_of(signature);
  if (!decoder) return unsupported_format();

  bool color_converted = false;
  auto decoded = run_decoder(*decoder, file, color_converted);
  if (!decoded) return std::move(decoded).error();
  RasterImage& image = decoded->image;
  const auto expected = checked_sample_count(image.width, image.height, image.layout);
  if (!expected || image.sample_count() != *expected) {
    return make_error("decode_failed", "Decoded pixel data does not match the image dimensions " +
                                           std::to_string(image.width) + "x" + std::to_string(image.height));
  }

  if (!color_converted && decoded->icc && !decoded->icc->empty()) {
    const bool cmyk_jpeg_path = *decoder == InputFormat::Jpeg && is_cmyk_profile(*decoded->icc);
    if (!cmyk_jpeg_path) {
      // 8-bit RGB pictures are converted where they lie; the others need an 8-bit copy anyway.
      if (image.layout == PixelLayout::Rgb8 || image.layout == PixelLayout::Rgba8) {
        color_converted = convert_icc_to_srgb_in_place(image, *decoded->icc);
      } else if (auto converted = convert_icc_to_srgb(image, *decoded->icc)) {
        image = std::move(*converted);
        color_converted = true;
      }
    }
  }
  decoded->icc.reset();

  auto upright = apply_orientation(std::move(image), decoded->orientation);
  if (!upright) return std::move(upright).error();

  DecodedImage result;
  result.image = std::move(*upright);
  // Only JPEG, PNG and WebP carry an EXIF block the engine keeps.
  if (*decoder == InputFormat::Jpeg || *decoder == InputFormat::Png || *decoder == InputFormat::Webp) {
    result.exif = std::move(decoded->exif);
  }
  result.colorConverted = color_converted;
  result.format = *probe.format;
  return result;
}

Result<DecodedImage> load_image(const std::filesystem::path& path) {
  try {
    const std::optional<InputFormat> by_extension = extension_kind(path);
    auto file = platform::open_regular_file(path);
    if (!file) {
      if (!by_extension) return unsupported_format();  // unreadable and unnamed: probing found no kind
      if (by_extension == InputFormat::Heic && !platform::is_valid_utf8(path.native())) {
        return make_error("io_error", "File path is not valid Unicode");
      }
      if (by_extension == InputFormat::Heic && platform::os_error_number(file.error().message)) {
        // What libheif answers for a file it cannot open; a FIFO or device stays io_error and is
        // never handed to it.
        return make_error("decode_failed", "InputDoesNotExist(Unspecified) Input file does not exist: " + file.error().message);
      }
      return std::move(file).error();
    }
    return load_opened_file(std::move(*file), path, by_extension);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
}

}  // namespace fennow::engine
