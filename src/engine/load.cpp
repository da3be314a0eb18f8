/*
 * Turns one input file into an upright picture with its EXIF block. load_image_checked opens the
 * file, and load_opened_file then either reads it whole or streams it. Both routes end in
 * load_input, which probes the format, picks the decoder from the content (falling back to the
 * extension), runs the caller's size check on the picture header before decoding, and confirms the
 * decoded buffer's size. It then converts an embedded ICC profile to sRGB, applies the orientation
 * and keeps EXIF only where the decoder's row allows. Allocation failures raised anywhere below
 * load_image_checked come back as decode_failed.
 */
#include "load.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <functional>
#include <new>

#include "buffers.hpp"
#include "decode/codecs.hpp"
#include "decode/picture_header.hpp"
#include "decode/probe.hpp"
#include "engine/engine.hpp"
#include "format_table.hpp"
#include "pixels/color.hpp"
#include "pixels/orientation.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"

namespace fennow::engine {

namespace {

AppError unsupported_format() { return make_error("unsupported_format", "Unsupported image format"); }
AppError animated_image() { return make_error("animated_image", "Animated images are not supported yet"); }
AppError out_of_memory() { return make_error("decode_failed", "Not enough memory to decode the image"); }

Result<DecoderOutput> run_decoder(InputFormat format, const DecoderInput& input) {
  const auto decode = codec_of(format).decode;
  // A format whose codec entry has no decode function fails here instead of calling through a null
  // pointer.
  if (decode == nullptr) return make_error("decode_failed", "No decoder for this image format");
  return decode(input);
}

Result<DecodedImage> load_input(const DecoderInput& input, const std::filesystem::path& path, const SizeCheck& check) {
  const std::optional<InputFormat> by_extension = extension_kind(path);
  if (by_extension == InputFormat::Heic && !platform::is_valid_utf8(path.native())) {
    return make_error("io_error", "File path is not valid Unicode");
  }

  ByteSource& source = input.source();
  // The probe fixes the reported format and refuses animation before any decoder runs.
  const FormatProbe probe = probe_source(source, by_extension);
  if (!probe.format) return unsupported_format();
  if (probe.animated) return animated_image();

  // The decoder follows the content; only content no signature knows falls back to the extension.
  // A HEIC name always goes to libheif, whatever the content.
  std::optional<InputFormat> decoder = by_extension;
  if (by_extension != InputFormat::Heic) {
    std::array<std::uint8_t, kSignatureBytes> head{};
    // Only the bytes actually read are matched, so a file shorter than kSignatureBytes gives a
    // shorter span rather than trailing zeros.
    const Signature signature = match_signature(std::span(head).first(source.read_at(0, head)));
    // Content of kind Other gives decode_failed, which differs from the unsupported_format
    // returned when no decoder can be chosen; None leaves the extension's choice in place.
    if (signature == Signature::Other)
      return make_error("decode_failed", "The file holds an image format that is not supported");
    if (signature != Signature::None) decoder = format_of(signature);
  }
  if (!decoder) return unsupported_format();
  // TIFF is left to its decoder: which of its pictures is read depends on more than the first header.
  if (check && *decoder != InputFormat::Tiff) {
    // When the header cannot be read, the check is skipped and the decoder decides.
    if (const auto header = read_picture_header(source, *decoder))
      FENNOW_TRY(check(header->width, header->height, *probe.format));
  }

  FENNOW_ASSIGN_OR_RETURN(auto decoded, run_decoder(*decoder, input));
  RasterImage& image = decoded.image;
  // Guards against a decoder whose buffer disagrees with its dimensions; for example, 100x50 Rgb8
  // must hold exactly 15000 samples, and sizes past the allocation limit fail as well.
  const auto expected = checked_sample_count(image.width, image.height, image.layout);
  if (!expected || image.sample_count() != *expected) {
    return make_error("decode_failed", "Decoded pixel data does not match the image dimensions " +
                                           std::to_string(image.width) + "x" + std::to_string(image.height));
  }

  bool color_converted = decoded.color_converted;
  // Conversion happens only when the decoder has not converted already and the profile is not
  // empty. A JPEG with a CMYK profile is left as it is, and colorConverted reports what the
  // conversion returned.
  if (!color_converted && decoded.icc && !decoded.icc->empty()) {
    const bool cmyk_jpeg_path = *decoder == InputFormat::Jpeg && is_cmyk_profile(*decoded.icc);
    if (!cmyk_jpeg_path) {
      color_converted = convert_icc_to_srgb_in_place(image, *decoded.icc);
    }
  }
  // The profile has served its purpose and is not carried into the result.
  decoded.icc.reset();

  // Orientation comes after colour conversion and replaces the moved-from image with the upright
  // one.
  FENNOW_ASSIGN_OR_RETURN(auto upright, apply_orientation(std::move(image), decoded.orientation));

  DecodedImage result;
  result.image = std::move(upright);
  // keeps_exif comes from the decoder's row, while the reported format below is the probe's, and
  // the two can differ.
  if (facts_of(*decoder).keeps_exif) result.exif = std::move(decoded.exif);
  result.colorConverted = color_converted;
  result.format = *probe.format;
  return result;
}

// A streamed file whose reads are shown to ReadSettings::before_streamed_read first.
class WatchedSource final : public ByteSource {
 public:
  WatchedSource(ByteSource& source, const std::function<void(std::uint64_t)>& watch) : source_(source), watch_(watch) {}
  [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // The watcher sees each offset before the read it precedes.
    watch_(offset);
    return source_.read_at(offset, out);
  }

