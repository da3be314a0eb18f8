/*
 * Turns one input file into encoded output bytes. run_pipeline decodes the file, refusing early
 * any picture whose shrunk size cannot be encoded, then shrinks it, prepares it for the chosen
 * encoder and rebuilds its EXIF. It then encodes either at the clamped quality or towards a byte
 * target, and embeds the EXIF last. Cancellation is checked between each step. process_image wraps
 * run_pipeline so that any exception becomes an error result.
 */
#include <array>
#include <cerrno>
#include <exception>
#include <new>
#include <utility>

#include "encode/encode.hpp"
#include "encode/target_search.hpp"
#include "engine/engine.hpp"
#include "exif/exif.hpp"
#include "format_table.hpp"
#include "pipeline.hpp"
#include "pixels/prepare.hpp"
#include "pixels/resize.hpp"
#include "platform/text.hpp"

namespace fennow::engine {

namespace {

// Maps 0 to 1 and anything above 100 to 100, so 150 encodes at 100.
std::uint8_t clamp_quality(std::uint8_t quality) { return quality == 0 ? 1 : quality > 100 ? 100 : quality; }

Result<ProcessedImage> run_pipeline(const std::filesystem::path& path, const ProcessOptions& options,
                                    const CancelProbe& is_cancelled, const ReadSettings& reading) {
  FENNOW_TRY(check_cancelled(is_cancelled));
  // Parsed before the load so that a bad option fails without decoding anything.
  const auto background = parse_background(options.background);
  if (!background) return make_error("invalid_option", "Background must be #rrggbb");

  // An output that can never hold the picture (its shrunk size, turned either way) is refused
  // before the picture is decoded.
  const SizeCheck fits_output = [&options](std::uint32_t width, std::uint32_t height, InputFormat format) -> Status {
    const EncodeFormat encoder = encoder_for(options.format, format);
    const PictureSize as_stored = target_size(width, height, options.resize);
    const PictureSize turned = target_size(height, width, options.resize);
    const Status stored_fits = check_encodable_size(encoder, as_stored.width, as_stored.height);
    // Either orientation is enough because EXIF orientation is applied later and may swap the
    // sides.
    if (stored_fits.ok()) return {};
    if (check_encodable_size(encoder, turned.width, turned.height).ok()) return {};
    // When neither fits, the error reported is the one for the size as stored.
    return stored_fits;
  };
  FENNOW_ASSIGN_OR_RETURN(auto decoded, load_image_checked(path, fits_output, reading));
  // Read here because decoded.image is moved into resize_image below.
  const std::uint32_t source_width = decoded.image.width;
  const std::uint32_t source_height = decoded.image.height;
  FENNOW_TRY(check_cancelled(is_cancelled));

  const EncodeFormat encoder = encoder_for(options.format, decoded.format);
  const bool lossless = encoder == EncodeFormat::Png;
  const bool quality_applies = !lossless;
  // Only JPEG output loses alpha, so only JPEG reports whether it was flattened.
  const bool flatten_check = encoder == EncodeFormat::Jpeg;

  FENNOW_ASSIGN_OR_RETURN(auto resized, resize_image(std::move(decoded.image), options.resize));
  FENNOW_TRY(check_cancelled(is_cancelled));

  // Tested on the resized picture before prepare_for_encoder consumes it.
  const bool alpha_flattened = flatten_check && has_transparency(resized);
  const RasterImage prepared = prepare_for_encoder(std::move(resized), encoder, *background);

  std::optional<std::vector<std::uint8_t>> exif;
  if (decoded.exif) exif = rebuild_exif(options.metadata, *decoded.exif);
  // The raw block is dropped before encoding, so it is not held alongside the encoder's buffers.
  decoded.exif.reset();
  FENNOW_TRY(check_cancelled(is_cancelled));

  const std::uint8_t quality = clamp_quality(options.quality);
  ProcessedImage result;
  if (options.targetBytes) {
    // The target holds for the file as written, so the EXIF the embedding adds comes off it first.
    const std::uint64_t overhead = exif ? exif_embedding_overhead(encoder, *exif) : 0;
    // A target smaller than the overhead becomes 0, so the search cannot meet it; a target of
    // 50000 with 2000 bytes of overhead searches for 48000.
    const std::uint64_t target = *options.targetBytes > overhead ? *options.targetBytes - overhead : 0;
    // PNG has no quality to search: one encode, which only reports whether it fits, and
    // qualityUsed stays unset.
    if (lossless) {
      FENNOW_ASSIGN_OR_RETURN(auto bytes, encode_image(prepared, encoder, quality));
      result.targetMet = bytes.size() <= target;
      result.bytes = std::move(bytes);
    } else {
      FENNOW_ASSIGN_OR_RETURN(auto found, encode_to_target(prepared, encoder, quality, target, is_cancelled));
      result.targetMet = found.met;
      result.qualityUsed = found.quality;
      result.bytes = std::move(found.bytes);
    }
  } else {
    FENNOW_ASSIGN_OR_RETURN(auto bytes, encode_image(prepared, encoder, quality));
    if (quality_applies) result.qualityUsed = quality;
    result.bytes = std::move(bytes);
  }
  FENNOW_TRY(check_cancelled(is_cancelled));

  // Embedding comes after the last cancellation check, so a finished encode is never discarded.
  if (exif) result.bytes = embed_exif(std::move(result.bytes), *exif);
  result.width = prepared.width;
  result.height = prepared.height;
  result.sourceWidth = source_width;
  result.sourceHeight = source_height;
  result.colorConverted = decoded.colorConverted;
  result.alphaFlattened = alpha_flattened;
  result.encodeFormat = encoder;
  return result;
}

}  // namespace

std::optional<Rgb8Color> parse_background(std::string_view text) {
  text = platform::trim_unicode_ws(text);
  // After trimming, the text must be exactly '#' and six hex digits, so "#ff8000" gives 255, 128
  // and 0.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = platform::hex_digit_value(text[1 + 2 * i]);
    const int low = platform::hex_digit_value(text[2 + 2 * i]);
    // hex_digit_value returns a negative value for any character that is not a hex digit.
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgb8Color{channels[0], channels[1], channels[2]};
}

Result<ProcessedImage> process_image(const std::filesystem::path& path, const ProcessOptions& options,
                                     const CancelProbe& is_cancelled) {
  // Default ReadSettings reads a file whole up to the allocation limit and streams larger ones.
  return process_image(path, options, is_cancelled, ReadSettings{});
}

Result<ProcessedImage> process_image(const std::filesystem::path& path, const ProcessOptions& options,
                                     const CancelProbe& is_cancelled, const ReadSettings& reading) {
  // Nothing may escape to a worker thread: an exhausted allocation is this image's failure alone
  // (it carries ENOMEM, which the batch reports as out_of_memory).
  try {
    // Catching here keeps a single image's failure from ending the whole batch.
    return run_pipeline(path, options, is_cancelled, reading);
  } catch (const std::bad_alloc&) {
    return AppError{ErrorCode::ProcessingError, "Out of memory while processing the image", ENOMEM};
  } catch (const std::exception& failure) {
    return make_error("processing_error",
                      std::string("Unexpected failure while processing the image: ") + failure.what());
  } catch (...) {
    return make_error("processing_error", "Unexpected failure while processing the image");
  }
}

}  // namespace fennow::engine