 private:
  ByteSource& source_;
  // Holds only a reference, so the function in ReadSettings must outlive this object; here it
  // lives for the whole call.
  const std::function<void(std::uint64_t)>& watch_;
};

// Reads the whole regular file once, or streams it into its decoder when it is too big to hold.
// Nothing is mapped: a file that shrinks while it is read would fault on the lost pages.
Result<DecodedImage> load_opened_file(platform::FileHandle file, const std::filesystem::path& path,
                                      const SizeCheck& check, const ReadSettings& settings) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return platform::os_error(errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A file larger than the limit is streamed; one at or below the limit is read whole.
  if (size > settings.largest_file_read_whole) {
    FileSource source(std::move(file));
    if (settings.before_streamed_read) {
      WatchedSource watched(source, settings.before_streamed_read);
      return load_image_streamed(watched, size, path, check, settings.limits);
    }
    return load_image_streamed(source, size, path, check, settings.limits);
  }
  // The buffer is sized from fstat. If the file shrinks, resize trims the buffer to the bytes
  // read; if it grows, the extra bytes are not read.
  std::vector<std::uint8_t> bytes = zeroed_buffer<std::uint8_t>(static_cast<std::size_t>(size));
  FENNOW_ASSIGN_OR_RETURN(auto got, platform::read_fully(file.fd(), bytes));
  bytes.resize(got);
  return load_image_from_memory(bytes, path, check, settings.limits);
}

}  // namespace

Result<DecodedImage> load_image_from_memory(std::span<const std::uint8_t> file, const std::filesystem::path& path,
                                            const SizeCheck& check, const DecodeLimits& limits) {
  return load_input(DecoderInput(file, limits), path, check);
}

Result<DecodedImage> load_image_streamed(ByteSource& source, std::uint64_t size, const std::filesystem::path& path,
                                         const SizeCheck& check, const DecodeLimits& limits) {
  return load_input(DecoderInput(source, size, limits), path, check);
}

Result<DecodedImage> load_image(const std::filesystem::path& path) { return load_image_checked(path, {}); }

Result<DecodedImage> load_image_checked(const std::filesystem::path& path, const SizeCheck& check,
                                        const ReadSettings& settings) {
  try {
    const std::optional<InputFormat> by_extension = extension_kind(path);
    auto file = platform::open_regular_file(path);
    if (!file) {
      // A file that cannot be opened and has no known extension is reported as an unknown format,
      // not as the OS error.
      if (!by_extension) return unsupported_format();  // unreadable and unnamed: probing found no kind
      if (by_extension == InputFormat::Heic && !platform::is_valid_utf8(path.native())) {
        return make_error("io_error", "File path is not valid Unicode");
      }
      // For a HEIC name with an OS error, the text libheif would give is copied, so both routes
      // report the same failure.
      if (by_extension == InputFormat::Heic && file.error().os_error) {
        // What libheif answers for a file it cannot open; a FIFO or device stays io_error and is
        // never handed to it.
        return make_error("decode_failed",
                          "InputDoesNotExist(Unspecified) Input file does not exist: " + file.error().message);
      }
      return std::move(file).error();
    }
    return load_opened_file(std::move(*file), path, check, settings);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
}

}  // namespace fennow::engine
